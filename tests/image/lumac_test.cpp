// Tests of the lumac_ primitives: AES-CBC against another library's CBC and published vectors, SHA-1
// against known vectors (including messages ending in a partial byte) and the other library, and the
// big-number conversions. The RSA checks on signatures made by libcrypto are in lumac_rsa_test.cpp
// (Linux); a signature made with the development key is checked here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "image/crypto/lumac.h"
#include "platform/last_error.h"
#include "tests/image/lumac_reference.h"
#include "tests/image/lumac_test_util.h"

namespace {

using namespace lumactest;
using namespace lumac;

// Tests the lumac_ AES-CBC, SHA-1, RSA verification and big-number code. AesCbc and Sha1 play the
// part of the caller: they own the buffers and state that a description points at, and so must
// outlive the calls made with it. RunPieces and Sha1::Digest feed one message in pieces of varying
// size, which must not affect the result. Expected values come from the reference library or from
// fixed vectors. Tests of error codes first store kSentinel as the last error, so that a different
// code afterwards must come from the tested call.
constexpr std::uint32_t kErrKeySize = 0x61C81;  // key schedule: key length other than 128/192/256 bits

// ---------------------------------------------------------------------------------------------------
// AES-CBC


// The caller's side of a cipher description: buffers, key state, started with key and IV.
struct AesCbc {
  // The description holds pointers to these buffers, not copies, so its progress between calls
  // lives in this object.
  std::uint8_t partial[16] = {};
  std::uint8_t chain[16] = {};
  AesKeyStatePtr state = NewAesKeyState();
  CipherDesc desc = kAesCbcTemplate;

  // The pointers are set before lumac_CryptStart, which finds the buffers and the key state only
  // through the description. Passing flags without kFlagPad switches the padding off.
  explicit AesCbc(const Bytes& key, const Bytes& iv, std::uint32_t flags = kFlagPad | kFlagUsesIv) {
    desc.partial = partial;
    desc.chain = chain;
    desc.keyState = state.get();
    desc.flags = flags;
    // The key length is given in bits, the block size (16) in bytes.
    EXPECT_EQ(lumac_CryptStart(key.data(), Bits(key.size()), iv.data(), &desc, 16), 0);
  }
  // A copy's description would still point at the buffers of the original, so copying is disabled.
  AesCbc(const AesCbc&) = delete;
  AesCbc& operator=(const AesCbc&) = delete;

  // One call on `n` bytes; output appended to `out`. In place: the piece is copied into a buffer large
  // enough for the output and that buffer is both input and output.
  int Call(const std::uint8_t* in, std::size_t n, int direction, bool final, Bytes& out, bool inPlace) {
    Bytes buffer(in, in + n);
    // Two spare blocks cover held bytes and padding. With 15 bytes held, a final call on one more
    // byte yields a data block and a whole pad block, 32 bytes from n = 1.
    buffer.resize(n + 2 * 16);
    Bytes separate(n + 2 * 16);
    std::uint8_t* dst = inPlace ? buffer.data() : separate.data();
    // Carries the capacity in and the number of bytes written out.
    auto length = static_cast<std::uint32_t>(buffer.size());
    const int rc = lumac_Crypt(inPlace ? buffer.data() : in, Bits(n), dst, &length, direction, &desc, final ? 1 : 0);
    // A failed call adds nothing to `out`.
    if (rc == 0) out.insert(out.end(), dst, dst + length);
    return rc;
  }

