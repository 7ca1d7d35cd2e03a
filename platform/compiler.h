// Compiler annotations shared by the headers.
#pragma once

// Marks a function whose parameter `format_index` is a printf-style format with its arguments from
// `first_arg` on (0 for a va_list), so the compiler checks the calls.
// MinGW-w64's C++ runtime formats with its own C99 printf (%zu, %lld), not the system's: the checks
// follow that one.
#if defined(__MINGW32__)
#define PRINTF_FORMAT(format_index, first_arg) __attribute__((format(gnu_printf, format_index, first_arg)))
#elif defined(__GNUC__) || defined(__clang__)
#define PRINTF_FORMAT(format_index, first_arg) __attribute__((format(printf, format_index, first_arg)))
#else
#define PRINTF_FORMAT(format_index, first_arg)
#endif
