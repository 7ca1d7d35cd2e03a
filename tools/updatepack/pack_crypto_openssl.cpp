// The packager's back end over libcrypto (Linux).
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <limits>

#include "tools/updatepack/container_writer.h"
#include "tools/updatepack/pack_crypto.h"

namespace updatepack {

// Owns the EVP_PKEY and frees it once; copying is deleted because a second owner would free it
// again.
struct SigningKey {
  EVP_PKEY* key = nullptr;

  SigningKey() = default;
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;
  ~SigningKey() { EVP_PKEY_free(key); }
};

void SigningKeyDeleter::operator()(SigningKey* key) const { delete key; }

namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

[[noreturn]] void FailWithOpenSsl(const std::string& what) {
  // ERR_get_error takes the oldest entry of the queue. The rest is cleared so that a later failure
  // does not report a leftover from this one.
  char detail[256] = "";
  ERR_error_string_n(ERR_get_error(), detail, sizeof detail);
  ERR_clear_error();
  throw PackError(what + " (" + detail + ")");
}

std::unique_ptr<BIO, BioFree> MemoryBio(const std::string& text) {
  // The BIO reads straight from the string without a copy, so the text must outlive it.
  return std::unique_ptr<BIO, BioFree>(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

}  // namespace

SigningKeyPtr LoadSigningKey(const std::string& pem, std::size_t modulusBytes) {
  auto bio = MemoryBio(pem);
  if (!bio) FailWithOpenSsl("cannot read the private key");
  // The wrapper is created before the key is read, so the throws below free the key as well.
  SigningKeyPtr key(new SigningKey());
  key->key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
  if (key->key == nullptr) FailWithOpenSsl("the private key is not a PEM private key");
  if (EVP_PKEY_get_base_id(key->key) != EVP_PKEY_RSA) throw PackError("the private key is not an RSA key");
  // For an RSA key this size is the length of the modulus in bytes, which is also the length of a
  // signature.
  if (EVP_PKEY_get_size(key->key) != static_cast<int>(modulusBytes)) {
    throw PackError("the private key must be a " + std::to_string(modulusBytes * 8) + "-bit RSA key");
  }
  return key;
}

std::vector<std::uint8_t> SignSha1Digest(const SigningKey& key, const std::uint8_t (&digest)[kSha1DigestSize]) {
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key.key, nullptr));
  std::vector<std::uint8_t> signature(static_cast<std::size_t>(EVP_PKEY_get_size(key.key)));
  // Goes in as the room available and comes back as the bytes written.
  std::size_t length = signature.size();
  // The order matters: padding and digest can be set only after sign_init. Naming SHA-1 makes
  // libcrypto expect a 20-byte digest and put the DigestInfo in front of it.
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha1()) != 1 ||
      EVP_PKEY_sign(ctx.get(), signature.data(), &length, digest, sizeof digest) != 1 || length != signature.size()) {
    FailWithOpenSsl("signing failed");
  }
  return signature;
}

void RandomBytes(std::uint8_t* out, std::size_t size) {
  // RAND_bytes takes an int, so a larger size is refused before the cast could change it.
  if (size > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      RAND_bytes(out, static_cast<int>(size)) != 1) {
    FailWithOpenSsl("no random bytes");
  }
}

KeyPairCheck CheckKeyPair(const std::string& privatePem, const std::string& publicPem) {
  auto privateBio = MemoryBio(privatePem);
  std::unique_ptr<EVP_PKEY, PkeyFree> privateKey(
      privateBio ? PEM_read_bio_PrivateKey(privateBio.get(), nullptr, nullptr, nullptr) : nullptr);
  auto publicBio = MemoryBio(publicPem);
  std::unique_ptr<EVP_PKEY, PkeyFree> publicKey(
      publicBio ? PEM_read_bio_PUBKEY(publicBio.get(), nullptr, nullptr, nullptr) : nullptr);
  // A PEM text that cannot be read is an ordinary answer here, so its errors must not stay in the
  // queue for the next FailWithOpenSsl.
  ERR_clear_error();
  if (!privateKey) return KeyPairCheck::NotPrivateKey;
  if (!publicKey) return KeyPairCheck::PublicUnreadable;
  // The comparison covers the public parts, which a private key also carries. Results other than
  // 1, such as different key types, count as OtherPair.
  return EVP_PKEY_eq(privateKey.get(), publicKey.get()) == 1 ? KeyPairCheck::Pair : KeyPairCheck::OtherPair;
}

}  // namespace updatepack
