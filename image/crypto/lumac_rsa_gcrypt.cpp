// The Windows build's big numbers, RSA public key record and PKCS #1 v1.5 signature checking:
// libgcrypt does the modular exponentiation; the block decoding is the same as in lumac_rsa.cpp. The
// PEM key is read here (libgcrypt reads no PEM or DER): a SubjectPublicKeyInfo ("PUBLIC KEY") or a
// PKCS #1 RSAPublicKey ("RSA PUBLIC KEY").
#include <gcrypt.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "image/crypto/gcrypt_init.h"
#include "image/crypto/lumac.h"
#include "platform/last_error.h"

namespace lumac {
namespace {

constexpr std::uint32_t kMaxNumberBytes = kMaxBigNumWords * 4;  // 512
// The decoded block: 0x01, at least this many 0xFF, 0x00, message.
constexpr std::uint32_t kMinPaddingBytes = 8;

struct MpiFree {
  void operator()(gcry_mpi_t mpi) const { gcry_mpi_release(mpi); }
};
using MpiPtr = std::unique_ptr<std::remove_pointer_t<gcry_mpi_t>, MpiFree>;

int Fail(std::uint32_t code) {
  platform::SetLastError(code);
  return -1;
}

// Significant words of a number (word 0), or -1 if the record is out of range.
int WordCount(const BigNum& number) {
  return number[0] <= kMaxBigNumWords ? static_cast<int>(number[0]) : -1;
}

// Word array to a libgcrypt number.
MpiPtr ToMpi(const BigNum& number) {
  const int words = WordCount(number);
  if (words < 0) return nullptr;
  std::uint8_t bytes[kMaxNumberBytes];
  const auto length = static_cast<std::size_t>(words) * 4;
  for (std::size_t k = 0; k < length; ++k) {
    bytes[length - 1 - k] = static_cast<std::uint8_t>(number[k / 4 + 1] >> (8 * (k % 4)));
  }
  EnsureGcrypt();
  if (length == 0) return MpiPtr(gcry_mpi_set_ui(nullptr, 0));
  gcry_mpi_t mpi = nullptr;
  if (gcry_mpi_scan(&mpi, GCRYMPI_FMT_USG, bytes, length, nullptr) != 0) return nullptr;
  return MpiPtr(mpi);
}

std::uint32_t ByteLength(gcry_mpi_t mpi) { return (gcry_mpi_get_nbits(mpi) + 7) / 8; }

// A number as exactly `length` big-endian bytes (it must fit).
bool ToBytes(gcry_mpi_t mpi, std::uint8_t* out, std::uint32_t length) {
  const std::uint32_t significant = ByteLength(mpi);
  if (significant > length) return false;
  std::memset(out, 0, length - significant);
  if (significant == 0) return true;
  std::size_t written = 0;
  return gcry_mpi_print(GCRYMPI_FMT_USG, out + (length - significant), significant, &written, mpi) == 0 &&
         written == significant;
}

// The few DER pieces of a public key: one element's tag and contents at a time.
class DerReader {
 public:
  explicit DerReader(std::basic_string_view<std::uint8_t> data) : data_(data) {}
  // The next element's contents when it has the tag; nothing (and no progress) otherwise.
  std::optional<std::basic_string_view<std::uint8_t>> Next(std::uint8_t tag) {
    if (data_.size() < 2 || data_[0] != tag) return std::nullopt;
    std::size_t length = data_[1];
    std::size_t header = 2;
    if (length & 0x80) {
      const std::size_t count = length & 0x7F;
      if (count == 0 || count > 4 || data_.size() < 2 + count) return std::nullopt;
      length = 0;
      for (std::size_t i = 0; i < count; ++i) length = length << 8 | data_[2 + i];
      header += count;
    }
    if (data_.size() - header < length) return std::nullopt;
    const auto contents = data_.substr(header, length);
    data_.remove_prefix(header + length);
    return contents;
  }

