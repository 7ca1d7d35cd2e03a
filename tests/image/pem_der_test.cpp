// The library-free PEM/DER reading of RSA keys (the Windows build's only key reader), checked against
// the numbers libcrypto reads from the same keys in each of the forms the tools meet.
#include "image/crypto/pem_der.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using lumac::PemKeyStatus;
using lumac::RsaKeyNumbers;

// Lets a unique_ptr own a libcrypto key, so a test that leaves early through a failed ASSERT still
// frees it.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The key written by libcrypto's encoder in one form ("PrivateKeyInfo", "type-specific", ...).
std::string Encode(EVP_PKEY* key, int selection, const char* structure, const char* cipher = nullptr) {
  // The selection decides whether private parts are written, and the structure decides the
  // wrapping around them. Both must fit each other, or the encoder finds no way to write the key
  // and the check on OSSL_ENCODER_to_data fails.
  OSSL_ENCODER_CTX* ctx = OSSL_ENCODER_CTX_new_for_pkey(key, selection, "PEM", structure, nullptr);
  EXPECT_NE(ctx, nullptr);
  // Only the encrypted form passes a cipher. The passphrase length of 6 leaves out the terminating
  // zero of "secret".
  if (cipher != nullptr) {
    OSSL_ENCODER_CTX_set_cipher(ctx, cipher, nullptr);
    OSSL_ENCODER_CTX_set_passphrase(ctx, reinterpret_cast<const unsigned char*>("secret"), 6);
  }
  // A null pointer asks the encoder to allocate the output itself. The buffer then belongs to this
  // function, so the text is copied out before OPENSSL_free.
  unsigned char* data = nullptr;
  std::size_t length = 0;
  EXPECT_EQ(OSSL_ENCODER_to_data(ctx, &data, &length), 1);
  OSSL_ENCODER_CTX_free(ctx);
  std::string text(reinterpret_cast<char*>(data), length);
  OPENSSL_free(data);
  return text;
}

// Gives a key number as big-endian bytes without leading zeros, since BN_num_bytes is the shortest
// length that holds it. A DER integer with its top bit set carries an extra zero byte in front, so
// a 1024-bit modulus takes 129 bytes there but 128 here. Comparing with this form therefore also
// checks that the reader drops that byte.
Bytes Param(EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &bn), 1) << name;
  Bytes bytes(static_cast<std::size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, bytes.data());
  BN_free(bn);
  return bytes;
}

void ExpectPublicNumbers(EVP_PKEY* key, const RsaKeyNumbers& numbers) {
  EXPECT_EQ(numbers.modulus, Param(key, OSSL_PKEY_PARAM_RSA_N));
  EXPECT_EQ(numbers.publicExponent, Param(key, OSSL_PKEY_PARAM_RSA_E));
}

// One RSA key serves the whole suite, because generating it is slow. The tests share it and only
// read from it, so their order does not matter; a test that changed it would affect the others.
class PemDerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { key_.reset(EVP_RSA_gen(1024)); }
  static void TearDownTestSuite() { key_.reset(); }
  static PkeyPtr key_;
};
PkeyPtr PemDerTest::key_;

// Reads the same key once as PKCS#8 and once as the bare PKCS#1 structure, which have different
// PEM labels. The line put before the block makes the reader look for the BEGIN line instead of
// expecting it at the start.
TEST_F(PemDerTest, PrivateKeyInBothFormsGivesLibcryptosNumbers) {
  for (const char* structure : {"PrivateKeyInfo", "type-specific"}) {
    SCOPED_TRACE(structure);
    const std::string pem = Encode(key_.get(), EVP_PKEY_KEYPAIR, structure);
    RsaKeyNumbers numbers;
    ASSERT_EQ(lumac::RsaPrivateKeyNumbersFromPem("text before the block\n" + pem, numbers), PemKeyStatus::Read);
    ExpectPublicNumbers(key_.get(), numbers);
    EXPECT_EQ(numbers.privateExponent, Param(key_.get(), OSSL_PKEY_PARAM_RSA_D));
    EXPECT_EQ(numbers.prime1, Param(key_.get(), OSSL_PKEY_PARAM_RSA_FACTOR1));
    EXPECT_EQ(numbers.prime2, Param(key_.get(), OSSL_PKEY_PARAM_RSA_FACTOR2));
    EXPECT_EQ(numbers.coefficient, Param(key_.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1));
  }
}

