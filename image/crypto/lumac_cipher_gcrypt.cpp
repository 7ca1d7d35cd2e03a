// The Windows build's AES block cipher (libgcrypt, ECB, as a pure block function), under the CBC
// chaining, PKCS #7 padding and partial-block handling of lumac_cbc.cpp.
#include <gcrypt.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/crypto/gcrypt_init.h"
#include "image/crypto/aes_block.h"

namespace lumac {

struct AesKeyState {
  gcry_cipher_hd_t handle = nullptr;

  AesKeyState() = default;
  AesKeyState(const AesKeyState&) = delete;
  AesKeyState& operator=(const AesKeyState&) = delete;
  ~AesKeyState() { gcry_cipher_close(handle); }
};

void AesKeyStateDeleter::operator()(AesKeyState* state) const { delete state; }

AesKeyStatePtr NewAesKeyState() { return AesKeyStatePtr(new AesKeyState()); }

bool LoadAesKey(AesKeyState& state, const std::uint8_t* key, std::uint32_t keyBits) {
  const int algorithm = keyBits == 128   ? GCRY_CIPHER_AES128
                        : keyBits == 192 ? GCRY_CIPHER_AES192
                                         : GCRY_CIPHER_AES256;
  EnsureGcrypt();
  gcry_cipher_close(state.handle);
  state.handle = nullptr;
  if (gcry_cipher_open(&state.handle, algorithm, GCRY_CIPHER_MODE_ECB, 0) != 0 ||
      gcry_cipher_setkey(state.handle, key, keyBits / 8) != 0) {
    gcry_cipher_close(state.handle);
    state.handle = nullptr;
    return false;
  }
  return true;
}

// ECB over whole blocks; in and out may be the same buffer.
int AesBlocks(AesKeyState* state, const std::uint8_t* in, std::uint8_t* out, std::uint32_t blocks, int direction) {
  if (state == nullptr || state->handle == nullptr) return -1;  // no key schedule yet
  const std::size_t length = static_cast<std::size_t>(blocks) * kAesBlockSize;
  // libgcrypt works in place when given no separate input.
  const void* source = in == out ? nullptr : in;
  const std::size_t sourceLength = in == out ? 0 : length;
  const gcry_error_t error = direction == kDecrypt ? gcry_cipher_decrypt(state->handle, out, length, source, sourceLength)
                                                   : gcry_cipher_encrypt(state->handle, out, length, source, sourceLength);
  return error == 0 ? 0 : -1;
}

}  // namespace lumac
