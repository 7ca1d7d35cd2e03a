// Tests of the lumac_ primitives: AES-CBC against libcrypto's own CBC, SHA-1 against known vectors
// (including messages ending in a partial byte), and RSA PKCS #1 v1.5 checks on signatures made by
// libcrypto or on blocks built here and run through the raw private-key operation.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "image/crypto/lumac.h"
#include "image/keys.h"
#include "platform/last_error.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace lumac;

constexpr std::uint32_t kErrKeySize = 0x61C81;  // key schedule: key length other than 128/192/256 bits
constexpr std::uint32_t kSentinel = 0xC0FFEE;

std::uint32_t Bits(std::size_t bytes) { return static_cast<std::uint32_t>(bytes * 8); }

Bytes RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(gen());
  return out;
}

std::string Hex(const std::uint8_t* data, std::size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += kDigits[data[i] >> 4];
    s += kDigits[data[i] & 15];
  }
  return s;
}
std::string Hex(const Bytes& b) { return Hex(b.data(), b.size()); }

// ---------------------------------------------------------------------------------------------------
// AES-CBC

const EVP_CIPHER* CbcCipher(std::size_t keyBytes) {
  return keyBytes == 16 ? EVP_aes_128_cbc() : keyBytes == 24 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
}

// libcrypto's CBC as the reference.
Bytes ReferenceCbc(const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt, bool pad) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EXPECT_EQ(EVP_CipherInit_ex(ctx, CbcCipher(key.size()), nullptr, key.data(), iv.data(), encrypt ? 1 : 0), 1);
  EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
  Bytes out(in.size() + 32);
  int n1 = 0;
  int n2 = 0;
  EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(in.size())), 1);
  EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + n1, &n2), 1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(n1 + n2));
  return out;
}

// The caller's side of a cipher description: buffers, key state, started with key and IV.
struct AesCbc {
  std::uint8_t partial[16] = {};
  std::uint8_t chain[16] = {};
  AesKeyStatePtr state = NewAesKeyState();
  CipherDesc desc = kAesCbcTemplate;

  explicit AesCbc(const Bytes& key, const Bytes& iv, std::uint32_t flags = kFlagPad | kFlagUsesIv) {
    desc.partial = partial;
    desc.chain = chain;
    desc.keyState = state.get();
    desc.flags = flags;
    EXPECT_EQ(lumac_CryptStart(key.data(), Bits(key.size()), iv.data(), &desc, 16), 0);
  }
  AesCbc(const AesCbc&) = delete;
  AesCbc& operator=(const AesCbc&) = delete;

  // One call on `n` bytes; output appended to `out`. In place: the piece is copied into a buffer large
  // enough for the output and that buffer is both input and output.
  int Call(const std::uint8_t* in, std::size_t n, int direction, bool final, Bytes& out, bool inPlace) {
    Bytes buffer(in, in + n);
    buffer.resize(n + 2 * 16);
    Bytes separate(n + 2 * 16);
    std::uint8_t* dst = inPlace ? buffer.data() : separate.data();
    auto length = static_cast<std::uint32_t>(buffer.size());
    const int rc = lumac_Crypt(inPlace ? buffer.data() : in, Bits(n), dst, &length, direction, &desc, final ? 1 : 0);
    if (rc == 0) out.insert(out.end(), dst, dst + length);
    return rc;
  }

  struct Snapshot {
    Bytes partial, chain;
    std::uint32_t partialCount;
    bool operator==(const Snapshot&) const = default;
  };
  Snapshot State() const { return {Bytes(partial, partial + 16), Bytes(chain, chain + 16), desc.partialCount}; }
};

// Feeds `input` in pieces whose sizes cycle through `pieces`; the last call is final. With `emptyFinal`
// all data goes in non-final calls and an empty final call ends the run.
struct Pieces {
  std::vector<std::size_t> sizes;
  bool emptyFinal;
};

