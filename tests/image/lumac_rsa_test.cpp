// RSA PKCS #1 v1.5 checks of the lumac_ code on signatures made by libcrypto or on blocks built here and
// run through libcrypto's raw private-key operation (Linux only: the Windows build has no libcrypto).
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/crypto/lumac.h"
#include "image/keys.h"
#include "platform/last_error.h"
#include "tests/image/lumac_test_util.h"

namespace {

using namespace lumactest;
using namespace lumac;

// Checks RSA signature verification and the PEM key reader against a 1024-bit key that libcrypto
// generates once for the suite. The verification tests take a signature, either from libcrypto's
// normal PKCS #1 signing or from a hand-built 128-byte block put through the raw private-key
// operation, and pass it with the expected bytes to lumac_Verify. The key, its PEM text and the
// parsed record are static and shared by the tests, so nothing works unless the suite setup has
// succeeded.
struct BnDeleter {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnDeleter>;

class LumacVerify : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The tests share pub_ and must not change it;
  // KeyRecordFaults alters copies.
  static void SetUpTestSuite() {
    key_ = EVP_RSA_gen(1024);
    ASSERT_NE(key_, nullptr);
    pem_ = Encode("SubjectPublicKeyInfo");
    ASSERT_EQ(RsaPublicKeyFromPem(pem_.c_str(), pub_), 0);
  }
  static void TearDownTestSuite() {
    EVP_PKEY_free(key_);
    key_ = nullptr;
  }

  // `structure` selects the encoding inside the PEM text: "SubjectPublicKeyInfo" gives the general
  // public key form, "type-specific" the RSA-only PKCS #1 form.
  static std::string Encode(const char* structure) {
    OSSL_ENCODER_CTX* ctx = OSSL_ENCODER_CTX_new_for_pkey(key_, EVP_PKEY_PUBLIC_KEY, "PEM", structure, nullptr);
    // A null pointer makes OSSL_ENCODER_to_data allocate the buffer, which must then be released
    // with OPENSSL_free. The text has no terminating zero, so the string is built from the length.
    unsigned char* data = nullptr;
    std::size_t length = 0;
    EXPECT_EQ(OSSL_ENCODER_to_data(ctx, &data, &length), 1);
    OSSL_ENCODER_CTX_free(ctx);
    std::string pem(reinterpret_cast<char*>(data), length);
    OPENSSL_free(data);
    return pem;
  }

  // libcrypto hashes the message, wraps the digest in a DigestInfo and pads it to the modulus
  // size. The context `pctx` belongs to `ctx` and is not freed separately.
  static Bytes Sign(const EVP_MD* md, const Bytes& message) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    EXPECT_EQ(EVP_DigestSignInit(ctx, &pctx, md, nullptr, key_), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING), 1);
    Bytes signature(128);
    std::size_t length = signature.size();
    EXPECT_EQ(EVP_DigestSign(ctx, signature.data(), &length, message.data(), message.size()), 1);
    EVP_MD_CTX_free(ctx);
    signature.resize(length);
    return signature;
  }

  // Raw private-key operation on a 128-byte block (no padding added).
  static Bytes RawSign(const Bytes& block) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key_, nullptr);
    EXPECT_EQ(EVP_PKEY_sign_init(ctx), 1);
    // Without padding the block is used as a plain number, so it must be exactly 128 bytes long
    // and smaller than the modulus. The leading 0x00 of the blocks built here ensures the latter.
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING), 1);
    Bytes signature(128);
    std::size_t length = signature.size();
    EXPECT_EQ(EVP_PKEY_sign(ctx, signature.data(), &length, block.data(), block.size()), 1);
    EVP_PKEY_CTX_free(ctx);
    return signature;
  }

  // 00 01, `ffCount` bytes 0xFF, 00, message: 128 bytes when the counts add up.
  static Bytes Block(std::size_t ffCount, const Bytes& message, std::uint8_t type = 0x01) {
    Bytes block = {0x00, type};
    block.insert(block.end(), ffCount, 0xFF);
    block.push_back(0x00);
    block.insert(block.end(), message.begin(), message.end());
    // Catches a miscounted test case before it reaches the raw operation: 3 + 8 + 117 is 128.
    EXPECT_EQ(block.size(), 128u);
    return block;
  }
  // The block with as many 0xFF as fit in front of `message`.
  static Bytes FullBlock(const Bytes& message) { return Block(128 - 3 - message.size(), message); }

  static Bytes Digest(const EVP_MD* md, const Bytes& message) {
    Bytes digest(static_cast<std::size_t>(EVP_MD_get_size(md)));
    EXPECT_EQ(EVP_Digest(message.data(), message.size(), digest.data(), nullptr, md, nullptr), 1);
    return digest;
  }

  // lumac_Verify takes the buffer and its length through writable pointers, so `expected` is
  // passed by value and the caller's digest stays usable for the next call.
  static int Verify(Bytes expected, const Bytes& signature, int kind, const RsaPublicKey& key = pub_) {
    auto length = static_cast<std::uint32_t>(expected.size());
    return lumac_Verify(expected.data(), &length, signature.data(), static_cast<std::uint32_t>(signature.size()),
                        &key, kind);
  }

  // EVP_PKEY_get_bn_param allocates the number because `n` is null, and the returned BnPtr owns
  // it.
  static BnPtr Modulus() {
    BIGNUM* n = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(key_, OSSL_PKEY_PARAM_RSA_N, &n), 1);
    return BnPtr(n);
  }

  static EVP_PKEY* key_;
  static std::string pem_;
  static RsaPublicKey pub_;
};

