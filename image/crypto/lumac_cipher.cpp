// AES block cipher (libcrypto, ECB without padding, as a pure block function), under the CBC chaining,
// PKCS #7 padding and partial-block handling of lumac_cbc.cpp.
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/crypto/lumac.h"
#include "platform/last_error.h"

namespace lumac {

struct AesKeyState {
  EVP_CIPHER_CTX* encrypt = nullptr;
  EVP_CIPHER_CTX* decrypt = nullptr;

  AesKeyState() = default;
  AesKeyState(const AesKeyState&) = delete;
  AesKeyState& operator=(const AesKeyState&) = delete;
  ~AesKeyState() {
    EVP_CIPHER_CTX_free(encrypt);
    EVP_CIPHER_CTX_free(decrypt);
  }
};

void AesKeyStateDeleter::operator()(AesKeyState* state) const { delete state; }

AesKeyStatePtr NewAesKeyState() { return AesKeyStatePtr(new AesKeyState()); }

namespace {

// The key schedule refuses key lengths other than 128, 192 and 256 bits with this code; the code
// 0x61C80 is kept for the block size alone.
constexpr std::uint32_t kErrKeySize = 0x61C81;

constexpr std::uint32_t kAesBlockSize = 16;

int Fail(std::uint32_t code) {
  platform::SetLastError(code);
  return -1;
}

}  // namespace

int AesKeySchedule(AesKeyState* state, const std::uint8_t* key, std::uint32_t keyBits, std::uint32_t blockSize) {
  if (blockSize != kAesBlockSize) return Fail(kErrKeyBlockSize);
  const EVP_CIPHER* cipher = nullptr;
  switch (keyBits) {
    case 128: cipher = EVP_aes_128_ecb(); break;
    case 192: cipher = EVP_aes_192_ecb(); break;
    case 256: cipher = EVP_aes_256_ecb(); break;
    default: return Fail(kErrKeySize);
  }
  if (state == nullptr || key == nullptr) return Fail(kErrKeySize);
  if (state->encrypt == nullptr) state->encrypt = EVP_CIPHER_CTX_new();
  if (state->decrypt == nullptr) state->decrypt = EVP_CIPHER_CTX_new();
  if (state->encrypt == nullptr || state->decrypt == nullptr ||
      EVP_EncryptInit_ex(state->encrypt, cipher, nullptr, key, nullptr) != 1 ||
      EVP_DecryptInit_ex(state->decrypt, cipher, nullptr, key, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(state->encrypt, 0) != 1 || EVP_CIPHER_CTX_set_padding(state->decrypt, 0) != 1) {
    return Fail(kErrKeySize);
  }
  return 0;
}

// ECB over whole blocks; in and out may be the same buffer.
int AesBlocks(AesKeyState* state, const std::uint8_t* in, std::uint8_t* out, std::uint32_t blocks, int direction) {
  if (state == nullptr) return -1;
  EVP_CIPHER_CTX* ctx = direction == kDecrypt ? state->decrypt : state->encrypt;
  if (ctx == nullptr) return -1;  // no key schedule yet
  // EVP takes an int length: go in pieces well below INT_MAX.
  constexpr std::uint32_t kMaxBlocksPerCall = (1u << 26) / kAesBlockSize;
  while (blocks > 0) {
    const std::uint32_t n = std::min(blocks, kMaxBlocksPerCall);
    const int length = static_cast<int>(n * kAesBlockSize);
    int produced = 0;
    const int ok = direction == kDecrypt ? EVP_DecryptUpdate(ctx, out, &produced, in, length)
                                         : EVP_EncryptUpdate(ctx, out, &produced, in, length);
    if (ok != 1 || produced != length) return -1;
    in += length;
    out += length;
    blocks -= n;
  }
  return 0;
}

}  // namespace lumac