Bytes RunPieces(AesCbc& cbc, const Bytes& input, int direction, const Pieces& pieces, bool inPlace) {
  Bytes out;
  std::size_t pos = 0;
  for (std::size_t i = 0;; ++i) {
    const std::size_t piece = pieces.sizes[i % pieces.sizes.size()];
    const std::size_t left = input.size() - pos;
    const bool last = pieces.emptyFinal ? left == 0 : left <= piece;
    const std::size_t n = std::min(piece, left);
    EXPECT_EQ(cbc.Call(input.data() + pos, n, direction, last, out, inPlace), 0) << "call " << i;
    pos += n;
    if (last) break;
  }
  return out;
}

class LumacCipherReference : public ::testing::TestWithParam<std::tuple<std::size_t, bool>> {};

TEST_P(LumacCipherReference, BothDirectionsInOddPieces) {
  const auto [keyBytes, inPlace] = GetParam();
  const Bytes key = RandomBytes(keyBytes, 1);
  const Bytes iv = RandomBytes(16, 2);
  const std::vector<Pieces> patterns = {
      {{SIZE_MAX}, false}, {{1}, false}, {{7, 16, 1, 33}, true}, {{16}, false}, {{16}, true}, {{4100, 3}, false}};
  for (std::size_t length : {0, 1, 15, 16, 17, 31, 32, 33, 255, 256, 257, 4096, 4096 + 53, 16 * 600 + 7}) {
    const Bytes plain = RandomBytes(length, static_cast<std::uint32_t>(length) + 10);
    const Bytes cipher = ReferenceCbc(key, iv, plain, true, true);
    for (std::size_t p = 0; p < patterns.size(); ++p) {
      SCOPED_TRACE("length " + std::to_string(length) + ", pattern " + std::to_string(p));
      AesCbc enc(key, iv);
      EXPECT_EQ(Hex(RunPieces(enc, plain, kEncrypt, patterns[p], inPlace)), Hex(cipher));
      AesCbc dec(key, iv);
      EXPECT_EQ(Hex(RunPieces(dec, cipher, kDecrypt, patterns[p], inPlace)), Hex(plain));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(KeySizes, LumacCipherReference,
                         ::testing::Combine(::testing::Values(16, 24, 32), ::testing::Bool()));

TEST(LumacCipher, WithoutPaddingMatchesReferenceAndKeepsNoBlockBack) {
  const Bytes key = RandomBytes(16, 3);
  const Bytes iv = RandomBytes(16, 4);
  const Bytes plain = RandomBytes(16 * 40, 5);
  const Bytes cipher = ReferenceCbc(key, iv, plain, true, false);
  AesCbc enc(key, iv, kFlagUsesIv);
  EXPECT_EQ(Hex(RunPieces(enc, plain, kEncrypt, {{48, 5}, false}, false)), Hex(cipher));
  // Non-final decryption of whole blocks hands every block out at once.
  AesCbc dec(key, iv, kFlagUsesIv);
  Bytes out;
  ASSERT_EQ(dec.Call(cipher.data(), cipher.size(), kDecrypt, false, out, true), 0);
  EXPECT_EQ(Hex(out), Hex(plain));
}

TEST(LumacCipher, EncryptionFinalPieceMayEndInPartialByte) {
  // 20 bits: the last byte counts whole, with its unused low-order bits cleared.
  const Bytes key = RandomBytes(16, 6);
  const Bytes iv = RandomBytes(16, 7);
  const Bytes in = {0xAB, 0xCD, 0xEF};
  AesCbc cbc(key, iv);
  std::uint8_t out[32];
  std::uint32_t length = sizeof out;
  ASSERT_EQ(lumac_Crypt(in.data(), 20, out, &length, kEncrypt, &cbc.desc, 1), 0);
  EXPECT_EQ(Hex(out, length), Hex(ReferenceCbc(key, iv, {0xAB, 0xCD, 0xE0}, true, true)));
}

TEST(LumacCipher, InvalidPaddingFails) {
  struct Case {
    const char* name;
    Bytes tail;          // last bytes of the final plaintext block; the rest of it is 0x41
    int expectedLength;  // plaintext bytes of the two blocks, -1 = padding rejected
  };
  const std::vector<Case> cases = {
      {"last byte zero", {0x00}, -1},
      {"last byte 17", {0x11}, -1},
      {"last byte 0xFF", {0xFF}, -1},
      {"pad bytes differ", {0x02, 0x03, 0x03}, -1},
      {"first of sixteen differs", {0x0F, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
                                    0x10, 0x10, 0x10},
       -1},
      {"one pad byte", {0x01}, 31},
      {"three pad bytes", {0x03, 0x03, 0x03}, 29},
      {"whole block of padding", Bytes(16, 0x10), 16},
  };
  const Bytes key = RandomBytes(16, 8);
  const Bytes iv = RandomBytes(16, 9);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes plain(32, 0x41);
    std::copy(c.tail.begin(), c.tail.end(), plain.end() - static_cast<std::ptrdiff_t>(c.tail.size()));
    const Bytes cipher = ReferenceCbc(key, iv, plain, true, false);
    AesCbc cbc(key, iv);
    platform::SetLastError(kSentinel);
    Bytes out;
    const int rc = cbc.Call(cipher.data(), cipher.size(), kDecrypt, true, out, false);
    if (c.expectedLength < 0) {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(platform::GetLastError(), kErrBadPadding);
    } else {
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(Hex(out), Hex(Bytes(plain.begin(), plain.begin() + c.expectedLength)));
    }
  }
}

TEST(LumacCipher, LengthsThatCannotBeProcessedFail) {
  struct Case {
    const char* name;
    int direction;
    std::uint32_t flags;
    std::size_t heldBytes;  // fed first in a non-final call
    std::uint32_t bits;     // then this call
    bool final;
  };
  const std::uint32_t padded = kFlagPad | kFlagUsesIv;
  const std::vector<Case> cases = {
      {"final decryption of 17 bytes", kDecrypt, padded, 0, 17 * 8, true},
      {"final decryption not whole blocks with bytes held", kDecrypt, padded, 10, 0, true},
      {"final decryption empty with padding", kDecrypt, padded, 0, 0, true},
      {"final decryption of 17 bytes without padding", kDecrypt, kFlagUsesIv, 0, 17 * 8, true},
      {"decryption with leftover bits", kDecrypt, padded, 0, 16 * 8 + 4, true},
      {"non-final decryption with leftover bits", kDecrypt, padded, 0, 12, false},
      {"non-final encryption with leftover bits", kEncrypt, padded, 3, 12, false},
      {"final encryption not whole blocks without padding", kEncrypt, kFlagUsesIv, 0, 10 * 8, true},
  };
  const Bytes key = RandomBytes(16, 10);
  const Bytes iv = RandomBytes(16, 11);
  const Bytes data = RandomBytes(64, 12);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AesCbc cbc(key, iv, c.flags);
    Bytes out;
    if (c.heldBytes != 0) {
      ASSERT_EQ(cbc.Call(data.data(), c.heldBytes, c.direction, false, out, false), 0);
    }
    platform::SetLastError(kSentinel);
    std::uint8_t buffer[128];
    std::uint32_t length = sizeof buffer;
    EXPECT_EQ(lumac_Crypt(data.data(), c.bits, buffer, &length, c.direction, &cbc.desc, c.final), -1);
    EXPECT_EQ(platform::GetLastError(), kErrLeftoverBits);
  }
  // With padding off an empty final decryption is fine.
  AesCbc cbc(key, iv, kFlagUsesIv);
  std::uint32_t length = 0;
  std::uint8_t buffer[1];
  EXPECT_EQ(lumac_Crypt(nullptr, 0, buffer, &length, kDecrypt, &cbc.desc, 1), 0);
  EXPECT_EQ(length, 0u);
}

TEST(LumacCipher, NullOutputReportsSizeWithoutChangingState) {
  struct Case {
    const char* name;
    int direction;
    std::size_t held;
    std::size_t bytes;
    bool final;
    std::uint32_t expected;
  };
  const std::vector<Case> cases = {
      {"encryption, non-final", kEncrypt, 5, 27, false, 32},
      {"encryption, final adds a pad block", kEncrypt, 5, 27, true, 48},
      {"encryption, final pads a partial block", kEncrypt, 5, 20, true, 32},
      {"decryption, non-final holds the last block back", kDecrypt, 5, 27, false, 16},
      {"decryption, non-final with a partial block", kDecrypt, 5, 30, false, 32},
      {"decryption, final reports the size before padding removal", kDecrypt, 5, 43, true, 48},
  };
  const Bytes key = RandomBytes(16, 13);
  const Bytes iv = RandomBytes(16, 14);
  const Bytes plain = RandomBytes(40, 15);
  const Bytes cipher = ReferenceCbc(key, iv, plain, true, true);  // 48 bytes
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes& input = c.direction == kDecrypt ? cipher : plain;
    AesCbc queried(key, iv);
    AesCbc plainRun(key, iv);
    Bytes out;
    Bytes reference;
    ASSERT_EQ(queried.Call(input.data(), c.held, c.direction, false, out, false), 0);
    ASSERT_EQ(plainRun.Call(input.data(), c.held, c.direction, false, reference, false), 0);

    const AesCbc::Snapshot before = queried.State();
    std::uint32_t length = 7;
    ASSERT_EQ(lumac_Crypt(input.data() + c.held, Bits(c.bytes), nullptr, &length, c.direction, &queried.desc,
                          c.final),
              0);
    EXPECT_EQ(length, c.expected);
    EXPECT_TRUE(queried.State() == before);

    // The reported size is enough, and the run goes on exactly as without the query.
    Bytes buffer(c.expected);
    std::uint32_t capacity = c.expected;
    ASSERT_EQ(lumac_Crypt(input.data() + c.held, Bits(c.bytes), buffer.data(), &capacity, c.direction,
                          &queried.desc, c.final),
              0);
    out.insert(out.end(), buffer.begin(), buffer.begin() + capacity);
    ASSERT_EQ(plainRun.Call(input.data() + c.held, c.bytes, c.direction, c.final, reference, false), 0);
    EXPECT_EQ(Hex(out), Hex(reference));
  }
}

