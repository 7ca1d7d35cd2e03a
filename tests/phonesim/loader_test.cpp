// The phone's loader: the block protocol's examples byte for byte, the erase, the signature
// negotiation, and the strict checks of the tool's blocks (recorded, or answered as a real loader).
#include <gtest/gtest.h>

#include "tests/phonesim/tool_side.h"
#include "tools/phonesim/expected_image.h"

namespace simtest {
namespace {

using phonesim::PhoneConfig;
using phonesim::Step;

// A phone waiting in its loader at 115200 for an image; Ready() takes its ready block.
class Loader : public ::testing::Test {
 protected:
  void Start(PhoneConfig config = {}, ImageRecipe recipe = {}) {
    image_ = BuildTestImage(recipe);
    config.image = phonesim::LoadExpectedImage(image_.bytes);
    config.startMode = phonesim::Mode::Loader;
    line_ = std::make_unique<InProcessLine>(std::move(config), 115200);
    tool_ = std::make_unique<ToolDriver>(*line_);
    ASSERT_TRUE(tool_->WaitFor(0x31, 1000));
  }
  // Flash code, flash size, software version and the time-outs, as the update asks for them.
  void Identify() {
    ASSERT_TRUE(tool_->AskSoftwareVersion(image_.recipe.flashCodeRequest));
    ASSERT_TRUE(tool_->SendCommand(0xD0, {200}));
    ASSERT_TRUE(tool_->SendCommand(0xD2, {30}));
  }
  void Erase() {
    ASSERT_TRUE(tool_->SendCommand(0x59));
    ASSERT_TRUE(tool_->WaitFor(0x5B, 500000));
    ASSERT_TRUE(tool_->SendCommand(0xA0, Le16(image_.recipe.updateParameter)));
  }
  const phonesim::Report& Report() { return line_->Phone().CurrentReport(); }

