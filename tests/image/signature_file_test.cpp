/*
 * Checks how signature files and hash areas are turned into streams of framed blocks that carry at
 * most 60 bytes each. A test builds the input with the fixture's helpers, allocates the output
 * buffer itself, since the readers fill a buffer they are handed, and then runs the reader. The
 * resulting stream is compared with blocks that ExpectedBlock puts together independently.
 * Signatures use sub-command 3 for blocks with more to follow and 4 for the last one, while hash
 * lists use 5 and 6 in the same way. Malformed input is checked by its result code alone.
 */
#include "image/signature_file.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/image/xbi_fixture.h"

namespace {

using namespace xbitest;

// The blocks of a stream, taken apart by their count bytes.
std::vector<Bytes> SplitBlocks(const std::uint8_t* stream, std::size_t length) {
  std::vector<Bytes> blocks;
  std::size_t at = 0;
  while (at < length) {
    // The count byte covers 0x60, the sub-command, two offset bytes and the piece. The 5 adds what
    // it leaves out: three FF bytes, the count itself and the XOR byte. A count of 64 thus means a
    // block of 69 bytes.
    const std::size_t size = std::size_t{stream[at + 3]} + 5;
    blocks.emplace_back(stream + at, stream + at + size);
    at += size;
  }
  EXPECT_EQ(at, length);
  return blocks;
}

// The block the text describes, byte by byte: FF FF FF, n, 0x60, sub-command, offset LE, piece, XOR.
Bytes ExpectedBlock(std::uint8_t sub, std::uint16_t offset, const Bytes& piece) {
  // A full piece of 60 bytes gives the count 64, and offset 60 is written as 3C 00. The count is
  // one byte, so a piece can have at most 251 bytes.
  Bytes block = Cat({{0xFF, 0xFF, 0xFF, static_cast<std::uint8_t>(piece.size() + 4), 0x60, sub}, U16Le(offset), piece});
  std::uint8_t check = 0;
  // The XOR runs over the whole block, the FF bytes and the count included.
  for (std::uint8_t b : block) check ^= b;
  block.push_back(check);
  return block;
}

Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t size) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(from + size));
}

// Sizes the table from the file alone, a third larger than the file, to make room for the framing
// added to each block. A file of 175 bytes gets 233. Many very short entries outgrow this, which
// RefusedSignatureFiles relies on.
image::SignatureTable TableFor(const Bytes& file) {
  image::SignatureTable table;
  table.blockSize = file.size() + file.size() / 3;
  table.block.reset(new std::uint8_t[table.blockSize]());
  return table;
}

// 128 bytes split into 60, 60 and 8. Each block adds 9 bytes of framing, so the stream has 128 +
// 27 = 155 bytes, and the last count is 8 + 4 = 12.
TEST(SignatureStreamTest, SignatureOf128BytesBecomesThreeBlocks) {
  const Bytes signature = Filler(128, 0x11);
  const Bytes file = SignatureFile({{0x01020304, signature}});
  auto table = TableFor(file);
  ASSERT_EQ(image::ReadSignatureFile(table, file), image::kReadOk);
  ASSERT_EQ(image::SignatureEntryCount(table), 1u);
  const auto entry = image::FindEntryInTable(table, 0x01020304);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->signatureLength, 128);
  EXPECT_EQ(entry->streamLength, 155u);
  const auto blocks = SplitBlocks(entry->stream, entry->streamLength);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0], ExpectedBlock(3, 0, Slice(signature, 0, 60)));
  EXPECT_EQ(blocks[1], ExpectedBlock(3, 60, Slice(signature, 60, 60)));
  EXPECT_EQ(blocks[2], ExpectedBlock(4, 120, Slice(signature, 120, 8)));
  EXPECT_EQ(blocks[0][3], 64);
  EXPECT_EQ(blocks[2][3], 12);
}

