// XBI images for the phone's tests, built byte by byte from the layouts of header elements, data
// blocks, signature file and hash area. Nothing here calls the image reader.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "image/keys.h"

namespace simtest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Raw(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline std::uint8_t XorAll(const Bytes& bytes) {
  std::uint8_t check = 0;
  for (const std::uint8_t byte : bytes) check = static_cast<std::uint8_t>(check ^ byte);
  return check;
}

inline void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

inline Bytes Be16(std::uint16_t v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }
inline Bytes Be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}
inline Bytes Le16(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }
inline Bytes Le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

// A text XORed with the key stream from its first byte.
inline Bytes Scrambled(const std::string& text) {
  Bytes out = Raw(text);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] ^= image::keys::kXbiScramble[i % 31];
  return out;
}

// FF FF FE n tag data check (n = data + 1; check: XOR of everything before it).
inline Bytes Element(std::uint8_t tag, const Bytes& data) {
  Bytes out = {0xFF, 0xFF, 0xFE, static_cast<std::uint8_t>(data.size() + 1), tag};
  Append(out, data);
  out.push_back(XorAll(out));
  return out;
}

// Date d[0..7] and time d[9..16], each scrambled on its own; d[8] a plain separator.
inline Bytes DateTime(const std::string& date, const std::string& time) {
  Bytes out = Scrambled(date);
  out.push_back(' ');
  Append(out, Scrambled(time));
  return out;
}

// A block of the block protocol: 3 address bytes, count, payload, XOR of all bytes before the check.
inline Bytes DataBlock(std::uint32_t address, const Bytes& payload) {
  Bytes out = {static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
               static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(payload.size())};
  Append(out, payload);
  out.push_back(XorAll(out));
  return out;
}

// The prepared 0x60 stream of a content: pieces of 60 bytes, FF FF FF, m + 4, 60, sub-command, offset
// (u16 LE), the piece, check; the last block carries `lastSub`.
inline Bytes StreamBlocks(const Bytes& content, std::uint8_t sub, std::uint8_t lastSub) {
  Bytes out;
  for (std::size_t offset = 0; offset < content.size(); offset += 60) {
    const std::size_t piece = std::min<std::size_t>(60, content.size() - offset);
    Bytes block = {0xFF, 0xFF, 0xFF, static_cast<std::uint8_t>(piece + 4), 0x60,
                   offset + piece == content.size() ? lastSub : sub};
    Append(block, Le16(static_cast<std::uint16_t>(offset)));
    block.insert(block.end(), content.begin() + static_cast<std::ptrdiff_t>(offset),
                 content.begin() + static_cast<std::ptrdiff_t>(offset + piece));
    block.push_back(XorAll(block));
    Append(out, block);
  }
  return out;
}

inline Bytes Pattern(std::size_t size, std::uint32_t seed) {
  Bytes out(size);
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::uint8_t& byte : out) {
    x = x * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(x >> 16);
  }
  return out;
}

struct TestSignature {
  std::uint32_t key = 0;
  Bytes signature;
};

