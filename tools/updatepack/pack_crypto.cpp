/*
 * Computes SHA-1 and AES-128-CBC by feeding long input to the lumac_ primitives in pieces of at
 * most 1 MiB. Both functions follow the same path: start a descriptor, pass the pieces in order,
 * and mark the last call as final. A non-zero return from a primitive becomes a PackError.
 */
#include "tools/updatepack/pack_crypto.h"

#include <algorithm>

#include "image/crypto/lumac.h"
#include "tools/updatepack/container_writer.h"

namespace updatepack {
namespace {

// Pieces of at most this size go to the lumac_ calls, whose lengths count bits in 32 bits.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

// The bytes from `at`; a valid pointer also where there are none (the calls copy from it).
const std::uint8_t* BytesAt(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  static const std::uint8_t kNone = 0;
  return at < bytes.size() ? bytes.data() + at : &kNone;
}

}  // namespace

void Sha1(const std::vector<const std::vector<std::uint8_t>*>& pieces, std::uint8_t (&digest)[kSha1DigestSize]) {
  lumac::Sha1Hash hash;
  if (lumac_HashStart(hash.desc(), 0) != 0) throw PackError("hashing failed");
  for (const auto* piece : pieces) {
    for (std::size_t at = 0; at < piece->size(); at += kPieceBytes) {
      // A full piece has 2^20 bytes, which makes 2^23 bits and fits the 32-bit length.
      const auto bytes = static_cast<std::uint32_t>(std::min(kPieceBytes, piece->size() - at));
      if (lumac_Hash(BytesAt(*piece, at), bytes * 8u, nullptr, hash.desc(), 0) != 0) throw PackError("hashing failed");
    }
  }
  // The digest comes from a final call without data, so empty input needs no special case.
  if (lumac_Hash(BytesAt({}, 0), 0, digest, hash.desc(), 1) != 0) throw PackError("hashing failed");
}

std::vector<std::uint8_t> EncryptAes128Cbc(const std::vector<std::uint8_t>& plain, const std::uint8_t* key,
                                           const std::uint8_t* iv) {
  lumac::AesCbcCipher cipher;
  if (lumac_CryptStart(key, 128, iv, cipher.desc(), lumac::kAesCbcTemplate.blockSize) != 0) {
    throw PackError("encryption failed");
  }

  // Padding adds 1 to 16 bytes: 0 bytes become 16, 16 become 32, and 17 also become 32.
  std::vector<std::uint8_t> out(plain.size() / 16 * 16 + 16);  // whole blocks, padding included
  std::size_t written = 0;
  std::size_t at = 0;
  // The body runs once even for empty input, because the padding block still has to be written.
  do {
    const std::size_t bytes = std::min(kPieceBytes, plain.size() - at);
    const int final = at + bytes == plain.size() ? 1 : 0;
    // Holds the room left in the output before the call and is added to the written count after
    // it.
    auto produced = static_cast<std::uint32_t>(out.size() - written);
    if (lumac_Crypt(BytesAt(plain, at), static_cast<std::uint32_t>(bytes) * 8u, out.data() + written, &produced,
                    lumac::kEncrypt, cipher.desc(), final) != 0) {
      throw PackError("encryption failed");
    }
    written += produced;
    at += bytes;
  } while (at < plain.size());
  out.resize(written);
  return out;
}

}  // namespace updatepack
