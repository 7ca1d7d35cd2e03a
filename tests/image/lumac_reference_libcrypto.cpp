// The reference primitives from libcrypto.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "tests/image/lumac_reference.h"

namespace lumactest {
namespace {

// Computes AES-CBC and SHA-1 with libcrypto so that the lumac_ results can be compared with them.
// The key length alone selects the AES variant, and libcrypto does the chaining and, on request,
// the padding. A failing library call is recorded as a failed expectation and the function still
// returns its buffer.
const EVP_CIPHER* CbcCipher(std::size_t keyBytes) {
  return keyBytes == 16 ? EVP_aes_128_cbc() : keyBytes == 24 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
}

}  // namespace

Bytes ReferenceCbc(const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt, bool pad) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EXPECT_EQ(EVP_CipherInit_ex(ctx, CbcCipher(key.size()), nullptr, key.data(), iv.data(), encrypt ? 1 : 0), 1);
  EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
  // Padding adds at most 16 bytes, so the output fits.
  Bytes out(in.size() + 32);
  int n1 = 0;
  int n2 = 0;
  EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(in.size())), 1);
  EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + n1, &n2), 1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(n1 + n2));
  return out;
}

Bytes ReferenceSha1(const Bytes& data) {
  Bytes digest(20);
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest.data(), nullptr, EVP_sha1(), nullptr), 1);
  return digest;
}

}  // namespace lumactest
