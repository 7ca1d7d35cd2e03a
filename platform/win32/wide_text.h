// UTF-8 inside the program, UTF-16 at the Windows interfaces: the two conversions every ...W call needs.
#pragma once

#include <string>
#include <string_view>

namespace platform::win32 {

// UTF-8 to UTF-16; malformed bytes become U+FFFD.
std::wstring Widen(std::string_view utf8);
// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Narrow(std::wstring_view wide);

}  // namespace platform::win32