// 120 is an exact multiple of 60, so the second full block must itself be marked as the last, with
// no empty third block after it.
TEST(SignatureStreamTest, SignatureOf120BytesEndsWithAFullLastBlock) {
  const Bytes signature = Filler(120, 0x40);
  const Bytes file = SignatureFile({{7, signature}});
  auto table = TableFor(file);
  ASSERT_EQ(image::ReadSignatureFile(table, file), image::kReadOk);
  const auto entry = image::FindEntryInTable(table, 7);
  ASSERT_TRUE(entry);
  const auto blocks = SplitBlocks(entry->stream, entry->streamLength);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0], ExpectedBlock(3, 0, Slice(signature, 0, 60)));
  EXPECT_EQ(blocks[1], ExpectedBlock(4, 60, Slice(signature, 60, 60)));
}

TEST(SignatureStreamTest, TableLookUps) {
  // Several entries; a duplicate key identifier finds the first; the list ends at key 0 and what
  // follows it is not read.
  const Bytes file = Cat({SignatureFile({{0xA0000001, Filler(5, 1)}, {0xB0000002, Filler(70, 2)}, {0xA0000001, Filler(9, 3)}}),
                          Raw("garbage after the list")});
  auto table = TableFor(file);
  ASSERT_EQ(image::ReadSignatureFile(table, file), image::kReadOk);
  EXPECT_EQ(image::SignatureEntryCount(table), 3u);
  const auto first = image::FindEntryInTable(table, 0xA0000001);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->signatureLength, 5);
  EXPECT_EQ(SplitBlocks(first->stream, first->streamLength)[0], ExpectedBlock(4, 0, Filler(5, 1)));
  const auto second = image::FindEntryInTable(table, 0xB0000002);
  ASSERT_TRUE(second);
  // 70 bytes need two blocks, of 60 and 10, hence two times 9 bytes of framing.
  EXPECT_EQ(second->streamLength, 70u + 18u);
  // The second entry with key 0xA0000001 is hidden from the search by key but can still be reached
  // by its position.
  EXPECT_EQ(image::SignatureEntryAt(table, 2)->signatureLength, 9);
  EXPECT_FALSE(image::FindEntryInTable(table, 0x12345678));
}

TEST(SignatureStreamTest, FirstKeyZeroGivesAnEmptyTable) {
  const Bytes file = SignatureFile({});
  auto table = TableFor(file);
  ASSERT_EQ(image::ReadSignatureFile(table, file), image::kReadOk);
  EXPECT_EQ(image::SignatureEntryCount(table), 0u);
  // Key 0 only closes the list, so looking it up must find nothing rather than the closing mark.
  EXPECT_FALSE(image::FindEntryInTable(table, 0));
  EXPECT_FALSE(image::FindEntryInTable(table, 1));
}

TEST(SignatureStreamTest, RefusedSignatureFiles) {
  struct Case {
    const char* name;
    Bytes file;
    int result;
  };
  Bytes wrongText = SignatureFile({{1, Filler(10, 0)}});
  wrongText[36] = 'x';  // the zero byte after the text
  Bytes manyTiny = SignatureFile({});
  // Takes off the 4-byte closing key so that entries can be appended; the key is put back after
  // the loop.
  manyTiny.resize(manyTiny.size() - 4);
  for (std::uint32_t key = 1; key <= 40; ++key) manyTiny = Cat({manyTiny, U32(key), U16Le(1), {0x5A}});
  manyTiny = Cat({manyTiny, U32(0)});
  // The cuts count from the 37 bytes of text with its zero byte, then 6 for key and length, then
  // 10 for the signature. Adding 2 leaves half a closing key, 37 + 5 leaves one of the two length
  // bytes, and 37 + 6 + 9 lacks the last signature byte. The tiny entries make a file of 321 bytes
  // and so a table of 428, where 40 times 24 would need 960.
  const Case cases[] = {
      {"text", wrongText, image::kReadWrongText},
      {"no closing key", SignatureFile({{1, Filler(10, 0)}}, false), image::kReadCutShort},
      {"key cut", Slice(SignatureFile({{1, Filler(10, 0)}}), 0, 37 + 6 + 10 + 2), image::kReadCutShort},
      {"length cut", Slice(SignatureFile({{1, Filler(10, 0)}}), 0, 37 + 5), image::kReadCutShort},
      {"signature cut", Slice(SignatureFile({{1, Filler(10, 0)}}), 0, 37 + 6 + 9), image::kReadCutShort},
      // 40 entries of one byte: 7 bytes each in the file, 24 each in the table.
      {"many tiny entries", manyTiny, image::kReadTableTooSmall},
  };
  for (const Case& c : cases) {
    auto table = TableFor(c.file);
    EXPECT_EQ(image::ReadSignatureFile(table, c.file), c.result) << c.name;
  }
}