EVP_PKEY* LumacVerify::key_ = nullptr;
std::string LumacVerify::pem_;
RsaPublicKey LumacVerify::pub_;

TEST_F(LumacVerify, PublicKeyFromPemInBothForms) {
  EXPECT_EQ(pub_.modulusLength, 128u);
  // Element 0 of a number is its count of 32-bit words: 128 bytes make 32 words, and 65537 fits in
  // one.
  EXPECT_EQ(pub_.modulus[0], 32u);
  EXPECT_EQ(pub_.exponent[0], 1u);
  EXPECT_EQ(pub_.exponent[1], 65537u);
  Bytes modulus(128);
  std::uint32_t length = 128;
  // Both conversions write the most significant byte first, so the comparison does not depend on
  // the word order inside the record.
  ASSERT_EQ(NumberToBytes(pub_.modulus, modulus.data(), &length), 0);
  Bytes expected(128);
  BN_bn2binpad(Modulus().get(), expected.data(), 128);
  EXPECT_EQ(Hex(modulus), Hex(expected));

  const std::string pkcs1 = Encode("type-specific");
  ASSERT_NE(pkcs1.find("BEGIN RSA PUBLIC KEY"), std::string::npos);
  RsaPublicKey fromPkcs1{};
  ASSERT_EQ(RsaPublicKeyFromPem(pkcs1.c_str(), fromPkcs1), 0);
  EXPECT_EQ(fromPkcs1.modulusLength, pub_.modulusLength);
  // Whole arrays are compared, so the words beyond the count must agree as well.
  EXPECT_TRUE(std::equal(std::begin(fromPkcs1.modulus), std::end(fromPkcs1.modulus), std::begin(pub_.modulus)));
  EXPECT_TRUE(std::equal(std::begin(fromPkcs1.exponent), std::end(fromPkcs1.exponent), std::begin(pub_.exponent)));

  RsaPublicKey builtIn{};
  ASSERT_EQ(RsaPublicKeyFromPem(image::keys::kRsaPublicPem, builtIn), 0);
  EXPECT_EQ(builtIn.modulusLength, 128u);
}

TEST_F(LumacVerify, PublicKeyFromPemRejectsOtherInput) {
  EVP_PKEY* ed = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  ASSERT_NE(ed, nullptr);
  OSSL_ENCODER_CTX* ctx = OSSL_ENCODER_CTX_new_for_pkey(ed, EVP_PKEY_PUBLIC_KEY, "PEM", nullptr, nullptr);
  unsigned char* data = nullptr;
  std::size_t length = 0;
  ASSERT_EQ(OSSL_ENCODER_to_data(ctx, &data, &length), 1);
  const std::string edPem(reinterpret_cast<char*>(data), length);
  OPENSSL_free(data);
  OSSL_ENCODER_CTX_free(ctx);
  EVP_PKEY_free(ed);

  // Half of the text has lost its END line, while the Ed25519 text is well-formed PEM holding a
  // key that is not RSA.
  std::string truncated = pem_;
  truncated.resize(truncated.size() / 2);
  for (const std::string& pem : {edPem, std::string("not a key"), truncated}) {
    RsaPublicKey out{};
    EXPECT_EQ(RsaPublicKeyFromPem(pem.c_str(), out), -1) << pem;
  }
}

