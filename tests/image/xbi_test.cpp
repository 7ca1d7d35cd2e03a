/*
 * Feeds hand-assembled header bytes to ParseXbiHeaderBytes and compares the record it fills, tag
 * by tag, including defaults, the two text schemes, short or damaged elements and size limits.
 * Most tests call the parser directly and look only at its result, the record and the header
 * length. The test of tags that cannot go on uses the full reader instead, because the error
 * codes, trace line and image state it checks are seen there.
 */
#include "image/xbi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/image/xbi_fixture.h"

namespace {

using namespace xbitest;

// Adds a direct way to the parser to the fixture. The record is a member and is reused by every
// Parse of a test, so a test that parses several headers also shows that old contents are dropped.
class XbiParseTest : public ImageTest {
 protected:
  // Keeps its own copy of the bytes, so that they outlive the call and a test can compare against
  // their size.
  int Parse(const Bytes& header) {
    header_ = header;
    return image::ParseXbiHeaderBytes(record_, header_, &length_);
  }
  Bytes header_;
  image::XbiHeader record_;
  // Set by the parser to the number of bytes up to the end of the tag-4 element.
  std::size_t length_ = 0;
};

// A 17-byte date-and-time element: date, separator, time.
Bytes DateTime(const Bytes& date, const Bytes& time) { return Cat({date, {' '}, time}); }

TEST_F(XbiParseTest, EveryTagFillsItsField) {
  // Tag 16 gives version 1 * 100 + 5 = 105, so the texts here are scrambled over their whole
  // length.
  const Bytes header = Header({
      Element(16, {1, 5}),
      Element(17, {2, 30}),
      Element(18, DateTime(Scrambled("24.12.03"), Scrambled("23:59:58"))),
      Element(19, DateTime(Scrambled("01.02.04"), Scrambled("10:11:12"))),
      Element(20, Cat({U16(1), U16(2), U16(3), U16(4)})),
      Element(20, Cat({U16(5), U16(6), U16(7), U16(8)})),
      Element(21, {}),
      Element(20, Cat({U16(9), U16(9), U16(9), U16(9)})),  // not followed by 21: not the record's list
      Element(22, Scrambled("a text of the twenty-second tag")),
      Element(23, Scrambled("Q83_LONG_NAME")),  // cut to 8 characters
      Element(26, Scrambled("sixteen chars ok")),
      Element(27, U32(0xA1B2C3D4)),
      Element(29, U16(0x0A3F)),
      Element(34, U32(10)),
      Element(32, Scrambled("abcd")),
      Element(32, Scrambled("0123456789")),  // no longer fits: skipped
      Element(32, Scrambled("ef")),
      Element(33, {}),
      Element(35, U32(3 << 20)),
      Element(36, U16(0x3636)),
      Element(37, U32(0x00123456)),
      Element(39, U32(0x39393939)),
      Element(40, Scrambled("Q83")),
      Element(41, Scrambled("text41")),
      Element(42, Scrambled("text of tag 42")),
      Element(45, Scrambled("first of pair one")),
      Element(46, Scrambled("second of one")),
      Element(45, Scrambled("first of pair two")),
      Element(48, Cat({U32(0x100000), U32(0x1FFFFF)})),
      Element(48, Cat({U32(0x200000), U32(0x2FFFFF)})),
      Element(49, {0x49}),
      Element(50, {0x50}),
      Element(51, U16(0x5151)),
      Element(52, {5}),
      Element(53, {0x53}),
      Element(54, Cat({U32(1), U32(2), U32(3), U32(4)})),
      Element(55, Cat({U32(0x55AA), U32(0x12)})),
      Element(56, U16(0x0102)),
      Element(57, {3}),
      Element(58, Cat({U16(0x1122), U16(0x3344), {0x55, 0x66}, U16(0x7788), U16(0x99AA), U16(0xBBCC)})),
      Element(59, DateTime(Scrambled("05.06.02"), Scrambled("07:08:09"))),
      Element(60, DateTime(Scrambled("09.09.09"), Scrambled("19:19:19"))),
      Element(61, Scrambled("text61")),
      Element(62, Scrambled("text of 62")),
      Element(64, {6}),
      Element(80, U16(5)),
      Element(81, {1, 2, 3}),
      Element(81, {4, 5}),
      Element(82, {}),
      Element(83, Cat({U32(0x83000001), U32(0x83000002), U32(0x83000003), U16(0x8384), U16(1)})),
      Element(84, Scrambled(std::string("split comment") + std::string(7, '\0'))),  // 20 bytes
      Element(83, Cat({U32(1), U32(2), U32(3), U16(4), U16(0)})),
      Element(86, ExtensionData(0)),
      Element(112, Cat({{0x70}, Raw("plain text"), {0}, Raw("after the zero")})),
      Element(200, {1, 2, 3}),  // unknown: ignored
  });
  // Bytes after the closing element must neither disturb the parser nor count towards the length.
  ASSERT_EQ(Parse(Cat({header, Raw("what follows the header")})), image::kParseOk);
  EXPECT_EQ(length_, header.size());
  const image::XbiHeader& r = record_;
  EXPECT_EQ(r.formatVersion, 105);
  EXPECT_EQ(r.requiredLibraryVersion, 230);
  EXPECT_STREQ(r.compileDate, "24.12.03");
  EXPECT_STREQ(r.compileTime, "23:59:58");
  EXPECT_STREQ(r.secondDate, "01.02.04");
  EXPECT_STREQ(r.secondTime, "10:11:12");
  // Tag 21 completes the two entries before it. The third tag-20 element has no tag 21 after it
  // and is dropped.
  ASSERT_EQ(r.locaterList.size(), 2u);
  EXPECT_EQ(r.locaterList[1].values[0], 5);
  EXPECT_EQ(r.locaterList[1].values[3], 8);
  EXPECT_STREQ(r.text22, "a text of the twenty-second tag");
  EXPECT_STREQ(r.projectName, "Q83_LONG");
  EXPECT_STREQ(r.text26, "sixteen chars ok");
  EXPECT_EQ(r.value27, 0xA1B2C3D4u);
  EXPECT_EQ(r.svn, 0x0A3F);
  // Tag 34 makes room for 10 bytes. "abcd" takes 4, the next 10 would need 14 and are skipped as a
  // whole, and "ef" still fits: 4 + 2 = 6.
  ASSERT_EQ(r.headerDataLength, 6u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.headerData.get()), 6), "abcdef");
  EXPECT_EQ(r.softwareSize, 3u << 20);
  EXPECT_EQ(r.value36, 0x3636);
  EXPECT_EQ(r.bgjAddress, 0x123456u);
  EXPECT_EQ(r.value39, 0x39393939u);
  EXPECT_STREQ(r.productType, "Q83");
  EXPECT_STREQ(r.text41, "text41");
  EXPECT_STREQ(r.text42, "text of tag 42");
  // Tag 45 opens a pair and tag 46 fills the second text of the newest one, so the pair without a
  // tag 46 keeps an empty second text.
  ASSERT_EQ(r.textPairs.size(), 2u);
  EXPECT_STREQ(r.textPairs[0].first, "first of pair one");
  EXPECT_STREQ(r.textPairs[0].second, "second of one");
  EXPECT_STREQ(r.textPairs[1].first, "first of pair two");
  EXPECT_STREQ(r.textPairs[1].second, "");
  ASSERT_EQ(r.eraseAreas.size(), 2u);
  EXPECT_EQ(r.eraseAreas[1].first, 0x200000u);
  EXPECT_EQ(r.eraseAreas[1].last, 0x2FFFFFu);
  EXPECT_EQ(r.value49, 0x49);
  EXPECT_EQ(r.flashCodeRequest, 0x50);
  EXPECT_EQ(r.value51, 0x5151);
  EXPECT_EQ(r.projectKind, 5);
  EXPECT_EQ(r.value53, 0x53);
  EXPECT_EQ(r.languageGroup[0], 1u);
  EXPECT_EQ(r.languageGroup[3], 4u);
  EXPECT_EQ(r.splitInfoAddress, 0x55AAu);
  EXPECT_EQ(r.splitIdentifier, 0x12u);
  EXPECT_EQ(r.updateParameter, 0x0102);
  EXPECT_EQ(r.compressionKind, 3);
  EXPECT_EQ(r.compression.word0, 0x1122);
  EXPECT_EQ(r.compression.word2, 0x3344);
  EXPECT_EQ(r.compression.byte4, 0x55);
  EXPECT_EQ(r.compression.byte5, 0x66);
  EXPECT_EQ(r.compression.word6, 0x7788);
  EXPECT_EQ(r.compression.word8, 0x99AA);
  EXPECT_EQ(r.compression.word10, 0xBBCC);
  EXPECT_STREQ(r.oldSoftwareDate, "05.06.02");
  EXPECT_STREQ(r.oldSoftwareTime, "07:08:09");
  EXPECT_STREQ(r.furtherDate, "09.09.09");
  EXPECT_STREQ(r.furtherTime, "19:19:19");
  EXPECT_STREQ(r.text61, "text61");
  EXPECT_STREQ(r.text62, "text of 62");
  EXPECT_EQ(r.swType, 6);
  // Tag 80 announces 5 bytes, and the two tag-81 elements bring 3 + 2. Tag 82 then finds the
  // announced number reached.
  EXPECT_EQ(r.mapInfoLength, 5);
  EXPECT_TRUE(r.mapInfoComplete);
  EXPECT_EQ(Bytes(r.mapInfo.get(), r.mapInfo.get() + 5), (Bytes{1, 2, 3, 4, 5}));
  ASSERT_EQ(r.splitList.size(), 2u);
  EXPECT_EQ(r.splitList[0].values[0], 0x83000001u);
  EXPECT_EQ(r.splitList[0].values[2], 0x83000003u);
  EXPECT_EQ(r.splitList[0].value16, 0x8384);
  // The kind is stored as 16 bits at the end of tag 83, after three 32-bit values and another
  // 16-bit value. Tag 84 then adds its comment to the newest split element; the second one has
  // none and stays empty.
  EXPECT_EQ(r.splitList[0].kind, 1u);
  EXPECT_STREQ(r.splitList[0].comment, "split comment");
  EXPECT_STREQ(r.splitList[1].comment, "");
  EXPECT_EQ(r.extensionLength, 0u);
  // In tag 112 the first byte is the value and the rest is a text stored unscrambled, which ends
  // at its first zero byte.
  EXPECT_EQ(r.value112, 0x70);
  EXPECT_STREQ(r.text112, "plain text");
}

