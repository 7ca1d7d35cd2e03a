/*
 * Feeds byte images to the image reader and checks its result, the recorded error codes and the
 * state it leaves in the image and brl modules. An image is an optional signature file, a header
 * of tagged elements, an optional hash area and data blocks, and the tests break these parts one
 * at a time. That state outlives a call: once an image counts as read, another Read fails until
 * ReleaseImage is called, even if the first one ended in an error. Loops over cases therefore call
 * SetUp and TearDown, or release the image, to start each round afresh.
 */
#include "image/heaplib.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "tests/image/xbi_fixture.h"

namespace {

using namespace xbitest;

using HeapLibTest = ImageTest;

// The smallest readable image, byte by byte: header text, 0x1A, format 1.00, library 2.30, project
// kind 3, end; one data block of two bytes for address 0x100000.
const Bytes kHandMadeImage = Cat({
    Raw("Tavonel Mobile Phones Software"),
    {0x1A},
    {0xFF, 0xFF, 0xFE, 0x03, 0x10, 0x01, 0x00, 0xEC},
    {0xFF, 0xFF, 0xFE, 0x03, 0x11, 0x02, 0x1E, 0xF0},
    {0xFF, 0xFF, 0xFE, 0x02, 0x34, 0x03, 0xCB},
    {0xFF, 0xFF, 0xFE, 0x01, 0x04, 0xFB},
    {0x10, 0x00, 0x00, 0x02, 0xAA, 0x55, 0xED},
});

// Signature file, header with a hash area of K bytes, data blocks with two leading command blocks.
struct FullImage {
  Bytes signature = SignatureFile({{0x11111111, Filler(128, 1)}, {0x22222222, Filler(64, 2)}});
  Bytes hashList = Filler(100, 3);
  // A block is three address bytes, a count, the content and a check byte, so n content bytes take
  // n + 5. The five blocks take 15, 25, 69, 69 and 8 bytes, 186 in all; the two with address
  // 0xFFFFFF are the command blocks.
  Bytes data = Cat({Block(0xFFFFFF, Cat({{0x30}, Filler(9, 4)})), Block(0xFFFFFF, Cat({{0x31}, Filler(19, 5)})),
                    Block(0x100000, Filler(64, 6)), Block(0x100040, Filler(64, 7)), Block(0x100080, Filler(3, 8))});
  Bytes header() const {
    // The extension's length K counts 30 fixed bytes plus the hash list, here 130.
    return Header({ReadableBasics(), Element(40, Scrambled("Q83")), Element(23, Scrambled("Q83_PRJ")),
                   Element(29, U16(0x0123)), Element(18, Cat({Scrambled("11.11.04"), {' '}, Scrambled("12:13:14")})),
                   Element(86, ExtensionData(static_cast<std::uint32_t>(30 + hashList.size())))});
  }
  Bytes bytes() const { return Cat({signature, header(), HashAreaBytes(0xA1, 0xA2, 0xB1B2, 0xC1C2, hashList), data}); }
};

TEST_F(HeapLibTest, HandMadeImageReads) {
  ASSERT_EQ(Read(kHandMadeImage), 1);
  EXPECT_EQ(brl::ErrorCount(0), 0);
  EXPECT_TRUE(image::IsImageRead());
  const auto& heap = image::GetHeapLibState();
  EXPECT_EQ(heap.state, 2);
  EXPECT_EQ(heap.signatureLength, 0u);
  // 30 bytes of text, the 0x1A, and elements of 8, 8, 7 and 6 bytes. An element is laid out like a
  // data block with address 0xFFFFFE, and its check byte is the XOR of the bytes before it: FF ^
  // FF ^ FE ^ 01 ^ 04 = FB.
  EXPECT_EQ(heap.headerLength, 60u);
  EXPECT_EQ(heap.extensionLength, 0u);
  EXPECT_EQ(heap.dataLength, 7u);
  EXPECT_EQ(heap.checkedBytes, 7u);
  EXPECT_EQ(heap.checkedBlocks, 1u);
  EXPECT_EQ(image::GetDataStart(), buffer_.data() + 60);
  // Major times 100 plus minor, so 2.30 is held as 230.
  EXPECT_EQ(image::GetXbiHeader().requiredLibraryVersion, 230);
  EXPECT_EQ(image::GetHashArea(), nullptr);
  EXPECT_FALSE(image::FindSignatureEntry(1));
  // The header has no element for these three, so the reader's default texts appear.
  EXPECT_STREQ(identity_.productSvn, "SVN: 0");
  EXPECT_STREQ(identity_.swType, "MobSw");
  EXPECT_STREQ(identity_.newSplitIdentifier, "No Split File");
}

TEST_F(HeapLibTest, FullImageWithSignatureFileAndHashArea) {
  const FullImage full;
  ASSERT_EQ(Read(full.bytes()), 1) << std::hex << Last().code;
  const auto& heap = image::GetHeapLibState();
  EXPECT_EQ(heap.signatureLength, full.signature.size());
  EXPECT_EQ(heap.headerLength, full.header().size());
  EXPECT_EQ(heap.extensionLength, 130u);
  EXPECT_EQ(heap.dataLength, full.data.size());
  EXPECT_EQ(heap.checkedBlocks, 5u);
  // Counted from the end of the buffer, so an error in the signature, header or hash area length
  // would show here.
  EXPECT_EQ(image::GetDataStart(), buffer_.data() + buffer_.size() - full.data.size());

  const auto entry = image::FindSignatureEntry(0x22222222);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->signatureLength, 64);
  // The stream length is 18 more than the content length; the hash list of 100 bytes below gives
  // 118 in the same way.
  EXPECT_EQ(entry->streamLength, 64u + 18u);
  EXPECT_FALSE(image::FindSignatureEntry(0x33333333));
  const image::HashArea* hash = image::GetHashArea();
  ASSERT_NE(hash, nullptr);
  EXPECT_EQ(hash->firstValue, 0xA1);
  EXPECT_EQ(hash->secondValue, 0xA2);
  EXPECT_EQ(hash->firstWord, 0xB1B2);
  EXPECT_EQ(hash->secondWord, 0xC1C2);
  EXPECT_EQ(hash->streamLength, 118u);