  // Compares all 16 bytes of both buffers, not just the first partialCount of them, so a stray
  // write beyond the held bytes shows as well.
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
  // The sizes must not be zero, or RunPieces would make no progress. SIZE_MAX puts the whole input
  // into one call.
  std::vector<std::size_t> sizes;
  bool emptyFinal;
};

// Expects a freshly started `cbc` and returns the joined output. For 40 bytes, sizes {7, 16, 1,
// 33} and emptyFinal, the calls get 7, 16, 1 and 16 bytes, then a fifth gets none and is final.
Bytes RunPieces(AesCbc& cbc, const Bytes& input, int direction, const Pieces& pieces, bool inPlace) {
  Bytes out;
  std::size_t pos = 0;
  for (std::size_t i = 0;; ++i) {
    const std::size_t piece = pieces.sizes[i % pieces.sizes.size()];
    const std::size_t left = input.size() - pos;
    // Without emptyFinal the piece that uses up the input is the final one, so an empty input
    // still gets one final call.
    const bool last = pieces.emptyFinal ? left == 0 : left <= piece;
    const std::size_t n = std::min(piece, left);
    EXPECT_EQ(cbc.Call(input.data() + pos, n, direction, last, out, inPlace), 0) << "call " << i;
    pos += n;
    if (last) break;
  }
  return out;
}

// The parameters are the key length in bytes and whether input and output share a buffer.
class LumacCipherReference : public ::testing::TestWithParam<std::tuple<std::size_t, bool>> {};

TEST_P(LumacCipherReference, BothDirectionsInOddPieces) {
  const auto [keyBytes, inPlace] = GetParam();
  const Bytes key = RandomBytes(keyBytes, 1);
  const Bytes iv = RandomBytes(16, 2);
  // One call for everything, single bytes, a mix that straddles blocks, whole blocks with a full
  // and with an empty final call, and large pieces that end 4 bytes into a block (4100 = 256 * 16
  // + 4).
  const std::vector<Pieces> patterns = {
      {{SIZE_MAX}, false}, {{1}, false}, {{7, 16, 1, 33}, true}, {{16}, false}, {{16}, true}, {{4100, 3}, false}};
  // The lengths lie on and around multiples of 16, where the size of the padding jumps from 1 to
  // 16 bytes. The last one, 9607, is long enough for the 4100-byte piece to occur twice.
  for (std::size_t length : {0, 1, 15, 16, 17, 31, 32, 33, 255, 256, 257, 4096, 4096 + 53, 16 * 600 + 7}) {
    const Bytes plain = RandomBytes(length, static_cast<std::uint32_t>(length) + 10);
    // Padding makes even the empty plaintext a 16-byte ciphertext, so decryption has a block to
    // work on for each length.
    const Bytes cipher = ReferenceCbc(key, iv, plain, true, true);
    for (std::size_t p = 0; p < patterns.size(); ++p) {
      SCOPED_TRACE("length " + std::to_string(length) + ", pattern " + std::to_string(p));
      AesCbc enc(key, iv);
      EXPECT_EQ(Hex(RunPieces(enc, plain, kEncrypt, patterns[p], inPlace)), Hex(cipher));
      // Decryption gets its own object because the encryption run has moved the chaining state
      // away from the IV.
      AesCbc dec(key, iv);
      EXPECT_EQ(Hex(RunPieces(dec, cipher, kDecrypt, patterns[p], inPlace)), Hex(plain));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(KeySizes, LumacCipherReference,
                         ::testing::Combine(::testing::Values(16, 24, 32), ::testing::Bool()));

// The block cipher and the chaining themselves against published vectors (CBC-AES128/192/256, four
// blocks), and the padding block that follows a whole-block message.
TEST(LumacCipher, KnownVectors) {
  const Bytes iv = FromHex("000102030405060708090a0b0c0d0e0f");
  const Bytes plain = FromHex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  struct Vector {
    const char* key;
    const char* cipher;
  };
  const std::vector<Vector> vectors = {
      {"2b7e151628aed2a6abf7158809cf4f3c",
       "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
       "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
      {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
       "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
       "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
       "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.key);
    const Bytes key = FromHex(v.key);
    // Padding is off because the published ciphertexts are exactly as long as the plaintext, 64
    // bytes.
    AesCbc enc(key, iv, kFlagUsesIv);
    EXPECT_EQ(Hex(RunPieces(enc, plain, kEncrypt, {{7, 16, 1}, false}, false)), v.cipher);
    AesCbc dec(key, iv, kFlagUsesIv);
    EXPECT_EQ(Hex(RunPieces(dec, FromHex(v.cipher), kDecrypt, {{16}, true}, true)), Hex(plain));
  }
  // The 64-byte message fills its blocks, so padding adds sixteen 0x10 bytes. They are chained
  // onto the fourth cipher block, so the earlier output stays the same.
  AesCbc padded(FromHex(vectors[0].key), iv);
  EXPECT_EQ(Hex(RunPieces(padded, plain, kEncrypt, {{SIZE_MAX}, false}, false)),
            std::string(vectors[0].cipher) + "8cb82807230e1321d3fae00d18cc2012");
}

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
  // With padding on, the last block would have to be held back, since only the final call can tell
  // whether it contains the padding. With it off, all 640 bytes come out of this call.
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
  // 20 bits are two whole bytes and the upper four bits of 0xEF, which becomes 0xE0. The three
  // bytes are then padded to one block.
  ASSERT_EQ(lumac_Crypt(in.data(), 20, out, &length, kEncrypt, &cbc.desc, 1), 0);
  EXPECT_EQ(Hex(out, length), Hex(ReferenceCbc(key, iv, {0xAB, 0xCD, 0xE0}, true, true)));
}

TEST(LumacCipher, InvalidPaddingFails) {
  struct Case {
    const char* name;
    Bytes tail;          // last bytes of the final plaintext block; the rest of it is 0x41
    int expectedLength;  // plaintext bytes of the two blocks, -1 = padding rejected
  };
  // The last byte must be 1 to 16, and that many bytes at the end must all have its value. In "pad
  // bytes differ" the last byte asks for three, but the third from the end is 0x02.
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
    // Encrypted without padding, so the chosen tail reaches the decryption as it stands.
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
      // Two blocks minus the padding: 32 - 1 = 31, 32 - 3 = 29 and 32 - 16 = 16 bytes.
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
  // The byte count that matters is held plus new: 10 held bytes and an empty final call make 10,
  // not a whole block. Empty input also fails with padding on, because padded ciphertext has at
  // least one block. Leftover bits are accepted only in a final encryption.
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
      // Fewer than 16 bytes, so they stay in the description and count towards the next call.
      ASSERT_EQ(cbc.Call(data.data(), c.heldBytes, c.direction, false, out, false), 0);
    }
    platform::SetLastError(kSentinel);
    // Large enough for each case, so a failure cannot be due to the capacity.
    std::uint8_t buffer[128];
    std::uint32_t length = sizeof buffer;
    EXPECT_EQ(lumac_Crypt(data.data(), c.bits, buffer, &length, c.direction, &cbc.desc, c.final), -1);
    EXPECT_EQ(platform::GetLastError(), kErrLeftoverBits);
  }
  // With padding off an empty final decryption is fine.
  AesCbc cbc(key, iv, kFlagUsesIv);
  std::uint32_t length = 0;
  // The pointer has to be non-null even though nothing is written, because a null output would
  // turn the call into a size query.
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
  // Sizes follow from held plus new bytes. Encryption: 5 + 27 = 32 gives two blocks, and a third
  // for the padding when final; 5 + 20 = 25 is padded to 32. Decryption: of 32 bytes the second
  // block is held back, but 5 + 30 = 35 releases both whole blocks, since the 3 bytes after them
  // show that neither is the last.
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
    // Two objects go through the same steps, and only `queried` is asked for its size in between.
    AesCbc queried(key, iv);
    AesCbc plainRun(key, iv);
    Bytes out;
    Bytes reference;
    ASSERT_EQ(queried.Call(input.data(), c.held, c.direction, false, out, false), 0);
    ASSERT_EQ(plainRun.Call(input.data(), c.held, c.direction, false, reference, false), 0);

    const AesCbc::Snapshot before = queried.State();
    // A size query does not treat this as a capacity: 7 is less than each expected size, yet the
    // call succeeds and overwrites it.
    std::uint32_t length = 7;
    ASSERT_EQ(lumac_Crypt(input.data() + c.held, Bits(c.bytes), nullptr, &length, c.direction, &queried.desc,
                          c.final),
              0);
    EXPECT_EQ(length, c.expected);
    EXPECT_TRUE(queried.State() == before);

    // The reported size is enough, and the run goes on exactly as without the query.
    Bytes buffer(c.expected);
    // Exactly the reported size, so an underestimate would fail here. Afterwards it holds the real
    // length, which for the final decryption is 40 of the 48 bytes.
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
    // One byte short. For decryption this fails although the 40 plaintext bytes would fit, because
    // the check comes before the padding is removed.
    std::uint32_t length = needed - 1;
    platform::SetLastError(kSentinel);
    EXPECT_EQ(lumac_Crypt(input.data() + 3, Bits(input.size() - 3), buffer.data(), &length, direction, &cbc.desc, 1),
              -1);
    EXPECT_EQ(platform::GetLastError(), kErrOutputTooSmall);
    EXPECT_EQ(length, needed);
    EXPECT_TRUE(cbc.State() == before);
    // The failed call has left 48 in `length`, which serves as the capacity here. The three bytes
    // fed earlier are still held, so the retry completes the message.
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
  // The key and its length are valid; only the block size of 32 is refused.
  EXPECT_EQ(lumac_CryptStart(key.data(), 128, iv.data(), &cbc.desc, 32), -1);
  EXPECT_EQ(platform::GetLastError(), kErrKeyBlockSize);
  // The key buffer holds 32 bytes, so 512 bits must be refused before the key is read.
  for (std::uint32_t bits : {0u, 64u, 127u, 160u, 512u}) {
    platform::SetLastError(kSentinel);
    EXPECT_EQ(lumac_CryptStart(key.data(), bits, iv.data(), &cbc.desc, 16), -1) << bits;
    EXPECT_EQ(platform::GetLastError(), kErrKeySize) << bits;
  }

  // The mode keeps a copy of at most 32 bytes of cipher block for in-place decryption.
  std::uint8_t buffer[48] = {};
  std::uint8_t chain[48] = {};
  // A copy keeps the original description intact. It needs a larger chain buffer to match the
  // 48-byte block size.
  CipherDesc wide = cbc.desc;
  wide.blockSize = 48;
  wide.chain = chain;
  platform::SetLastError(kSentinel);
  // Calls the mode function directly on one block with input and output the same. Decrypting in
  // place overwrites the cipher block that the next block is chained to, hence the saved copy and
  // its limit.
  EXPECT_EQ(wide.mode(wide, buffer, buffer, 1, kDecrypt), -1);
  EXPECT_EQ(platform::GetLastError(), kErrInPlaceBlockSize);
}

// ---------------------------------------------------------------------------------------------------
// SHA-1

struct Sha1 {
  // As in AesCbc, the description points into this object, which is therefore not copyable.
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
    // Starting anew on each call lets one object hash many messages in turn.
    EXPECT_EQ(lumac_HashStart(&desc, 0), 0);
    // The last byte is not counted when only some of its bits belong to the message; it is added
    // to the final call as bits.
    const std::size_t bytes = extraBits != 0 ? data.size() - 1 : data.size();
    std::uint8_t digest[20] = {};
    std::size_t pos = 0;
    for (std::size_t i = 0;; ++i) {
      const std::size_t n = std::min(pieces[i % pieces.size()], bytes - pos);
      // Also true at once for an empty message, or for one of fewer than eight bits, so those take
      // a single final call.
      const bool last = pos + n == bytes;
      const std::uint32_t bits = Bits(n) + (last ? extraBits : 0);
      EXPECT_EQ(lumac_Hash(data.data() + pos, bits, digest, &desc, last ? 1 : 0), 0);
      pos += n;
      if (last) break;
    }
    return Hex(digest, sizeof digest);
  }
};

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
    // The mixed sizes fill a 64-byte block exactly (63 + 1), pass a whole one, then run over a
    // boundary (65) and over many (1000).
    for (const std::vector<std::size_t>& pieces :
         std::vector<std::vector<std::size_t>>{{SIZE_MAX}, {1}, {63, 1, 64, 65, 1000, 7}}) {
      // Leaves out a million single-byte calls.
      if (v.message.size() > 100000 && pieces[0] == 1) continue;
      EXPECT_EQ(sha.Digest(v.message, pieces), v.digest) << v.message.size() << " bytes, piece " << pieces[0];
    }
  }
}