TEST(LumacCipher, CapacityTooSmallReportsNeededSizeAndKeepsState) {
  const Bytes key = RandomBytes(16, 16);
  const Bytes iv = RandomBytes(16, 17);
  const Bytes plain = RandomBytes(40, 18);
  const Bytes cipher = ReferenceCbc(key, iv, plain, true, true);
  for (int direction : {kEncrypt, kDecrypt}) {
    SCOPED_TRACE(direction == kEncrypt ? "encrypt" : "decrypt");
    const Bytes& input = direction == kEncrypt ? plain : cipher;
    const std::uint32_t needed = 48;  // 40 bytes padded / the whole ciphertext before padding removal
    AesCbc cbc(key, iv);
    Bytes out;
    ASSERT_EQ(cbc.Call(input.data(), 3, direction, false, out, false), 0);
    const AesCbc::Snapshot before = cbc.State();
    Bytes buffer(needed);
    std::uint32_t length = needed - 1;
    platform::SetLastError(kSentinel);
    EXPECT_EQ(lumac_Crypt(input.data() + 3, Bits(input.size() - 3), buffer.data(), &length, direction, &cbc.desc, 1),
              -1);
    EXPECT_EQ(platform::GetLastError(), kErrOutputTooSmall);
    EXPECT_EQ(length, needed);
    EXPECT_TRUE(cbc.State() == before);
    ASSERT_EQ(lumac_Crypt(input.data() + 3, Bits(input.size() - 3), buffer.data(), &length, direction, &cbc.desc, 1),
              0);
    out.insert(out.end(), buffer.begin(), buffer.begin() + length);
    EXPECT_EQ(Hex(out), Hex(direction == kEncrypt ? cipher : plain));
  }
}

