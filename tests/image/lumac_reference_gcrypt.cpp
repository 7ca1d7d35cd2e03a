// The reference primitives from libgcrypt, whose CBC mode is its own (the lumac_ code chains the blocks
// itself over the plain block cipher). libgcrypt does not pad: the padding is added and checked here.
#include <gcrypt.h>
#include <gtest/gtest.h>

#include "tests/image/lumac_reference.h"

namespace lumactest {

Bytes ReferenceCbc(const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt, bool pad) {
  gcry_check_version(nullptr);
  const int algorithm = key.size() == 16 ? GCRY_CIPHER_AES128 : key.size() == 24 ? GCRY_CIPHER_AES192 : GCRY_CIPHER_AES256;
  gcry_cipher_hd_t handle = nullptr;
  EXPECT_EQ(gcry_cipher_open(&handle, algorithm, GCRY_CIPHER_MODE_CBC, 0), 0u);
  EXPECT_EQ(gcry_cipher_setkey(handle, key.data(), key.size()), 0u);
  EXPECT_EQ(gcry_cipher_setiv(handle, iv.data(), iv.size()), 0u);
  Bytes out = in;
  if (encrypt && pad) out.insert(out.end(), 16 - in.size() % 16, static_cast<std::uint8_t>(16 - in.size() % 16));
  const gcry_error_t error = encrypt ? gcry_cipher_encrypt(handle, out.data(), out.size(), nullptr, 0)
                                     : gcry_cipher_decrypt(handle, out.data(), out.size(), nullptr, 0);
  EXPECT_EQ(error, 0u);
  gcry_cipher_close(handle);
  if (!encrypt && pad) {
    const std::size_t padding = out.empty() ? 0 : out.back();
    EXPECT_TRUE(padding >= 1 && padding <= 16 && padding <= out.size()) << padding;
    if (padding >= 1 && padding <= out.size()) out.resize(out.size() - padding);
  }
  return out;
}

Bytes ReferenceSha1(const Bytes& data) {
  gcry_check_version(nullptr);
  Bytes digest(20);
  gcry_md_hash_buffer(GCRY_MD_SHA1, digest.data(), data.data(), data.size());
  return digest;
}

}  // namespace lumactest
