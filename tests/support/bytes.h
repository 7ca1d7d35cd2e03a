// Byte strings of the tests' peers and their diagnostics.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(std::string_view text);
// "41 54 0D" for diagnostics; "(nothing)" for no bytes.
std::string HexText(const Bytes& bytes);

}  // namespace testsupport