  EXPECT_STREQ(identity_.productType, "Q83");
  EXPECT_STREQ(identity_.projectName, "Q83_PRJ");
  // The number is shown in hexadecimal: 0x0123 becomes 123.
  EXPECT_STREQ(identity_.productSvn, "SVN: 123");
  EXPECT_STREQ(identity_.compileDate, "11.11.04");
  EXPECT_STREQ(identity_.compileTime, "12:13:14");

  // The two leading command blocks hold 10 and 20 bytes: the start moves by 40, the counter drops by 40.
  std::size_t counter = heap.checkedBytes;
  const std::uint8_t* start = image::GetDataStart();
  EXPECT_EQ(image::SkipCommandBlocks(&counter), 1);
  EXPECT_EQ(image::GetDataStart(), start + 40);
  EXPECT_EQ(counter, full.data.size() - 40);
  EXPECT_EQ(image::SkipCommandBlocks(&counter), 1);  // a data block now leads: nothing moves
  EXPECT_EQ(image::GetDataStart(), start + 40);

  // Release frees the image's records; HeapLib stays initialised.
  EXPECT_EQ(image::ReleaseImage(), 1);
  EXPECT_FALSE(image::IsImageRead());
  EXPECT_FALSE(image::FindSignatureEntry(0x22222222));
  EXPECT_EQ(image::GetHashArea(), nullptr);
  EXPECT_STREQ(image::GetXbiHeader().productType, "");
  // Releasing does not rewind the data start, which keeps the position reached by
  // SkipCommandBlocks.
  EXPECT_EQ(image::GetDataStart(), start + 40);
  EXPECT_EQ(Read(full.bytes()), 1);
}

TEST_F(HeapLibTest, LibraryStepsOfTheReading) {
  brl::ResetLibraryForTesting();  // InitLibrary has not accepted the interface
  EXPECT_EQ(Read(kHandMadeImage), 0);
  EXPECT_EQ(Last().code, 0x800u);
  EXPECT_STREQ(Last().paramTypes, "");

  ASSERT_EQ(brl::InitLibrary(1, 29), 1);
  brl::SetLibraryMode(2);  // no update software in another mode
  EXPECT_EQ(Read(kHandMadeImage), 0);
  EXPECT_EQ(Last().code, 0x808u);
  // The mode is refused after the image was marked as read. Without the release below, the next
  // Read would fail with 0x801 instead of succeeding.
  EXPECT_TRUE(image::IsImageRead());
  image::ReleaseImage();

  brl::SetLibraryMode(1);
  EXPECT_EQ(Read(kHandMadeImage), 1);
}

