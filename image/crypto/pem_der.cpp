/*
 * Turns PEM text into the numbers of an RSA key in three steps. The base64 body becomes bytes, a
 * forward-only reader hands out one DER element at a time, and the structure readers take those
 * elements in their fixed order. The PEM label decides whether the key structure is read directly
 * or first unwrapped from a container that also names the algorithm. Every DerBytes is a view into
 * the decoded block, so that block must stay alive until the numbers have been copied out.
 */
#include "image/crypto/pem_der.h"

namespace lumac {
namespace {

constexpr std::uint8_t kSequence = 0x30;
constexpr std::uint8_t kInteger = 0x02;
constexpr std::uint8_t kBitString = 0x03;
constexpr std::uint8_t kOctetString = 0x04;
constexpr std::uint8_t kObjectId = 0x06;
// 1.2.840.113549.1.1.1, rsaEncryption.
constexpr std::uint8_t kRsaEncryption[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// A DER INTEGER's contents as an unsigned number: the sign byte and other leading zeros dropped.
std::vector<std::uint8_t> Unsigned(DerBytes integer) {
  while (!integer.empty() && integer.front() == 0) integer.remove_prefix(1);
  // Copies the bytes, since the view ends with the caller's decoded block. An INTEGER of value
  // zero comes out as an empty vector, which the readers below test for.
  return {integer.begin(), integer.end()};
}

// The algorithm identifier (a SEQUENCE) names rsaEncryption.
bool IsRsaAlgorithm(DerBytes algorithm) {
  // Compares the object identifier alone; whatever parameters follow it are ignored.
  DerReader parts(algorithm);
  const auto oid = parts.Next(kObjectId);
  return oid && *oid == DerBytes(kRsaEncryption, sizeof kRsaEncryption);
}

// RSAPublicKey: SEQUENCE { modulus, publicExponent }.
bool ReadRsaPublicKey(DerBytes der, RsaKeyNumbers& out) {
  DerReader outer(der);
  const auto key = outer.Next(kSequence);
  if (!key) return false;
  DerReader fields(*key);
  const auto modulus = fields.Next(kInteger);
  const auto exponent = fields.Next(kInteger);
  if (!modulus || !exponent) return false;
  // Clears private numbers left from an earlier use of the record. A structure that fails before
  // this point leaves `out` untouched.
  out = RsaKeyNumbers{};
  out.modulus = Unsigned(*modulus);
  out.publicExponent = Unsigned(*exponent);
  return !out.modulus.empty();
}

// RSAPrivateKey: SEQUENCE { version, n, e, d, p, q, d mod (p-1), d mod (q-1), q^-1 mod p, ... }.
bool ReadRsaPrivateKey(DerBytes der, RsaKeyNumbers& out) {
  DerReader outer(der);
  const auto key = outer.Next(kSequence);
  if (!key) return false;
  DerReader fields(*key);
  // All nine must be present, though 0 (version), 6 and 7 (the two reduced exponents) are then
  // dropped. Elements after the ninth are not looked at.
  std::optional<DerBytes> numbers[9];
  for (auto& number : numbers) {
    number = fields.Next(kInteger);
    if (!number) return false;
  }
  out = RsaKeyNumbers{};
  out.modulus = Unsigned(*numbers[1]);
  out.publicExponent = Unsigned(*numbers[2]);
  out.privateExponent = Unsigned(*numbers[3]);
  out.prime1 = Unsigned(*numbers[4]);
  out.prime2 = Unsigned(*numbers[5]);
  out.coefficient = Unsigned(*numbers[8]);
  return !out.modulus.empty() && !out.privateExponent.empty();
}

PemKeyStatus Status(bool read) { return read ? PemKeyStatus::Read : PemKeyStatus::NotPem; }

}  // namespace

std::optional<DerBytes> DerReader::Next(std::uint8_t tag) {
  if (data_.size() < 2 || data_[0] != tag) return std::nullopt;
  std::size_t length = data_[1];
  std::size_t header = 2;
  // A set top bit means the low seven bits count the length bytes that follow. For 30 82 01 22 the
  // count is 2, the length 0x0122 = 290 and the header 4 bytes.
  if (length & 0x80) {
    const std::size_t count = length & 0x7F;
    // A count of 0 is BER's indefinite length, which DER does not allow. At most four bytes keeps
    // the length within 32 bits.
    if (count == 0 || count > 4 || data_.size() < 2 + count) return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = length << 8 | data_[2 + i];
    header += count;
  }
  // The checks above ensure size >= header, so this subtraction cannot wrap, whereas header +
  // length could on a 32-bit size_t.
  if (data_.size() - header < length) return std::nullopt;
  const auto contents = data_.substr(header, length);
  data_.remove_prefix(header + length);
  return contents;
}

std::optional<PemBlock> FirstPemBlock(std::string_view pem) {
  const std::size_t begin = pem.find("-----BEGIN ");
  if (begin == std::string_view::npos) return std::nullopt;
  const std::size_t labelEnd = pem.find("-----", begin + 11);
  if (labelEnd == std::string_view::npos) return std::nullopt;
  PemBlock block;
  block.label = pem.substr(begin + 11, labelEnd - begin - 11);
  // The END line must carry the same label as the BEGIN line; 11 above is the length of
  // "-----BEGIN ".
  const std::size_t end = pem.find("-----END " + block.label + "-----", labelEnd + 5);
  if (end == std::string_view::npos) return std::nullopt;
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : pem.substr(labelEnd + 5, end - labelEnd - 5)) {
    if (c == '=' || c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
    const int value = Base64Value(c);
    // This also turns away blocks with header lines such as "Proc-Type:", because ':' and '-' are
    // not in the alphabet.
    if (value < 0) return std::nullopt;
    // Old bits fall off the top harmlessly, as at most 12 are pending. "MII" is 12, 8, 8: after
    // two characters 776 >> 4 gives 0x30, after the third 49672 >> 2 gives low byte 0x82. Fewer
    // than 8 bits left at the end are dropped.
    bits = bits << 6 | static_cast<std::uint32_t>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      block.der.push_back(static_cast<std::uint8_t>(bits >> held));
    }
  }
  return block;
}

PemKeyStatus RsaPublicKeyNumbersFromPem(std::string_view pem, RsaKeyNumbers& out) {
  const auto block = FirstPemBlock(pem);
  if (!block) return PemKeyStatus::NotPem;
  const DerBytes der(block->der.data(), block->der.size());
  if (block->label == "RSA PUBLIC KEY") return Status(ReadRsaPublicKey(der, out));
  if (block->label != "PUBLIC KEY") return PemKeyStatus::NotPem;
  // SubjectPublicKeyInfo: SEQUENCE { algorithm, BIT STRING holding the key }.
  DerReader outer(der);
  const auto info = outer.Next(kSequence);
  if (!info) return PemKeyStatus::NotPem;
  DerReader parts(*info);
  const auto algorithm = parts.Next(kSequence);
  const auto bits = parts.Next(kBitString);
  // The first content byte of a BIT STRING counts its unused bits. A key is whole bytes, so it
  // must be 0, and it is skipped before the key is read.
  if (!algorithm || !bits || bits->empty() || (*bits)[0] != 0) return PemKeyStatus::NotPem;
  if (!IsRsaAlgorithm(*algorithm)) return PemKeyStatus::NotRsa;
  return Status(ReadRsaPublicKey(bits->substr(1), out));
}

PemKeyStatus RsaPrivateKeyNumbersFromPem(std::string_view pem, RsaKeyNumbers& out) {
  const auto block = FirstPemBlock(pem);
  if (!block) return PemKeyStatus::NotPem;
  const DerBytes der(block->der.data(), block->der.size());
  if (block->label == "RSA PRIVATE KEY") return Status(ReadRsaPrivateKey(der, out));
  if (block->label != "PRIVATE KEY") return PemKeyStatus::NotPem;
  // PrivateKeyInfo: SEQUENCE { version, algorithm, OCTET STRING holding the key, ... }.
  DerReader outer(der);
  const auto info = outer.Next(kSequence);
  if (!info) return PemKeyStatus::NotPem;
  DerReader parts(*info);
  // The version only has to be there; its value is not compared.
  const auto version = parts.Next(kInteger);
  const auto algorithm = parts.Next(kSequence);
  const auto key = parts.Next(kOctetString);
  if (!version || !algorithm || !key) return PemKeyStatus::NotPem;
  if (!IsRsaAlgorithm(*algorithm)) return PemKeyStatus::NotRsa;
  return Status(ReadRsaPrivateKey(*key, out));
}

}  // namespace lumac
