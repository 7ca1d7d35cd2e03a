// Reading one value from a profile file of sections and keys:
//
//   [Com1]
//   ComPortType = AddiData
//
// Section and key names are compared without regard to case; the first matching section and, in it,
// the first matching key count. The value is taken without the blanks around it and without one pair
// of matching quotes around it. Lines starting with ';' are comments; blank lines, lines without '='
// and keys before the first section are skipped; CR LF line ends and a leading UTF-8 byte order mark
// are accepted. A file name without a directory is looked for in the current directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The value of key in section of the file, or the default (without its trailing blanks) when the
// file, the section or the key is missing; cut to size - 1 characters (nothing when size is 0), as a
// caller's buffer of size characters would hold it with its terminating zero. The file name is UTF-8.
std::string ReadProfileString(std::string_view section, std::string_view key, std::string_view defaultValue,
                              const std::string& fileName, std::size_t size);

// The same into a caller's buffer: writes the value and a terminating zero, returns the number of
// characters written without the zero. A null default counts as empty; a null section, key, buffer
// or file name, or a size of 0, gives 0 (with an empty buffer where there is one).
std::uint32_t GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue,
                                       char* buffer, std::uint32_t size, const char* fileName);

}  // namespace platform