TEST_F(XbiParseTest, DefaultsOfAnEmptyHeader) {
  ASSERT_EQ(Parse(Header({})), image::kParseOk);
  // 30 bytes of header text, the 0x1A byte and the 6 bytes of the closing element.
  EXPECT_EQ(length_, 37u);
  EXPECT_EQ(record_.formatVersion, 0);
  // The defaults are not all zero: a header without tag 17 reports 9999, while one without tag 16
  // reports format 0 and so falls under the old text scheme.
  EXPECT_EQ(record_.requiredLibraryVersion, 9999);
  EXPECT_EQ(record_.svn, 0);
  EXPECT_EQ(record_.splitInfoAddress, 0x7FFE0u);
  EXPECT_EQ(record_.splitIdentifier, 0xFFFFFFFFu);
  EXPECT_EQ(record_.updateParameter, 1);
  EXPECT_EQ(record_.compressionKind, 0);
  EXPECT_EQ(record_.compression.byte4, 2);
  EXPECT_EQ(record_.compression.byte5, 2);
  EXPECT_FALSE(record_.mapInfoComplete);
  EXPECT_TRUE(record_.splitList.empty());
}

// Texts marked by pass follow the old scheme below format version 95; the others are always fully
// scrambled. The header is read twice then, and nothing of the first pass stays.
TEST_F(XbiParseTest, OldTextSchemeBelowFormat95) {
  struct Case {
    const char* name;
    Bytes formatElement;  // empty: no tag-16 element
    bool old;
  };
  // The limit lies between 94 and 95, and a header without tag 16 counts as old.
  const Case cases[] = {
      {"no tag 16", {}, true},
      {"0.94", Element16(0, 94), true},
      {"0.95", Element16(0, 95), false},
      {"2.00", Element16(2, 0), false},
  };
  for (const Case& c : cases) {
    auto byPass = [&](const std::string& text) { return c.old ? OldScrambled(text) : Scrambled(text); };
    // Date and time are scrambled separately, so the old scheme covers the first 4 of 8 characters
    // in each, not the first half of the whole element.
    auto dateByPass = [&](const std::string& text) { return c.old ? Scrambled(text, 4) : Scrambled(text); };
    // The format element comes last on purpose: the parser has passed every text before it learns
    // which scheme applies.
    const Bytes header = Header({
        Element(40, byPass("Q83C")),
        Element(23, byPass("PROJECT")),  // 7 bytes: the first 4 scrambled in the old scheme
        Element(18, DateTime(dateByPass("31.01.05"), dateByPass("08:15:00"))),
        Element(61, Scrambled("full61")),
        Element(48, Cat({U32(1), U32(2)})),
        Element(83, Cat({U32(1), U32(2), U32(3), U16(4), U16(1)})),
        c.formatElement.empty() ? Bytes{} : c.formatElement,
    });
    ASSERT_EQ(Parse(header), image::kParseOk) << c.name;
    EXPECT_STREQ(record_.productType, "Q83C") << c.name;
    EXPECT_STREQ(record_.projectName, "PROJECT") << c.name;
    EXPECT_STREQ(record_.compileDate, "31.01.05") << c.name;
    EXPECT_STREQ(record_.compileTime, "08:15:00") << c.name;
    EXPECT_STREQ(record_.text61, "full61") << c.name;
    // Lists grow with each element read, so entries left over from a first pass, or from the
    // previous case in the same record, would make this 2.
    EXPECT_EQ(record_.eraseAreas.size(), 1u) << c.name;
    EXPECT_EQ(record_.splitList.size(), 1u) << c.name;
  }
}

