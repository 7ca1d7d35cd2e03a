// printf-style formatting into a std::string, for texts of any length.
#pragma once

#include <cstdarg>
#include <string>

#include "platform/compiler.h"

namespace platform {

std::string FormatV(const char* format, std::va_list args) PRINTF_FORMAT(1, 0);
std::string Format(const char* format, ...) PRINTF_FORMAT(1, 2);

}  // namespace platform
