/*
 * Assembles a signed and encrypted container in memory and writes it behind a program's bytes.
 * WriteContainerFile drives the path: it reads the inputs, has BuildContainer make the container,
 * and hands both parts to WriteFileAtomically. Failures are reported by exception, PackError where
 * the checks here find them.
 */
#include "tools/updatepack/container_writer.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "tools/updatepack/pack_crypto.h"

namespace updatepack {
namespace {

// Highest byte first: 0x12345678 is appended as 12 34 56 78.
void PutBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

// The parts in order: two version bytes, the time stamp, the signature size, the signature, the
// encrypted image and the trailer.
std::vector<std::uint8_t> BuildContainer(const std::vector<std::uint8_t>& image, std::uint32_t timeStamp,
                                         const std::string& privateKeyPem, std::uint64_t applicationLength,
                                         const image::ContainerKeys& keys) {
  // The trailer holds the length in 32 bits; this check keeps the cast further down from losing
  // bits.
  if (applicationLength > 0xFFFFFFFFu) throw PackError("the program is too large for a container");
  if (image.size() >= 0x1FFFFFF0u) throw PackError("the image is too large for a container");
  const SigningKeyPtr key = LoadSigningKey(privateKeyPem, image::kContainerSignatureSize);

  std::vector<std::uint8_t> out{0x00, 0x01};
  PutBigEndian32(out, timeStamp);
  // Copied before the signature size is appended, so the signature covers these six bytes and the
  // plain image, but not the size field.
  const std::vector<std::uint8_t> signedHead(out.begin(), out.end());  // version and time stamp
  PutBigEndian32(out, static_cast<std::uint32_t>(image::kContainerSignatureSize));
  std::uint8_t digest[kSha1DigestSize];
  Sha1({&signedHead, &image}, digest);
  const auto signature = SignSha1Digest(*key, digest);
  out.insert(out.end(), signature.begin(), signature.end());

  std::uint8_t iv[16];
  // The IV starts with the four time stamp bytes, skipping the version, and iv12 fills the rest.
  // Whoever has the keys can rebuild it from the container's head.
  std::memcpy(iv, signedHead.data() + 2, 4);
  std::memcpy(iv + 4, keys.iv12.data(), keys.iv12.size());
  const auto payload = EncryptAes128Cbc(image, keys.aesKey.data(), iv);
  out.insert(out.end(), payload.begin(), payload.end());

  std::uint8_t trailer[image::kContainerTrailerSize];
  // The random fill must come first, because the length and the marker are then written over it.
  RandomBytes(trailer, sizeof trailer);
  const auto length = static_cast<std::uint32_t>(applicationLength);
  for (std::size_t i = 0; i < image::kTrailerLengthBytePos.size(); ++i) {
    // The length is scattered over the listed positions, lowest byte first: 0x00012345 puts 45 at
    // the first position, then 23, 01 and 00.
    trailer[image::kTrailerLengthBytePos[i]] = static_cast<std::uint8_t>(length >> (8 * i));
  }
  std::memcpy(trailer + image::kTrailerKennungPos, image::kContainerKennung, 7);
  out.insert(out.end(), trailer, trailer + sizeof trailer);
  return out;
}

std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw PackError("cannot open " + path.string());
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw PackError("cannot read " + path.string());
  return bytes;
}

void WriteFileAtomically(const std::filesystem::path& path, const std::vector<std::uint8_t>& head,
                         const std::vector<std::uint8_t>& tail, std::filesystem::perms permissions) {
  auto temporary = path;
  // This extends the file name instead of adding a path component: "tool" becomes "tool.tmp-1234"
  // in the same directory, which keeps the rename within one file system.
  temporary += ".tmp-" + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    out.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
    // Flushing brings out a failed write, such as on a full disk, before the state is tested.
    out.flush();
    if (!out) {
      out.close();
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      throw PackError("cannot write " + path.string());
    }
  }
  std::error_code error;
  // Set before the rename, so the file already has its final permissions when it appears under its
  // real name.
  std::filesystem::permissions(temporary, permissions, error);
  if (!error) std::filesystem::rename(temporary, path, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw PackError("cannot write " + path.string() + ": " + error.message());
  }
}

void WriteContainerFile(const std::filesystem::path& program, const std::filesystem::path& imageFile,
                        const std::filesystem::path& privateKey, std::uint32_t timeStamp,
                        const std::filesystem::path& output) {
  const auto programBytes = ReadWholeFile(program);
  const auto imageBytes = ReadWholeFile(imageFile);
  const auto keyBytes = ReadWholeFile(privateKey);
  const std::string keyPem(keyBytes.begin(), keyBytes.end());
  const auto container = BuildContainer(imageBytes, timeStamp, keyPem, programBytes.size());
  // Inputs and permissions are read before anything is written, so output may name the program
  // itself.
  const auto permissions = std::filesystem::status(program).permissions();
  WriteFileAtomically(output, programBytes, container, permissions);
}

}  // namespace updatepack