TEST_F(HeapLibTest, RequiredLibraryVersion) {
  struct Case {
    Bytes element;
    int result;
  };
  // The limit is 2.30: 2.31 is refused, and 1.99 passes because the major number weighs more. A
  // header without tag 17 is refused too.
  const Case cases[] = {{{}, 0}, {Element(17, {2, 30}), 1}, {Element(17, {2, 31}), 0}, {Element(17, {1, 99}), 1}};
  for (const Case& c : cases) {
    SetUp();
    EXPECT_EQ(Read(Cat({Header({Element16(1, 0), Element(52, {3}), Element(64, {3}), c.element}), Block(0, {1})})),
              c.result);
    if (c.result == 0) {
      EXPECT_EQ(Last().code, 0x80Au);
      // The identity is filled before the version limit is checked.
      EXPECT_STREQ(identity_.swType, "Code Only");
    }
    TearDown();
  }
}

TEST_F(HeapLibTest, ProjectKindAndTheReadFlag) {
  for (const std::uint8_t kind : {std::uint8_t{3}, std::uint8_t{5}, std::uint8_t{6}}) {
    EXPECT_EQ(Read(Cat({Header({Element16(1, 0), Element(17, {2, 30}), Element(52, {kind})}), Block(0, {1})})), 1);
    image::ReleaseImage();
  }
  const Bytes kind4 = Cat({Header({Element16(1, 0), Element(17, {2, 30}), Element(52, {4})}), Block(0, {1})});
  // Kind 4 is refused, yet the image stays marked as read. That is why the good image that follows
  // fails with 0x801 until ReleaseImage is called.
  EXPECT_EQ(Read(kind4), 0);
  EXPECT_EQ(Last().code, 0x807u);
  EXPECT_EQ(Read(kHandMadeImage), 0);
  EXPECT_EQ(Last().code, 0x801u);
  EXPECT_EQ(brl::GetLastErrorEntry(2).code, 0x801u);
  image::ReleaseImage();
  EXPECT_EQ(Read(kHandMadeImage), 1);
}

TEST_F(HeapLibTest, DataAreaFaults) {
  const Bytes blocks[] = {Block(0x10, Filler(10, 1)), Block(0x20, Filler(20, 2)), Block(0x30, Filler(30, 3)),
                          Block(0x40, Filler(40, 4))};
  // Each block adds five bytes to its content, so the fourth starts at 75, the location all four
  // cases must report.
  const std::size_t firstThree = 15 + 25 + 35;
  Bytes wrongFourth = blocks[3];
  // The last byte of a block is its check byte.
  wrongFourth.back() ^= 0x80;
  Bytes cutFourth = blocks[3];
  cutFourth.pop_back();
  Bytes longCount = blocks[3];
  // A count of 41 needs 46 bytes, but only 45 are left.
  longCount[3] = 41;  // the block would pass the end of the data area
  struct Case {
    const char* name;
    Bytes fourth;
  };
  const Case cases[] = {{"wrong check byte", wrongFourth}, {"cut", cutFourth}, {"passes D", longCount}, {"three bytes", {1, 2, 3}}};
  for (const Case& c : cases) {
    SetUp();
    CaptureTrace();
    EXPECT_EQ(Read(Cat({Header({ReadableBasics()}), blocks[0], blocks[1], blocks[2], c.fourth})), 0) << c.name;
    // Two entries are recorded for one fault: the inner one carries the location, the outer one
    // only the number 1.
    ASSERT_EQ(Codes(), (std::vector<std::uint32_t>{0x906, 0x809})) << c.name;
    const brl::ErrorEntry& corrupt = brl::GetErrorEntry(0, 1);
    EXPECT_STREQ(corrupt.paramTypes, "d");
    EXPECT_EQ(corrupt.numbers[0], firstThree) << c.name;
    EXPECT_STREQ(Last().paramTypes, "d");
    EXPECT_EQ(Last().numbers[0], 1u);
    EXPECT_EQ(TraceText(), "heap data corrupt at location 75") << c.name;
    TearDown();
  }
}

TEST_F(HeapLibTest, EmptyDataAreaChecksAsNoBlocks) {
  // A header with nothing behind it is a complete image.
  ASSERT_EQ(Read(Header({ReadableBasics()})), 1);
  EXPECT_EQ(image::GetHeapLibState().checkedBlocks, 0u);
  // With no bytes left there is no block to look at, which still counts as success.
  std::size_t counter = 0;
  EXPECT_EQ(image::SkipCommandBlocks(&counter), 1);
}

