// printf-style formatting into a std::string, for texts of any length.
#pragma once

#include <cstdarg>
#include <string>

namespace platform {

std::string FormatV(const char* format, std::va_list args) __attribute__((format(printf, 1, 0)));
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace platform