TEST(HashAreaTest, HashListOf45BytesIsOneLastBlock) {
  const Bytes list = Filler(45, 9);
  const Bytes area = HashAreaBytes(0x12, 0x34, 0x5678, 0x9ABC, list);
  image::HashArea record;
  // The caller sizes the stream for the same list length that it passes to the reader. Here 45
  // bytes fit one block, giving 45 + 9 = 54 bytes and a count of 49.
  record.stream.reset(new std::uint8_t[image::BlockStreamLength(45)]());
  ASSERT_EQ(image::ReadHashArea(record, area, 45), image::kReadOk);
  // The four values differ in each byte, so swapped fields or a wrong byte order would show.
  EXPECT_EQ(record.firstValue, 0x12);
  EXPECT_EQ(record.secondValue, 0x34);
  EXPECT_EQ(record.firstWord, 0x5678);
  EXPECT_EQ(record.secondWord, 0x9ABC);
  ASSERT_EQ(record.streamLength, 54u);
  EXPECT_EQ(Bytes(record.stream.get(), record.stream.get() + 54), ExpectedBlock(6, 0, list));
  EXPECT_EQ(record.stream[3], 49);
}

// 150 bytes split into 60, 60 and 30, and only the block at offset 120 carries the closing
// sub-command.
TEST(HashAreaTest, LongListUsesSubCommandFiveThenSix) {
  const Bytes list = Filler(150, 3);
  image::HashArea record;
  record.stream.reset(new std::uint8_t[image::BlockStreamLength(150)]());
  ASSERT_EQ(image::ReadHashArea(record, HashAreaBytes(1, 2, 3, 4, list), 150), image::kReadOk);
  const auto blocks = SplitBlocks(record.stream.get(), record.streamLength);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0], ExpectedBlock(5, 0, Slice(list, 0, 60)));
  EXPECT_EQ(blocks[1], ExpectedBlock(5, 60, Slice(list, 60, 60)));
  EXPECT_EQ(blocks[2], ExpectedBlock(6, 120, Slice(list, 120, 30)));
}

TEST(HashAreaTest, EmptyListWrongTextAndShortArea) {
  // No buffer is set for the reads with length 0, as an empty list produces no block at all.
  image::HashArea record;
  EXPECT_EQ(image::ReadHashArea(record, HashAreaBytes(1, 2, 3, 4, {}), 0), image::kReadOk);
  EXPECT_EQ(record.streamLength, 0u);

  Bytes wrong = HashAreaBytes(1, 2, 3, 4, {});
  wrong[23] = ' ';
  EXPECT_EQ(image::ReadHashArea(record, wrong, 0), image::kReadWrongText);
  // The 20 bytes end before index 23, which the case above shows to be part of the checked text,
  // so an incomplete text counts as cut short and not as wrong.
  EXPECT_EQ(image::ReadHashArea(record, Slice(HashAreaBytes(1, 2, 3, 4, {}), 0, 20), 0), image::kReadCutShort);
  // The buffer has room for 10 bytes while the area holds 9, so it is the input that falls short.
  record.stream.reset(new std::uint8_t[image::BlockStreamLength(10)]());
  EXPECT_EQ(image::ReadHashArea(record, HashAreaBytes(1, 2, 3, 4, Filler(9, 0)), 10), image::kReadCutShort);
}

}  // namespace