TEST(LumacHash, MatchesReferenceOnRandomData) {
  Sha1 sha;
  // SHA-1 appends a 0x80 byte and an 8-byte length. 55 bytes just fit in one block with them (55 +
  // 1 + 8 = 64), while 56 need a second; 119 is the same limit for two blocks.
  for (std::size_t length : {1, 55, 56, 63, 64, 65, 119, 128, 4095, 70001}) {
    const Bytes data = RandomBytes(length, static_cast<std::uint32_t>(length));
    const std::string reference = Hex(ReferenceSha1(data));
    EXPECT_EQ(sha.Digest(data, {13, 64, 200, 1}), reference) << length;
    EXPECT_EQ(sha.Digest(data, {SIZE_MAX}), reference) << length;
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
  // 55 bytes and 7 bits plus the appended one bit make exactly 56 bytes, which leaves room for the
  // length in the same block. One bit after 56 bytes already needs another block.
  const std::vector<Vector> vectors = {
      {55, 7, "76243fa41347bb38c95fa457396fb76c27634c6b"},
      {56, 1, "fb1d09ee439b6aef9772ef0d810e66490afa9ad5"},
      {63, 3, "64c019c5656ac3a45aa8120ee8452fcea5cead9e"},
      {74, 4, "97ea90ce0ed0ced88b00626400f14dd8a4789f74"},
  };
  Sha1 sha;
  // 0x98 is 10011000 and 0x9F is 10011111: the first five bits agree, so the digests must too.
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
  // 12 bits are one and a half bytes, which a non-final call must refuse.
  EXPECT_EQ(lumac_Hash(data.data(), 12, nullptr, &sha.desc, 0), -1);
  EXPECT_EQ(platform::GetLastError(), kErrLeftoverBits);
}

// ---------------------------------------------------------------------------------------------------
// RSA with a fixed key and signature: the development key's SHA-1 signature of the text below.

constexpr const char* kDevelopmentPublicPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDG3xA51ej+TuwhItLQy8Rsll+/\n"
    "7wsy0BZ12v/AT95GboY8uhVm+D0ztx+aIw/qiNbAHpmqiHvmH1GGftDvZu9lz0I6\n"
    "txPN3QlSTjjZzZcvLR2yQiQrq8IWW8G59af1nO17tLSp40N5/6oFu2h23Suij3LR\n"
    "ajRcAq3DN6I9/U+eeQIDAQAB\n"
    "-----END PUBLIC KEY-----\n";

TEST(LumacVerifyKnownSignature, AcceptsItAndRejectsAnyChange) {
  RsaPublicKey key{};
  ASSERT_EQ(RsaPublicKeyFromPem(kDevelopmentPublicPem, key), 0);
  EXPECT_EQ(key.modulusLength, 128u);
  const Bytes signature = FromHex(
      "7cd48c1b865201d1196bff387976f592574b2bd8403e8d82a4f026d5121b403c"
      "c18baef7a827fc0a1edbde45cbb90d4af83231b053693839e93a8d7858d0e290"
      "0a95f3226ad1b4053e8e86863e92b2d3b44d37280bbc31097280c6cf224b27f2"
      "c78b439a4333716a66566ad5b24f0f34449a51799686f38ff56c2f8e0520d4c7");
  // The digest comes from the reference library, so a fault in the lumac_ SHA-1 cannot affect this
  // test.
  const Bytes digest = ReferenceSha1(Text("update image payload"));
  // Takes `expected` by value, since lumac_Verify wants a writable pointer.
  auto verify = [&](Bytes expected, const Bytes& sig, int kind) {
    auto length = static_cast<std::uint32_t>(expected.size());
    return lumac_Verify(expected.data(), &length, sig.data(), static_cast<std::uint32_t>(sig.size()), &key, kind);
  };
  EXPECT_EQ(verify(digest, signature, kVerifySha1), 0);
  EXPECT_EQ(verify(digest, signature, kVerifyMd5), -1);
  Bytes changedDigest = digest;
  changedDigest[7] ^= 0x01;
  EXPECT_EQ(verify(changedDigest, signature, kVerifySha1), -1);
  Bytes changedSignature = signature;
  changedSignature[64] ^= 0x80;
  EXPECT_EQ(verify(digest, changedSignature, kVerifySha1), -1);
}

TEST(LumacBigNumber, BytesToNumberAndBack) {
  BigNum number;
  const Bytes bytes = {0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05};
  ASSERT_EQ(BytesToNumber(bytes.data(), static_cast<std::uint32_t>(bytes.size()), number), 0);
  // The two leading zero bytes are dropped, and the other five fill two words, the least
  // significant first: 0x02030405, then 0x01.
  EXPECT_EQ(number[0], 2u);
  EXPECT_EQ(number[1], 0x02030405u);
  EXPECT_EQ(number[2], 0x01u);

  std::uint8_t out[8];
  std::uint32_t length = 8;
  // A buffer longer than the number is filled from the right, with zeros in front.
  ASSERT_EQ(NumberToBytes(number, out, &length), 0);
  EXPECT_EQ(Hex(out, 8), "0000000102030405");

  length = 4;
  platform::SetLastError(kSentinel);
  EXPECT_EQ(NumberToBytes(number, out, &length), -1);
  EXPECT_EQ(platform::GetLastError(), kErrNumberToBytes);
  // The needed size counts significant bytes only, 5 here, not whole words.
  EXPECT_EQ(length, 5u);

  ASSERT_EQ(BytesToNumber(bytes.data(), 2, number), 0);  // only zero bytes
  EXPECT_EQ(number[0], 0u);
  // Zero has no significant bytes, so even a capacity of 0 is enough.
  length = 0;
  EXPECT_EQ(NumberToBytes(number, out, &length), 0);

  Bytes max(512, 0xFF);
  ASSERT_EQ(BytesToNumber(max.data(), 512, number), 0);
  // 512 bytes are 128 words, the most a number can hold.
  EXPECT_EQ(number[0], kMaxBigNumWords);
  Bytes back(512);
  length = 512;
  ASSERT_EQ(NumberToBytes(number, back.data(), &length), 0);
  EXPECT_EQ(back, max);
  // The added byte is not zero; a leading zero would be dropped and the conversion would succeed.
  max.insert(max.begin(), 0x01);
  platform::SetLastError(kSentinel);
  EXPECT_EQ(BytesToNumber(max.data(), 513, number), -1);
  EXPECT_EQ(platform::GetLastError(), kErrBytesToNumber);
}

}  // namespace
