// A whole update driven by the scripted tool side against the phone in process: every variant must
// end with the phone switched off by the new software, no violation, and the flash holding exactly
// what the image's data area writes.
#include <gtest/gtest.h>

#include <functional>

#include "tests/phonesim/tool_side.h"
#include "tools/phonesim/expected_image.h"

namespace simtest {
namespace {

// One case of the parameterised test below. setup edits a recipe, a phone configuration and tool
// options that start at their defaults, so a case states only what differs from a plain update.
struct Variant {
  const char* name;
  std::function<void(ImageRecipe&, phonesim::PhoneConfig&, UpdateOptions&)> setup;
  // Value the run must report after the signature step: 1 where the recipe has no hash list, 2
  // where it has one but the phone is not set to demand a key, 4 where the phone asked for a key
  // and got its signature.
  int signatureState;
};

Bytes Signature128() { return Pattern(128, 77); }

// The names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
const Variant kVariants[] = {
    {"PlainImage", [](ImageRecipe&, phonesim::PhoneConfig&, UpdateOptions&) {}, 1},
    {"SignatureNegotiated",
     [](ImageRecipe& recipe, phonesim::PhoneConfig& config, UpdateOptions&) {
       recipe.hashList = Pattern(130, 5);
       // Two signatures are on offer and the phone wants key 7, so the tool has to choose by key;
       // sending the first entry would be wrong.
       recipe.signatures = {{0x00000003, Pattern(64, 3)}, {0x00000007, Signature128()}};
       recipe.bgjAddress = 0x100000;  // not invalidated when signed
       recipe.projectKind = 5;
       config.signature = phonesim::SignatureDemand::Key;
       config.signatureKey = 0x00000007;
     },
     4},
    {"NoSignatureNeededAndBgj",
     [](ImageRecipe& recipe, phonesim::PhoneConfig&, UpdateOptions&) {
       // The recipe adds no signature, which is enough because the phone keeps its default demand
       // here and asks for no key.
       recipe.hashList = Pattern(45, 6);
       recipe.bgjAddress = 0x100000;
       recipe.projectKind = 5;
     },
     2},
    {"EraseNotDoneCompressedWithMapInfo",
     [](ImageRecipe& recipe, phonesim::PhoneConfig& config, UpdateOptions&) {
       recipe.compressionKind = 3;
       recipe.mapInfo = Pattern(130, 9);
       // AA means the erase was not done, so the tool must also send the leading command blocks,
       // and the block count checked in the test grows by them.
       config.eraseResult = 0xAA;
       config.record = phonesim::HeldRecord::Invalid;
     },
     1},
    {"ErrorFirstNoRecordServiceModeAfter",
     [](ImageRecipe& recipe, phonesim::PhoneConfig& config, UpdateOptions& options) {
       recipe.leadingCommandBlocks = 0;
       config.atErrorFirst = true;
       config.record = phonesim::HeldRecord::None;
       config.newSoftwareMode = phonesim::Mode::Service;
       config.model = "Q83C";
       options.speed = 57600;
     },
     1},
    {"PacedLineStartingInServiceMode",
     [](ImageRecipe& recipe, phonesim::PhoneConfig& config, UpdateOptions& options) {
       recipe.dataBlocks = 10;
       config.paceLine = true;
       config.startMode = phonesim::Mode::Service;
       options.probe = false;
     },
     1},
};

class FullUpdate : public ::testing::TestWithParam<Variant> {};

TEST_P(FullUpdate, ReachesTheImageDataWithoutViolations) {
  ImageRecipe recipe;
  phonesim::PhoneConfig config;
  UpdateOptions options;
  // setup has to run before the image is built, since the image is made from the recipe.
  // config.image is set afterwards, from the finished bytes.
  GetParam().setup(recipe, config, options);
  const TestImage image = BuildTestImage(recipe);
  config.image = phonesim::LoadExpectedImage(image.bytes);

  InProcessLine line(config);
  ToolDriver tool(line);
  const UpdateRun run = RunFullUpdate(tool, image, options);
  const phonesim::Report report = line.Phone().FinalReport();

  // An empty failedAt means that no step failed. This is an EXPECT so that a failed run goes on to
  // print the violations too.
  EXPECT_EQ(run.failedAt, "");
  EXPECT_TRUE(report.violations.empty()) << ViolationsText(report);
  EXPECT_EQ(report.outcome, phonesim::Outcome::SwitchedOff);
  EXPECT_TRUE(report.updateDone);
  EXPECT_EQ(run.signatureState, GetParam().signatureState);
  // The lines below dereference the optional, so the test must stop here if no comparison was
  // made.
  ASSERT_TRUE(report.imageComparison.has_value());
  EXPECT_TRUE(report.imageComparison->equal);
  EXPECT_EQ(report.imageComparison->expectedBytes, image.softwareSize);
  // This count falls when bytes are erased, so it tells what the flash holds at the end. Software
  // left over outside the image's data would make it too large.
  EXPECT_EQ(line.Phone().Flash().BytesWritten(), image.softwareSize);
  ASSERT_TRUE(report.recordWritten.has_value());
  EXPECT_EQ(*report.recordWritten, run.writtenRecord);
  // The leading command blocks count only if the phone answered the erase with AA. After any other
  // result the tool leaves them out and the phone sees just the software blocks.
  const std::size_t sent = recipe.dataBlocks + (run.eraseResult == 0xAA ? recipe.leadingCommandBlocks : 0);
  EXPECT_EQ(report.counts.dataBlocks, sent);
  // The settings the tool asked for.
  EXPECT_EQ(report.settings["reboot_speed"], options.speed);
  EXPECT_EQ(report.settings["loader_speed"], options.speed);
  EXPECT_EQ(report.settings["block_timeouts"], nlohmann::json::array({200}));
  EXPECT_EQ(report.settings["byte_timeouts"], nlohmann::json::array({30}));
  EXPECT_EQ(report.settings["flash_code_request"], recipe.flashCodeRequest);
  EXPECT_EQ(report.settings["update_parameter"], recipe.updateParameter);
  EXPECT_EQ(report.counts.naks, 0u);
  EXPECT_EQ(report.counts.retries, 0u);
  // The write is expected only for an image with an address whose signature was not negotiated.
  // With address 0x100000 and state 2 it goes to 0x100000 + 0x1FC = 0x1001FC; with state 4 there
  // must be none.
  if (recipe.bgjAddress != 0 && GetParam().signatureState != 4) {
    EXPECT_EQ(report.bgjWriteAddress, recipe.bgjAddress + 0x1FC);
  } else {
    EXPECT_FALSE(report.bgjWriteAddress.has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, FullUpdate, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& param) { return std::string(param.param.name); });

TEST(ExpectedImageTest, ReadsTheValuesAndStreamsTheToolMustSend) {
  ImageRecipe recipe;
  recipe.hashList = Pattern(130, 5);
  recipe.signatures = {{0x00000007, Signature128()}};
  recipe.mapInfo = Pattern(70, 1);
  recipe.compressionKind = 3;
  recipe.bgjAddress = 0x123400;
  recipe.projectKind = 5;
  recipe.flashCodeRequest = 0x42;
  recipe.updateParameter = 0x0203;
  const TestImage image = BuildTestImage(recipe);
  const phonesim::ExpectedImage expected = phonesim::LoadExpectedImage(image.bytes);

  EXPECT_EQ(expected.dataArea, image.dataArea);
  EXPECT_EQ(expected.productType, recipe.productType);
  EXPECT_EQ(expected.compileDate, recipe.compileDate);
  EXPECT_EQ(expected.compileTime, recipe.compileTime);
  EXPECT_EQ(expected.secondDate, recipe.secondDate);
  EXPECT_EQ(expected.secondTime, recipe.secondTime);
  EXPECT_EQ(expected.svn, recipe.svn);
  EXPECT_EQ(expected.value27, recipe.value27);
  EXPECT_EQ(expected.softwareSize, image.softwareSize);
  EXPECT_EQ(expected.flashCodeRequest, 0x42);
  EXPECT_EQ(expected.updateParameter, 0x0203);
  EXPECT_EQ(expected.bgjAddress, 0x123400u);
  EXPECT_EQ(expected.projectKind, 5);
  EXPECT_EQ(expected.compressionInfo, image.CompressionCommandData());
  EXPECT_EQ(expected.additionalInfo, recipe.mapInfo);
  ASSERT_TRUE(expected.hashArea.has_value());
  EXPECT_EQ(expected.hashArea->firstValue, recipe.hashFirstValue);
  EXPECT_EQ(expected.hashArea->firstWord, recipe.hashFirstWord);
  EXPECT_EQ(expected.hashArea->secondWord, recipe.hashSecondWord);
  EXPECT_EQ(expected.hashArea->stream, image.hashStream);
  // FindSignature returns null for a key the image lacks, as key 8 shows below, so the pointer is
  // checked before it is used.
  ASSERT_NE(expected.FindSignature(7), nullptr);
  EXPECT_EQ(expected.FindSignature(7)->length, 128);
  // 128 bytes: blocks of 60, 60 and 8, 155 bytes in all.
  EXPECT_EQ(expected.FindSignature(7)->stream.size(), 155u);
  EXPECT_EQ(expected.FindSignature(7)->stream, image.signatureStreams.at(7));
  EXPECT_EQ(expected.FindSignature(8), nullptr);
}

TEST(ExpectedImageTest, RefusesWhatIsNoImage) {
  EXPECT_THROW(phonesim::LoadExpectedImage(Raw("no image at all")), phonesim::ImageError);
}

}  // namespace
}  // namespace simtest