TEST(LumacCipher, KeyScheduleAndModeRefusals) {
  const Bytes key = RandomBytes(32, 19);
  const Bytes iv = RandomBytes(16, 20);
  AesCbc cbc(Bytes(key.begin(), key.begin() + 16), iv);

  platform::SetLastError(kSentinel);
  EXPECT_EQ(lumac_CryptStart(key.data(), 128, iv.data(), &cbc.desc, 32), -1);
  EXPECT_EQ(platform::GetLastError(), kErrKeyBlockSize);
  for (std::uint32_t bits : {0u, 64u, 127u, 160u, 512u}) {
    platform::SetLastError(kSentinel);
    EXPECT_EQ(lumac_CryptStart(key.data(), bits, iv.data(), &cbc.desc, 16), -1) << bits;
    EXPECT_EQ(platform::GetLastError(), kErrKeySize) << bits;
  }

  // The mode keeps a copy of at most 32 bytes of cipher block for in-place decryption.
  std::uint8_t buffer[48] = {};
  std::uint8_t chain[48] = {};
  CipherDesc wide = cbc.desc;
  wide.blockSize = 48;
  wide.chain = chain;
  platform::SetLastError(kSentinel);
  EXPECT_EQ(wide.mode(wide, buffer, buffer, 1, kDecrypt), -1);
  EXPECT_EQ(platform::GetLastError(), kErrInPlaceBlockSize);
}

