// Byte strings of the tests' peers and their diagnostics.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(std::string_view text);
// "41 54 0D" for diagnostics; "(nothing)" for no bytes.
std::string HexText(const Bytes& bytes);

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A data block of the boot-mode link and of an image's data area: address (3 bytes), count, payload,
// check byte.
inline Bytes Block(std::uint32_t address, const Bytes& payload) {
  Bytes out = {static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
               static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(payload.size())};
  out.insert(out.end(), payload.begin(), payload.end());
  std::uint8_t check = 0;
  for (std::uint8_t b : out) check ^= b;
  out.push_back(check);
  return out;
}

// `size` bytes that differ from block to block by `seed`.
inline Bytes Filler(std::size_t size, std::uint8_t seed) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7);
  return out;
}

}  // namespace testsupport