TEST_F(HeapLibTest, InnerStepsBeforeInitialisation) {
  std::size_t bytes = 0, blocks = 0, counter = 5, length = 0;
  // Before initialisation the first two steps answer 2, while SkipCommandBlocks answers 0 and must
  // leave its counter alone.
  EXPECT_EQ(image::ParseXbiHeader(&length), 2);
  EXPECT_EQ(image::CheckHeapData(&bytes, &blocks), 2);
  EXPECT_EQ(image::SkipCommandBlocks(&counter), 0);
  EXPECT_EQ(counter, 5u);
  EXPECT_EQ(image::GetDataStart(), nullptr);
}

TEST_F(HeapLibTest, HeaderAndInitialisationFailures) {
  Bytes wrongCheck = kHandMadeImage;
  // The first element starts at 31, after 30 bytes of text and the 0x1A. It is 8 bytes long, with
  // its count at byte 3 and its check byte at byte 7.
  wrongCheck[31 + 7] ^= 1;  // check byte of the tag-16 element
  Bytes n65 = kHandMadeImage;
  n65[31 + 3] = 65;
  Bytes noEof = kHandMadeImage;
  noEof[30] = 0;
  struct Case {
    const char* name;
    Bytes image;
    std::uint32_t code;
    int number;  // -1: no parameter
  };
  // A text that breaks off early is a damaged header (0x803), while a different text or a missing
  // 0x1A means no image at all (0x802 with 3). The cut at 45 falls inside the second element,
  // which covers 39 to 46.
  const Case cases[] = {
      {"wrong check byte", wrongCheck, 0x803, -1},
      {"n is 65", n65, 0x803, -1},
      {"header cut short", Bytes(kHandMadeImage.begin(), kHandMadeImage.begin() + 45), 0x803, -1},
      {"header text cut short", Raw("Tavonel Mobile"), 0x803, -1},
      {"empty buffer", {}, 0x805, -1},
      {"not an image", Raw("MZ this is something else entirely"), 0x802, 3},
      {"no 0x1A", noEof, 0x802, 3},
  };
  for (const Case& c : cases) {
    SetUp();
    EXPECT_EQ(Read(c.image), 0) << c.name;
    EXPECT_EQ(Last().code, c.code) << c.name;
    if (c.number >= 0) {
      EXPECT_EQ(Last().numbers[0], static_cast<std::uint32_t>(c.number)) << c.name;
    }
    EXPECT_EQ(brl::ErrorCount(0), 1) << c.name;
    // These failures come before the image is marked as read, unlike those for mode, kind or hash
    // area.
    EXPECT_FALSE(image::IsImageRead()) << c.name;
    TearDown();
  }
}

TEST_F(HeapLibTest, SignatureFileAndHashAreaFailures) {
  const FullImage full;
  const Bytes header = full.header();
  Bytes wrongHashText = full.bytes();
  // The hash area follows the signature file and the header directly, so this changes a byte of
  // its leading text.
  wrongHashText[full.signature.size() + header.size() + 3] ^= 0x20;
  Bytes manyTiny = Raw("Tavonel Mobile Phones Signature File");
  manyTiny.push_back(0);
  // Entries without content take 6 bytes each, so the file has 37 + 300 + 4 = 341 bytes. The table
  // is requested at that size plus a third, 454 bytes, or about nine per entry.
  for (std::uint32_t key = 1; key <= 50; ++key) manyTiny = Cat({manyTiny, U32(key), U16Le(0)});
  manyTiny = Cat({manyTiny, U32(0)});
  const Bytes hashArea = HashAreaBytes(0, 0, 0, 0, full.hashList);
  // K = 20 is less than the 30 fixed bytes of a hash area, so no list length could be derived from
  // it.
  const Bytes headerK = [](std::uint32_t k) { return Header({ReadableBasics(), Element(86, ExtensionData(k))}); }(20);
  struct Case {
    const char* name;
    Bytes image;
    std::uint32_t number;
  };
  const Case cases[] = {
      {"hash text", wrongHashText, 1},
      {"entries run into the header", Cat({SignatureFile({{5, Filler(10, 0)}}, false), header}), 2},
      {"many tiny entries", Cat({manyTiny, Header({ReadableBasics()})}), 3},
      {"K below 30", Cat({headerK, HashAreaBytes(0, 0, 0, 0, {})}), 2},
      {"hash area cut", Cat({full.signature, header, Bytes(hashArea.begin(), hashArea.begin() + 80)}), 2},
  };
  for (const Case& c : cases) {
    SetUp();
    EXPECT_EQ(Read(c.image), 0) << c.name;
    EXPECT_EQ(Last().code, 0x809u) << c.name;
    EXPECT_STREQ(Last().paramTypes, "d") << c.name;
    EXPECT_EQ(Last().numbers[0], c.number) << c.name;
    TearDown();
  }
}