// ---------------------------------------------------------------------------------------------------
// SHA-1

struct Sha1 {
  std::uint8_t partial[64] = {};
  HashStatePtr state = NewSha1State();
  HashDesc desc = kSha1Template;

  Sha1() {
    desc.partial = partial;
    desc.state = state.get();
  }
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;

  // Hashes `data` (plus `extraBits` high-order bits of `data.back()` when non-zero) in pieces cycling
  // through `pieces`; the final call carries the partial byte.
  std::string Digest(const Bytes& data, const std::vector<std::size_t>& pieces, std::uint32_t extraBits = 0) {
    EXPECT_EQ(lumac_HashStart(&desc, 0), 0);
    const std::size_t bytes = extraBits != 0 ? data.size() - 1 : data.size();
    std::uint8_t digest[20] = {};
    std::size_t pos = 0;
    for (std::size_t i = 0;; ++i) {
      const std::size_t n = std::min(pieces[i % pieces.size()], bytes - pos);
      const bool last = pos + n == bytes;
      const std::uint32_t bits = Bits(n) + (last ? extraBits : 0);
      EXPECT_EQ(lumac_Hash(data.data() + pos, bits, digest, &desc, last ? 1 : 0), 0);
      pos += n;
      if (last) break;
    }
    return Hex(digest, sizeof digest);
  }
};

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(LumacHash, KnownVectorsInAnyPieces) {
  struct Vector {
    Bytes message;
    const char* digest;
  };
  const std::vector<Vector> vectors = {
      {Text(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {Text("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {Text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {Bytes(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  Sha1 sha;  // one description for all: HashStart must start afresh
  for (const Vector& v : vectors) {
    for (const std::vector<std::size_t>& pieces :
         std::vector<std::vector<std::size_t>>{{SIZE_MAX}, {1}, {63, 1, 64, 65, 1000, 7}}) {
      if (v.message.size() > 100000 && pieces[0] == 1) continue;
      EXPECT_EQ(sha.Digest(v.message, pieces), v.digest) << v.message.size() << " bytes, piece " << pieces[0];
    }
  }
}

TEST(LumacHash, MatchesReferenceOnRandomData) {
  Sha1 sha;
  for (std::size_t length : {1, 55, 56, 63, 64, 65, 119, 128, 4095, 70001}) {
    const Bytes data = RandomBytes(length, static_cast<std::uint32_t>(length));
    std::uint8_t reference[20];
    ASSERT_EQ(EVP_Digest(data.data(), data.size(), reference, nullptr, EVP_sha1(), nullptr), 1);
    EXPECT_EQ(sha.Digest(data, {13, 64, 200, 1}), Hex(reference, 20)) << length;
    EXPECT_EQ(sha.Digest(data, {SIZE_MAX}), Hex(reference, 20)) << length;
  }
}

TEST(LumacHash, MessagesEndingInPartialByte) {
  // Bytes (i * 7 + 1) followed by the high-order bits of 0xB5 (its low-order bits must be ignored); the
  // lengths put the appended one bit and the bit count on either side of a block boundary. The five-bit
  // message 10011 is the well-known bit-oriented vector.
  struct Vector {
    std::size_t bytes;
    std::uint32_t bits;
    const char* digest;
  };
  const std::vector<Vector> vectors = {
      {55, 7, "76243fa41347bb38c95fa457396fb76c27634c6b"},
      {56, 1, "fb1d09ee439b6aef9772ef0d810e66490afa9ad5"},
      {63, 3, "64c019c5656ac3a45aa8120ee8452fcea5cead9e"},
      {74, 4, "97ea90ce0ed0ced88b00626400f14dd8a4789f74"},
  };
  Sha1 sha;
  EXPECT_EQ(sha.Digest({0x98}, {SIZE_MAX}, 5), "29826b003b906e660eff4027ce98af3531ac75ba");
  EXPECT_EQ(sha.Digest({0x9F}, {SIZE_MAX}, 5), "29826b003b906e660eff4027ce98af3531ac75ba");
  for (const Vector& v : vectors) {
    Bytes data(v.bytes + 1);
    for (std::size_t i = 0; i < v.bytes; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 1);
    data.back() = 0xB5;
    EXPECT_EQ(sha.Digest(data, {SIZE_MAX}, v.bits), v.digest) << v.bytes;
    EXPECT_EQ(sha.Digest(data, {10, 50}, v.bits), v.digest) << v.bytes;
  }
}

TEST(LumacHash, LeftoverBitsOnlyInFinalPiece) {
  Sha1 sha;
  ASSERT_EQ(lumac_HashStart(&sha.desc, 0), 0);
  const Bytes data = Text("abcd");
  platform::SetLastError(kSentinel);
  EXPECT_EQ(lumac_Hash(data.data(), 12, nullptr, &sha.desc, 0), -1);
  EXPECT_EQ(platform::GetLastError(), kErrLeftoverBits);
}

// ---------------------------------------------------------------------------------------------------
// RSA

struct BnDeleter {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnDeleter>;

class LumacVerify : public ::testing::Test {
 protected:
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

  static std::string Encode(const char* structure) {
    OSSL_ENCODER_CTX* ctx = OSSL_ENCODER_CTX_new_for_pkey(key_, EVP_PKEY_PUBLIC_KEY, "PEM", structure, nullptr);
    unsigned char* data = nullptr;
    std::size_t length = 0;
    EXPECT_EQ(OSSL_ENCODER_to_data(ctx, &data, &length), 1);
    OSSL_ENCODER_CTX_free(ctx);
    std::string pem(reinterpret_cast<char*>(data), length);
    OPENSSL_free(data);
    return pem;
  }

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

  static int Verify(Bytes expected, const Bytes& signature, int kind, const RsaPublicKey& key = pub_) {
    auto length = static_cast<std::uint32_t>(expected.size());
    return lumac_Verify(expected.data(), &length, signature.data(), static_cast<std::uint32_t>(signature.size()),
                        &key, kind);
  }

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
  EXPECT_EQ(pub_.modulus[0], 32u);
  EXPECT_EQ(pub_.exponent[0], 1u);
  EXPECT_EQ(pub_.exponent[1], 65537u);
  Bytes modulus(128);
  std::uint32_t length = 128;
  ASSERT_EQ(NumberToBytes(pub_.modulus, modulus.data(), &length), 0);
  Bytes expected(128);
  BN_bn2binpad(Modulus().get(), expected.data(), 128);
  EXPECT_EQ(Hex(modulus), Hex(expected));

  const std::string pkcs1 = Encode("type-specific");
  ASSERT_NE(pkcs1.find("BEGIN RSA PUBLIC KEY"), std::string::npos);
  RsaPublicKey fromPkcs1{};
  ASSERT_EQ(RsaPublicKeyFromPem(pkcs1.c_str(), fromPkcs1), 0);
  EXPECT_EQ(fromPkcs1.modulusLength, pub_.modulusLength);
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
    for (int other = kVerifyEqual; other <= kVerifyRipemd160; ++other) {
      if (other != a.kind) {
        EXPECT_EQ(Verify(digest, signature, other), -1) << other;
      }
    }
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
  md2.insert(md2.end(), digest.begin(), digest.end());
  ripemd128.insert(ripemd128.end(), digest.begin(), digest.end());
  EXPECT_EQ(Verify(digest, RawSign(FullBlock(md2)), kVerifyMd2), 0);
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

  std::uint32_t length = 0;
  ASSERT_EQ(lumac_Verify(nullptr, &length, signature.data(), sigLength, &pub_, kVerifyRaw), 0);
  EXPECT_EQ(length, expected.size());

  Bytes out(64, 0xEE);
  length = 10;
  platform::SetLastError(kSentinel);
  EXPECT_EQ(lumac_Verify(out.data(), &length, signature.data(), sigLength, &pub_, kVerifyRaw), -1);
  EXPECT_EQ(platform::GetLastError(), kErrNumberToBytes);
  EXPECT_EQ(length, expected.size());

  length = static_cast<std::uint32_t>(out.size());
  ASSERT_EQ(lumac_Verify(out.data(), &length, signature.data(), sigLength, &pub_, kVerifyRaw), 0);
  EXPECT_EQ(Hex(out.data(), length), Hex(expected));
}

TEST_F(LumacVerify, BlockForm) {
  struct Case {
    const char* name;
    Bytes block;
    Bytes expected;  // message for kind 1
    bool accepted;
  };
  const Bytes m117 = RandomBytes(117, 31);
  const Bytes m118 = RandomBytes(118, 32);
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
  zero.modulus[0] = 0;
  platform::SetLastError(kSentinel);
  EXPECT_EQ(Verify(digest, signature, kVerifySha1, zero), -1);
  EXPECT_EQ(platform::GetLastError(), kErrZeroModulus);

  // A modulus length too short for the result.
  RsaPublicKey shortLength = pub_;
  shortLength.modulusLength = 64;
  platform::SetLastError(kSentinel);
  EXPECT_EQ(Verify(digest, signature, kVerifySha1, shortLength), -1);
  EXPECT_EQ(platform::GetLastError(), kErrNumberToBytes);
}

TEST(LumacBigNumber, BytesToNumberAndBack) {
  BigNum number;
  const Bytes bytes = {0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05};
  ASSERT_EQ(BytesToNumber(bytes.data(), static_cast<std::uint32_t>(bytes.size()), number), 0);
  EXPECT_EQ(number[0], 2u);
  EXPECT_EQ(number[1], 0x02030405u);
  EXPECT_EQ(number[2], 0x01u);

  std::uint8_t out[8];
  std::uint32_t length = 8;
  ASSERT_EQ(NumberToBytes(number, out, &length), 0);
  EXPECT_EQ(Hex(out, 8), "0000000102030405");

  length = 4;
  platform::SetLastError(kSentinel);
  EXPECT_EQ(NumberToBytes(number, out, &length), -1);
  EXPECT_EQ(platform::GetLastError(), kErrNumberToBytes);
  EXPECT_EQ(length, 5u);

  ASSERT_EQ(BytesToNumber(bytes.data(), 2, number), 0);  // only zero bytes
  EXPECT_EQ(number[0], 0u);
  length = 0;
  EXPECT_EQ(NumberToBytes(number, out, &length), 0);

  Bytes max(512, 0xFF);
  ASSERT_EQ(BytesToNumber(max.data(), 512, number), 0);
  EXPECT_EQ(number[0], kMaxBigNumWords);
  Bytes back(512);
  length = 512;
  ASSERT_EQ(NumberToBytes(number, back.data(), &length), 0);
  EXPECT_EQ(back, max);
  max.insert(max.begin(), 0x01);
  platform::SetLastError(kSentinel);
  EXPECT_EQ(BytesToNumber(max.data(), 513, number), -1);
  EXPECT_EQ(platform::GetLastError(), kErrBytesToNumber);
}

}  // namespace
