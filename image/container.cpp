#include "image/container.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "image/crypto/lumac.h"
#include "image/keys.h"
#include "platform/compiler.h"
#include "platform/file_system.h"
#include "platform/format.h"

namespace image {

const ContainerKeys& BuiltInContainerKeys() {
  static const ContainerKeys keys{keys::kAesKey, keys::kIv12, keys::kRsaPublicPem};
  return keys;
}

namespace {

// The largest payload whose length in bits fits the primitives' 32-bit length argument.
constexpr std::int64_t kMaxPayloadBytes = 0x1FFFFFFF;

// One Reader serves one Read: a failed Read can leave the file open for the destructor to close,
// and a second call would overwrite that handle.
class Reader {
 public:
  Reader(const std::string& path, const ContainerReaderHooks& hooks) : path_(path), hooks_(hooks) {}
  ~Reader() { Close(); }

  bool Read(DecryptedImage& image, const ContainerKeys& keys);

 private:
  // The implicit this counts as argument 1, so the format is argument 2 and its values start at 3.
  void Log(const char* format, ...) PRINTF_FORMAT(2, 3);
  // The values rise from 22 to 59 as stages pass, so the last one tells how far a failed read got:
  // 38 means the payload could not be read.
  void Progress(float percent) {
    if (hooks_.progress) hooks_.progress(percent);
  }
  void Close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
  }
  bool ReadByte(std::uint8_t& byte) {
    const int c = std::fgetc(file_);
    if (c == EOF) return false;
    byte = static_cast<std::uint8_t>(c);
    return true;
  }
  // Seeking past the end of a file succeeds, so a truncated file shows up at the next read, not
  // here.
  bool Skip(long count) { return std::fseek(file_, count, SEEK_CUR) == 0; }
  // Reads a big-endian number of `count` bytes, optionally copying the raw bytes, and subtracts the
  // count from the remaining length. At end of file: message on standard error, file closed.
  bool ReadBigEndian(int count, std::uint32_t& value, std::uint8_t* raw);

