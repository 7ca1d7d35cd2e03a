// Paths are UTF-8 on every system (on Windows they reach the system as UTF-16).
//
// The few file operations that the container reader and the tool log need beyond the C library's
// streams.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

struct FileStatus {
  bool exists = false;   // the path names something that could be asked
  bool regular = false;  // ... and it is a regular file
  bool directory = false;  // ... or a directory
  std::int64_t size = 0;
};

FileStatus QueryFileStatus(const char* path);

// The C library's stream on the file at `path`, opened with fopen's `mode`; nullptr when it cannot be
// opened.
std::FILE* OpenFile(const std::string& path, const char* mode);

// A path as text of the system's 8-bit interfaces, for records kept in that code page (the tool log): on
// Windows in the system's ANSI code page, every character it lacks as '?'; where paths are bytes (POSIX),
// the path as it is.
std::string PathAsAnsiText(const std::string& path);

// Appends all of `text` to the file in one open-write-close; with `create` a missing file is made.
// False when the file could not be opened; a short write is not reported.
bool AppendToFile(const std::string& path, std::string_view text, bool create);

// Empties an existing file and writes `text` into it (nothing is written when it cannot be emptied).
// False only when the file does not exist or cannot be opened for writing.
bool RewriteExistingFile(const std::string& path, std::string_view text);

}  // namespace platform