TEST_F(XbiParseTest, AFullyScrambledTextInAnOldHeaderReadsHalfScrambled) {
  ASSERT_EQ(Parse(Header({Element(40, Scrambled("ABCDEF"))})), image::kParseOk);
  // The first ceil(6/2) bytes are unscrambled, the rest taken as stored (up to a zero byte, if any).
  const Bytes stored = Scrambled("ABCDEF");
  std::string expected = "ABC";
  // A stored byte is zero when a character equals its key byte, and the text in the record would
  // end there.
  for (std::size_t i = 3; i < stored.size() && stored[i] != 0; ++i) expected.push_back(static_cast<char>(stored[i]));
  EXPECT_EQ(std::string(record_.productType), expected);
}

TEST_F(XbiParseTest, ElementErrors) {
  Bytes wrongCheck = Element(29, U16(1));
  // One flipped bit in the check byte, everything else intact.
  wrongCheck.back() ^= 0x01;
  // 64 data bytes and the tag make a count of 65, which is too large although the check byte is
  // right.
  Bytes n65 = Element(29, Bytes(64, 0));
  Bytes wrongMarker = Element(29, U16(1));
  // The marker becomes FF FF FF, which begins a command block and not a header element.
  wrongMarker[2] = 0xFF;
  const Bytes n0 = {0xFF, 0xFF, 0xFE, 0x00, 0x01};  // check byte over FF FF FE 00
  Bytes noEof = Header({});
  // Index 30 is the byte after the 30 characters of header text, where 0x1A has to stand.
  noEof[30] = 0x1B;
  Bytes cut = Header({});
  // Without its check byte the closing element is incomplete, so running out of input is an error
  // and not an end of the header.
  cut.pop_back();
  const Bytes cases[] = {Header({wrongCheck}), Header({n65}), Header({wrongMarker}), Header({n0}), noEof, cut};
  for (const Bytes& header : cases) EXPECT_EQ(Parse(header), image::kParseElementError);
}

