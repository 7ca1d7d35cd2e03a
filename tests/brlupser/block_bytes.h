// The boot-mode link's bytes as the tests write them: blocks, command blocks, answer bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "tests/support/bytes.h"

namespace linktest {

using testsupport::Bytes;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Address (3 bytes), count, payload, check byte.
inline Bytes Block(std::uint32_t address, const Bytes& payload) {
  Bytes out = {static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
               static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(payload.size())};
  out.insert(out.end(), payload.begin(), payload.end());
  std::uint8_t check = 0;
  for (std::uint8_t b : out) check ^= b;
  out.push_back(check);
  return out;
}

// A command block: FF FF FF, count, message id, data, check byte.
inline Bytes Cmd(std::uint8_t messageId, const Bytes& data = {}) {
  return Block(0xFFFFFF, Cat({{messageId}, data}));
}

inline Bytes Filler(std::size_t size, std::uint8_t seed) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7);
  return out;
}

inline const Bytes kAck = {0x06};
inline const Bytes kNak = {0x15};
inline const Bytes kWait = {0x9B};

}  // namespace linktest
