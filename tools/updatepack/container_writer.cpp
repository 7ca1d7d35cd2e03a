#include "tools/updatepack/container_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/process_id.h"
#include "tools/updatepack/pack_crypto.h"
#include "tools/updatepack/utf8_path.h"

namespace updatepack {
namespace {

void PutBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void WriteBoth(std::ofstream& out, const std::vector<std::uint8_t>& head, const std::vector<std::uint8_t>& tail) {
  out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  out.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
  out.flush();
}

}  // namespace

std::vector<std::uint8_t> BuildContainer(const std::vector<std::uint8_t>& image, std::uint32_t timeStamp,
                                         const std::string& privateKeyPem, std::uint64_t applicationLength,
                                         const image::ContainerKeys& keys) {
  if (applicationLength > 0xFFFFFFFFu) throw PackError("the program is too large for a container");
  if (image.size() >= 0x1FFFFFF0u) throw PackError("the image is too large for a container");
  const SigningKeyPtr key = LoadSigningKey(privateKeyPem, image::kContainerSignatureSize);

  std::vector<std::uint8_t> out{0x00, 0x01};
  PutBigEndian32(out, timeStamp);
  const std::vector<std::uint8_t> signedHead(out.begin(), out.end());  // version and time stamp
  PutBigEndian32(out, static_cast<std::uint32_t>(image::kContainerSignatureSize));
  std::uint8_t digest[kSha1DigestSize];
  Sha1({&signedHead, &image}, digest);
  const auto signature = SignSha1Digest(*key, digest);
  out.insert(out.end(), signature.begin(), signature.end());

  std::uint8_t iv[16];
  std::memcpy(iv, signedHead.data() + 2, 4);
  std::memcpy(iv + 4, keys.iv12.data(), keys.iv12.size());
  const auto payload = EncryptAes128Cbc(image, keys.aesKey.data(), iv);
  out.insert(out.end(), payload.begin(), payload.end());

  std::uint8_t trailer[image::kContainerTrailerSize];
  RandomBytes(trailer, sizeof trailer);
  const auto length = static_cast<std::uint32_t>(applicationLength);
  for (std::size_t i = 0; i < image::kTrailerLengthBytePos.size(); ++i) {
    trailer[image::kTrailerLengthBytePos[i]] = static_cast<std::uint8_t>(length >> (8 * i));
  }
  std::memcpy(trailer + image::kTrailerKennungPos, image::kContainerKennung, 7);
  out.insert(out.end(), trailer, trailer + sizeof trailer);
  return out;
}

std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw PackError("cannot open " + Utf8Text(path));
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw PackError("cannot read " + Utf8Text(path));
  return bytes;
}

void WriteFileAtomically(const std::filesystem::path& path, const std::vector<std::uint8_t>& head,
                         const std::vector<std::uint8_t>& tail, std::filesystem::perms permissions) {
  // An output that exists and is no regular file (a device such as /dev/null or /dev/stdout, a pipe) is
  // written into: renaming a file over it would replace the device node itself.
  std::error_code statusError;
  const std::filesystem::file_status existing = std::filesystem::status(path, statusError);
  if (!statusError && std::filesystem::exists(existing) && !std::filesystem::is_regular_file(existing) &&
      !std::filesystem::is_directory(existing)) {
    std::ofstream out(path, std::ios::binary);
    WriteBoth(out, head, tail);
    if (!out) throw PackError("cannot write " + Utf8Text(path));
    return;
  }
  auto temporary = path;
  temporary += Utf8Path(".tmp-" + std::to_string(platform::CurrentProcessId()));
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    WriteBoth(out, head, tail);
    if (!out) {
      out.close();
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      throw PackError("cannot write " + Utf8Text(path));
    }
  }
  std::error_code error;
  std::filesystem::permissions(temporary, permissions, error);
  if (!error) std::filesystem::rename(temporary, path, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw PackError("cannot write " + Utf8Text(path) + ": " + error.message());
  }
}

void WriteContainerFile(const std::vector<std::uint8_t>& program, std::filesystem::perms permissions,
                        const std::filesystem::path& imageFile, const std::filesystem::path& privateKey,
                        std::uint32_t timeStamp, const std::filesystem::path& output) {
  const auto imageBytes = ReadWholeFile(imageFile);
  const auto keyBytes = ReadWholeFile(privateKey);
  const std::string keyPem(keyBytes.begin(), keyBytes.end());
  const auto container = BuildContainer(imageBytes, timeStamp, keyPem, program.size());
  WriteFileAtomically(output, program, container, permissions);
}

void WriteContainerFile(const std::filesystem::path& program, const std::filesystem::path& imageFile,
                        const std::filesystem::path& privateKey, std::uint32_t timeStamp,
                        const std::filesystem::path& output) {
  WriteContainerFile(ReadWholeFile(program), std::filesystem::status(program).permissions(), imageFile, privateKey,
                     timeStamp, output);
}

std::uint64_t DropSignature(std::vector<std::uint8_t>& program, const image::ProgramEnd& end) {
  if (end.kind != image::ProgramEndKind::CertificateTable) {
    throw PackError("the certificate table does not end the file");
  }
  if (end.securityEntryAt + 8 > end.tableOffset || end.checksumAt + 4 > end.tableOffset) {
    throw PackError("the certificate table overlaps the program's headers");
  }
  const std::uint64_t removed = program.size() - end.tableOffset;
  program.resize(static_cast<std::size_t>(end.tableOffset));
  std::fill_n(program.begin() + static_cast<std::ptrdiff_t>(end.securityEntryAt), 8, std::uint8_t{0});
  std::fill_n(program.begin() + static_cast<std::ptrdiff_t>(end.checksumAt), 4, std::uint8_t{0});
  return removed;
}

}  // namespace updatepack
