// The boot-mode link's bytes as the tests write them: blocks, command blocks, answer bytes.
#pragma once

#include <cstdint>

#include "tests/support/bytes.h"

namespace linktest {

using testsupport::Block;
using testsupport::Bytes;
using testsupport::Cat;
using testsupport::Filler;

// A command block: FF FF FF, count, message id, data, check byte.
inline Bytes Cmd(std::uint8_t messageId, const Bytes& data = {}) {
  return Block(0xFFFFFF, Cat({{messageId}, data}));
}

inline const Bytes kAck = {0x06};
inline const Bytes kNak = {0x15};
inline const Bytes kWait = {0x9B};

}  // namespace linktest
