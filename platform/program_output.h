// The texts a program prints for its user before it does anything else (help, its version, a usage
// error), also from a Windows program of the window subsystem, which has no console of its own.
#pragma once

#include <string_view>

namespace platform {

enum class OutputStream { kStandardOutput, kStandardError };

// Writes the UTF-8 text (lines ending in "\n") to the stream. On Windows that is the stream's handle
// when it is redirected to a file or a pipe, else the console of the process that started this one
// (the text then follows that console's prompt); false when there is neither, and the program shows
// the text itself. Elsewhere the C streams, always there.
bool WriteProgramText(OutputStream stream, std::string_view utf8);

// From now on the bytes written to standard output reach it as they are (Windows' text mode would
// write each "\n" as "\r\n"); what was written before is flushed first.
void PassStandardOutputUnchanged();

}  // namespace platform