TEST_F(LumacVerify, AcceptsLibcryptoSignaturesAndRejectsAnyChange) {
  const Bytes message = Text("update image payload");
  struct Algorithm {
    const EVP_MD* md;
    int kind;
  };
  for (const Algorithm& a : {Algorithm{EVP_md5(), kVerifyMd5}, Algorithm{EVP_sha1(), kVerifySha1},
                             Algorithm{EVP_ripemd160(), kVerifyRipemd160}}) {
    SCOPED_TRACE(a.kind);
    const Bytes signature = Sign(a.md, message);
    const Bytes digest = Digest(a.md, message);
    EXPECT_EQ(Verify(digest, signature, a.kind), 0);
    // The digest itself is right here, so the rejection must come from the algorithm named in the
    // signed DigestInfo. kVerifyEqual fails too, because it compares the bare digest with the
    // entire signed message. The loop relies on the kinds being consecutive numbers.
    for (int other = kVerifyEqual; other <= kVerifyRipemd160; ++other) {
      if (other != a.kind) {
        EXPECT_EQ(Verify(digest, signature, other), -1) << other;
      }
    }
    // First, middle and last byte: 0, 8 and 15 for MD5, 0, 10 and 19 for the 20-byte digests.
    for (std::size_t pos : {std::size_t{0}, digest.size() / 2, digest.size() - 1}) {
      Bytes changed = digest;
      changed[pos] ^= 0x01;
      EXPECT_EQ(Verify(changed, signature, a.kind), -1) << "digest byte " << pos;
    }
    for (std::size_t pos : {std::size_t{0}, std::size_t{64}, std::size_t{127}}) {
      Bytes changed = signature;
      changed[pos] ^= 0x80;
      EXPECT_EQ(Verify(digest, changed, a.kind), -1) << "signature byte " << pos;
    }
  }
}

TEST_F(LumacVerify, DigestInfoOfKindsWithoutLibcryptoSigning) {
  // MD2 and RIPEMD-128 DigestInfo, built by hand.
  const Bytes digest = RandomBytes(16, 30);
  Bytes md2 = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x02, 0x05, 0x00, 0x04, 0x10};
  Bytes ripemd128 = {0x30, 0x1d, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x24, 0x03, 0x02, 0x02, 0x05, 0x00, 0x04, 0x10};
  // The 18-byte prefix and the digest make 34 bytes, so FullBlock puts 128 - 3 - 34 = 91 bytes of
  // 0xFF in front. With the 15-byte prefix it is 94.
  md2.insert(md2.end(), digest.begin(), digest.end());
  ripemd128.insert(ripemd128.end(), digest.begin(), digest.end());
  EXPECT_EQ(Verify(digest, RawSign(FullBlock(md2)), kVerifyMd2), 0);
  // MD2, MD5 and RIPEMD-128 digests are all 16 bytes long, so a length check cannot tell them
  // apart; only the prefix can.
  EXPECT_EQ(Verify(digest, RawSign(FullBlock(md2)), kVerifyMd5), -1);
  EXPECT_EQ(Verify(digest, RawSign(FullBlock(ripemd128)), kVerifyRipemd128), 0);
  EXPECT_EQ(Verify(digest, RawSign(FullBlock(ripemd128)), kVerifyMd2), -1);
}

TEST_F(LumacVerify, KindZeroReturnsTheMessage) {
  const Bytes message = Text("update image payload");
  const Bytes signature = Sign(EVP_sha1(), message);
  Bytes expected = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
  const Bytes digest = Digest(EVP_sha1(), message);
  expected.insert(expected.end(), digest.begin(), digest.end());
  const auto sigLength = static_cast<std::uint32_t>(signature.size());

  // A null output pointer asks for the size only: 15 prefix bytes and 20 digest bytes, 35 in all.
  std::uint32_t length = 0;
  ASSERT_EQ(lumac_Verify(nullptr, &length, signature.data(), sigLength, &pub_, kVerifyRaw), 0);
  EXPECT_EQ(length, expected.size());

  Bytes out(64, 0xEE);
  // Ten bytes cannot hold the 35, so the call fails but still reports the needed size in `length`.
  length = 10;
  platform::SetLastError(kSentinel);
  EXPECT_EQ(lumac_Verify(out.data(), &length, signature.data(), sigLength, &pub_, kVerifyRaw), -1);
  EXPECT_EQ(platform::GetLastError(), kErrNumberToBytes);
  EXPECT_EQ(length, expected.size());

  length = static_cast<std::uint32_t>(out.size());
  ASSERT_EQ(lumac_Verify(out.data(), &length, signature.data(), sigLength, &pub_, kVerifyRaw), 0);
  EXPECT_EQ(Hex(out.data(), length), Hex(expected));
}

