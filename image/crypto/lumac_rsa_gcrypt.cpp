// The Windows build's RSA public key record and the modular exponentiation of signature checking over
// libgcrypt; the PKCS #1 v1.5 block decoding is in lumac_pkcs1.cpp. The PEM key is read here (libgcrypt
// reads no PEM or DER): a SubjectPublicKeyInfo ("PUBLIC KEY") or a PKCS #1 RSAPublicKey ("RSA PUBLIC KEY").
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

}  // namespace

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

int RsaPublicBlock(const BigNum& sigNumber, const RsaPublicKey& key, std::vector<std::uint8_t>& block) {
  MpiPtr sig = ToMpi(sigNumber);
  MpiPtr modulus = ToMpi(key.modulus);
  MpiPtr exponent = ToMpi(key.exponent);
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
  if (key.modulusLength == 0 || resultBytes > key.modulusLength - 1) return Fail(kErrNumberToBytes);
  const std::uint32_t blockLength = key.modulusLength - 1;
  block.assign(blockLength, 0);
  if (blockLength > 0 && !ToBytes(result.get(), block.data(), blockLength)) return -1;
  return 0;
}

}  // namespace lumac
