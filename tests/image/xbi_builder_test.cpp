/*
 * Builds images from JSON manifests and checks the result from two sides: byte for byte against
 * images assembled by the fixture helpers, and by handing them to the image reader and looking at
 * what it stored. Read fills the reader's global state, so the accessors for header, signature
 * table, hash area and block counters are meaningful only after a Read that returned 1. Manifests
 * that must not build are checked by a part of their error text.
 */
#include "tools/updatepack/xbi_builder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/image/xbi_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace xbitest;
using Json = nlohmann::json;

class XbiBuilderTest : public ImageTest {
 protected:
  // The temporary directory is the base for file names in a manifest, so "sig.bin" is found as
  // dir_ / "sig.bin". Such files must be written before the call.
  updatepack::XbiBuildResult Build(const Json& manifest) { return updatepack::BuildXbiImage(manifest, dir_.Path()); }
  // The error text of a refused manifest.
  std::string Refusal(const Json& manifest) {
    // Only PackError counts as a refusal; an exception of another type leaves this helper and
    // fails the test.
    try {
      Build(manifest);
    } catch (const updatepack::PackError& error) {
      return error.what();
    }
    // Contains none of the expected messages, so a manifest that builds against expectation fails
    // the comparison and the output says so.
    return "(built)";
  }
  testsupport::TempDir dir_;
};

// The builder's bytes against fixtures assembled from the layouts.
TEST_F(XbiBuilderTest, BytesMatchHandAssembledImages) {
  // Numbers may be given as JSON numbers or as hex strings. The three data bytes with a block size
  // of 2 make one block of two bytes and one of a single byte, and the second address is 0x100000
  // + 2.
  const Json manifest = Json::parse(R"({
    "format_version": "1.00", "required_library_version": 230, "product_type": "Q83",
    "compile": {"date": "24.12.03", "time": "23:59"},
    "project_kind": 3, "svn": "0x0A3F", "bgj_address": "0x123456",
    "new_split": [{"values": [1, 2, 3], "value16": 4, "kind": "Split and Rest", "comment": "hi"}],
    "data": {"base_address": "0x100000", "source": {"hex": "AA 55 01"}, "block_size": 2,
             "command_blocks": [{"message_id": "0x58"}, {"message_id": 48, "hex": "0102"}]}
  })");
  const auto built = Build(manifest);
  // Elements come in ascending tag order whatever the order of the manifest keys, and command
  // blocks come before data blocks. The count of a command block includes the message id, and its
  // check byte is the XOR of the bytes before it: FF^FF^FF^01^58 = A6. The five-character time is
  // padded with zeros to 8 bytes before scrambling, and date and time each start the key stream
  // anew.
  const Bytes expected = Cat({
      Header({Element16(1, 0), Element(17, {2, 30}),
              Element(18, Cat({Scrambled("24.12.03"), {' '}, Scrambled(std::string("23:59\0\0\0", 8))})),
              Element(29, U16(0x0A3F)), Element(37, U32(0x123456)), Element(40, Scrambled("Q83")), Element(52, {3}),
              Element(83, Cat({U32(1), U32(2), U32(3), U16(4), U16(1)})),
              Element(84, Scrambled(std::string("hi") + std::string(18, '\0')))}),
      {0xFF, 0xFF, 0xFF, 0x01, 0x58, 0xA6},
      {0xFF, 0xFF, 0xFF, 0x03, 0x30, 0x01, 0x02, 0xCF},
      Block(0x100000, {0xAA, 0x55}),
      Block(0x100002, {0x01}),
  });
  EXPECT_EQ(built.image, expected);
  // Two command blocks and two data blocks; both sorts are counted.
  EXPECT_EQ(built.dataBlocks, 4u);
  EXPECT_EQ(Read(built.image), 1);
  EXPECT_STREQ(identity_.compileTime, "23:59");
}

