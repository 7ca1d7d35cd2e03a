// What the phone knows of the image the tool is about to install, so that it can check every stream
// and value the tool sends against it. Plain values and byte vectors: a test may fill one by hand,
// LoadExpectedImage fills one from an XBI image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace phonesim {

using Bytes = std::vector<std::uint8_t>;

struct ExpectedSignature {
  std::uint32_t keyIdentifier = 0;
  std::uint16_t length = 0;  // S
  Bytes stream;              // the prepared 0x60 03/04 blocks
};

struct ExpectedHashArea {
  std::uint8_t firstValue = 0;
  std::uint16_t firstWord = 0;
  std::uint16_t secondWord = 0;
  Bytes stream;  // the prepared 0x60 05/06 blocks
};

struct ExpectedImage {
  // The data area: prepared blocks back to back.
  Bytes dataArea;
  std::vector<ExpectedSignature> signatures;
  std::optional<ExpectedHashArea> hashArea;

  // Header values.
  std::string productType;   // tag 40
  std::string compileDate;   // tag 18, "dd.mm.yy"
  std::string compileTime;   //         "hh:mm:ss"
  std::string secondDate;    // tag 19, "dd.mm.yy"
  std::string secondTime;    //         "hh:mm:ss"
  std::uint16_t svn = 0;     // tag 29
  std::uint32_t value27 = 0; // tag 27
  std::uint32_t softwareSize = 0;      // tag 35
  std::uint8_t flashCodeRequest = 0;   // tag 50
  std::uint8_t projectKind = 0;        // tag 52, the BGJ mode
  std::uint32_t bgjAddress = 0;        // tag 37
  std::uint16_t updateParameter = 1;   // tag 56
  std::uint8_t compressionKind = 0;    // tag 57
  Bytes compressionInfo;               // the ten bytes of the compression command (from tag 58)
  std::optional<Bytes> additionalInfo; // tags 80 to 82, when complete
  std::uint8_t swType = 0;             // tag 64

  const ExpectedSignature* FindSignature(std::uint32_t keyIdentifier) const;
};

struct ImageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads an XBI image (the decrypted image: optional signature file, header, extension area, data
// area). Throws ImageError when it cannot be read.
ExpectedImage LoadExpectedImage(const Bytes& image);
ExpectedImage LoadExpectedImageFile(const std::filesystem::path& path);

}  // namespace phonesim
