// The AES key schedule's checks, CBC chaining, PKCS #7 padding and the partial-block handling of
// lumac_Crypt over the AES block function of the crypto library in use (lumac_cipher.cpp, or
// lumac_cipher_gcrypt.cpp in the Windows build).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/crypto/aes_block.h"
#include "image/crypto/lumac.h"
#include "platform/last_error.h"

namespace lumac {

namespace {

// The key schedule refuses key lengths other than 128, 192 and 256 bits with this code; the code
// 0x61C80 is kept for the block size alone.
constexpr std::uint32_t kErrKeySize = 0x61C81;

// Whole blocks handed to the block function at once when decrypting (one chunk of cipher blocks is
// kept aside for chaining when input and output overlap).
constexpr std::uint32_t kChunkBytes = 256 * kAesBlockSize;
// Largest block an in-place decryption can keep a copy of.
constexpr std::uint32_t kMaxInPlaceBlockSize = 32;

int Fail(std::uint32_t code) {
  platform::SetLastError(code);
  return -1;
}

bool Overlap(const std::uint8_t* a, std::size_t aLength, const std::uint8_t* b, std::size_t bLength) {
  const auto pa = reinterpret_cast<std::uintptr_t>(a);
  const auto pb = reinterpret_cast<std::uintptr_t>(b);
  return aLength != 0 && bLength != 0 && pa < pb + bLength && pb < pa + aLength;
}

// out[i] ^= mask[i] for `length` bytes, eight bytes at a time where possible.
void XorInto(std::uint8_t* out, const std::uint8_t* mask, std::size_t length) {
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, out + i, 8);
    std::memcpy(&b, mask + i, 8);
    a ^= b;
    std::memcpy(out + i, &a, 8);
  }
  for (; i < length; ++i) out[i] = static_cast<std::uint8_t>(out[i] ^ mask[i]);
}

int CbcMode(CipherDesc& desc, const std::uint8_t* in, std::uint8_t* out, std::uint32_t blocks, int direction) {
  const std::uint32_t bs = desc.blockSize;
  if (blocks == 0) return 0;
  if (bs == 0) return Fail(kErrKeyBlockSize);
  const std::size_t total = static_cast<std::size_t>(blocks) * bs;

  if (direction != kDecrypt) {
    // Encryption is sequential: out = E(in ^ chain), one block after the other. Reading block i before
    // writing block i keeps this correct in place.
    for (std::uint32_t i = 0; i < blocks; ++i) {
      const std::uint8_t* src = in + static_cast<std::size_t>(i) * bs;
      std::uint8_t* dst = out + static_cast<std::size_t>(i) * bs;
      if (dst != src) std::memmove(dst, src, bs);
      XorInto(dst, desc.chain, bs);
      if (desc.block(desc.keyState, dst, dst, 1, kEncrypt) != 0) return -1;
      std::memcpy(desc.chain, dst, bs);
    }
    return 0;
  }

  const bool inPlace = Overlap(in, total, out, total);
  if (inPlace && bs > kMaxInPlaceBlockSize) return Fail(kErrInPlaceBlockSize);

  // Decryption: run the block function over a chunk, then XOR each block with the cipher block before
  // it. When the buffers overlap, the chunk's cipher blocks are copied aside first.
  alignas(16) std::uint8_t saved[kChunkBytes];
  const std::uint32_t chunkBlocks = inPlace ? kChunkBytes / bs : blocks;
  while (blocks > 0) {
    const std::uint32_t n = std::min(blocks, chunkBlocks);
    const std::size_t length = static_cast<std::size_t>(n) * bs;
    const std::uint8_t* cipher = in;
    if (inPlace) {
      std::memcpy(saved, in, length);
      cipher = saved;
    }
    if (desc.block(desc.keyState, cipher, out, n, kDecrypt) != 0) return -1;
    XorInto(out, desc.chain, bs);
    if (n > 1) XorInto(out + bs, cipher, length - bs);
    std::memcpy(desc.chain, cipher + length - bs, bs);
    in += length;
    out += length;
    blocks -= n;
  }
  return 0;
}

}  // namespace

int AesKeySchedule(AesKeyState* state, const std::uint8_t* key, std::uint32_t keyBits, std::uint32_t blockSize) {
  if (blockSize != kAesBlockSize) return Fail(kErrKeyBlockSize);
  if (keyBits != 128 && keyBits != 192 && keyBits != 256) return Fail(kErrKeySize);
  if (state == nullptr || key == nullptr) return Fail(kErrKeySize);
  return LoadAesKey(*state, key, keyBits) ? 0 : Fail(kErrKeySize);
}

const CipherDesc kAesCbcTemplate = {
    kAesBlockSize, kAesBlockSize, nullptr, 0, 0, nullptr, nullptr, &CbcMode, &AesKeySchedule, &AesBlocks,
};

AesCbcCipher::AesCbcCipher() : keyState_(NewAesKeyState()), desc_(kAesCbcTemplate) {
  desc_.partial = partial_;
  desc_.chain = chain_;
  desc_.keyState = keyState_.get();
  desc_.flags = kFlagPad | kFlagUsesIv;
}

}  // namespace lumac

