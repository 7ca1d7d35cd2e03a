// The signature file in front of the XBI header and the hash area in the image's extension area, and the
// block streams built from them: the signature negotiation only looks an entry up and transmits its
// stream unchanged.
//
// Both become streams of command blocks for message id 0x60, cut into pieces of 60 bytes:
//   FF FF FF | n = m + 4 | 0x60 | sub-command | offset (u16 LE) | m bytes | check byte (XOR of all before)
// Sub-commands: signature 3, its last block 4; hash list 5, its last block 6.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace image {

// The signature file's text: 36 characters and a zero byte.
inline constexpr char kSignatureFileText[] = "Tavonel Mobile Phones Signature File";
inline constexpr std::size_t kSignatureFileTextSize = sizeof kSignatureFileText;  // 37, with the zero
// The hash area's text: 23 characters and a zero byte, then two value bytes and two u16 LE.
inline constexpr char kHashAreaText[] = "EXT_SIGNATURE_HASH_AREA";
inline constexpr std::size_t kHashAreaTextSize = sizeof kHashAreaText;  // 24, with the zero
inline constexpr std::size_t kHashAreaFixedSize = 30;                   // text, values; the hash list follows

inline constexpr std::size_t kStreamPieceSize = 60;
inline constexpr std::size_t kStreamBlockOverhead = 9;  // address 3, count 1, id 1, sub-command 1, offset 2, check 1
inline constexpr std::uint8_t kSignatureMessageId = 0x60;
inline constexpr std::uint8_t kSubSignature = 3;
inline constexpr std::uint8_t kSubSignatureLast = 4;
inline constexpr std::uint8_t kSubHashList = 5;
inline constexpr std::uint8_t kSubHashListLast = 6;

// Size of an entry's fixed part in the signature table block: key identifier (4), S (2), stream
// length (4), stream offset in the block (4). The stream follows it.
inline constexpr std::size_t kSignatureEntryHeadSize = 14;
inline constexpr std::size_t kSignatureCountSize = 4;

// Results of the readers (ReadFileFromHeap records 0x809 with any non-zero one).
inline constexpr int kReadOk = 0;
inline constexpr int kReadWrongText = 1;     // the file or area does not begin with its text
inline constexpr int kReadCutShort = 2;      // an entry, the list's end or the hash list runs past the end
inline constexpr int kReadTableTooSmall = 3; // the entries' streams do not fit the table block

// Bytes of the stream for `contentSize` bytes of content: one block per started 60 bytes.
constexpr std::size_t BlockStreamLength(std::size_t contentSize) {
  return contentSize + kStreamBlockOverhead * ((contentSize + kStreamPieceSize - 1) / kStreamPieceSize);
}

// Writes the stream of `content` to `out`, which holds BlockStreamLength(content.size()) bytes; every
// block but the last carries `subCommand`, the last `lastSubCommand`. Returns the bytes written.
std::size_t BuildBlockStream(std::span<const std::uint8_t> content, std::uint8_t subCommand,
                             std::uint8_t lastSubCommand, std::uint8_t* out);

// One entry of the signature table as the signature negotiation sees it.
struct SignatureEntry {
  std::uint32_t keyIdentifier = 0;
  std::uint16_t signatureLength = 0;   // S
  std::uint32_t streamLength = 0;      // S + 9 * ceil(S / 60)
  const std::uint8_t* stream = nullptr;  // inside the table block
};

// The signature table: one zero-filled block of G + floor(G/3) bytes holding a u32 count, then per
// entry its fixed part and its stream. Owned by the library image state.
struct SignatureTable {
  std::unique_ptr<std::uint8_t[]> block;
  std::size_t blockSize = 0;
};

// Builds the table from the signature file (its G bytes). 0 when built; 1 when the bytes do not begin
// with the text and its zero byte; 2 when an entry or the closing key identifier 0 would run past the G
// bytes; 3 when the table would not fit its block (many very short entries).
int ReadSignatureFile(SignatureTable& table, std::span<const std::uint8_t> signatureFile);

// Entries of a built table.
std::uint32_t SignatureEntryCount(const SignatureTable& table);
// The first entry, in table order, with that key identifier.
std::optional<SignatureEntry> FindEntryInTable(const SignatureTable& table, std::uint32_t keyIdentifier);
// The entry at position 0 .. count - 1.
std::optional<SignatureEntry> SignatureEntryAt(const SignatureTable& table, std::uint32_t index);

// The hash area record. The stream block (N + 9 * ceil(N / 60) bytes) is allocated by the caller of
// ReadHashArea.
struct HashArea {
  std::uint8_t firstValue = 0;
  std::uint8_t secondValue = 0;
  std::uint16_t firstWord = 0;    // first 16-bit value
  std::uint16_t secondWord = 0;   // second 16-bit value
  std::uint32_t streamLength = 0;
  std::unique_ptr<std::uint8_t[]> stream;
};

// Reads the hash area from the extension area's bytes (`area`, as far as the buffer holds them) with a
// hash list of `hashListLength` (N = K - 30) bytes into `record`, whose stream block must hold
// BlockStreamLength(N) bytes. 0 when built; 1 when the area does not begin with its text and zero byte;
// 2 when the area's 30 + N bytes are not all in `area`.
int ReadHashArea(HashArea& record, std::span<const std::uint8_t> area, std::size_t hashListLength);

// --- Look-ups of the signature negotiation -------------------------------------------------------------
// (The table and the record belong to the image reading; see heaplib.h.)

// The first entry with the key identifier; none when there is none or no signature file was read.
std::optional<SignatureEntry> FindSignatureEntry(std::uint32_t keyIdentifier);
// The hash area record when the image carries a hash area; nullptr otherwise.
const HashArea* GetHashArea();
// The whole table when a signature file was read; nullptr otherwise.
const SignatureTable* GetSignatureTable();

}  // namespace image