  // Both references must outlive the Reader.
  const std::string& path_;
  const ContainerReaderHooks& hooks_;
  std::FILE* file_ = nullptr;
  std::int64_t remaining_ = 0;
};

void Reader::Log(const char* format, ...) {
  if (!hooks_.log) return;
  va_list args;
  va_start(args, format);
  const std::string text = platform::FormatV(format, args);
  va_end(args);
  if (!text.empty()) hooks_.log(text);
}

// The bytes 00 00 01 02 give 258. On failure value keeps the bytes read so far and remaining_ is
// unchanged.
bool Reader::ReadBigEndian(int count, std::uint32_t& value, std::uint8_t* raw) {
  value = 0;
  for (int i = 0; i < count; ++i) {
    std::uint8_t byte = 0;
    if (!ReadByte(byte)) {
      std::fprintf(stderr, "could not read %s!\n", path_.c_str());
      Close();
      return false;
    }
    if (raw != nullptr) raw[i] = byte;
    value = (value << 8) | byte;
  }
  remaining_ -= count;
  return true;
}

// The time stamp as calendar text, as the failure message shows it (no line end).
std::string CalendarText(std::uint32_t seconds) {
  const std::time_t when = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&when, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", &utc);
  return text;
}

bool Reader::Read(DecryptedImage& image, const ContainerKeys& keys) {
  const char* path = path_.c_str();

  const platform::FileStatus status = platform::QueryFileStatus(path);
  if (!status.exists) {
    Log("could not get file information for %s!\r\n", path);
    return false;
  }
  Progress(22);
  if (!status.regular) {
    Log("%s is not a regular file!\r\n", path);
    return false;
  }
  Progress(24);
  const std::int64_t fileSize = status.size;
  if (fileSize < static_cast<std::int64_t>(kContainerMinFileSize)) {
    Log("%s too small!\r\n", path);
    return false;
  }
  Progress(26);
  file_ = platform::OpenFile(path_, "rb");
  if (file_ == nullptr) {
    Log("could not open %s!\r\n", path);
    return false;
  }
  Progress(28);

  // The four bytes of the application length are spread over the trailer, the marker ends it.
  std::uint8_t lengthBytes[4] = {};
  char kennung[8] = {};
  bool trailerRead = std::fseek(file_, -29, SEEK_END) == 0 && ReadByte(lengthBytes[0]) && Skip(2) &&
                     ReadByte(lengthBytes[3]) && Skip(3) && ReadByte(lengthBytes[1]) && Skip(4) &&
                     ReadByte(lengthBytes[2]) && Skip(9) && std::fread(kennung, 1, 7, file_) == 7;
  const std::uint32_t appLength = static_cast<std::uint32_t>(lengthBytes[0]) |
                                  static_cast<std::uint32_t>(lengthBytes[1]) << 8 |
                                  static_cast<std::uint32_t>(lengthBytes[2]) << 16 |
                                  static_cast<std::uint32_t>(lengthBytes[3]) << 24;
  if (!trailerRead || ::fseeko(file_, static_cast<off_t>(appLength), SEEK_SET) != 0) {
    Log("could not read %s!\r\n", path);
    return false;
  }
  remaining_ = fileSize - static_cast<std::int64_t>(appLength) - static_cast<std::int64_t>(kContainerTrailerSize);

  Log("Read Kennung: %s\r\n", kennung);
  Log("Application File Length: %d Bytes\r\n", static_cast<std::int32_t>(appLength));
  Log("Binary File Length: %d Bytes\r\n", static_cast<std::int32_t>(remaining_));

  if (std::memcmp(kennung, kContainerKennung, 7) != 0) {
    Log("wrong Kennung %s!\r\n", kennung);
    return false;
  }

  std::uint8_t version[2] = {};
  if (std::fread(version, 1, 2, file_) != 2) {
    Log("could not read %s!\r\n", path);
    return false;
  }
  remaining_ -= 2;
  if (version[0] != 0x00 || version[1] != 0x01) {
    Log("wrong version number in %s!\r\n", path);
    return false;
  }
  Progress(30);

  std::uint8_t iv[16] = {};
  std::uint32_t timeStamp = 0;
  if (!ReadBigEndian(4, timeStamp, iv)) {
    Log("wrong time stamp %s in %s!\r\n", CalendarText(timeStamp).c_str(), path);
    return false;
  }
  std::memcpy(iv + 4, keys.iv12.data(), keys.iv12.size());
  Progress(32);

  std::uint32_t signatureLength = 0;
  if (!ReadBigEndian(4, signatureLength, nullptr)) {
    Log("could not read %s!\r\n", path);
    return false;
  }
  std::uint8_t signature[kContainerSignatureSize] = {};
  if (signatureLength != kContainerSignatureSize ||
      std::fread(signature, 1, kContainerSignatureSize, file_) != kContainerSignatureSize) {
    Log("could not read %s!\r\n", path);
    return false;
  }
  remaining_ -= signatureLength;
  // A trailer that places the container so that the signature overlaps the trailer leaves no payload.
  if (remaining_ < 0) {
    Log("could not read %s!\r\n", path);
    return false;
  }
  Progress(35);

  const std::int64_t payloadSize = remaining_;
  std::unique_ptr<std::uint8_t[]> payload;
  if (payloadSize <= kMaxPayloadBytes) {
    payload.reset(new (std::nothrow) std::uint8_t[payloadSize > 0 ? static_cast<std::size_t>(payloadSize) : 1]);
  }
  if (!payload) {
    Log("could not allocate memory (%u bytes)!\r\n", static_cast<unsigned>(payloadSize));
    return false;
  }
  Progress(38);
  const auto payloadBytes = static_cast<std::uint32_t>(payloadSize);
  if (std::fread(payload.get(), 1, payloadBytes, file_) != payloadBytes) {
    Log("could not read %s!\r\n", path);
    return false;
  }
  Close();
  Progress(41);

  lumac::AesCbcCipher cipher;
  if (lumac_CryptStart(keys.aesKey.data(), 128, iv, cipher.desc(), lumac::kAesCbcTemplate.blockSize) != 0) {
    Log("lumac_CryptStart failed!");
    return false;
  }
  std::uint32_t decryptedSize = payloadBytes;
  if (lumac_Crypt(payload.get(), payloadBytes * 8u, payload.get(), &decryptedSize, lumac::kDecrypt, cipher.desc(), 1) !=
      0) {
    Log("decryption failed!");
    return false;
  }
  Progress(47);

  lumac::Sha1Hash hash;
  if (lumac_HashStart(hash.desc(), 0) != 0) {
    Log("lumac_HashStart failed!");
    return false;
  }
  Progress(53);
  std::uint8_t digest[20] = {};
  if (lumac_Hash(version, 16, nullptr, hash.desc(), 0) != 0 || lumac_Hash(iv, 32, nullptr, hash.desc(), 0) != 0) {
    Log("lumac_Hash failed!");
    return false;
  }
  if (lumac_Hash(payload.get(), decryptedSize * 8u, digest, hash.desc(), 1) != 0) {
    Log("lumac_Hash failed!");
    return false;
  }
  Progress(59);

  lumac::RsaPublicKey rsaKey{};
  std::uint32_t digestLength = sizeof digest;
  if (lumac::RsaPublicKeyFromPem(keys.rsaPublicPem.c_str(), rsaKey) != 0 ||
      lumac_Verify(digest, &digestLength, signature, kContainerSignatureSize, &rsaKey, lumac::kVerifySha1) != 0) {
    Log("could not verify signature!");
    return false;
  }

  image.data = std::move(payload);
  image.size = decryptedSize;
  return true;
}

}  // namespace

bool ReadUpdateContainer(const std::string& path, DecryptedImage& image, const ContainerReaderHooks& hooks,
                         const ContainerKeys& keys) {
  // Drops an image left from an earlier call, so a failure cannot leave old data behind.
  image = DecryptedImage{};
  Reader reader(path, hooks);
  return reader.Read(image, keys);
}

}  // namespace image
