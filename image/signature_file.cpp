/*
 * Turns the signature file and the hash area into finished command block streams, so that a later
 * look-up only has to hand out a pointer. ReadSignatureFile packs the entries into one table
 * block: a count, then entries laid end to end, each a fixed head followed by its stream. The
 * look-ups walk that chain from the front through WalkEntries, with the stored stream lengths as
 * links. ReadHashArea shares BuildBlockStream but writes into the record's own stream block. Both
 * blocks have to be allocated before their reader is called.
 */
#include "image/signature_file.h"

#include <algorithm>
#include <cstring>

namespace image {
namespace {

// Goes through memcpy because the fields are not aligned: an entry's stream length lies at offset
// 6, and the next entry begins wherever a stream ends.
std::uint32_t LoadU32(const std::uint8_t* p) {
  std::uint32_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}
std::uint16_t LoadU16(const std::uint8_t* p) {
  std::uint16_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}
void StoreU32(std::uint8_t* p, std::uint32_t value) { std::memcpy(p, &value, sizeof value); }
void StoreU16(std::uint8_t* p, std::uint16_t value) { std::memcpy(p, &value, sizeof value); }

// Layout of an entry's fixed part in the table block (native byte order: the block never leaves the
// process).
constexpr std::size_t kEntryKey = 0;
constexpr std::size_t kEntryLength = 4;
constexpr std::size_t kEntryStreamLength = 6;
constexpr std::size_t kEntryStreamOffset = 10;

SignatureEntry EntryAtOffset(const SignatureTable& table, std::size_t offset) {
  const std::uint8_t* head = table.block.get() + offset;
  SignatureEntry entry;
  entry.keyIdentifier = LoadU32(head + kEntryKey);
  entry.signatureLength = LoadU16(head + kEntryLength);
  entry.streamLength = LoadU32(head + kEntryStreamLength);
  entry.stream = table.block.get() + LoadU32(head + kEntryStreamOffset);
  return entry;
}

// Calls f(entry) for the entries in table order until f returns true; returns that entry.
template <typename F>
std::optional<SignatureEntry> WalkEntries(const SignatureTable& table, F&& f) {
  if (!table.block || table.blockSize < kSignatureCountSize) return std::nullopt;
  const std::uint32_t count = LoadU32(table.block.get());
  std::size_t offset = kSignatureCountSize;
  for (std::uint32_t i = 0; i < count; ++i) {
    const SignatureEntry entry = EntryAtOffset(table, offset);
    if (f(i, entry)) return entry;
    // Heads and streams lie without gaps. With S = 128 the stream takes 128 + 9 * 3 = 155 bytes,
    // so the entry after the first begins at 4 + 14 + 155 = 173.
    offset += kSignatureEntryHeadSize + entry.streamLength;
  }
  return std::nullopt;
}

}  // namespace

// For 130 bytes of content the pieces are 60, 60 and 10 with offsets 0, 60 and 120 and count bytes
// 64, 64 and 14, which makes 157 bytes in all. Empty content writes nothing and returns 0.
std::size_t BuildBlockStream(std::span<const std::uint8_t> content, std::uint8_t subCommand,
                             std::uint8_t lastSubCommand, std::uint8_t* out) {
  std::uint8_t* p = out;
  for (std::size_t offset = 0; offset < content.size(); offset += kStreamPieceSize) {
    const std::size_t piece = std::min(kStreamPieceSize, content.size() - offset);
    const bool last = offset + piece == content.size();
    std::uint8_t* block = p;
    *p++ = 0xFF;
    *p++ = 0xFF;
    *p++ = 0xFF;
    *p++ = static_cast<std::uint8_t>(piece + 4);
    *p++ = kSignatureMessageId;
    *p++ = last ? lastSubCommand : subCommand;
    *p++ = static_cast<std::uint8_t>(offset & 0xFF);
    *p++ = static_cast<std::uint8_t>((offset >> 8) & 0xFF);
    std::memcpy(p, content.data() + offset, piece);
    p += piece;
    // The check begins at the block's first FF, so the address and the count byte are covered as
    // well.
    std::uint8_t check = 0;
    for (const std::uint8_t* q = block; q != p; ++q) check ^= *q;
    *p++ = check;
  }
  return static_cast<std::size_t>(p - out);
}

int ReadSignatureFile(SignatureTable& table, std::span<const std::uint8_t> file) {
  if (file.size() < kSignatureFileTextSize || std::memcmp(file.data(), kSignatureFileText, kSignatureFileTextSize) != 0) {
    return kReadWrongText;
  }
  if (!table.block || table.blockSize < kSignatureCountSize) return kReadTableTooSmall;
  std::uint8_t* block = table.block.get();
  std::size_t in = kSignatureFileTextSize;
  std::size_t out = kSignatureCountSize;
  std::uint32_t count = 0;
  StoreU32(block, 0);
  for (;;) {
    // `in` moves only over bytes already tested to be there, so this subtraction cannot wrap below
    // zero.
    if (file.size() - in < 4) return kReadCutShort;
    // The key identifier is stored high byte first, the length after it low byte first.
    const std::uint32_t key = (std::uint32_t{file[in]} << 24) | (std::uint32_t{file[in + 1]} << 16) |
                              (std::uint32_t{file[in + 2]} << 8) | std::uint32_t{file[in + 3]};
    in += 4;
    // Identifier 0 closes the list, so it can never name an entry, and bytes behind it are not
    // looked at.
    if (key == 0) return kReadOk;
    if (file.size() - in < 2) return kReadCutShort;
    const std::uint16_t length = static_cast<std::uint16_t>(file[in] | (file[in + 1] << 8));
    in += 2;
    if (file.size() - in < length) return kReadCutShort;
    const std::size_t streamLength = BlockStreamLength(length);
    // Tested before the first write of the entry. An entry grows on its way into the table: S = 1
    // takes 7 bytes in the file but 14 + 10 = 24 here.
    if (table.blockSize - out < kSignatureEntryHeadSize + streamLength) return kReadTableTooSmall;
    std::uint8_t* head = block + out;
    StoreU32(head + kEntryKey, key);
    StoreU16(head + kEntryLength, length);
    StoreU32(head + kEntryStreamLength, static_cast<std::uint32_t>(streamLength));
    StoreU32(head + kEntryStreamOffset, static_cast<std::uint32_t>(out + kSignatureEntryHeadSize));
    BuildBlockStream(file.subspan(in, length), kSubSignature, kSubSignatureLast, head + kSignatureEntryHeadSize);
    out += kSignatureEntryHeadSize + streamLength;
    in += length;
    // Raised only once head and stream are complete, so after a failure the count still covers
    // just the whole entries before it.
    StoreU32(block, ++count);
  }
}

std::uint32_t SignatureEntryCount(const SignatureTable& table) {
  if (!table.block || table.blockSize < kSignatureCountSize) return 0;
  return LoadU32(table.block.get());
}

std::optional<SignatureEntry> FindEntryInTable(const SignatureTable& table, std::uint32_t keyIdentifier) {
  return WalkEntries(table, [&](std::uint32_t, const SignatureEntry& entry) { return entry.keyIdentifier == keyIdentifier; });
}

std::optional<SignatureEntry> SignatureEntryAt(const SignatureTable& table, std::uint32_t index) {
  return WalkEntries(table, [&](std::uint32_t i, const SignatureEntry&) { return i == index; });
}

int ReadHashArea(HashArea& record, std::span<const std::uint8_t> area, std::size_t hashListLength) {
  // The text is compared as far as the area holds it: a different byte is a wrong text, a short area
  // is one cut short.
  const std::size_t textBytes = std::min(area.size(), kHashAreaTextSize);
  if (textBytes > 0 && std::memcmp(area.data(), kHashAreaText, textBytes) != 0) return kReadWrongText;
  // The fixed part is tested first; otherwise the subtraction would wrap for an area shorter than
  // 30 bytes.
  if (area.size() < kHashAreaFixedSize || area.size() - kHashAreaFixedSize < hashListLength) return kReadCutShort;
  record.firstValue = area[24];
  record.secondValue = area[25];
  record.firstWord = static_cast<std::uint16_t>(area[26] | (area[27] << 8));
  record.secondWord = static_cast<std::uint16_t>(area[28] | (area[29] << 8));
  // Without a hash list the stream block is not touched and the stream length becomes 0.
  const std::size_t length = hashListLength == 0
                                 ? 0
                                 : BuildBlockStream(area.subspan(kHashAreaFixedSize, hashListLength), kSubHashList,
                                                    kSubHashListLast, record.stream.get());
  record.streamLength = static_cast<std::uint32_t>(length);
  return kReadOk;
}

}  // namespace image