 private:
  std::basic_string_view<std::uint8_t> data_;
};

constexpr std::uint8_t kSequence = 0x30;
constexpr std::uint8_t kInteger = 0x02;
constexpr std::uint8_t kBitString = 0x03;
constexpr std::uint8_t kObjectId = 0x06;
// 1.2.840.113549.1.1.1, rsaEncryption.
constexpr std::uint8_t kRsaEncryption[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};

// The base64 body of the first PEM block, decoded, and whether its label was "RSA PUBLIC KEY".
std::optional<std::vector<std::uint8_t>> PemBody(std::string_view pem, bool& pkcs1) {
  const std::size_t begin = pem.find("-----BEGIN ");
  if (begin == std::string_view::npos) return std::nullopt;
  const std::size_t labelEnd = pem.find("-----", begin + 11);
  if (labelEnd == std::string_view::npos) return std::nullopt;
  const std::string_view label = pem.substr(begin + 11, labelEnd - begin - 11);
  if (label != "PUBLIC KEY" && label != "RSA PUBLIC KEY") return std::nullopt;
  pkcs1 = label == "RSA PUBLIC KEY";
  const std::size_t end = pem.find("-----END ", labelEnd + 5);
  if (end == std::string_view::npos) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : pem.substr(labelEnd + 5, end - labelEnd - 5)) {
    int value;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    else if (c >= '0' && c <= '9') value = c - '0' + 52;
    else if (c == '+') value = 62;
    else if (c == '/') value = 63;
    else if (c == '=' || c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
    else return std::nullopt;
    bits = bits << 6 | static_cast<std::uint32_t>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> held));
    }
  }
  return out;
}

// The modulus and exponent of an RSAPublicKey.
bool ReadRsaPublicKey(std::basic_string_view<std::uint8_t> der, RsaPublicKey& out) {
  DerReader outer(der);
  const auto key = outer.Next(kSequence);
  if (!key) return false;
  DerReader fields(*key);
  const auto modulus = fields.Next(kInteger);
  const auto exponent = fields.Next(kInteger);
  if (!modulus || !exponent) return false;
  RsaPublicKey result{};
  if (BytesToNumber(modulus->data(), static_cast<std::uint32_t>(modulus->size()), result.modulus) != 0 ||
      BytesToNumber(exponent->data(), static_cast<std::uint32_t>(exponent->size()), result.exponent) != 0) {
    return false;
  }
  std::uint32_t length = 0;
  NumberToBytes(result.modulus, nullptr, &length);  // fails on purpose: writes the size needed
  result.modulusLength = length;
  out = result;
  return true;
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
  bool pkcs1 = false;
  const std::optional<std::vector<std::uint8_t>> der = PemBody(pem, pkcs1);
  if (!der) return -1;
  std::basic_string_view<std::uint8_t> data(der->data(), der->size());
  if (!pkcs1) {
    // SubjectPublicKeyInfo: the algorithm must be rsaEncryption; the key is the bit string's content.
    DerReader outer(data);
    const auto info = outer.Next(kSequence);
    if (!info) return -1;
    DerReader parts(*info);
    const auto algorithm = parts.Next(kSequence);
    const auto bits = parts.Next(kBitString);
    if (!algorithm || !bits || bits->empty() || (*bits)[0] != 0) return -1;
    DerReader algorithmParts(*algorithm);
    const auto oid = algorithmParts.Next(kObjectId);
    if (!oid || *oid != std::basic_string_view<std::uint8_t>(kRsaEncryption, sizeof kRsaEncryption)) return -1;
    data = bits->substr(1);
  }
  return ReadRsaPublicKey(data, out) ? 0 : -1;
}

}  // namespace lumac

int lumac_Verify(std::uint8_t* data, std::uint32_t* dataLength, const std::uint8_t* signature,
                 std::uint32_t signatureLength, const lumac::RsaPublicKey* key, int kind) {
  using namespace lumac;
  if (key == nullptr || dataLength == nullptr || kind < kVerifyRaw || kind > kVerifyRipemd160) return -1;
  if (kind != kVerifyRaw && data == nullptr && *dataLength != 0) return -1;

  BigNum sigNumber;
  if (BytesToNumber(signature, signatureLength, sigNumber) != 0) return -1;
  MpiPtr sig = ToMpi(sigNumber);
  MpiPtr modulus = ToMpi(key->modulus);
  MpiPtr exponent = ToMpi(key->exponent);
  if (!sig || !modulus || !exponent) return -1;
  if (gcry_mpi_cmp_ui(modulus.get(), 0) == 0) return Fail(kErrZeroModulus);
  if (gcry_mpi_cmp(sig.get(), modulus.get()) >= 0) return -1;
  MpiPtr result(gcry_mpi_new(0));
  if (!result) return -1;
  if (gcry_mpi_cmp_ui(exponent.get(), 0) == 0) {
    gcry_mpi_set_ui(result.get(), 1);
  } else {
    gcry_mpi_powm(result.get(), sig.get(), exponent.get(), modulus.get());
  }

  // The result as a big-endian block one byte shorter than the modulus (its leading zero byte dropped).
  const std::uint32_t resultBytes = ByteLength(result.get());
  if (key->modulusLength == 0 || resultBytes > key->modulusLength - 1) return Fail(kErrNumberToBytes);
  const std::uint32_t blockLength = key->modulusLength - 1;
  std::vector<std::uint8_t> block(blockLength);
  if (blockLength > 0 && !ToBytes(result.get(), block.data(), blockLength)) return -1;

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
