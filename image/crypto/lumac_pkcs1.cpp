// Big numbers as word arrays and PKCS #1 v1.5 signature checking: the block decoding, over the
// modular exponentiation of the crypto library in use (lumac_rsa.cpp, lumac_rsa_gcrypt.cpp).
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/crypto/lumac.h"
#include "platform/last_error.h"

namespace lumac {
namespace {

constexpr std::uint32_t kMaxNumberBytes = kMaxBigNumWords * 4;  // 512
// The decoded block: 0x01, at least this many 0xFF, 0x00, message.
constexpr std::uint32_t kMinPaddingBytes = 8;

int Fail(std::uint32_t code) {
  platform::SetLastError(code);
  return -1;
}

// Significant words of a number (word 0), or -1 if the record is out of range.
int WordCount(const BigNum& number) {
  return number[0] <= kMaxBigNumWords ? static_cast<int>(number[0]) : -1;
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

}  // namespace lumac

int lumac_Verify(std::uint8_t* data, std::uint32_t* dataLength, const std::uint8_t* signature,
                 std::uint32_t signatureLength, const lumac::RsaPublicKey* key, int kind) {
  using namespace lumac;
  if (key == nullptr || dataLength == nullptr || kind < kVerifyRaw || kind > kVerifyRipemd160) return -1;
  if (kind != kVerifyRaw && data == nullptr && *dataLength != 0) return -1;

  BigNum sigNumber;
  if (BytesToNumber(signature, signatureLength, sigNumber) != 0) return -1;
  std::vector<std::uint8_t> block;
  if (RsaPublicBlock(sigNumber, *key, block) != 0) return -1;
  const std::uint32_t blockLength = key->modulusLength - 1;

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