struct ImageRecipe {
  std::string productType = "Q83-MAIN";
  std::string compileDate = "05.03.02";
  std::string compileTime = "10:20:30";
  std::string secondDate = "06.03.02";  // tag 19
  std::string secondTime = "11:22:33";
  std::uint16_t svn = 0x1A;
  std::uint32_t value27 = 0x00012345;
  std::uint8_t flashCodeRequest = 0x00;
  std::uint8_t projectKind = 3;
  std::uint32_t bgjAddress = 0;
  std::uint16_t updateParameter = 1;
  std::uint8_t compressionKind = 0;
  Bytes compressionRecord = {0x12, 0x34, 0x00, 0x00, 0x02, 0x03, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  std::optional<Bytes> mapInfo;
  std::vector<TestSignature> signatures;
  std::optional<Bytes> hashList;
  std::uint8_t hashFirstValue = 0x11;
  std::uint8_t hashSecondValue = 0x22;
  std::uint16_t hashFirstWord = 0x3344;
  std::uint16_t hashSecondWord = 0x5566;
  unsigned leadingCommandBlocks = 2;
  unsigned dataBlocks = 40;
  std::uint32_t dataAddress = 0x020000;
};

struct TestImage {
  ImageRecipe recipe;
  Bytes bytes;                        // the whole image
  Bytes dataArea;
  std::vector<Bytes> blocks;          // the data area's blocks
  std::uint32_t softwareSize = 0;     // the bytes the data blocks write
  Bytes hashStream;
  std::map<std::uint32_t, Bytes> signatureStreams;
  // The ten bytes of the compression command: record bytes 0-1, 4, 5, 6-7, 8-9, 10-11, 16-bit values
  // little-endian.
  Bytes CompressionCommandData() const {
    const Bytes& r = recipe.compressionRecord;
    return {r[1], r[0], r[4], r[5], r[7], r[6], r[9], r[8], r[11], r[10]};
  }
};

inline TestImage BuildTestImage(const ImageRecipe& recipe) {
  TestImage image;
  image.recipe = recipe;

  // Data area: command blocks of 8 data bytes first, then software blocks of 64 bytes, a short last one.
  for (unsigned i = 0; i < recipe.leadingCommandBlocks; ++i) {
    Bytes payload = {0x43};
    Append(payload, Pattern(8, 100 + i));
    image.blocks.push_back(DataBlock(0xFFFFFF, payload));
  }
  std::uint32_t address = recipe.dataAddress;
  for (unsigned i = 0; i < recipe.dataBlocks; ++i) {
    const std::size_t size = i + 1 == recipe.dataBlocks ? 17 : 64;
    image.blocks.push_back(DataBlock(address, Pattern(size, i)));
    address += static_cast<std::uint32_t>(size);
    image.softwareSize += static_cast<std::uint32_t>(size);
  }
  for (const Bytes& block : image.blocks) Append(image.dataArea, block);

  Bytes extension;
  if (recipe.hashList) {
    extension = Raw("EXT_SIGNATURE_HASH_AREA");
    extension.push_back(0);
    extension.push_back(recipe.hashFirstValue);
    extension.push_back(recipe.hashSecondValue);
    Append(extension, Le16(recipe.hashFirstWord));
    Append(extension, Le16(recipe.hashSecondWord));
    Append(extension, *recipe.hashList);
    image.hashStream = StreamBlocks(*recipe.hashList, 5, 6);
  }

  Bytes header = Raw("Tavonel Mobile Phones Software");
  header.push_back(0x1A);
  Append(header, Element(16, {1, 0}));
  Append(header, Element(17, {2, 30}));
  Append(header, Element(18, DateTime(recipe.compileDate, recipe.compileTime)));
  Append(header, Element(19, DateTime(recipe.secondDate, recipe.secondTime)));
  Append(header, Element(23, Scrambled("PROJ")));
  Append(header, Element(27, Be32(recipe.value27)));
  Append(header, Element(29, Be16(recipe.svn)));
  Append(header, Element(35, Be32(image.softwareSize)));
  Append(header, Element(37, Be32(recipe.bgjAddress)));
  Append(header, Element(40, Scrambled(recipe.productType)));
  Append(header, Element(50, {recipe.flashCodeRequest}));
  Append(header, Element(52, {recipe.projectKind}));
  Append(header, Element(56, Be16(recipe.updateParameter)));
  Append(header, Element(57, {recipe.compressionKind}));
  Append(header, Element(58, recipe.compressionRecord));
  Append(header, Element(64, {0}));
  if (recipe.mapInfo) {
    Append(header, Element(80, Be16(static_cast<std::uint16_t>(recipe.mapInfo->size()))));
    for (std::size_t at = 0; at < recipe.mapInfo->size(); at += 60) {
      const std::size_t piece = std::min<std::size_t>(60, recipe.mapInfo->size() - at);
      Append(header, Element(81, Bytes(recipe.mapInfo->begin() + static_cast<std::ptrdiff_t>(at),
                                       recipe.mapInfo->begin() + static_cast<std::ptrdiff_t>(at + piece))));
    }
    Append(header, Element(82, {}));
  }
  if (!extension.empty()) {
    // d[0] + d[1] * 2^8 (the lengths here stay below 2^16).
    const std::size_t k = extension.size();
    Append(header, Element(86, {static_cast<std::uint8_t>(k & 0xFF), static_cast<std::uint8_t>(k >> 8), 0, 0}));
  }
  Append(header, Element(4, {}));

  if (!recipe.signatures.empty()) {
    Bytes file = Raw("Tavonel Mobile Phones Signature File");
    file.push_back(0);
    for (const TestSignature& entry : recipe.signatures) {
      Append(file, Be32(entry.key));
      Append(file, Le16(static_cast<std::uint16_t>(entry.signature.size())));
      Append(file, entry.signature);
      image.signatureStreams.emplace(entry.key, StreamBlocks(entry.signature, 3, 4));
    }
    Append(file, Be32(0));
    Append(image.bytes, file);
  }
  Append(image.bytes, header);
  Append(image.bytes, extension);
  Append(image.bytes, image.dataArea);
  return image;
}

}  // namespace simtest