TEST_F(PemDerTest, PublicKeyInBothFormsGivesLibcryptosNumbers) {
  for (const char* structure : {"SubjectPublicKeyInfo", "type-specific"}) {
    SCOPED_TRACE(structure);
    RsaKeyNumbers numbers;
    ASSERT_EQ(lumac::RsaPublicKeyNumbersFromPem(Encode(key_.get(), EVP_PKEY_PUBLIC_KEY, structure), numbers),
              PemKeyStatus::Read);
    ExpectPublicNumbers(key_.get(), numbers);
  }
}

// Reads the key files from the source tree, so the test needs that tree at run time. Equal modulus
// and public exponent make the two files one pair, and 128 modulus bytes mean a 1024-bit key.
TEST_F(PemDerTest, DevelopmentKeysAreOnePair) {
  const auto dir = std::filesystem::path(UPDATETOOL_SOURCE_DIR) / "keys" / "dev";
  const auto privateBytes = testsupport::ReadFileBytes(dir / "rsa_private.pem");
  const auto publicBytes = testsupport::ReadFileBytes(dir / "rsa_public.pem");
  RsaKeyNumbers privateNumbers;
  RsaKeyNumbers publicNumbers;
  ASSERT_EQ(lumac::RsaPrivateKeyNumbersFromPem(std::string(privateBytes.begin(), privateBytes.end()), privateNumbers),
            PemKeyStatus::Read);
  ASSERT_EQ(lumac::RsaPublicKeyNumbersFromPem(std::string(publicBytes.begin(), publicBytes.end()), publicNumbers),
            PemKeyStatus::Read);
  EXPECT_EQ(privateNumbers.modulus.size(), 128u);
  EXPECT_EQ(privateNumbers.modulus, publicNumbers.modulus);
  EXPECT_EQ(privateNumbers.publicExponent, publicNumbers.publicExponent);
}

TEST_F(PemDerTest, RefusesWhatIsNoReadableRsaKey) {
  const PkeyPtr ec(EVP_EC_gen("P-256"));
  const std::string pkcs8 = Encode(key_.get(), EVP_PKEY_KEYPAIR, "PrivateKeyInfo");
  std::string truncated = pkcs8;
  // The BEGIN line stays and the 200 characters after it go: three lines of 64 characters with
  // their newlines, plus 5 characters of the fourth line.
  truncated.erase(truncated.find('\n') + 1, 200);  // the DER cut short inside the key
  std::string badBase64 = pkcs8;
  // The BEGIN line takes 27 characters and its newline one, so the body starts at index 28 and
  // index 40 falls inside its first line. The asterisk is not in the base64 alphabet.
  badBase64[40] = '*';
  struct Case {
    const char* name;
    std::string pem;
    PemKeyStatus status;
  };
  // NotRsa is kept for a block that reads well but holds another kind of key: the EC key has the
  // same "PRIVATE KEY" label as an RSA one and differs only in the algorithm named inside. The
  // encrypted and the public key already differ in their label and count as NotPem.
  const Case cases[] = {
      {"empty", "", PemKeyStatus::NotPem},
      {"no end line", pkcs8.substr(0, pkcs8.find("-----END")), PemKeyStatus::NotPem},
      {"truncated", truncated, PemKeyStatus::NotPem},
      {"not base64", badBase64, PemKeyStatus::NotPem},
      {"encrypted", Encode(key_.get(), EVP_PKEY_KEYPAIR, "EncryptedPrivateKeyInfo", "AES-128-CBC"),
       PemKeyStatus::NotPem},
      {"public key", Encode(key_.get(), EVP_PKEY_PUBLIC_KEY, "SubjectPublicKeyInfo"), PemKeyStatus::NotPem},
      {"EC key", Encode(ec.get(), EVP_PKEY_KEYPAIR, "PrivateKeyInfo"), PemKeyStatus::NotRsa},
  };
  for (const Case& c : cases) {
    RsaKeyNumbers numbers;
    EXPECT_EQ(lumac::RsaPrivateKeyNumbersFromPem(c.pem, numbers), c.status) << c.name;
  }
  // The public reader draws the same line: an EC public key is NotRsa, and a private key block is
  // NotPem even though it contains the public numbers.
  RsaKeyNumbers numbers;
  EXPECT_EQ(lumac::RsaPublicKeyNumbersFromPem(Encode(ec.get(), EVP_PKEY_PUBLIC_KEY, "SubjectPublicKeyInfo"), numbers),
            PemKeyStatus::NotRsa);
  EXPECT_EQ(lumac::RsaPublicKeyNumbersFromPem(pkcs8, numbers), PemKeyStatus::NotPem);
}

}  // namespace
