// Big numbers as word arrays, the RSA public key record, and PKCS #1 v1.5 signature checking:
// libcrypto does the modular exponentiation, the block decoding is ours.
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
// The decoded block: 0x01, at least this many 0xFF, 0x00, message.
constexpr std::uint32_t kMinPaddingBytes = 8;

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

struct DigestPrefix {
  const std::uint8_t* bytes;
  std::uint32_t length;
};

// DER DigestInfo up to and including the digest's OCTET STRING header.
constexpr std::uint8_t kMd2Prefix[] = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                       0x86, 0xf7, 0x0d, 0x02, 0x02, 0x05, 0x00, 0x04, 0x10};
constexpr std::uint8_t kMd5Prefix[] = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                       0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
constexpr std::uint8_t kSha1Prefix[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                        0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
constexpr std::uint8_t kRipemd128Prefix[] = {0x30, 0x1d, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x24,
                                             0x03, 0x02, 0x02, 0x05, 0x00, 0x04, 0x10};
constexpr std::uint8_t kRipemd160Prefix[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x24,
                                             0x03, 0x02, 0x01, 0x05, 0x00, 0x04, 0x14};

DigestPrefix PrefixFor(int kind) {
  switch (kind) {
    case kVerifyMd2: return {kMd2Prefix, sizeof kMd2Prefix};
    case kVerifyMd5: return {kMd5Prefix, sizeof kMd5Prefix};
    case kVerifySha1: return {kSha1Prefix, sizeof kSha1Prefix};
    case kVerifyRipemd128: return {kRipemd128Prefix, sizeof kRipemd128Prefix};
    case kVerifyRipemd160: return {kRipemd160Prefix, sizeof kRipemd160Prefix};
    default: return {nullptr, 0};
  }
}

}  // namespace

int BytesToNumber(const std::uint8_t* bytes, std::uint32_t length, BigNum& out) {
  if (bytes == nullptr && length != 0) return -1;
  while (length > 0 && *bytes == 0) {
    ++bytes;
    --length;
  }
  if (length > kMaxNumberBytes) return Fail(kErrBytesToNumber);
  const std::uint32_t words = (length + 3) / 4;
  for (std::uint32_t i = 1; i <= words; ++i) out[i] = 0;
  // Byte k from the end goes to word k / 4 + 1, at bit 8 * (k % 4).
  for (std::uint32_t k = 0; k < length; ++k) {
    out[k / 4 + 1] |= static_cast<std::uint32_t>(bytes[length - 1 - k]) << (8 * (k % 4));
  }
  out[0] = words;  // the first byte is non-zero, so the top word is too
  return 0;
}

int NumberToBytes(const BigNum& number, std::uint8_t* out, std::uint32_t* length) {
  const int words = WordCount(number);
  if (words < 0 || length == nullptr) return -1;
  std::uint32_t significant = static_cast<std::uint32_t>(words) * 4;
  // Count bytes from the top, skipping zero bytes (also tolerates zero top words).
  while (significant > 0 && ((number[(significant - 1) / 4 + 1] >> (8 * ((significant - 1) % 4))) & 0xFF) == 0) {
    --significant;
  }
  if (significant > *length) {
    *length = significant;
    return Fail(kErrNumberToBytes);
  }
  if (out == nullptr) return -1;
  const std::uint32_t front = *length - significant;
  std::memset(out, 0, front);
  for (std::uint32_t k = 0; k < significant; ++k) {
    out[*length - 1 - k] = static_cast<std::uint8_t>(number[k / 4 + 1] >> (8 * (k % 4)));
  }
  return 0;
}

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

}  // namespace lumac

int lumac_Verify(std::uint8_t* data, std::uint32_t* dataLength, const std::uint8_t* signature,
                 std::uint32_t signatureLength, const lumac::RsaPublicKey* key, int kind) {
  using namespace lumac;
  if (key == nullptr || dataLength == nullptr || kind < kVerifyRaw || kind > kVerifyRipemd160) return -1;
  if (kind != kVerifyRaw && data == nullptr && *dataLength != 0) return -1;

  BigNum sigNumber;
  if (BytesToNumber(signature, signatureLength, sigNumber) != 0) return -1;
  BnPtr sig = ToBignum(sigNumber);
  BnPtr modulus = ToBignum(key->modulus);
  BnPtr exponent = ToBignum(key->exponent);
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
  if (key->modulusLength == 0 || static_cast<std::uint32_t>(resultBytes) > key->modulusLength - 1) {
    return Fail(kErrNumberToBytes);
  }
  const std::uint32_t blockLength = key->modulusLength - 1;
  std::vector<std::uint8_t> block(blockLength);
  if (blockLength > 0 && BN_bn2binpad(result.get(), block.data(), static_cast<int>(blockLength)) < 0) return -1;

  // 0x01, at least eight 0xFF, 0x00, message. A malformed block fails without a code.
  if (blockLength == 0 || block[0] != 0x01) return -1;
  std::uint32_t pos = 1;
  while (pos < blockLength && block[pos] == 0xFF) ++pos;
  if (pos - 1 < kMinPaddingBytes || pos >= blockLength || block[pos] != 0x00) return -1;
  ++pos;
  const std::uint8_t* message = block.data() + pos;
  const std::uint32_t messageLength = blockLength - pos;

  if (kind == kVerifyRaw) {
    if (data == nullptr) {
      *dataLength = messageLength;
      return 0;
    }
    if (*dataLength < messageLength) {
      *dataLength = messageLength;
      return Fail(kErrNumberToBytes);
    }
    std::memcpy(data, message, messageLength);
    *dataLength = messageLength;
    return 0;
  }
  const DigestPrefix prefix = PrefixFor(kind);  // empty for kind 1: the message itself is compared
  if (messageLength != prefix.length + *dataLength) return -1;
  if (prefix.length != 0 && std::memcmp(message, prefix.bytes, prefix.length) != 0) return -1;
  if (*dataLength != 0 && std::memcmp(message + prefix.length, data, *dataLength) != 0) return -1;
  return 0;
}