TEST_F(XbiBuilderTest, OldTextSchemeAndSignedImageBytes) {
  // Without "format_version" no tag-16 element is written, which puts the header under the old
  // text scheme: "PRJ" has its first 2 bytes scrambled, date and time their first 4 each. Tag 61
  // is scrambled in full regardless.
  const Json manifest = Json::parse(R"({
    "required_library_version": "2.30", "project_name": "PRJ", "product_type": "Q83C", "project_kind": 6,
    "compile": {"date": "01.02.03", "time": "04:05:06"}, "text61": "full",
    "header_data": {"chunks": ["616263"]},
    "signature_file": {"entries": [{"key": "0x01020304", "hex": "0A0B0C"}], "padding": 2},
    "hash_area": {"first_value": 1, "second_value": 2, "first_word": 3, "second_word": 4, "hash_list": {"hex": "1122"}}
  })");
  const auto built = Build(manifest);
  // The padding zeros follow the closing key 0 and count towards signatureFileLength, checked
  // below.
  const Bytes signature = Cat({SignatureFile({{0x01020304, {0x0A, 0x0B, 0x0C}}}), {0, 0}});
  // Header data follows the old scheme too: of 3 bytes the first ceil(3/2) = 2 are XORed and the
  // third is stored as it is.
  Bytes headerData = Raw("abc");
  headerData[0] ^= image::keys::kXbiScramble[0];
  headerData[1] ^= image::keys::kXbiScramble[1];
  const Bytes expected = Cat({
      signature,
      Header({Element(17, {2, 30}),
              Element(18, Cat({Scrambled("01.02.03", 4), {' '}, Scrambled("04:05:06", 4)})),
              Element(23, OldScrambled("PRJ")), Element(34, U32(3)), Element(32, headerData), Element(33, {}),
              Element(40, OldScrambled("Q83C")), Element(52, {6}), Element(61, Scrambled("full")),
              Element(86, ExtensionData(32))}),
      HashAreaBytes(1, 2, 3, 4, {0x11, 0x22}),
  });
  EXPECT_EQ(built.image, expected);
  EXPECT_EQ(built.signatureFileLength, signature.size());
  // The hash area takes 23 text bytes, a zero, 2 value bytes, two 16-bit words and 2 list bytes:
  // 23 + 1 + 2 + 4 + 2 = 32, the same number tag 86 carries.
  EXPECT_EQ(built.extensionLength, 32u);

  // The manifest has no "data" part, so the reader has to take an image without any blocks.
  ASSERT_EQ(Read(built.image), 1);
  EXPECT_STREQ(identity_.projectName, "PRJ");
  EXPECT_STREQ(identity_.productType, "Q83C");
  EXPECT_STREQ(identity_.compileDate, "01.02.03");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(image::GetXbiHeader().headerData.get()), 3), "abc");
  ASSERT_TRUE(image::FindSignatureEntry(0x01020304));
  // The stream is 9 bytes longer than the 2-byte hash list.
  EXPECT_EQ(image::GetHashArea()->streamLength, 11u);
}