int lumac_CryptStart(const std::uint8_t* key, std::uint32_t keyBits, const std::uint8_t* iv,
                     lumac::CipherDesc* desc, std::uint32_t blockSize) {
  if (desc == nullptr || desc->keySchedule == nullptr) return -1;
  if (desc->keySchedule(desc->keyState, key, keyBits, blockSize) != 0) return -1;
  desc->partialCount = 0;
  if (desc->chain != nullptr) {
    // A mode without an IV (or a missing IV) starts from a zero chaining block.
    std::memset(desc->chain, 0, desc->blockSize);
    if ((desc->flags & lumac::kFlagUsesIv) != 0 && iv != nullptr) {
      std::memcpy(desc->chain, iv, std::min(desc->ivLength, desc->blockSize));
    }
  }
  return 0;
}

int lumac_Crypt(const std::uint8_t* in, std::uint32_t inBits, std::uint8_t* out, std::uint32_t* outLength,
                int direction, lumac::CipherDesc* desc, int final) {
  using namespace lumac;
  if (desc == nullptr || outLength == nullptr || desc->partial == nullptr || desc->chain == nullptr ||
      desc->mode == nullptr || (in == nullptr && inBits != 0)) {
    return -1;
  }
  const std::uint32_t bs = desc->blockSize;
  if (bs == 0 || desc->partialCount > bs) return Fail(kErrKeyBlockSize);
  const bool decrypt = direction == kDecrypt;
  const bool pad = (desc->flags & kFlagPad) != 0;
  const std::uint32_t leftoverBits = inBits % 8;

  // Leftover bits are allowed only in the final piece of an encryption; that last byte is taken whole,
  // with its unused low-order bits cleared.
  if (leftoverBits != 0 && (!final || decrypt)) return Fail(kErrLeftoverBits);
  const std::uint32_t inBytes = inBits / 8 + (leftoverBits != 0 ? 1 : 0);

  const std::uint64_t total = static_cast<std::uint64_t>(desc->partialCount) + inBytes;
  std::uint64_t blocks = total / bs;
  std::uint64_t produced = 0;  // bytes this call writes (before padding removal)
  if (decrypt) {
    if (final) {
      if (total % bs != 0 || (pad && total == 0)) return Fail(kErrLeftoverBits);
    } else if (pad && total % bs == 0 && blocks > 0) {
      --blocks;  // the last whole block may hold the padding: keep it for the final call
    }
    produced = blocks * bs;
  } else {
    produced = blocks * bs;
    if (final) {
      if (pad) {
        produced += bs;  // the rest plus 1..bs pad bytes make one more block
      } else if (total % bs != 0) {
        return Fail(kErrLeftoverBits);
      }
    }
  }
  if (produced > UINT32_MAX) return Fail(kErrOutputTooSmall);
  const auto needed = static_cast<std::uint32_t>(produced);

  if (out == nullptr) {
    *outLength = needed;
    return 0;
  }
  if (*outLength < needed) {
    *outLength = needed;
    return Fail(kErrOutputTooSmall);
  }

  // Output byte k belongs to stream byte k, which is input byte k - partialCount: with bytes held, or
  // with buffers that overlap other than exactly, writing could run over input not yet read. Work from
  // a copy then (also when the last byte must be masked).
  const std::uint8_t* src = in;
  std::vector<std::uint8_t> copy;
  const bool overlap = Overlap(in, inBytes, out, needed);
  if ((overlap && (desc->partialCount > 0 || in != out)) || leftoverBits != 0) {
    copy.assign(in, in + inBytes);
    if (leftoverBits != 0) copy.back() = static_cast<std::uint8_t>(copy.back() & (0xFF00u >> leftoverBits));
    src = copy.data();
  }

  std::uint32_t inPos = 0;
  std::uint32_t outPos = 0;
  auto remaining = static_cast<std::uint32_t>(blocks);
  if (desc->partialCount > 0 && remaining > 0) {
    const std::uint32_t take = bs - desc->partialCount;
    std::memcpy(desc->partial + desc->partialCount, src, take);
    inPos = take;
    if (desc->mode(*desc, desc->partial, out, 1, direction) != 0) return -1;
    desc->partialCount = 0;
    outPos = bs;
    --remaining;
  }
  if (remaining > 0) {
    if (desc->mode(*desc, src + inPos, out + outPos, remaining, direction) != 0) return -1;
    inPos += remaining * bs;
    outPos += remaining * bs;
  }
  if (inPos < inBytes) {
    std::memcpy(desc->partial + desc->partialCount, src + inPos, inBytes - inPos);
    desc->partialCount += inBytes - inPos;
  }

  if (!final) {
    *outLength = outPos;
    return 0;
  }

  if (!decrypt) {
    if (pad) {
      const std::uint32_t fill = bs - desc->partialCount;  // 1..bs
      std::memset(desc->partial + desc->partialCount, static_cast<int>(fill & 0xFF), fill);
      desc->partialCount = 0;
      if (desc->mode(*desc, desc->partial, out + outPos, 1, direction) != 0) return -1;
      outPos += bs;
    }
    desc->partialCount = 0;
    *outLength = outPos;
    return 0;
  }

  desc->partialCount = 0;
  if (pad) {
    // PKCS #7: the last byte p (1..bs) gives the number of pad bytes, each of which holds p.
    const std::uint8_t p = out[outPos - 1];
    if (p == 0 || p > bs) return Fail(kErrBadPadding);
    for (std::uint32_t i = outPos - p; i < outPos; ++i) {
      if (out[i] != p) return Fail(kErrBadPadding);
    }
    outPos -= p;
  }
  *outLength = outPos;
  return 0;
}
