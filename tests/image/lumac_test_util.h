// What the lumac_ tests share: byte strings made from a seed or a text, and their hexadecimal form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace lumactest {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t kSentinel = 0xC0FFEE;

// The product is narrowed to 32 bits, so 16 bytes give 128, while 512 MiB or more would wrap.
inline std::uint32_t Bits(std::size_t bytes) { return static_cast<std::uint32_t>(bytes * 8); }

// The standard fixes the sequence of mt19937, so one seed gives the same bytes on each platform. A
// byte takes the low 8 bits of one 32-bit draw.
inline Bytes RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(gen());
  return out;
}

inline std::string Hex(const std::uint8_t* data, std::size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += kDigits[data[i] >> 4];
    s += kDigits[data[i] & 15];
  }
  return s;
}
inline std::string Hex(const Bytes& b) { return Hex(b.data(), b.size()); }

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Digits are taken in pairs and an odd last one is dropped: "abc" gives the single byte 0xAB. A
// pair that starts with no hex digit makes stoi throw.
inline Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

}  // namespace lumactest
