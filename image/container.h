// Reader of the update file container appended to the program file: finds it through the trailer,
// checks version and signature length, decrypts the image and verifies its signature.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace image {

inline constexpr char kContainerKennung[] = "KVN_UDT";
inline constexpr std::size_t kContainerTrailerSize = 34;
inline constexpr std::size_t kContainerMinFileSize = 154;
inline constexpr std::size_t kContainerSignatureSize = 128;
inline constexpr std::size_t kContainerHeaderSize = 2 + 4 + 4 + kContainerSignatureSize;  // before the payload
// Trailer offsets (from its first byte) of the bytes of A, least significant first.
inline constexpr std::array<std::size_t, 4> kTrailerLengthBytePos = {5, 12, 17, 8};
inline constexpr std::size_t kTrailerKennungPos = 27;

// Where the reader's messages and progress go; either may be empty. The log receives the texts the
// tool log would get (the caller decides whether the log is enabled), the progress the values of
// `ProgressPercent`.
struct ContainerReaderHooks {
  std::function<void(std::string_view text)> log;
  std::function<void(float percent)> progress;
};

// The cryptographic constants the container is opened with.
struct ContainerKeys {
  std::array<std::uint8_t, 16> aesKey;
  std::array<std::uint8_t, 12> iv12;
  std::string rsaPublicPem;
};

// The keys configured into this build.
const ContainerKeys& BuiltInContainerKeys();

// The decrypted image handed over on success; the holder owns it.
struct DecryptedImage {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
};

// Reads the container at the end of `path`. On failure returns false, logs the reason, and has
// closed the file and freed what it allocated.
bool ReadUpdateContainer(const std::string& path, DecryptedImage& image, const ContainerReaderHooks& hooks,
                         const ContainerKeys& keys = BuiltInContainerKeys());

}  // namespace image