// Feeds hand-built blocks through kVerifyEqual, which compares the recovered message without any
// DigestInfo. At least eight 0xFF bytes are required.
TEST_F(LumacVerify, BlockForm) {
  struct Case {
    const char* name;
    Bytes block;
    Bytes expected;  // message for kind 1
    bool accepted;
  };
  // 117 is the longest message that leaves room for eight 0xFF bytes (128 - 3 - 8); 118 leaves
  // seven.
  const Bytes m117 = RandomBytes(117, 31);
  const Bytes m118 = RandomBytes(118, 32);
  // After 00 01 come only 0xFF bytes, so a search for the separator must stop at the end of the
  // block.
  Bytes noSeparator(128, 0xFF);
  noSeparator[0] = 0x00;
  noSeparator[1] = 0x01;
  const std::vector<Case> cases = {
      {"eight 0xFF", Block(8, m117), m117, true},
      {"seven 0xFF", Block(7, m118), m118, false},
      {"no 0xFF", Block(0, RandomBytes(125, 33)), {}, false},
      {"block type 2", Block(8, m117, 0x02), m117, false},
      {"block type 0", Block(8, m117, 0x00), m117, false},
      {"no zero separator", noSeparator, {}, false},
      {"empty message", Block(125, {}), {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::SetLastError(kSentinel);
    EXPECT_EQ(Verify(c.expected, RawSign(c.block), kVerifyEqual), c.accepted ? 0 : -1);
    EXPECT_EQ(platform::GetLastError(), kSentinel);  // a malformed block sets no code
  }
  // Kind 1 compares the whole message.
  Bytes other = m117;
  other.back() ^= 1;
  EXPECT_EQ(Verify(other, RawSign(Block(8, m117)), kVerifyEqual), -1);
  // An expected value that is merely a prefix of the message must fail as well.
  EXPECT_EQ(Verify(Bytes(m117.begin(), m117.end() - 1), RawSign(Block(8, m117)), kVerifyEqual), -1);
}

TEST_F(LumacVerify, SignatureAsNumber) {
  const Bytes message = Text("payload");
  const Bytes digest = Digest(EVP_sha1(), message);
  const Bytes signature = Sign(EVP_sha1(), message);

  // Leading zero bytes do not count.
  Bytes padded(300, 0x00);
  padded.insert(padded.end(), signature.begin(), signature.end());
  EXPECT_EQ(Verify(digest, padded, kVerifySha1), 0);

  // s + n is congruent to s, so only the range check rejects it; n itself is rejected too.
  BnPtr s(BN_bin2bn(signature.data(), static_cast<int>(signature.size()), nullptr));
  BnPtr n = Modulus();
  BnPtr sum(BN_new());
  ASSERT_EQ(BN_add(sum.get(), s.get(), n.get()), 1);
  // The sum can exceed 1024 bits and then takes 129 bytes, so its size is measured instead of
  // assumed.
  Bytes sumBytes(static_cast<std::size_t>(BN_num_bytes(sum.get())));
  BN_bn2bin(sum.get(), sumBytes.data());
  EXPECT_EQ(Verify(digest, sumBytes, kVerifySha1), -1);
  Bytes modulus(128);
  BN_bn2binpad(n.get(), modulus.data(), 128);
  EXPECT_EQ(Verify(digest, modulus, kVerifySha1), -1);

  // More than 512 significant bytes.
  Bytes huge(513, 0x01);
  platform::SetLastError(kSentinel);
  EXPECT_EQ(Verify(digest, huge, kVerifySha1), -1);
  EXPECT_EQ(platform::GetLastError(), kErrBytesToNumber);
}

TEST_F(LumacVerify, KeyRecordFaults) {
  const Bytes message = Text("payload");
  const Bytes digest = Digest(EVP_sha1(), message);
  const Bytes signature = Sign(EVP_sha1(), message);

  RsaPublicKey zero = pub_;
  // Element 0 is the word count, so clearing it makes the modulus zero whatever the other words
  // hold.
  zero.modulus[0] = 0;
  platform::SetLastError(kSentinel);
  EXPECT_EQ(Verify(digest, signature, kVerifySha1, zero), -1);
  EXPECT_EQ(platform::GetLastError(), kErrZeroModulus);

  // A modulus length too short for the result.
  RsaPublicKey shortLength = pub_;
  // The recovered number has 127 significant bytes, as the leading 0x00 of the block does not
  // count, and cannot be written into 64.
  shortLength.modulusLength = 64;
  platform::SetLastError(kSentinel);
  EXPECT_EQ(Verify(digest, signature, kVerifySha1, shortLength), -1);
  EXPECT_EQ(platform::GetLastError(), kErrNumberToBytes);
}

}  // namespace
