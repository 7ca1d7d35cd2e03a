/*
 * Turns the bytes of an XBI image into plain values that the simulated phone can check against.
 * LoadExpectedImage cuts the image into consecutive parts: g bytes of signature file, h bytes of
 * header, k bytes of extension area, and the data area as the rest. The order matters, because g
 * locates the header, and only the parsed header gives h and k. The parts kept are copied into the
 * result, so it does not depend on the input bytes afterwards. Failures of the parse end as an
 * ImageError, not as a half-filled result.
 */
#include "tools/phonesim/expected_image.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>

#include "image/signature_file.h"
#include "image/xbi.h"

namespace phonesim {
namespace {

// Low byte first, whatever the host's byte order: 0x1234 is appended as 34 12.
void PutU16Le(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Where the header begins: after the signature file when the image starts with one.
std::size_t SignatureFileLength(const Bytes& image) {
  // The size test must come first, or memcmp would read past the end of a short image. A result of
  // 0 means that the header is expected at the very first byte.
  if (image.size() < image::kSignatureFileTextSize ||
      std::memcmp(image.data(), image::kSignatureFileText, image::kSignatureFileTextSize) != 0) {
    return 0;
  }
  const std::string_view text(image::kXbiHeaderText, image::kXbiHeaderTextSize);
  // The first occurrence of the header text after the signature text ends the signature file. The
  // offset returned counts from the start of the image, so it includes the signature text.
  const auto found = std::search(image.begin() + static_cast<std::ptrdiff_t>(image::kSignatureFileTextSize),
                                 image.end(), text.begin(), text.end());
  if (found == image.end()) throw ImageError("signature file without an XBI header after it");
  return static_cast<std::size_t>(found - image.begin());
}

}  // namespace

// The first match wins if an identifier occurs twice. The pointer refers into signatures, so it is
// valid only while that vector is unchanged and this object lives.
const ExpectedSignature* ExpectedImage::FindSignature(std::uint32_t keyIdentifier) const {
  for (const ExpectedSignature& entry : signatures) {
    if (entry.keyIdentifier == keyIdentifier) return &entry;
  }
  return nullptr;
}

ExpectedImage LoadExpectedImage(const Bytes& image) {
  ExpectedImage expected;
  const std::size_t g = SignatureFileLength(image);

  image::XbiHeader header;
  std::size_t h = 0;
  const std::span<const std::uint8_t> afterSignature(image.data() + g, image.size() - g);
  if (image::ParseXbiHeaderBytes(header, afterSignature, &h) != image::kParseOk) {
    throw ImageError("the XBI header cannot be read");
  }
  const std::uint64_t k = header.extensionLength;
  // An image that ends exactly here passes and gives an empty data area. With g = 0, h = 100 and k
  // = 20, 120 bytes are enough and 119 throw.
  if (g + h + k > image.size()) throw ImageError("the extension area runs past the end of the image");

  if (g != 0) {
    image::SignatureTable table;
    table.blockSize = 2 * g + 64;
    table.block = std::make_unique<std::uint8_t[]>(table.blockSize);
    if (image::ReadSignatureFile(table, std::span<const std::uint8_t>(image.data(), g)) != image::kReadOk) {
      throw ImageError("the signature file cannot be read");
    }
    for (std::uint32_t i = 0; i < image::SignatureEntryCount(table); ++i) {
      const std::optional<image::SignatureEntry> entry = image::SignatureEntryAt(table, i);
      // An entry that cannot be had ends the loop without an error; the signatures gathered so far
      // stay.
      if (!entry) break;
      expected.signatures.push_back(
          {entry->keyIdentifier, entry->signatureLength, Bytes(entry->stream, entry->stream + entry->streamLength)});
    }
  }

  if (k != 0) {
    if (k < image::kHashAreaFixedSize) throw ImageError("extension area shorter than the hash area's head");
    // The check above keeps this subtraction from wrapping round. An area of just the fixed size
    // gives n = 0.
    const std::size_t n = static_cast<std::size_t>(k) - image::kHashAreaFixedSize;
    image::HashArea area;
    area.stream = std::make_unique<std::uint8_t[]>(image::BlockStreamLength(n) + 1);
    const std::span<const std::uint8_t> extension(image.data() + g + h, static_cast<std::size_t>(k));
    if (image::ReadHashArea(area, extension, n) != image::kReadOk) throw ImageError("the hash area cannot be read");
    expected.hashArea = ExpectedHashArea{area.firstValue, area.firstWord, area.secondWord,
                                         Bytes(area.stream.get(), area.stream.get() + area.streamLength)};
  }

  expected.dataArea.assign(image.begin() + static_cast<std::ptrdiff_t>(g + h + k), image.end());

  expected.productType = header.productType;
  expected.compileDate = header.compileDate;
  expected.compileTime = header.compileTime;
  expected.secondDate = header.secondDate;
  expected.secondTime = header.secondTime;
  expected.svn = header.svn;
  expected.value27 = header.value27;
  expected.softwareSize = header.softwareSize;
  expected.flashCodeRequest = header.flashCodeRequest;
  expected.projectKind = header.projectKind;
  expected.bgjAddress = header.bgjAddress;
  expected.updateParameter = header.updateParameter;
  expected.compressionKind = header.compressionKind;
  const image::CompressionRecord& c = header.compression;
  // Written field by field, so neither padding nor host byte order gets in: 2 + 1 + 1 + 2 + 2 + 2
  // = 10 bytes, whatever the compression kind.
  PutU16Le(expected.compressionInfo, c.word0);
  expected.compressionInfo.push_back(c.byte4);
  expected.compressionInfo.push_back(c.byte5);
  PutU16Le(expected.compressionInfo, c.word6);
  PutU16Le(expected.compressionInfo, c.word8);
  PutU16Le(expected.compressionInfo, c.word10);
  // Incomplete map information is left out altogether, so additionalInfo never holds a truncated
  // piece.
  if (header.mapInfoComplete) {
    expected.additionalInfo = Bytes(header.mapInfo.get(), header.mapInfo.get() + header.mapInfoReceived);
  }
  expected.swType = header.swType;
  return expected;
}

ExpectedImage LoadExpectedImageFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ImageError("cannot open " + path.string());
  // The extra parentheses round the first iterator keep this line from being read as a function
  // declaration.
  const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return LoadExpectedImage(bytes);
}

}  // namespace phonesim
