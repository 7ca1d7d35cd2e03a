// Reading RSA keys from PEM text without a crypto library: the base64 body of a PEM block and the few
// DER elements of the public and private key structures. The Windows build reads its keys here
// (libgcrypt reads neither PEM nor DER); the numbers come out as big-endian byte strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumac {

using DerBytes = std::basic_string_view<std::uint8_t>;

// One DER element's tag and contents at a time.
class DerReader {
 public:
  explicit DerReader(DerBytes data) : data_(data) {}
  // The next element's contents when it has the tag; nothing (and no progress) otherwise.
  std::optional<DerBytes> Next(std::uint8_t tag);

 private:
  DerBytes data_;
};

struct PemBlock {
  std::string label;  // "PUBLIC KEY", "RSA PRIVATE KEY", ...
  std::vector<std::uint8_t> der;
};

// The first PEM block of the text, its base64 body decoded; nothing when there is none or its body
// is not base64.
std::optional<PemBlock> FirstPemBlock(std::string_view pem);

// An RSA key's numbers as unsigned big-endian bytes without leading zeros (the private ones empty
// for a public key).
struct RsaKeyNumbers {
  std::vector<std::uint8_t> modulus;
  std::vector<std::uint8_t> publicExponent;
  std::vector<std::uint8_t> privateExponent;
  std::vector<std::uint8_t> prime1;
  std::vector<std::uint8_t> prime2;
  std::vector<std::uint8_t> coefficient;  // prime2 inverted modulo prime1
};

enum class PemKeyStatus {
  Read,
  NotPem,  // no PEM block of the kind asked for, or its contents do not parse
  NotRsa,  // a well-formed key of another algorithm
};

// A SubjectPublicKeyInfo ("PUBLIC KEY") or a PKCS #1 RSAPublicKey ("RSA PUBLIC KEY").
PemKeyStatus RsaPublicKeyNumbersFromPem(std::string_view pem, RsaKeyNumbers& out);
// A PKCS #8 PrivateKeyInfo ("PRIVATE KEY") or a PKCS #1 RSAPrivateKey ("RSA PRIVATE KEY"); encrypted
// keys are not read.
PemKeyStatus RsaPrivateKeyNumbersFromPem(std::string_view pem, RsaKeyNumbers& out);

}  // namespace lumac
