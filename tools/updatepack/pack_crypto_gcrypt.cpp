// The packager's back end over libgcrypt (Windows build). libgcrypt reads no PEM or DER: the keys are
// read by image/crypto/pem_der.h and handed over as numbers.
#include <gcrypt.h>

#include <cstring>
#include <type_traits>

#include "image/crypto/gcrypt_init.h"
#include "image/crypto/pem_der.h"
#include "tools/updatepack/container_writer.h"
#include "tools/updatepack/pack_crypto.h"

namespace updatepack {

// Owns the S-expression of the key. Copying is deleted because two owners would release the same
// expression twice.
struct SigningKey {
  gcry_sexp_t key = nullptr;
  // SignSha1Digest takes the length of its output from here.
  std::size_t modulusBytes = 0;

  SigningKey() = default;
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;
  ~SigningKey() { gcry_sexp_release(key); }
};

void SigningKeyDeleter::operator()(SigningKey* key) const { delete key; }

namespace {

struct MpiFree {
  void operator()(gcry_mpi_t mpi) const { gcry_mpi_release(mpi); }
};
using MpiPtr = std::unique_ptr<std::remove_pointer_t<gcry_mpi_t>, MpiFree>;
struct SexpFree {
  void operator()(gcry_sexp_t sexp) const { gcry_sexp_release(sexp); }
};
using SexpPtr = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, SexpFree>;

// Never returns, so callers can go on after the test without a branch for the failed case.
[[noreturn]] void FailWithGcrypt(const std::string& what, gcry_error_t error) {
  throw PackError(what + " (" + gcry_strerror(error) + ")");
}

MpiPtr Number(const std::vector<std::uint8_t>& bytes) {
  gcry_mpi_t mpi = nullptr;
  // The bytes are scanned as an unsigned big-endian number, so a set top bit does not make it
  // negative.
  const gcry_error_t error = gcry_mpi_scan(&mpi, GCRYMPI_FMT_USG, bytes.data(), bytes.size(), nullptr);
  if (error != 0) FailWithGcrypt("cannot read the private key", error);
  return MpiPtr(mpi);
}

}  // namespace

SigningKeyPtr LoadSigningKey(const std::string& pem, std::size_t modulusBytes) {
  lumac::RsaKeyNumbers numbers;
  switch (lumac::RsaPrivateKeyNumbersFromPem(pem, numbers)) {
    case lumac::PemKeyStatus::Read: break;
    case lumac::PemKeyStatus::NotRsa: throw PackError("the private key is not an RSA key");
    case lumac::PemKeyStatus::NotPem:
      throw PackError("the private key is not a PEM private key (an unencrypted \"PRIVATE KEY\" or \"RSA PRIVATE KEY\" "
                      "is needed)");
  }
  // The size is compared in bytes and reported in bits: 256 bytes are named as a 2048-bit key.
  if (numbers.modulus.size() != modulusBytes) {
    throw PackError("the private key must be a " + std::to_string(modulusBytes * 8) + "-bit RSA key");
  }
  // Must come before the first gcry_ call of this function, which is in Number.
  lumac::EnsureGcrypt();
  // The modulus and both exponents suffice to sign; the primes would only make it faster.
  const MpiPtr n = Number(numbers.modulus);
  const MpiPtr e = Number(numbers.publicExponent);
  const MpiPtr d = Number(numbers.privateExponent);
  // The key object exists before the expression is built, so a throw below releases everything
  // through its owner.
  SigningKeyPtr key(new SigningKey());
  key->modulusBytes = modulusBytes;
  const gcry_error_t error =
      gcry_sexp_build(&key->key, nullptr, "(private-key (rsa (n %m) (e %m) (d %m)))", n.get(), e.get(), d.get());
  if (error != 0) FailWithGcrypt("cannot read the private key", error);
  return key;
}

std::vector<std::uint8_t> SignSha1Digest(const SigningKey& key, const std::uint8_t (&digest)[kSha1DigestSize]) {
  gcry_sexp_t raw = nullptr;
  // The pkcs1 flag together with the hash name lets libgcrypt add the DigestInfo and the padding;
  // only the bare digest is handed over.
  gcry_error_t error = gcry_sexp_build(&raw, nullptr, "(data (flags pkcs1) (hash sha1 %b))",
                                       static_cast<int>(sizeof digest), digest);
  // The result is given to its owner before the error is tested, and the raw pointer is then free
  // to take the signature.
  const SexpPtr data(raw);
  if (error != 0) FailWithGcrypt("signing failed", error);
  error = gcry_pk_sign(&raw, data.get(), key.key);
  const SexpPtr signature(raw);
  if (error != 0) FailWithGcrypt("signing failed", error);
  const SexpPtr value(gcry_sexp_find_token(signature.get(), "s", 0));
  // Index 0 of the found list is the token "s" itself, so the number is at index 1.
  const MpiPtr s(value ? gcry_sexp_nth_mpi(value.get(), 1, GCRYMPI_FMT_USG) : nullptr);
  if (!s) throw PackError("signing failed (no signature value)");

  // As long as the modulus: zeros in front of a shorter number.
  std::vector<std::uint8_t> out(key.modulusBytes, 0);
  // Bits are rounded up to bytes: 2041 bits need 256 bytes, while 2040 bits need 255 and leave one
  // zero in front in a 256-byte signature.
  const std::size_t significant = (gcry_mpi_get_nbits(s.get()) + 7) / 8;
  std::size_t written = 0;
  // The length test must come before the subtraction in the next line, which would wrap around for
  // a number longer than the modulus.
  if (significant > out.size() ||
      (significant > 0 && gcry_mpi_print(GCRYMPI_FMT_USG, out.data() + (out.size() - significant), significant,
                                         &written, s.get()) != 0)) {
    throw PackError("signing failed (signature longer than the modulus)");
  }
  return out;
}

void RandomBytes(std::uint8_t* out, std::size_t size) {
  // The library has to be set up before its generator is used.
  lumac::EnsureGcrypt();
  gcry_randomize(out, size, GCRY_STRONG_RANDOM);
}

KeyPairCheck CheckKeyPair(const std::string& privatePem, const std::string& publicPem) {
  lumac::RsaKeyNumbers privateNumbers;
  const lumac::PemKeyStatus privateStatus = lumac::RsaPrivateKeyNumbersFromPem(privatePem, privateNumbers);
  // Only text that is not PEM ends here. A readable key of another kind than RSA goes on and is
  // reported as OtherPair, provided that the public key can be read.
  if (privateStatus == lumac::PemKeyStatus::NotPem) return KeyPairCheck::NotPrivateKey;
  lumac::RsaKeyNumbers publicNumbers;
  if (lumac::RsaPublicKeyNumbersFromPem(publicPem, publicNumbers) != lumac::PemKeyStatus::Read) {
    return KeyPairCheck::PublicUnreadable;
  }
  // Modulus and public exponent together make up an RSA public key, so comparing them is enough
  // and no trial signature is needed.
  const bool same = privateStatus == lumac::PemKeyStatus::Read && privateNumbers.modulus == publicNumbers.modulus &&
                    privateNumbers.publicExponent == publicNumbers.publicExponent;
  return same ? KeyPairCheck::Pair : KeyPairCheck::OtherPair;
}

}  // namespace updatepack
