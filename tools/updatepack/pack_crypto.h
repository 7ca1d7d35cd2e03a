// The packager's cryptography: the signing key, the RSA PKCS #1 v1.5 signature over SHA-1, AES-128-CBC
// encryption, random bytes and the key-pair check. The back end is libcrypto on Linux
// (pack_crypto_openssl.cpp) and libgcrypt in the Windows build (pack_crypto_gcrypt.cpp); SHA-1 and the
// AES-CBC encryption run over the tool's own lumac_ primitives on both (pack_crypto.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace updatepack {

struct SigningKey;  // the back end's private key
struct SigningKeyDeleter {
  void operator()(SigningKey* key) const;
};
using SigningKeyPtr = std::unique_ptr<SigningKey, SigningKeyDeleter>;

// Reads an RSA private key in PEM form. Throws PackError when it is not a PEM private key, not an RSA
// key, or of another size than `modulusBytes`.
SigningKeyPtr LoadSigningKey(const std::string& pem, std::size_t modulusBytes);

inline constexpr std::size_t kSha1DigestSize = 20;
// The PKCS #1 v1.5 signature (DigestInfo of SHA-1) of a SHA-1 digest, as long as the key's modulus.
// Throws PackError when signing fails.
std::vector<std::uint8_t> SignSha1Digest(const SigningKey& key, const std::uint8_t (&digest)[kSha1DigestSize]);

// Random bytes from the library's strong generator. Throws PackError when there are none.
void RandomBytes(std::uint8_t* out, std::size_t size);

enum class KeyPairCheck {
  Pair,
  NotPrivateKey,     // the private key's text is not a PEM private key
  PublicUnreadable,  // the public key's text cannot be read
  OtherPair,         // two keys of different pairs
};
KeyPairCheck CheckKeyPair(const std::string& privatePem, const std::string& publicPem);

// Back-end-free: SHA-1 of the pieces one after the other.
void Sha1(const std::vector<const std::vector<std::uint8_t>*>& pieces, std::uint8_t (&digest)[kSha1DigestSize]);
// Back-end-free: AES-128-CBC with PKCS #7 padding. Throws PackError when encryption fails.
std::vector<std::uint8_t> EncryptAes128Cbc(const std::vector<std::uint8_t>& plain, const std::uint8_t* key,
                                           const std::uint8_t* iv);

}  // namespace updatepack
