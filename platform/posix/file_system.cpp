/*
 * Answers questions about paths and writes text through raw descriptors. Both writing functions
 * hand an open descriptor to one shared loop, then close it; their result says whether the file
 * could be opened. A path that stat cannot examine yields a default status.
 */
#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace platform {
namespace {

// Writes all of `text` to an open descriptor; stops at a failed write.
void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written <= 0) return;
    // A write may take only part of the text, so the loop goes on with the rest.
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

FileStatus QueryFileStatus(const char* path) {
  struct stat status {};
  if (::stat(path, &status) != 0) return {};
  return {true, S_ISREG(status.st_mode), S_ISDIR(status.st_mode), static_cast<std::int64_t>(status.st_size)};
}

std::FILE* OpenFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

std::string PathAsAnsiText(const std::string& path) { return path; }

bool AppendToFile(const std::string& path, std::string_view text, bool create) {
  const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | (create ? O_CREAT : 0);
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return false;
  WriteAll(fd, text);
  ::close(fd);
  return true;
}

bool RewriteExistingFile(const std::string& path, std::string_view text) {
  // Without O_CREAT a missing file makes the open fail, so this never creates one.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  if (::ftruncate(fd, 0) == 0) WriteAll(fd, text);
  ::close(fd);
  return true;
}

}  // namespace platform
