// Every fault of the phone does what it says: what the tool sees on the line, how far an update gets,
// and what the report counts.
#include <gtest/gtest.h>

#include "tests/phonesim/tool_side.h"
#include "tools/phonesim/expected_image.h"

namespace simtest {
namespace {

using phonesim::PhoneConfig;
using phonesim::Step;
using phonesim::StepAt;

// A phone with an image and its tool side; Update() runs the whole update.
class Faults : public ::testing::Test {
 protected:
  void Start(PhoneConfig config, ImageRecipe recipe = {}) {
    image_ = BuildTestImage(recipe);
    config.image = phonesim::LoadExpectedImage(image_.bytes);
    line_ = std::make_unique<InProcessLine>(std::move(config));
    tool_ = std::make_unique<ToolDriver>(*line_);
  }
  void StartInLoader(PhoneConfig config, ImageRecipe recipe = {}) {
    config.startMode = phonesim::Mode::Loader;
    Start(std::move(config), std::move(recipe));
    line_->SetSpeed(115200);
    ASSERT_TRUE(tool_->WaitFor(0x31, 1000));
  }
  UpdateRun Update() { return RunFullUpdate(*tool_, image_); }
  phonesim::Report Report() { return line_->Phone().FinalReport(); }

  TestImage image_;
  std::unique_ptr<InProcessLine> line_;
  std::unique_ptr<ToolDriver> tool_;
};

TEST_F(Faults, NaksAtAStepCostTriesUntilTheFifth) {
  PhoneConfig config;
  config.faults.naks = {{StepAt{Step::FlashSize, 0}, 4}};
  StartInLoader(config);
  ASSERT_TRUE(tool_->SendCommand(0x32, {0}));
  ASSERT_TRUE(tool_->WaitFor(0x33, 2000));
  EXPECT_TRUE(tool_->SendCommand(0x21));  // 15 four times, then 06 on the fifth write
  EXPECT_EQ(tool_->writes, 2 + 4);
  EXPECT_EQ(Report().counts.naks, 4u);
  EXPECT_EQ(Report().counts.retries, 4u);
  EXPECT_TRUE(tool_->WaitFor(0x22, 2000));

  config.faults.naks = {{StepAt{Step::FlashSize, 0}, 5}};
  StartInLoader(config);
  ASSERT_TRUE(tool_->SendCommand(0x32, {0}));
  ASSERT_TRUE(tool_->WaitFor(0x33, 2000));
  EXPECT_FALSE(tool_->SendCommand(0x21));
  EXPECT_TRUE(Report().violations.empty());
}

TEST_F(Faults, NaksOfTheSoftwareDataBlocksGivenByIndex) {
  PhoneConfig config;
  config.faults.naks = {{StepAt{Step::SoftwareData, 3}, 2}, {StepAt{Step::SoftwareData, 7}, 1}};
  Start(config);
  EXPECT_EQ(Update().failedAt, "");
  const phonesim::Report report = Report();
  EXPECT_EQ(report.counts.naks, 3u);
  EXPECT_EQ(report.counts.retries, 3u);
  EXPECT_TRUE(report.imageComparison->equal);
}

TEST_F(Faults, ARateOfNaksRepeatsBlocksWithoutSpoilingTheData) {
  PhoneConfig config;
  config.faults.nakRate = 0.2;
  config.seed = 42;
  Start(config);
  EXPECT_EQ(Update().failedAt, "");
  const phonesim::Report report = Report();
  EXPECT_GT(report.counts.naks, 5u);
  EXPECT_EQ(report.counts.retries, report.counts.naks);
  EXPECT_TRUE(report.violations.empty()) << ViolationsText(report);
  EXPECT_TRUE(report.imageComparison->equal);

  config.faults.nakRate = 1.0;
  StartInLoader(config);
  EXPECT_FALSE(tool_->SendCommand(0x32, {0}));
  EXPECT_EQ(tool_->writes, 5);
}

TEST_F(Faults, WaitBytesComeBeforeTheAcknowledgement) {
  PhoneConfig config;
  config.faults.waitBytes = 3;
  config.faults.waitStep = StepAt{Step::FlashCode, 0};
  config.faults.waitIntervalMs = 400;
  StartInLoader(config);
  line_->Send(Command(0x32, {0}));
  EXPECT_EQ(line_->Receive(4, 2000), (Bytes{0x9B, 0x9B, 0x9B, 0x06}));
  line_->TakeInbox();
  line_->Send({0x06});

  // The tool keeps waiting past its answer time-out after a wait byte and writes the block once.
  config.faults.waitIntervalMs = 1500;
  StartInLoader(config);
  EXPECT_TRUE(tool_->SendCommand(0x32, {0}));
  EXPECT_EQ(tool_->writes, 1);
  EXPECT_EQ(Report().counts.waitBytes, 3u);
}

TEST_F(Faults, GarbageInPlaceOfAnAnswerMakesTheToolSendAgain) {
  PhoneConfig config;
  config.faults.garbageBytes = 4;
  config.faults.garbageStep = StepAt{Step::SoftwareData, 5};
  Start(config);
  EXPECT_EQ(Update().failedAt, "");
  const phonesim::Report report = Report();
  EXPECT_EQ(tool_->flushes, 1);
  EXPECT_EQ(report.counts.retries, 1u);
  EXPECT_EQ(report.counts.garbageBytes, 4u);
  EXPECT_EQ(report.counts.dataBlocks, image_.recipe.dataBlocks);  // the block sent again is taken once
  EXPECT_TRUE(report.imageComparison->equal);
  EXPECT_TRUE(report.violations.empty()) << ViolationsText(report);
}

TEST_F(Faults, GarbageEverywhereStillLetsTheUpdateThrough) {
  PhoneConfig config;
  config.faults.garbageBytes = 3;
  config.seed = 7;
  ImageRecipe recipe;
  recipe.dataBlocks = 12;
  Start(config, recipe);
  EXPECT_EQ(Update().failedAt, "");
  const phonesim::Report report = Report();
  EXPECT_GE(report.counts.retries, report.counts.dataBlocks);  // every block's first arrival is garbled
  EXPECT_TRUE(report.imageComparison->equal);
  EXPECT_TRUE(report.violations.empty()) << ViolationsText(report);
}

TEST_F(Faults, AnErrorReportInPlaceOfTheEraseEndStopsTheLoader) {
  PhoneConfig config;
  config.eraseProgress = {{1, 2}, {2, 2}};
  config.faults.errorReport = phonesim::ErrorReportFault{StepAt{Step::Erase, 0}, {0x60, 0x03, 0x05}, true};
  StartInLoader(config);
  ASSERT_TRUE(tool_->SendCommand(0x59));
  EXPECT_FALSE(tool_->WaitFor(0x5B, 500000));
  EXPECT_EQ(tool_->progress.size(), 2u);
  ASSERT_EQ(tool_->unasked.size(), 1u);
  EXPECT_EQ(tool_->unasked[0].id, 0x18);
  EXPECT_EQ(tool_->unasked[0].data, (Bytes{0x60, 0x03, 0x05}));
  EXPECT_FALSE(tool_->SendCommand(0xA0, Le16(1)));  // the loader takes nothing more ...
  EXPECT_TRUE(tool_->SendCommand(0xF0));            // ... but the switch-off
  EXPECT_EQ(Report().outcome, phonesim::Outcome::SwitchedOffInLoader);
  EXPECT_EQ(Report().counts.errorReports, 1u);
}

TEST_F(Faults, AnErrorReportBeforeTheAnswerLetsTheLoaderGoOn) {
  PhoneConfig config;
  config.faults.errorReport = phonesim::ErrorReportFault{StepAt{Step::FlashSize, 0}, {0x70, 0x01, 0x02, 0x00, 0x40}, false};
  StartInLoader(config);
  ASSERT_TRUE(tool_->SendCommand(0x32, {0}));
  ASSERT_TRUE(tool_->WaitFor(0x33, 2000));
  EXPECT_TRUE(tool_->SendCommand(0x21));  // the report arrives while the tool waits: acknowledged, kept
  EXPECT_EQ(tool_->writes, 2);
  ASSERT_EQ(tool_->unasked.size(), 1u);
  EXPECT_EQ(tool_->unasked[0].data, (Bytes{0x70, 0x01, 0x02, 0x00, 0x40}));
  EXPECT_TRUE(tool_->WaitFor(0x22, 2000));
  EXPECT_TRUE(Report().violations.empty()) << ViolationsText(Report());
}

class ErrorKinds : public Faults, public ::testing::WithParamInterface<Bytes> {};

TEST_P(ErrorKinds, TheReportCarriesTheKindAndItsBytes) {
  PhoneConfig config;
  config.faults.errorReport = phonesim::ErrorReportFault{StepAt{Step::SoftwareData, 2}, GetParam(), true};
  Start(config);
  EXPECT_EQ(Update().failedAt, "software data");
  ASSERT_EQ(tool_->unasked.size(), 1u);
  EXPECT_EQ(tool_->unasked[0].id, 0x18);
  EXPECT_EQ(tool_->unasked[0].data, GetParam());
  EXPECT_EQ(Report().counts.dataBlocks, 3u);  // the third was taken; its answer is the report
}

// The kinds of the phone's error table: RAM tests, erase errors, program error, final test, flash,
// unsupported, and an unknown kind.
INSTANTIATE_TEST_SUITE_P(Table, ErrorKinds,
                         ::testing::Values(Bytes{0x11}, Bytes{0x12}, Bytes{0x13}, Bytes{0x14}, Bytes{0x60, 0x01, 0x07},
                                           Bytes{0x60, 0x02, 0x07}, Bytes{0x60, 0x03, 0x07}, Bytes{0x60, 0x10, 0x07},
                                           Bytes{0x70, 0x02, 0x02, 0x00, 0x40}, Bytes{0x86}, Bytes{0x87}, Bytes{0xFF},
                                           Bytes{0x42}));

TEST_F(Faults, SilenceFromAStepOn) {
  PhoneConfig config;
  config.faults.silentFrom = StepAt{Step::FlashCode, 0};
  StartInLoader(config);
  EXPECT_FALSE(tool_->SendCommand(0x32, {0}));
  EXPECT_EQ(tool_->writes, 5);
  EXPECT_TRUE(line_->TakeInbox().empty());
  EXPECT_FALSE(tool_->SendCommand(0xF0));

  config.faults.silentFrom = StepAt{Step::Ping, 1};
  config.startMode = phonesim::Mode::Service;
  Start(config);
  EXPECT_TRUE(tool_->Ping());
  EXPECT_FALSE(tool_->Ping());
  EXPECT_FALSE(tool_->Service(0x02));
}

TEST_F(Faults, TheCablePulledDuringTheSoftware) {
  PhoneConfig config;
  config.faults.pullCableAfterBytes = 500;
  Start(config);
  EXPECT_EQ(Update().failedAt, "software data");
  const phonesim::Report report = Report();
  EXPECT_EQ(report.outcome, phonesim::Outcome::CablePulled);
  EXPECT_TRUE(line_->Phone().Finished());
  // 69-byte blocks: the eighth reaches 500 bytes and is lost with the cable.
  EXPECT_EQ(report.counts.dataBlocks, 7u);
  EXPECT_FALSE(report.imageComparison->equal);
}

struct NegotiationFault {
  const char* name;
  bool refuseSignature;
  bool refuseHashList;
  const char* failedAt;
};

class RefusedNegotiation : public Faults, public ::testing::WithParamInterface<NegotiationFault> {};

TEST_P(RefusedNegotiation, EndsTheUpdateAtItsVerdict) {
  PhoneConfig config;
  config.signature = phonesim::SignatureDemand::Key;
  config.signatureKey = 9;
  config.faults.refuseSignature = GetParam().refuseSignature;
  config.faults.refuseHashList = GetParam().refuseHashList;
  ImageRecipe recipe;
  recipe.hashList = Pattern(200, 1);
  recipe.signatures = {{9, Pattern(128, 2)}};
  Start(config, recipe);
  EXPECT_EQ(Update().failedAt, GetParam().failedAt);
  EXPECT_TRUE(line_->Phone().CurrentReport().violations.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedNegotiation,
                         ::testing::Values(NegotiationFault{"Signature", true, false, "signature verdict"},
                                           NegotiationFault{"HashList", false, true, "hash list verdict"}),
                         [](const ::testing::TestParamInfo<NegotiationFault>& param) { return std::string(param.param.name); });

TEST_F(Faults, IdentityFaultsAgainstTheImage) {
  {
    PhoneConfig config;
    config.faults.lowBattery = true;
    Start(config);
    EXPECT_EQ(Update().voltage, 3500);
  }
  {
    PhoneConfig config;
    config.faults.wrongProductType = true;
    Start(config);
    EXPECT_EQ(Update().failedAt, "product type");
  }
  {
    PhoneConfig config;
    config.faults.phoneSvnNewer = true;
    config.faults.phoneDateNewer = true;
    StartInLoader(config);
    ASSERT_TRUE(tool_->SendCommand(0x32, {0}));
    ASSERT_TRUE(tool_->WaitFor(0x33, 2000));
    ASSERT_TRUE(tool_->SendCommand(0x21));
    ASSERT_TRUE(tool_->WaitFor(0x22, 2000));
    ASSERT_TRUE(tool_->SendCommand(0xC2));
    const auto version = tool_->WaitFor(0xC3, 2000);
    ASSERT_TRUE(version);
    EXPECT_EQ(AsText(Bytes(version->data.begin(), version->data.begin() + 8)), "05.03.03");  // image: 05.03.02
    EXPECT_EQ(version->data[32], 0x1B);                                                      // image: 1A
  }
}

TEST_F(Faults, AnEraseThatNeverEnds) {
  PhoneConfig config;
  config.faults.eraseNeverEnds = true;
  StartInLoader(config);
  ASSERT_TRUE(tool_->SendCommand(0x59));
  for (int i = 0; i < 500; ++i) {
    const auto block = tool_->ReceiveCmdBlock(3, 500000);
    ASSERT_TRUE(block);
    ASSERT_EQ(block->id, 0x5A);
  }
  EXPECT_GE(line_->NowMs(), 500 * 200);  // five hundred progress blocks, 200 ms apart
}

TEST_F(Faults, APacedLineTakesTheTimeOfItsBytes) {
  PhoneConfig config;
  config.paceLine = true;
  config.lineRate = 9600;  // 10 bits a byte: 1.0417 ms
  StartInLoader(config);
  line_->Pause(50);  // the line idle again after the ready block and its acknowledgement
  // Six bytes in (6.25 ms), the answer's 1 ms, the acknowledgement's byte (1.04 ms): 8.3 ms.
  line_->Send(Command(0x21));
  EXPECT_TRUE(line_->Receive(1, 8).empty());
  EXPECT_EQ(line_->Receive(1, 1), (Bytes{0x06}));
  // The eight bytes of the answer block come one by one.
  const std::int64_t start = line_->NowMs();
  EXPECT_EQ(line_->Receive(8, 100).size(), 8u);
  EXPECT_GE(line_->NowMs() - start, 8);
}

}  // namespace
}  // namespace simtest
