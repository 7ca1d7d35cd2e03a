// SHA-1 through the hash description: our own padding so that a message may end in a partial byte,
// and the piece handling of lumac_Hash, over the compression function of lumac_hash.cpp (libcrypto) or
// lumac_hash_gcrypt.cpp.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "image/crypto/lumac.h"
#include "platform/last_error.h"

namespace lumac {

struct HashState {
  std::uint32_t h[5];       // the chaining value
  std::uint64_t totalBits;  // message length so far
};

void HashStateDeleter::operator()(HashState* state) const { delete state; }

namespace {

constexpr std::uint32_t kSha1Initial[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
constexpr std::uint32_t kSha1BlockSize = 64;
constexpr std::uint32_t kSha1DigestSize = 20;

}  // namespace

HashStatePtr NewSha1State() {
  HashStatePtr state(new HashState());
  std::memcpy(state->h, kSha1Initial, sizeof state->h);
  state->totalBits = 0;
  return state;
}

namespace {

void Sha1Init(HashState* state) {
  std::memcpy(state->h, kSha1Initial, sizeof state->h);
  state->totalBits = 0;
}

void Sha1Blocks(HashState* state, const std::uint8_t* data, std::uint32_t blocks) {
  if (blocks == 0) return;
  Sha1Compress(state->h, data, blocks);
  state->totalBits += static_cast<std::uint64_t>(blocks) * kSha1BlockSize * 8;
}

void Sha1Final(HashState* state, const std::uint8_t* rest, std::uint32_t restBytes, std::uint32_t lastBits,
               std::uint8_t* digest) {
  restBytes += lastBits / 8;
  lastBits %= 8;
  const std::uint32_t whole = restBytes / kSha1BlockSize;
  Sha1Blocks(state, rest, whole);
  rest += static_cast<std::size_t>(whole) * kSha1BlockSize;
  restBytes -= whole * kSha1BlockSize;
  state->totalBits += static_cast<std::uint64_t>(restBytes) * 8 + lastBits;

  // Message tail, a single 1 bit right after the last message bit, zeros, and the 64-bit bit count
  // at the end of the block (a second block when the tail leaves no room for the count).
  std::uint8_t tail[2 * kSha1BlockSize] = {};
  std::memcpy(tail, rest, restBytes);
  const auto keep = static_cast<std::uint8_t>(0xFF00u >> lastBits);  // high-order lastBits bits
  const std::uint8_t last = lastBits != 0 ? rest[restBytes] : 0;
  tail[restBytes] = static_cast<std::uint8_t>((last & keep) | (0x80u >> lastBits));
  const std::uint32_t tailBlocks = restBytes + 1 + 8 <= kSha1BlockSize ? 1 : 2;
  std::uint8_t* count = tail + tailBlocks * kSha1BlockSize - 8;
  for (int i = 0; i < 8; ++i) count[i] = static_cast<std::uint8_t>(state->totalBits >> (56 - 8 * i));
  Sha1Compress(state->h, tail, tailBlocks);

  if (digest == nullptr) return;
  const std::uint32_t* h = state->h;
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<std::uint8_t>(h[i] >> (24 - 8 * j));
  }
}

}  // namespace

const HashDesc kSha1Template = {
    kSha1DigestSize, kSha1BlockSize, nullptr, 0, nullptr, &Sha1Init, &Sha1Blocks, &Sha1Final,
};

Sha1Hash::Sha1Hash() : state_(NewSha1State()), desc_(kSha1Template) {
  desc_.partial = partial_;
  desc_.state = state_.get();
}

}  // namespace lumac

int lumac_HashStart(lumac::HashDesc* desc, int /*reserved*/) {
  if (desc == nullptr || desc->state == nullptr || desc->init == nullptr) return -1;
  desc->init(desc->state);
  desc->partialCount = 0;
  return 0;
}

int lumac_Hash(const std::uint8_t* data, std::uint32_t bits, std::uint8_t* digest, lumac::HashDesc* desc,
               int final) {
  using namespace lumac;
  if (desc == nullptr || desc->state == nullptr || desc->partial == nullptr || desc->block == nullptr ||
      desc->final == nullptr || (data == nullptr && bits != 0)) {
    return -1;
  }
  const std::uint32_t bs = desc->blockSize;
  if (bs == 0 || desc->partialCount >= bs) return -1;
  const std::uint32_t leftoverBits = bits % 8;
  // Only the final piece may end in a partial byte: a piece after it would not start on a byte.
  if (leftoverBits != 0 && !final) {
    platform::SetLastError(kErrLeftoverBits);
    return -1;
  }
  std::uint32_t bytes = bits / 8;

  if (desc->partialCount > 0) {
    const std::uint32_t take = std::min(bs - desc->partialCount, bytes);
    std::memcpy(desc->partial + desc->partialCount, data, take);
    desc->partialCount += take;
    data += take;
    bytes -= take;
    if (desc->partialCount == bs) {
      desc->block(desc->state, desc->partial, 1);
      desc->partialCount = 0;
    }
  }
  if (bytes >= bs) {
    const std::uint32_t blocks = bytes / bs;
    desc->block(desc->state, data, blocks);
    data += static_cast<std::size_t>(blocks) * bs;
    bytes -= blocks * bs;
  }
  if (bytes > 0) {
    std::memcpy(desc->partial + desc->partialCount, data, bytes);
    desc->partialCount += bytes;
  }

  if (final) {
    // The partial byte (if any) goes right after the held bytes; partialCount < bs leaves room for it.
    if (leftoverBits != 0) desc->partial[desc->partialCount] = data[bytes];
    desc->final(desc->state, desc->partial, desc->partialCount, leftoverBits, digest);
    desc->partialCount = 0;
  }
  return 0;
}