// Every settable value through the builder and back through the reader.
TEST_F(XbiBuilderTest, EverySettableValueRoundTrips) {
  // The three files differ in size, so the lengths checked at the end show which file went where.
  testsupport::WriteFileBytes(dir_ / "sig.bin", Filler(130, 1));
  testsupport::WriteFileBytes(dir_ / "hashes.bin", Filler(200, 2));
  testsupport::WriteFileBytes(dir_ / "software.bin", Filler(1000, 3));
  // Both notations of a version are used: 105 as a plain number and "1.50", which becomes 150.
  // Where a field has a name and a number, such as the split kind, one entry uses each form.
  const Json manifest = Json::parse(R"({
    "description": "all of it",
    "format_version": 105, "required_library_version": "1.50",
    "compile": {"date": "24.12.03", "time": "23:59:58"}, "second_date_time": {"date": "01.02.04", "time": "10:11:12"},
    "locater_entries": [[1, 2, 3, 4], [5, 6, 7, 8]],
    "text22": "forty-four characters of text for tag 22 ok", "project_name": "Q84_PRJ", "text26": "text twenty-six",
    "value27": "0xA1B2C3D4", "svn": 4660,
    "header_data": {"size": 100, "chunks": ["00112233", "44"]},
    "software_size": "auto", "value36": 13878, "bgj_address": "0x3F0000", "value39": 1, "product_type": "Q84",
    "text41": "text41", "text42": "eighteen chars ok!",
    "text_pairs": [{"first": "first one", "second": "second one"}, {"first": "lonely"}],
    "erase_areas": [{"first": "0x100000", "last": "0x1FFFFF"}, {"first": "0x200000", "last": "0x2FFFFF"}],
    "value49": 73, "flash_code_request": 2, "value51": 20817, "project_kind": 5, "value53": 83,
    "language_group": [1, 2, 3, "0xFFFFFFFF"], "split_info": {"address": "0x55AA", "identifier": 18},
    "update_parameter": 258, "compression_kind": 3,
    "compression_record": {"word0": 4386, "word2": 13124, "byte4": 85, "byte5": 102, "word6": 1, "word8": 2, "word10": 3},
    "old_software_date_time": {"date": "05.06.02", "time": "07:08:09"},
    "further_date_time": {"date": "09.09.09", "time": "19:19:19"},
    "text61": "text 61", "text62": "text of 62", "sw_type": "Code and Lang",
    "additional_map_info": {"hex": "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F4041"},
    "new_split": [{"values": [1, 2, 3], "value16": 4, "kind": 1, "comment": "twenty characters!!!"},
                  {"kind": "Split Only"}],
    "value112": {"value": 7, "text": "sixteen chars!!!"},
    "extra_elements": [{"tag": 200, "hex": "0102"}],
    "signature_file": {"entries": [{"key": 1, "file": "sig.bin"}, {"key": "0xFFFFFFFF", "hex": ""}]},
    "hash_area": {"first_value": 9, "second_value": 8, "first_word": 7, "second_word": 6, "hash_list": {"file": "hashes.bin"}},
    "data": {"base_address": "0xFFF000", "source": {"file": "software.bin"}, "command_blocks": [{"message_id": 88}]}
  })");
  const auto built = Build(manifest);
  // On failure the message shows the reader's last error code in hex, which tells where the
  // reading stopped.
  ASSERT_EQ(Read(built.image), 1) << std::hex << Last().code;
  const image::XbiHeader& r = image::GetXbiHeader();
  EXPECT_EQ(r.formatVersion, 105);
  EXPECT_EQ(r.requiredLibraryVersion, 150);
  EXPECT_STREQ(r.secondDate, "01.02.04");
  EXPECT_STREQ(r.secondTime, "10:11:12");
  ASSERT_EQ(r.locaterList.size(), 2u);
  EXPECT_EQ(r.locaterList[1].values[2], 7);
  EXPECT_STREQ(r.text22, "forty-four characters of text for tag 22 ok");
  EXPECT_STREQ(r.projectName, "Q84_PRJ");
  EXPECT_STREQ(r.text26, "text twenty-six");
  EXPECT_EQ(r.value27, 0xA1B2C3D4u);
  EXPECT_EQ(r.svn, 4660);
  // "size" only announces the room (100 bytes); the length counts what the chunks "00112233" and
  // "44" delivered, 4 + 1.
  ASSERT_EQ(r.headerDataLength, 5u);
  EXPECT_EQ(Bytes(r.headerData.get(), r.headerData.get() + 5), (Bytes{0x00, 0x11, 0x22, 0x33, 0x44}));
  // "auto" takes the size of the data source, here the 1000 bytes of software.bin.
  EXPECT_EQ(r.softwareSize, 1000u);
  EXPECT_EQ(r.value36, 13878);
  EXPECT_EQ(r.bgjAddress, 0x3F0000u);
  EXPECT_EQ(r.value39, 1u);
  EXPECT_STREQ(r.productType, "Q84");
  EXPECT_STREQ(r.text41, "text41");
  EXPECT_STREQ(r.text42, "eighteen chars ok!");
  ASSERT_EQ(r.textPairs.size(), 2u);
  EXPECT_STREQ(r.textPairs[0].second, "second one");
  EXPECT_STREQ(r.textPairs[1].first, "lonely");
  ASSERT_EQ(r.eraseAreas.size(), 2u);
  EXPECT_EQ(r.eraseAreas[1].last, 0x2FFFFFu);
  EXPECT_EQ(r.value49, 73);
  EXPECT_EQ(r.flashCodeRequest, 2);
  EXPECT_EQ(r.value51, 20817);
  EXPECT_EQ(r.projectKind, 5);
  EXPECT_EQ(r.value53, 83);
  EXPECT_EQ(r.languageGroup[3], 0xFFFFFFFFu);
  EXPECT_EQ(r.splitInfoAddress, 0x55AAu);
  EXPECT_EQ(r.splitIdentifier, 18u);
  EXPECT_EQ(r.updateParameter, 258);
  EXPECT_EQ(r.compressionKind, 3);
  EXPECT_EQ(r.compression.word0, 4386);
  EXPECT_EQ(r.compression.byte5, 102);
  EXPECT_EQ(r.compression.word10, 3);
  EXPECT_STREQ(r.oldSoftwareDate, "05.06.02");
  EXPECT_STREQ(r.furtherTime, "19:19:19");
  EXPECT_STREQ(r.text61, "text 61");
  EXPECT_STREQ(r.text62, "text of 62");
  EXPECT_EQ(r.swType, 5);
  // 66 bytes are more than one element can carry, so the builder has to spread them over several
  // elements and the reader has to join them. The bytes count up from 0, which makes the last one,
  // at index 65, 0x41.
  EXPECT_EQ(r.mapInfoLength, 66);
  EXPECT_TRUE(r.mapInfoComplete);
  EXPECT_EQ(r.mapInfo[65], 0x41);
  ASSERT_EQ(r.splitList.size(), 2u);
  EXPECT_EQ(r.splitList[0].value16, 4);
  // The header record keeps all 20 characters; the identity text checked further down is cut to
  // 19.
  EXPECT_STREQ(r.splitList[0].comment, "twenty characters!!!");
  EXPECT_EQ(r.splitList[1].kind, 0u);
  EXPECT_EQ(r.value112, 7);
  EXPECT_STREQ(r.text112, "sixteen chars!!!");
  EXPECT_STREQ(identity_.swType, "Code and Lang");
  EXPECT_STREQ(identity_.newSplitIdentifier, "Split and Rest");
  EXPECT_STREQ(identity_.splitComment, "twenty characters!!");

  EXPECT_EQ(image::FindSignatureEntry(1)->signatureLength, 130);
  EXPECT_EQ(image::FindSignatureEntry(0xFFFFFFFF)->streamLength, 0u);
  EXPECT_EQ(image::GetHashArea()->firstWord, 7);
  // The 200-byte list gains 9 bytes four times over, where the 2-byte list of the test above gains
  // them once.
  EXPECT_EQ(image::GetHashArea()->streamLength, 200u + 4 * 9);
  // 1000 bytes from 0xFFF000: 16 blocks of 64 and one of 40, after the command block.
  EXPECT_EQ(image::GetHeapLibState().checkedBlocks, 17u);
  // The command block without data takes 5 + 1 bytes and a full block 3 + 1 + 64 + 1 = 69. Fifteen
  // full blocks hold 960 bytes, so the last block starts at 6 + 15 * 69 and holds the remaining
  // 40; its count byte is at offset 3. Its address is 0xFFF000 + 960 = 0xFFF3C0, hence the leading
  // 0xFF.
  EXPECT_EQ(image::GetDataStart()[5 + 1 + 16 * 69 - 69], 0xFF);  // the last block's address bytes
  EXPECT_EQ(image::GetDataStart()[5 + 1 + 15 * 69 + 3], 40);
}

