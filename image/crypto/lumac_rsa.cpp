// The RSA public key record and the modular exponentiation of signature checking over libcrypto; the
// PKCS #1 v1.5 block decoding is in lumac_pkcs1.cpp.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "image/crypto/lumac.h"
#include "platform/last_error.h"

namespace lumac {
namespace {

constexpr std::uint32_t kMaxNumberBytes = kMaxBigNumWords * 4;  // 512

struct BnFree {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;
struct BnCtxFree {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DecoderFree {
  void operator()(OSSL_DECODER_CTX* ctx) const { OSSL_DECODER_CTX_free(ctx); }
};

int Fail(std::uint32_t code) {
  platform::SetLastError(code);
  return -1;
}

// Significant words of a number (word 0), or -1 if the record is out of range.
int WordCount(const BigNum& number) {
  return number[0] <= kMaxBigNumWords ? static_cast<int>(number[0]) : -1;
}

// Word array to BIGNUM (little-endian bytes of the words, least significant word first).
BnPtr ToBignum(const BigNum& number) {
  const int words = WordCount(number);
  if (words < 0) return nullptr;
  std::uint8_t bytes[kMaxNumberBytes];
  for (int i = 0; i < words; ++i) {
    for (int j = 0; j < 4; ++j) bytes[4 * i + j] = static_cast<std::uint8_t>(number[i + 1] >> (8 * j));
  }
  return BnPtr(BN_lebin2bn(bytes, words * 4, nullptr));
}

int FromBignum(const BIGNUM* bn, BigNum& out) {
  const int length = BN_num_bytes(bn);
  if (length < 0 || static_cast<std::uint32_t>(length) > kMaxNumberBytes) return Fail(kErrBytesToNumber);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length) + 1);
  BN_bn2bin(bn, bytes.data());
  return BytesToNumber(bytes.data(), static_cast<std::uint32_t>(length), out);
}

}  // namespace

int RsaPublicKeyFromPem(const char* pem, RsaPublicKey& out) {
  if (pem == nullptr) return -1;
  EVP_PKEY* raw = nullptr;
  // With no structure named, the PEM decoder takes both "PUBLIC KEY" and "RSA PUBLIC KEY".
  std::unique_ptr<OSSL_DECODER_CTX, DecoderFree> decoder(
      OSSL_DECODER_CTX_new_for_pkey(&raw, "PEM", nullptr, "RSA", EVP_PKEY_PUBLIC_KEY, nullptr, nullptr));
  if (!decoder) return -1;
  const auto* data = reinterpret_cast<const unsigned char*>(pem);
  std::size_t length = std::strlen(pem);
  if (OSSL_DECODER_from_data(decoder.get(), &data, &length) != 1 || raw == nullptr) return -1;
  std::unique_ptr<EVP_PKEY, PkeyFree> key(raw);
  if (!EVP_PKEY_is_a(key.get(), "RSA")) return -1;

  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  const int gotN = EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n);
  const int gotE = EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &e);
  BnPtr modulus(n);
  BnPtr exponent(e);
  if (gotN != 1 || gotE != 1) return -1;

  RsaPublicKey result{};
  if (FromBignum(modulus.get(), result.modulus) != 0 || FromBignum(exponent.get(), result.exponent) != 0) {
    return -1;
  }
  result.modulusLength = static_cast<std::uint32_t>(BN_num_bytes(modulus.get()));
  out = result;
  return 0;
}

int RsaPublicBlock(const BigNum& sigNumber, const RsaPublicKey& key, std::vector<std::uint8_t>& block) {
  BnPtr sig = ToBignum(sigNumber);
  BnPtr modulus = ToBignum(key.modulus);
  BnPtr exponent = ToBignum(key.exponent);
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  BnPtr result(BN_new());
  if (!sig || !modulus || !exponent || !ctx || !result) return -1;
  if (BN_is_zero(modulus.get())) return Fail(kErrZeroModulus);
  if (BN_cmp(sig.get(), modulus.get()) >= 0) return -1;
  if (BN_is_zero(exponent.get())) {
    if (BN_one(result.get()) != 1) return -1;
  } else if (BN_mod_exp(result.get(), sig.get(), exponent.get(), modulus.get(), ctx.get()) != 1) {
    return -1;
  }

  // The result as a big-endian block one byte shorter than the modulus (its leading zero byte dropped).
  const int resultBytes = BN_num_bytes(result.get());
  if (key.modulusLength == 0 || static_cast<std::uint32_t>(resultBytes) > key.modulusLength - 1) {
    return Fail(kErrNumberToBytes);
  }
  const std::uint32_t blockLength = key.modulusLength - 1;
  block.assign(blockLength, 0);
  if (blockLength > 0 && BN_bn2binpad(result.get(), block.data(), static_cast<int>(blockLength)) < 0) return -1;
  return 0;
}

}  // namespace lumac
