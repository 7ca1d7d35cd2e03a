// The SHA-1 compression function for lumac_sha1.cpp: libcrypto's block interface over whole blocks,
// started from the given chaining value.
#include <openssl/sha.h>

#include <cstddef>
#include <cstdint>

#include "image/crypto/lumac.h"

namespace lumac {

// Whole blocks only, so the context never holds buffered bytes and h0..h4 are the chaining value.
void Sha1Compress(std::uint32_t h[5], const std::uint8_t* data, std::uint32_t blocks) {
  if (blocks == 0) return;
  SHA_CTX ctx;
  SHA1_Init(&ctx);
  ctx.h0 = h[0];
  ctx.h1 = h[1];
  ctx.h2 = h[2];
  ctx.h3 = h[3];
  ctx.h4 = h[4];
  SHA1_Update(&ctx, data, static_cast<std::size_t>(blocks) * 64);
  h[0] = ctx.h0;
  h[1] = ctx.h1;
  h[2] = ctx.h2;
  h[3] = ctx.h3;
  h[4] = ctx.h4;
}

}  // namespace lumac
