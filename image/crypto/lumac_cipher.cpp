// AES block cipher (libcrypto, ECB without padding, as a pure block function), under the CBC chaining,
// PKCS #7 padding and partial-block handling of lumac_cbc.cpp.
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/crypto/aes_block.h"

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

bool LoadAesKey(AesKeyState& state, const std::uint8_t* key, std::uint32_t keyBits) {
  const EVP_CIPHER* cipher = keyBits == 128   ? EVP_aes_128_ecb()
                             : keyBits == 192 ? EVP_aes_192_ecb()
                                              : EVP_aes_256_ecb();
  if (state.encrypt == nullptr) state.encrypt = EVP_CIPHER_CTX_new();
  if (state.decrypt == nullptr) state.decrypt = EVP_CIPHER_CTX_new();
  return state.encrypt != nullptr && state.decrypt != nullptr &&
         EVP_EncryptInit_ex(state.encrypt, cipher, nullptr, key, nullptr) == 1 &&
         EVP_DecryptInit_ex(state.decrypt, cipher, nullptr, key, nullptr) == 1 &&
         EVP_CIPHER_CTX_set_padding(state.encrypt, 0) == 1 && EVP_CIPHER_CTX_set_padding(state.decrypt, 0) == 1;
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