TEST_F(HeapLibTest, AllocationFailuresOfTheReading) {
  const FullImage full;
  image::SetFailingAllocationForTesting(image::ImageAllocation::kSignatureTable);
  EXPECT_EQ(Read(full.bytes()), 0);
  EXPECT_EQ(Last().code, 0x80Fu);
  EXPECT_STREQ(Last().paramTypes, "u");
  // The table is requested at the signature file's size plus a third, rounded down.
  EXPECT_EQ(Last().numbers[0], full.signature.size() + full.signature.size() / 3);

  image::ReleaseImage();
  image::SetFailingAllocationForTesting(image::ImageAllocation::kHashStream);
  EXPECT_EQ(Read(full.bytes()), 0);
  EXPECT_EQ(Last().code, 0x80Fu);
  // The request covers the 100 list bytes, without the 18 that streamLength adds.
  EXPECT_EQ(Last().numbers[0], 100u);
  EXPECT_TRUE(image::IsImageRead());  // set before the hash area is read
  // Entries read before the failing step stay available until the image is released.
  EXPECT_TRUE(image::FindSignatureEntry(0x11111111));
}

TEST_F(HeapLibTest, SignatureTextWithoutHeaderOrZeroByte) {
  // The signature file's text without its zero byte is no signature file: the header is looked for at
  // the start of the buffer.
  Bytes noZero = Cat({Raw("Tavonel Mobile Phones Signature File"), {1}, kHandMadeImage});
  EXPECT_EQ(Read(noZero), 0);
  EXPECT_EQ(Last().code, 0x802u);
  // A signature file that no header follows.
  SetUp();
  // Nothing is left after the signature file. That counts as a header cut short, not as the empty
  // buffer of 0x805.
  EXPECT_EQ(Read(SignatureFile({{1, Filler(3, 0)}})), 0);
  EXPECT_EQ(Last().code, 0x803u);
}

// Every prefix of a complete image fails, with a code the reading allows for a cut image, and reads
// nothing outside the buffer (run under AddressSanitizer); only a cut between two data blocks leaves a
// shorter image that reads. A prefix of the signature file's text is no signature file, and no header
// either (0x802).
TEST_F(HeapLibTest, EveryCutOfAnImageFailsUnlessBetweenBlocks) {
  const FullImage full;
  const Bytes whole = full.bytes();
  std::set<std::size_t> betweenBlocks;
  // Steps from block to block by count + 5, giving the data offsets 0, 15, 40, 109 and 178. The
  // first is a cut right after the hash area, which reads as an image without blocks.
  for (std::size_t at = whole.size() - full.data.size(); at < whole.size(); at += std::size_t{whole[at + 3]} + 5) {
    betweenBlocks.insert(at);
  }
  for (std::size_t size = 0; size < whole.size(); ++size) {
    brl::ResetErrorRecordingForTesting();
    // A cut inside the hash area or a block can leave the image marked as read, and the next round
    // would then fail with 0x801.
    image::ReleaseImage();
    Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    // Asks for a buffer without spare capacity, so that a read past the end leaves the allocation.
    cut.shrink_to_fit();
    const int result = Read(cut);
    ASSERT_EQ(result, betweenBlocks.count(size) ? 1 : 0) << size;
    if (result == 1) continue;
    const std::uint32_t code = Last().code;
    // The signature file's text is 36 letters and a zero byte, so it is complete from size 37 on.
    const bool allowed = code == 0x803 || code == 0x805 || code == 0x809 || (code == 0x802 && size < 37);
    EXPECT_TRUE(allowed) << size << ": " << std::hex << code;
  }
}

TEST_F(HeapLibTest, SeedCorpusReplays) {
  const std::filesystem::path corpus = std::filesystem::path(UPDATETOOL_SOURCE_DIR) / "fuzz/corpus/xbi";
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const bool valid = entry.path().filename().string().rfind("valid_", 0) == 0;
    EXPECT_EQ(Read(bytes), valid ? 1 : 0) << entry.path().filename();
    // Needed after failed reads as well, since some of them leave the image marked as read.
    image::ReleaseImage();
    ++files;
  }
  EXPECT_GT(files, 0u);
}

}  // namespace
