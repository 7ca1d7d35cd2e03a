// Small helpers shared by the phone's source files.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace phonesim::internal {

inline constexpr std::int64_t kMsNs = 1'000'000;

// Within 3 %: what a UART still takes for the same speed.
bool SpeedMatches(std::uint32_t got, std::uint32_t wanted);
std::uint8_t XorOf(std::span<const std::uint8_t> bytes);
// "0A"
std::string Hex2(unsigned value);

inline std::uint16_t U16Le(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t U32Le(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

}  // namespace phonesim::internal