TEST_F(XbiParseTest, ExtensionLengthShiftsTheThirdByteBy20Bits) {
  // The four bytes are shifted by 0, 8, 20 and 28 bits. Here the second gives 256 and the third 1
  // << 20; a plain little-endian reading would put the third at 1 << 16.
  ASSERT_EQ(Parse(Header({Element(86, {0x00, 0x01, 0x01, 0x00})})), image::kParseOk);
  EXPECT_EQ(record_.extensionLength, (1u << 20) + 256u);
  EXPECT_EQ(image::ExtensionLengthValue(Bytes{0x01, 0x00, 0x00, 0x01}), (1u << 28) + 1u);
  // d[3] above 15 reaches past 32 bits; the length is kept whole, not wrapped to a small value.
  EXPECT_EQ(image::ExtensionLengthValue(Bytes{0x00, 0x00, 0x00, 0x10}), std::uint64_t{1} << 32);
}

TEST_F(XbiParseTest, CommentBeforeAnySplitElementIsIgnored) {
  // There is no tag 16, so the old scheme applies, yet the comments are scrambled in full: tag 84
  // does not depend on the format version.
  ASSERT_EQ(Parse(Header({Element(84, Scrambled("orphan comment      ")),
                          Element(83, Cat({U32(1), U32(2), U32(3), U16(4), U16(0)})),
                          Element(84, Scrambled("the comment         "))})),
            image::kParseOk);
  ASSERT_EQ(record_.splitList.size(), 1u);
  // The comment goes to the element before it, and the blanks that fill it up to 20 characters are
  // kept.
  EXPECT_STREQ(record_.splitList[0].comment, "the comment         ");
}