  // Kept as a member because Identify and Erase read their request values from its recipe.
  TestImage image_;
  std::unique_ptr<InProcessLine> line_;
  // Declared after line_, so it is destroyed before the line it refers to.
  std::unique_ptr<ToolDriver> tool_;
};

TEST_F(Loader, AnswersTheCommandExamplesByteForByte) {
  PhoneConfig config;
  config.flashCode = 0x1234;
  config.flashSizeMbit = 16;
  Start(config);
  // RequestFlashCode with 0: FF FF FF 02 32 00 CF; the answer 33 with "known", then the code LE.
  line_->Send({0xFF, 0xFF, 0xFF, 0x02, 0x32, 0x00, 0xCF});
  EXPECT_EQ(line_->Receive(1, 1000), (Bytes{0x06}));
  // The count 04 covers the id and three data bytes. The check byte is FF XORed with everything
  // from the count on: 04^33^01^34^12 = 10, and 10^FF = EF.
  EXPECT_EQ(line_->Receive(9, 2000), (Bytes{0xFF, 0xFF, 0xFF, 0x04, 0x33, 0x01, 0x34, 0x12, 0xEF}));
  // Raw sends bypass the driver, so the test has to acknowledge the phone's block itself;
  // otherwise the phone would record a violation.
  line_->Send({0x06});
  // RequestFlashSize: FF FF FF 01 21 DF; 16 Mbit = 10 00.
  line_->Send({0xFF, 0xFF, 0xFF, 0x01, 0x21, 0xDF});
  EXPECT_EQ(line_->Receive(1, 1000), (Bytes{0x06}));
  // 16 is 0x10, sent low byte first as 10 00. Check byte: 03^22^10^00 = 31, and 31^FF = CE.
  EXPECT_EQ(line_->Receive(8, 2000), (Bytes{0xFF, 0xFF, 0xFF, 0x03, 0x22, 0x10, 0x00, 0xCE}));
  line_->Send({0x06});
  // Gives the phone time to take the last acknowledgement before the counts are read.
  line_->Pause(100);
  EXPECT_TRUE(Report().violations.empty()) << ViolationsText(Report());
  EXPECT_EQ(Report().counts.acksReceived, 3u);  // ready block and both answers
}

TEST_F(Loader, AnswersTheSoftwareVersionWithDateTimeTypeAndSvn) {
  PhoneConfig config;
  config.svn = 0x15;
  Start(config);
  const auto version = tool_->AskSoftwareVersion();
  ASSERT_TRUE(version);
  ASSERT_GE(version->data.size(), 33u);
  EXPECT_EQ(AsText(Bytes(version->data.begin(), version->data.begin() + 16)), "05.03.0210:20:30");
  EXPECT_EQ(AsText(Bytes(version->data.begin() + 16, version->data.begin() + 24)), "Q83-MAIN");
  EXPECT_EQ(version->data[24], 0);
  EXPECT_EQ(version->data[32], 0x15);
}

// The parameter is the result byte the phone reports at the end of the erase: 00 for erased, AA
// for not done.
class LoaderErase : public Loader, public ::testing::WithParamInterface<std::uint8_t> {};

TEST_P(LoaderErase, ReportsProgressThenItsEnd) {
  PhoneConfig config;
  config.eraseProgress = {{0x01, 0x10}, {0x02, 0x10}, {0x03, 0x10}};
  config.eraseResult = GetParam();
  // Old software where the image goes: the erase, or after AA the leading command blocks, clear it.
  config.initialFlash = {{0x020000, Bytes(300, 0x00)}};
  Start(config);
  Identify();
  ASSERT_TRUE(tool_->SendCommand(0x59));
  const auto end = tool_->WaitFor(0x5B, 500000);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->data, (Bytes{GetParam()}));
  // WaitFor collected the progress blocks that came in before the final 5B.
  EXPECT_EQ(tool_->progress, (std::vector<std::pair<std::uint8_t, std::uint8_t>>{{1, 0x10}, {2, 0x10}, {3, 0x10}}));
  // After "erased" the tool leaves out the data area's leading command blocks; after AA it sends them.
  ASSERT_TRUE(tool_->SendCommand(0xA0, Le16(1)));
  Bytes data = image_.dataArea;
  if (GetParam() != 0xAA) data.erase(data.begin(), data.begin() + 28);  // two blocks with count 9
  ASSERT_TRUE(tool_->TransmitData(data, 5000));
  ASSERT_TRUE(tool_->SendCommand(0x04));
  EXPECT_TRUE(tool_->WaitFor(0x00, 10000));
  EXPECT_TRUE(Report().violations.empty()) << ViolationsText(Report());
  // Equal in both cases only if the old zero bytes at 020000 to 02012B were cleared first, because
  // a write cannot turn a 0 bit back into 1.
  EXPECT_TRUE(line_->Phone().FinalReport().imageComparison->equal);
}

INSTANTIATE_TEST_SUITE_P(Results, LoaderErase, ::testing::Values(0x00, 0xAA));

TEST_F(Loader, SendsTheStartOfHashingExampleAfterANegotiatedSignature) {
  ImageRecipe recipe;
  recipe.hashList = Pattern(45, 1);
  recipe.signatures = {{7, Pattern(120, 2)}};
  PhoneConfig config;
  config.signature = phonesim::SignatureDemand::Key;
  config.signatureKey = 7;
  Start(config, recipe);
  // Data bytes 01 11 66 55 44 33: both words go low byte first.
  ASSERT_TRUE(tool_->SendCommand(0x60, Cat({{0x01, 0x11}, Le16(0x5566), Le16(0x3344)})));
  const auto asked = tool_->WaitFor(0x61, 100);
  ASSERT_TRUE(asked);
  // The last four bytes are the key, high byte first: 00 00 00 07.
  EXPECT_EQ(asked->data, (Bytes{0x02, 0x00, 0x00, 0x00, 0x00, 0x07}));
  // The tool repeats the key in the phone's byte order, but the length goes low byte first: 120 is
  // 78 00. The 01 after the 02 says that a signature follows; the next test sends 00 there for
  // none.
  ASSERT_TRUE(tool_->SendCommand(0x60, Cat({{0x02, 0x01, 0x00, 0x00, 0x00, 0x07}, Le16(120)})));
  ASSERT_TRUE(tool_->TransmitData(image_.signatureStreams.at(7), 5000));
  // The phone confirms in two stages: 04 after the signature stream and 06 after the hash stream.
  // Each must be awaited before the tool goes on.
  EXPECT_EQ(tool_->WaitFor(0x61, 6000)->data, (Bytes{0x04}));
  ASSERT_TRUE(tool_->TransmitData(image_.hashStream, 5000));
  EXPECT_EQ(tool_->WaitFor(0x61, 10000)->data, (Bytes{0x06}));
  Identify();
  Erase();
  // Start of hashing, sent raw to pin its bytes. Check byte: 02^60^07 = 65, and 65^FF = 9A.
  line_->Send({0xFF, 0xFF, 0xFF, 0x02, 0x60, 0x07, 0x9A});
  EXPECT_EQ(line_->Receive(1, 1000), (Bytes{0x06}));
  EXPECT_TRUE(Report().violations.empty()) << ViolationsText(Report());
}

TEST_F(Loader, AsksForAKeyTheImageLacksOrOneTheSoftwareCannotGive) {
  ImageRecipe recipe;
  recipe.hashList = Pattern(45, 1);
  PhoneConfig config;
  config.signature = phonesim::SignatureDemand::Key;
  config.signatureKey = 7;
  Start(config, recipe);
  ASSERT_TRUE(tool_->SendCommand(0x60, Cat({{0x01, 0x11}, Le16(0x5566), Le16(0x3344)})));
  ASSERT_EQ(tool_->WaitFor(0x61, 100)->data[0], 2);
  ASSERT_TRUE(tool_->SendCommand(0x60, {0x02, 0x00}));  // no signature for that key
  ASSERT_TRUE(tool_->SendCommand(0xF0));
  EXPECT_TRUE(Report().violations.empty()) << ViolationsText(Report());
  EXPECT_EQ(Report().outcome, phonesim::Outcome::SwitchedOffInLoader);

  config.signature = phonesim::SignatureDemand::Unsupported;
  // Start took config by value and replaces the phone, so the violations and the switch-off of the
  // first half do not carry over.
  Start(config, recipe);
  ASSERT_TRUE(tool_->SendCommand(0x60, Cat({{0x01, 0x11}, Le16(0x5566), Le16(0x3344)})));
  EXPECT_EQ(tool_->WaitFor(0x61, 100)->data, (Bytes{0x03}));
  // Going on with the update after that is a violation.
  ASSERT_TRUE(tool_->SendCommand(0x32, {0}));
  EXPECT_TRUE(HasViolation(Report(), "signature negotiation did not succeed"));
}

// Blocks that break a rule: the violation recorded, and what a real loader answers.
struct StrictCase {
  const char* name;
  std::vector<Bytes> before;  // sent and answered first
  Bytes block;
  // Part of the expected description, matched by HasViolation.
  const char* violation;
  Bytes realAnswer;           // 15, 06, or nothing (silence)
};

class LoaderStrict : public Loader, public ::testing::WithParamInterface<StrictCase> {
 protected:
  // Sends the case's block without reading the reply, so the calling test can check the first byte
  // that comes back. With real set to false the phone records the violation and still
  // acknowledges.
  void Run(bool real) {
    PhoneConfig config;
    config.realAnswers = real;
    Start(config);
    for (const Bytes& block : GetParam().before) {
      ASSERT_TRUE(tool_->SendBlock(block, 1000));
      line_->Pause(50);
      const Bytes answer = line_->TakeInbox();
      // A reply starting with FF is a block from the phone, such as the 33 that follows a 32
      // request. It must be acknowledged, or the phone would record a second violation unrelated
      // to the case.
      if (!answer.empty() && answer[0] == 0xFF) line_->Send({0x06});
    }
    line_->Send(GetParam().block);
  }
};

TEST_P(LoaderStrict, RecordsTheViolationAndGoesOnByDefault) {
  Run(false);
  const Bytes answer = line_->Receive(1, 1000);
  EXPECT_EQ(answer, (Bytes{0x06}));
  EXPECT_TRUE(HasViolation(Report(), GetParam().violation)) << ViolationsText(Report());
}

TEST_P(LoaderStrict, AnswersAsARealLoaderOnRequest) {
  Run(true);
  // For the silent cases Receive returns no bytes once the time is up, which equals the empty
  // realAnswer.
  EXPECT_EQ(line_->Receive(1, 1000), GetParam().realAnswer);
  EXPECT_TRUE(HasViolation(Report(), GetParam().violation)) << ViolationsText(Report());
}

// A real loader answers 15 to bad framing and stays silent on a well-framed block it refuses. The
// last two cases get 06 because they break only what the image says. CountZero carries the right
// check byte, 00^FF = FF, so the count alone is wrong.
const StrictCase kStrictCases[] = {
    {"WrongCheckByte", {}, {0xFF, 0xFF, 0xFF, 0x01, 0x21, 0x00}, "check byte 00, expected DF", {0x15}},
    {"CountZero", {}, {0xFF, 0xFF, 0xFF, 0x00, 0xFF}, "count 0", {0x15}},
    {"UnknownMessage", {}, Command(0x77), "unknown message id 77", {}},
    {"FlashSizeFirst", {}, Command(0x21), "flash size requested before the flash code", {}},
    {"WrongDataLength", {}, Command(0x32, {0x00, 0x01}), "carries 2 data bytes, not 1", {}},
    {"DataBeforeErase", {Command(0x32, {0})}, DataBlock(0x020000, {1, 2, 3}), "software data written at 020000 before the erase reported its end", {}},
    {"FlashCodeValueOfAnotherImage", {}, Command(0x32, {0x05}), "the image's is 00", {0x06}},
    {"OpeningWithoutHashData", {}, Command(0x60, {0x01, 0x11, 0x66, 0x55, 0x44, 0x33}), "image carries no hash data", {0x06}},
};

INSTANTIATE_TEST_SUITE_P(Cases, LoaderStrict, ::testing::ValuesIn(kStrictCases),
                         [](const ::testing::TestParamInfo<StrictCase>& param) { return std::string(param.param.name); });

TEST_F(Loader, ChecksTheAdditionalInfoPieceByPiece) {
  ImageRecipe recipe;
  recipe.mapInfo = Pattern(130, 4);
  Start({}, recipe);
  // The reference stays valid through both Start calls, as each takes its own copy of the recipe.
  const Bytes& info = *recipe.mapInfo;
  // 130 bytes: 94 with 82 00, then 95 with 62, 62 and 6 bytes, then 96.
  ASSERT_TRUE(tool_->SendCommand(0x94, {0x82, 0x00}));
  ASSERT_TRUE(tool_->SendCommand(0x95, Bytes(info.begin(), info.begin() + 62)));
  ASSERT_TRUE(tool_->SendCommand(0x95, Bytes(info.begin() + 62, info.begin() + 124)));
  ASSERT_TRUE(tool_->SendCommand(0x95, Bytes(info.begin() + 124, info.end())));
  ASSERT_TRUE(tool_->SendCommand(0x96));
  EXPECT_TRUE(Report().violations.empty()) << ViolationsText(Report());
  EXPECT_EQ(Report().settings["additional_info"], phonesim::HexText(info));

  Start({}, recipe);
  ASSERT_TRUE(tool_->SendCommand(0x94, {0x82, 0x00}));
  // One byte short of a full piece. Only the last piece may be shorter, so the next 95 is what
  // triggers the first violation.
  ASSERT_TRUE(tool_->SendCommand(0x95, Bytes(info.begin(), info.begin() + 61)));
  ASSERT_TRUE(tool_->SendCommand(0x95, Bytes(info.begin() + 61, info.begin() + 123)));
  ASSERT_TRUE(tool_->SendCommand(0x95, Bytes(8, 0x00)));  // 61 + 62 + 8 = 131
  ASSERT_TRUE(tool_->SendCommand(0x96));
  EXPECT_TRUE(HasViolation(Report(), "after a piece shorter than 62 bytes"));
  EXPECT_TRUE(HasViolation(Report(), "more additional info than the 130 bytes announced"));
}

TEST_F(Loader, FindsSoftwareThatDiffersFromTheImage) {
  Start();
  Identify();
  Erase();
  Bytes data(image_.dataArea.begin() + 28, image_.dataArea.end());
  // A software block holds 4 bytes before its 64 payload bytes and the check byte at offset 68.
  // Flipping the same bit in both keeps the XOR check valid, so the loader accepts the block and
  // the wrong byte reaches the flash.
  data[69 + 10] ^= 0x01;  // payload byte 6 of the second software block (69 bytes each), and its check byte
  data[69 + 68] ^= 0x01;
  ASSERT_TRUE(tool_->TransmitData(data, 5000));
  ASSERT_TRUE(tool_->SendCommand(0x04));
  ASSERT_TRUE(tool_->WaitFor(0x00, 10000));
  // Blocks are counted from 0 over the whole data area: the leading command blocks are 0 and 1, so
  // the second software block is 3.
  EXPECT_TRUE(HasViolation(Report(), "differs from the image's block 3"));
  const phonesim::Report report = line_->Phone().FinalReport();
  ASSERT_TRUE(report.imageComparison);
  EXPECT_FALSE(report.imageComparison->equal);
  EXPECT_EQ(report.imageComparison->different, 1u);
  // The first software block fills 020000 to 02003F, so payload byte 6 of the second lies at
  // 020046.
  EXPECT_EQ(report.imageComparison->firstDifference, 0x020000u + 64 + 6);
}

// Flash takes a second write of a byte only when that write clears bits: the same data again, yes;
// other data, no (the tool wrote before erasing, or twice).
TEST_F(Loader, ReportsAWriteThatNeedsAZeroBitToBecomeOneWithItsAddress) {
  struct Case {
    Bytes first;
    Bytes second;
    const char* violation;  // nothing: none
  };
  // In the second case each new byte only clears bits, for example 37 to 34. In the third, 34 to
  // 35 and 56 to 57 both need bit 0 set again: two bytes, the first of them at 020040 + 1.
  const Case cases[] = {
      {{0x12, 0x34, 0x56}, {0x12, 0x34, 0x56}, nullptr},
      {{0x13, 0x37, 0x5F}, {0x12, 0x34, 0x56}, nullptr},
      {{0x12, 0x34, 0x56}, {0x12, 0x35, 0x57},
       "flash write at 020041 needs 0 bits to become 1 (the flash holds 34, the block writes 35; 2 of its bytes so)"},
  };
  for (const Case& c : cases) {
    // Each case needs a new phone, because both the flash contents and the violations would carry
    // over.
    Start();
    Identify();
    Erase();
    ASSERT_TRUE(tool_->SendBlock(DataBlock(0x020040, c.first), 1000));
    ASSERT_TRUE(tool_->SendBlock(DataBlock(0x020040, c.second), 1000));
    // These bytes are not the image's own, so other violations may be recorded; only the flash
    // rule is checked here.
    bool flashViolation = false;
    for (const phonesim::Violation& v : Report().violations) {
      if (v.description.find("needs 0 bits to become 1") != std::string::npos) flashViolation = true;
    }
    if (c.violation != nullptr) {
      EXPECT_TRUE(HasViolation(Report(), c.violation)) << ViolationsText(Report());
    } else {
      EXPECT_FALSE(flashViolation) << ViolationsText(Report());
    }
    // 34 in every case, because the flash keeps old AND new: 34&34, 37&34 and 34&35 all give 34.
    EXPECT_EQ(line_->Phone().Flash().Value(0x020041), 0x34);
  }
}

TEST_F(Loader, RecordsABlockOfThePhoneTheToolDoesNotAcknowledge) {
  Start();
  // Asking for the size without the flash code is a violation too, so the test looks for the
  // missing acknowledgement by its text.
  line_->Send(Command(0x21));
  EXPECT_EQ(line_->Receive(1, 1000), (Bytes{0x06}));
  EXPECT_EQ(line_->Receive(8, 1000).size(), 8u);  // the answer 22, never acknowledged
  // Long enough for the phone to give up waiting for the acknowledgement.
  line_->Pause(3000);
  EXPECT_TRUE(HasViolation(Report(), "did not acknowledge the phone's block with message id 22"));
}

TEST_F(Loader, SwitchesOffOnTheSwitchOffCommand) {
  Start();
  ASSERT_TRUE(tool_->SendCommand(0xF0));
  EXPECT_EQ(Report().outcome, phonesim::Outcome::SwitchedOffInLoader);
  line_->Send(Command(0x21));
  // Not even the 06 that a running phone returns for this command may come.
  EXPECT_TRUE(line_->Receive(1, 2000).empty());
}

}  // namespace
}  // namespace simtest
