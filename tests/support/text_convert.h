// Text conversion between character sets for the tests' oracles, independent of the shell's code:
// iconv(3) on POSIX, the system's code-page functions on Windows. Names: "UTF-8", "UTF-16LE", "CPnnn".
#pragma once

#include <optional>
#include <string>

namespace testsupport {

// Nothing when `in` is not valid in `from` or a character has no counterpart in `to` (no fallback).
std::optional<std::string> ConvertText(const std::string& in, const char* from, const char* to);

}  // namespace testsupport