TEST_F(XbiParseTest, ShortElementDataReadsMissingBytesAsZero) {
  ASSERT_EQ(Parse(Header({Element16(1, 0), Element(35, {0x12}), Element(18, Scrambled("01.01"))})), image::kParseOk);
  // The value is big-endian, so the single byte present is the highest one and the three missing
  // ones count as zero.
  EXPECT_EQ(record_.softwareSize, 0x12000000u);
  EXPECT_STREQ(record_.compileDate, "01.01");
  EXPECT_STREQ(record_.compileTime, "");
}

// The tags that cannot go on: trace line and code, then the reading ends with 0x806 and 7.
TEST_F(XbiParseTest, TagsThatCannotGoOn) {
  struct Case {
    const char* name;
    // Empty where the elements themselves cause the error, as with a tag 46 that has no tag 45
    // before it.
    std::optional<image::ImageAllocation> failing;
    Bytes elements;
    std::uint32_t code;
    const char* trace;
  };
  const Bytes split = Element(83, Cat({U32(1), U32(2), U32(3), U16(4), U16(0)}));
  // The map info errors all come from the announced size: 3 bytes where 2 were announced, data
  // with no announcement at all, and an end mark after 2 of 3 bytes. They share one code and one
  // trace text.
  const Case cases[] = {
      {"45", image::ImageAllocation::kTextPair, Element(45, Scrambled("x")), 0x900, "can't add element for erase info!"},
      {"46", std::nullopt, Element(46, Scrambled("x")), 0x901, "could not copy element to list!"},
      {"48", image::ImageAllocation::kEraseArea, Element(48, Cat({U32(1), U32(2)})), 0x900,
       "can't add element for erase info!"},
      {"80", image::ImageAllocation::kMapInfo, Element(80, U16(4)), 0x902, "can't malloc heap for add. map info!"},
      {"81", std::nullopt, Cat({Element(80, U16(2)), Element(81, {1, 2, 3})}), 0x903,
       "more map info in xbi header as expected!"},
      {"81 without 80", std::nullopt, Element(81, {1}), 0x903, "more map info in xbi header as expected!"},
      {"82", std::nullopt, Cat({Element(80, U16(3)), Element(81, {1, 2}), Element(82, {})}), 0x903,
       "more map info in xbi header as expected!"},
      {"20", image::ImageAllocation::kLocaterEntry, Element(20, Cat({U16(1), U16(2), U16(3), U16(4)})), 0x904,
       "error mallocing heap for locater entry!"},
      {"83", image::ImageAllocation::kSplitElement, split, 0x905, "SplitElementInsert returns error!"},
  };
  for (const Case& c : cases) {
    // The test framework runs SetUp and TearDown once per test, so they are called by hand here to
    // give each case empty error lists and a trace file of its own. The order matters: SetUp
    // resets the trace and the failing allocation, so both have to be set after it.
    SetUp();
    CaptureTrace();
    image::SetFailingAllocationForTesting(c.failing);
    // The basic elements come first, so that the element under test is the only reason for the
    // read to fail.
    const Bytes image = Cat({Header({ReadableBasics(), c.elements}), Block(0x1000, {1})});
    EXPECT_EQ(Read(image), 0) << c.name;
    // The specific code is recorded first and the general 0x806 after it.
    ASSERT_EQ(Codes(), (std::vector<std::uint32_t>{c.code, 0x806})) << c.name;
    EXPECT_STREQ(brl::GetErrorEntry(0, 1).paramTypes, "") << c.name;
    EXPECT_STREQ(Last().paramTypes, "d") << c.name;
    EXPECT_EQ(Last().numbers[0], 7u) << c.name;
    // The general code also reaches the list of instance 3.
    EXPECT_EQ(brl::GetLastErrorEntry(3).code, 0x806u) << c.name;
    // The whole trace is compared, so a further line from the reader would fail the case as well.
    EXPECT_EQ(TraceText(), c.trace) << c.name;
    EXPECT_FALSE(image::IsImageRead()) << c.name;
    TearDown();
  }
}

TEST_F(XbiParseTest, FailedHeaderDataAllocationLeavesNoBuffer) {
  image::SetFailingAllocationForTesting(image::ImageAllocation::kHeaderData);
  // Unlike the allocations in the test above, this one does not end the parsing: the data of tag
  // 32 is dropped and the rest of the header is read as usual.
  ASSERT_EQ(Parse(Header({Element(34, U32(8)), Element(32, Scrambled("abc")), Element(33, {})})), image::kParseOk);
  EXPECT_EQ(record_.headerData, nullptr);
  EXPECT_EQ(record_.headerDataLength, 0u);
}

TEST_F(XbiParseTest, HeaderDataBufferNeverExceedsTheHeader) {
  // The announced size of nearly 4 GiB must not be allocated as it stands. The data can only come
  // from the header itself, so a buffer of the header's size is always enough, and the 3 real
  // bytes are still stored.
  ASSERT_EQ(Parse(Header({Element(34, U32(0xFFFFFFF0)), Element(32, Scrambled("abc")), Element(33, {})})),
            image::kParseOk);
  EXPECT_LE(record_.headerDataCapacity, header_.size());
  EXPECT_EQ(record_.headerDataLength, 3u);
}

}  // namespace