TEST_F(XbiBuilderTest, ManifestsThatAreRefused) {
  struct Case {
    const char* manifest;
    const char* message;  // part of the error text
  };
  // Each manifest holds little beyond the value at fault, so that value has to be what the error
  // names. For the address limit, 256 bytes from 0xFFFF00 end at 0xFFFFFF, one past the last
  // address allowed. Key 0 is refused because it closes the list of signature entries, and tag 4
  // because it closes the header.
  const Case cases[] = {
      {R"({"product_typ": "Q83"})", "product_typ: unknown key"},
      {R"({"project_name": "NINECHARS"})", "longer than 8 characters"},
      {R"({"format_version": "1.5"})", "not a version"},
      {R"({"svn": 65536})", "svn: 65536 is above 65535"},
      {R"({"svn": "12x"})", "is not a number"},
      {R"({"compile": {"date": "24.12.2003"}})", "compile.date"},
      {R"({"data": {"base_address": "0xFFFF00", "source": {"hex": "00"}, "block_size": 0}})", "must be 1 to 64"},
      {R"({"data": {"base_address": "0xFFFF00", "source": {"pattern": {"size": 256, "hex": "00"}}}})",
       "beyond address 0xFFFFFE"},
      {R"({"data": {"source": {"hex": "00"}}})", "base_address"},
      {R"({"data": {"command_blocks": [{"message_id": 1, "hex": "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"}]}})",
       "at most 63 data bytes"},
      {R"({"signature_file": {"entries": [{"key": 0, "hex": "00"}]}})", "0 ends the list"},
      {R"({"signature_file": {"entries": [{"key": 1, "text": "Tavonel Mobile Phones Software"}]}})",
       "contains the header's text"},
      {R"({"hash_area": {"hash_list": {"hex": "00"}, "first_value": 256}})", "first_value: 256 is above 255"},
      {R"({"extra_elements": [{"tag": 4}]})", "tag 4 ends the header"},
      {R"({"sw_type": "Firmware"})", "unknown SW type"},
      {R"({"signature_file": {"entries": [{"key": 1, "file": "missing.sig"}]}})", "cannot read"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(Refusal(Json::parse(c.manifest)).find(c.message), std::string::npos)
        << c.manifest << " -> " << Refusal(Json::parse(c.manifest));
  }
}

TEST_F(XbiBuilderTest, TinySignatureEntriesNeedPadding) {
  Json entries = Json::array();
  // Keys start at 1, as 0 is the end mark.
  for (int key = 1; key <= 30; ++key) entries.push_back({{"key", key}, {"hex", "00"}});
  // The doubled braces around "entries" are needed: a single pair of braces would make the JSON
  // library build a two-element array instead of an object.
  Json manifest = {{"format_version", "1.00"}, {"required_library_version", "2.30"}, {"project_kind", 3},
                   {"signature_file", {{"entries", entries}}}};
  EXPECT_NE(Refusal(manifest).find("add \"padding\""), std::string::npos) << Refusal(manifest);
  // The suggested padding is enough: the reader then builds the table.
  const std::string text = Refusal(manifest);
  // The number follows directly after "at least ", which is 9 characters long; stoul then stops at
  // the first character that is not a digit.
  const auto at = text.find("at least ") + 9;
  manifest["signature_file"]["padding"] = std::stoul(text.substr(at));
  ASSERT_EQ(Read(Build(manifest).image), 1) << std::hex << Last().code;
  // The closing key 0 is not counted.
  EXPECT_EQ(image::SignatureEntryCount(*image::GetSignatureTable()), 30u);
}

// The example of the repository builds a realistic image that the reader takes.
TEST_F(XbiBuilderTest, Q83ExampleBuildsAndReads) {
  const auto built = updatepack::BuildXbiImageFromFile(std::filesystem::path(UPDATETOOL_SOURCE_DIR) / "examples/q83/manifest.json");
  // The software alone is 3 MiB, and the address, count and check bytes of the blocks come on top.
  EXPECT_GT(built.image.size(), 3u << 20);
  ASSERT_EQ(Read(built.image), 1) << std::hex << Last().code;
  EXPECT_STREQ(identity_.productType, "Q83");
  EXPECT_STREQ(identity_.projectName, "Q83_EG");
  EXPECT_STREQ(identity_.productSvn, "SVN: 123");
  EXPECT_TRUE(image::FindSignatureEntry(1));
  EXPECT_TRUE(image::FindSignatureEntry(2));
  ASSERT_NE(image::GetHashArea(), nullptr);
  EXPECT_EQ(image::GetXbiHeader().softwareSize, 3u << 20);
  // The reader checked as many blocks as the builder says it wrote, so none was lost or read
  // twice.
  EXPECT_EQ(image::GetHeapLibState().checkedBlocks, built.dataBlocks);
  // The same manifest gives the same bytes.
  EXPECT_EQ(updatepack::BuildXbiImageFromFile(std::filesystem::path(UPDATETOOL_SOURCE_DIR) / "examples/q83/manifest.json").image,
            built.image);
}

}  // namespace
