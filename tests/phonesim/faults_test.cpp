// Every fault of the phone does what it says: what the tool sees on the line, how far an update gets,
// and what the report counts.
#include <gtest/gtest.h>

#include "tests/phonesim/tool_side.h"
#include "tools/phonesim/expected_image.h"

namespace simtest {
namespace {

using phonesim::FlashMemory;
using phonesim::PhoneConfig;
using phonesim::Step;
using phonesim::StepAt;

// A phone with an image and its tool side; Update() runs the whole update.
class Faults : public ::testing::Test {
 protected:
  // The phone's expected image is loaded from the same bytes the tool later sends, so a difference
  // in the report comes from the fault under test. Any image set in the config is replaced.
  void Start(PhoneConfig config, ImageRecipe recipe = {}) {
    image_ = BuildTestImage(recipe);
    config.image = phonesim::LoadExpectedImage(image_.bytes);
    line_ = std::make_unique<InProcessLine>(std::move(config));
    tool_ = std::make_unique<ToolDriver>(*line_);
  }
  // Takes the config by value, so a test can change one fault in its own copy and start again. A
  // failed assertion in here ends only this helper, not the test that called it.
  void StartInLoader(PhoneConfig config, ImageRecipe recipe = {}) {
    config.startMode = phonesim::Mode::Loader;
    Start(std::move(config), std::move(recipe));
    // The loader talks at 115200. Its ready block is taken here, so the tests begin with the first
    // command.
    line_->SetSpeed(115200);
    ASSERT_TRUE(tool_->WaitFor(0x31, 1000));
  }
  UpdateRun Update() { return RunFullUpdate(*tool_, image_); }
  // Hands out a copy, and tests also ask for it in the middle of a session and then carry on with
  // the same phone.
  phonesim::Report Report() { return line_->Phone().FinalReport(); }

  TestImage image_;
  // Must come before tool_, which is built on it and so has to be destroyed first.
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
  // One write for command 32 and five for command 21 make six: two blocks and four repeats.
  EXPECT_EQ(tool_->writes, 2 + 4);
  EXPECT_EQ(Report().counts.naks, 4u);
  EXPECT_EQ(Report().counts.retries, 4u);
  EXPECT_TRUE(tool_->WaitFor(0x22, 2000));

  // One refusal more uses up all five writes of the tool, so the command fails.
  config.faults.naks = {{StepAt{Step::FlashSize, 0}, 5}};
  StartInLoader(config);
  ASSERT_TRUE(tool_->SendCommand(0x32, {0}));
  ASSERT_TRUE(tool_->WaitFor(0x33, 2000));
  EXPECT_FALSE(tool_->SendCommand(0x21));
  EXPECT_TRUE(Report().violations.empty());
}

TEST_F(Faults, NaksOfTheSoftwareDataBlocksGivenByIndex) {
  PhoneConfig config;
  // Indexes count from 0, so these are the fourth and the eighth software block. Two refusals and
  // one make the three counted below, and each costs one retry.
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
  // A fixed seed makes the random refusals fall in the same places in every run, so the test
  // cannot pass one time and fail the next.
  config.seed = 42;
  Start(config);
  EXPECT_EQ(Update().failedAt, "");
  const phonesim::Report report = Report();
  EXPECT_GT(report.counts.naks, 5u);
  // Each refusal is answered by exactly one repeat, which also means that no block ran out of
  // tries.
  EXPECT_EQ(report.counts.retries, report.counts.naks);
  EXPECT_TRUE(report.violations.empty()) << ViolationsText(report);
  EXPECT_TRUE(report.imageComparison->equal);

  // At a rate of 1 every write is refused, and the tool stops after its fifth.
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
  // The command is sent raw here, since the driver's SendCommand would take in the wait bytes
  // itself and hide their order.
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
  // The sixth software block is taken by the phone, but its acknowledgement is replaced by four
  // stray bytes. The tool clears its input once and sends the block again.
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
  // No garbageStep is set, so the fault is not tied to one step and also hits the blocks before
  // the software.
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
  // The last field, true, puts the report in the place of the answer and stops the loader; the
  // next test uses false, where the answer still follows.
  config.faults.errorReport = phonesim::ErrorReportFault{StepAt{Step::Erase, 0}, {0x60, 0x03, 0x05}, true};
  StartInLoader(config);
  ASSERT_TRUE(tool_->SendCommand(0x59));
  // The end of the erase never comes, so the wait must fail even with a time-out of 500 seconds.
  // The two progress blocks and the report are collected on the way.
  EXPECT_FALSE(tool_->WaitFor(0x5B, 500000));
  EXPECT_EQ(tool_->progress.size(), 2u);
  // Has to be an assertion, since the lines below read the first element.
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
  // One write for each command: the report in between must not be taken for a refusal and make the
  // tool repeat its block.
  EXPECT_EQ(tool_->writes, 2);
  ASSERT_EQ(tool_->unasked.size(), 1u);
  EXPECT_EQ(tool_->unasked[0].data, (Bytes{0x70, 0x01, 0x02, 0x00, 0x40}));
  EXPECT_TRUE(tool_->WaitFor(0x22, 2000));
  EXPECT_TRUE(Report().violations.empty()) << ViolationsText(Report());
}

class ErrorKinds : public Faults, public ::testing::WithParamInterface<Bytes> {};

TEST_P(ErrorKinds, TheReportCarriesTheKindAndItsBytes) {
  PhoneConfig config;
  // The third software block, counted from 0, is the one answered with the report, whatever kind
  // of error the parameter holds.
  config.faults.errorReport = phonesim::ErrorReportFault{StepAt{Step::SoftwareData, 2}, GetParam(), true};
  Start(config);
  EXPECT_EQ(Update().failedAt, "software data");
  ASSERT_EQ(tool_->unasked.size(), 1u);
  EXPECT_EQ(tool_->unasked[0].id, 0x18);
  // The bytes reach the tool unchanged, the unknown kind included.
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
  // Silence costs the same five writes as refusals do.
  EXPECT_EQ(tool_->writes, 5);
  EXPECT_TRUE(line_->TakeInbox().empty());
  // A silent phone does not even take the switch-off, unlike a loader stopped by an error report.
  EXPECT_FALSE(tool_->SendCommand(0xF0));

  // Index 1 is the second ping, so the first is still answered and everything after it is lost.
  config.faults.silentFrom = StepAt{Step::Ping, 1};
  config.startMode = phonesim::Mode::Service;
  Start(config);
  EXPECT_TRUE(tool_->Ping());
  EXPECT_FALSE(tool_->Ping());
  EXPECT_FALSE(tool_->Service(0x02));
}

TEST_F(Faults, TheCablePulledDuringTheSoftware) {
  PhoneConfig config;
  // Seven blocks of 69 bytes make 483 and the eighth brings the sum to 552, so the limit is
  // crossed inside the eighth block.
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

struct CableAtErase {
  const char* name;
  // With 0 no progress block reaches the tool; with 2 the cable holds until the second one has
  // been taken, and progressSeen expects the same number.
  std::uint32_t index;
  std::size_t progressSeen;
};

class CablePulledAtTheErase : public Faults, public ::testing::WithParamInterface<CableAtErase> {};

// Erase#0 pulls the cable as the command arrives; erase#N once the N-th progress block was taken.
TEST_P(CablePulledAtTheErase, LeavesABrokenPhone) {
  PhoneConfig config;
  config.faults.pullCableAt = StepAt{Step::Erase, GetParam().index};
  Start(config);
  EXPECT_EQ(Update().failedAt, "erase");
  EXPECT_EQ(tool_->progress.size(), GetParam().progressSeen);
  const phonesim::Report report = Report();
  EXPECT_EQ(report.outcome, phonesim::Outcome::CablePulled);
  // Even a cable pulled as the erase command arrives counts as a broken update, so the phone's
  // software is taken as lost from that moment.
  EXPECT_TRUE(report.updateBrokeOff);
  EXPECT_TRUE(phonesim::ToJson(report)["update_broke_off"].get<bool>());
  EXPECT_EQ(report.faults["pull_cable_at"], phonesim::ToString(StepAt{Step::Erase, GetParam().index}));
  const PhoneConfig next = line_->Phone().NextSession();
  EXPECT_EQ(next.startMode, phonesim::Mode::Broken);
  // The fault is dropped for the next session; otherwise the repair would lose its cable at the
  // same step again.
  EXPECT_FALSE(next.faults.pullCableAt);
}

INSTANTIATE_TEST_SUITE_P(Cases, CablePulledAtTheErase,
                         ::testing::Values(CableAtErase{"OnArrival", 0, 0}, CableAtErase{"AfterTwoProgressBlocks", 2, 2}),
                         [](const ::testing::TestParamInfo<CableAtErase>& param) { return std::string(param.param.name); });

TEST_F(Faults, TheCablePulledAtAnotherStepsRequest) {
  PhoneConfig config;
  config.faults.pullCableAt = StepAt{Step::SoftwareData, 4};
  Start(config);
  EXPECT_EQ(Update().failedAt, "software data");
  EXPECT_EQ(Report().outcome, phonesim::Outcome::CablePulled);
  EXPECT_EQ(Report().counts.dataBlocks, 4u);  // the fifth block is lost with the cable

  // Before the erase the phone keeps its software.
  config.faults.pullCableAt = StepAt{Step::Voltage, 0};
  Start(config);
  EXPECT_EQ(Update().failedAt, "identity");
  EXPECT_EQ(Report().outcome, phonesim::Outcome::CablePulled);
  EXPECT_FALSE(line_->Phone().UpdateBrokeOff());
  EXPECT_EQ(line_->Phone().NextSession().startMode, phonesim::Mode::At);
}

TEST_F(Faults, APhoneWhoseUpdateEndedOrNeverErasedIsNotBroken) {
  Start(PhoneConfig{});
  EXPECT_EQ(Update().failedAt, "");
  EXPECT_FALSE(line_->Phone().UpdateBrokeOff());
  EXPECT_FALSE(Report().updateBrokeOff);
  const PhoneConfig next = line_->Phone().NextSession();
  EXPECT_EQ(next.startMode, phonesim::Mode::At);
  FlashMemory expected;
  // The expected content is worked out from the image alone, without the phone, so it is an
  // independent check of what the next session inherits.
  ASSERT_TRUE(phonesim::FlashOfDataArea(image_.dataArea, expected));
  ASSERT_EQ(next.initialFlash.size(), expected.Runs().size());
  EXPECT_EQ(next.initialFlash[0].bytes, expected.Runs()[0].bytes);

  // The tool switches the loader off before the erase.
  StartInLoader(PhoneConfig{});
  ASSERT_TRUE(tool_->SendCommand(0xF0));
  EXPECT_FALSE(line_->Phone().UpdateBrokeOff());
  // Nothing was erased, so the next session begins in the mode this one was started in.
  EXPECT_EQ(line_->Phone().NextSession().startMode, phonesim::Mode::Loader);
}

TEST_F(Faults, AnErrorReportOrTheSwitchOffAfterTheEraseBreaksTheUpdate) {
  PhoneConfig config;
  config.faults.errorReport = phonesim::ErrorReportFault{StepAt{Step::SoftwareData, 1}, {0x13}, true};
  Start(config);
  EXPECT_EQ(Update().failedAt, "software data");
  EXPECT_TRUE(tool_->SendCommand(0xF0));
  EXPECT_EQ(Report().outcome, phonesim::Outcome::SwitchedOffInLoader);
  // The session ends in an orderly way, yet the update counts as broken off: what matters is that
  // the erase has run and the software is not complete.
  EXPECT_TRUE(line_->Phone().UpdateBrokeOff());
}

// The broken phone of a second session: it answers nothing until its loader wakes.
class BrokenPhone : public Faults {
 protected:
  // A first session whose cable is pulled at the fifth software block; the second starts from it.
  void StartAfterABrokenUpdate() {
    PhoneConfig config;
    config.faults.pullCableAt = StepAt{Step::SoftwareData, 5};
    Start(config);
    ASSERT_EQ(Update().failedAt, "software data");
    ASSERT_TRUE(line_->Phone().UpdateBrokeOff());
    const phonesim::Report first = Report();
    EXPECT_FALSE(first.imageComparison->equal);
    EXPECT_EQ(first.imageComparison->missing, first.imageComparison->expectedBytes - 5 * 64);
    next_ = line_->Phone().NextSession();
    EXPECT_EQ(next_.initialFlash.size(), 1u);
    EXPECT_EQ(next_.initialFlash[0].bytes.size(), 5u * 64);
    EXPECT_FALSE(next_.faults.pullCableAt);
    ASSERT_EQ(next_.startMode, phonesim::Mode::Broken);
    line_ = std::make_unique<InProcessLine>(next_);
    tool_ = std::make_unique<ToolDriver>(*line_);
  }
  phonesim::Mode Mode() { return line_->Phone().CurrentMode(); }
  // The manual update of the broken phone, which must leave the whole image in its flash.
  phonesim::Report RepairWithTheManualUpdate() {
    UpdateOptions manual;
    manual.manual = true;
    EXPECT_EQ(RunFullUpdate(*tool_, image_, manual).failedAt, "");
    const phonesim::Report report = Report();
    EXPECT_TRUE(report.violations.empty()) << ViolationsText(report);
    EXPECT_TRUE(report.imageComparison->equal);
    return report;
  }

  // Kept after the second session has started, so that a test can change the state and start from
  // it once more.
  PhoneConfig next_;
};

TEST_F(BrokenPhone, TheManualUpdateRepairsIt) {
  StartAfterABrokenUpdate();
  EXPECT_FALSE(line_->Phone().Flash().Empty());
  const phonesim::Report report = RepairWithTheManualUpdate();
  EXPECT_FALSE(report.updateBrokeOff);
  EXPECT_EQ(line_->Phone().NextSession().startMode, phonesim::Mode::At);  // its software runs again
}

TEST_F(BrokenPhone, TheEraseTakesWhatTheFlashHeldBefore) {
  StartAfterABrokenUpdate();
  next_.initialFlash.push_back({0xFFFF00, {0xAB, 0xCD}});  // not the image's
  line_ = std::make_unique<InProcessLine>(next_);
  tool_ = std::make_unique<ToolDriver>(*line_);
  EXPECT_EQ(Report().imageComparison->extra, 2u);
  RepairWithTheManualUpdate();
  EXPECT_FALSE(line_->Phone().Flash().Read(0xFFFF00));
}

TEST_F(BrokenPhone, AnswersNeitherAtCommandsNorServiceFrames) {
  StartAfterABrokenUpdate();
  EXPECT_FALSE(tool_->Probe());
  EXPECT_FALSE(tool_->Ping());
  line_->Send(Frame(0x0E, {0x02}));
  // Leaves half a second for an answer, so that the empty inbox means silence and not a late
  // reply.
  line_->Pause(500);
  EXPECT_TRUE(line_->TakeInbox().empty());
  EXPECT_EQ(Mode(), phonesim::Mode::Broken);
  const phonesim::Report report = Report();
  // Every byte received was ignored: the probe, the ping and the raw frame alike.
  EXPECT_EQ(report.counts.ignoredBytes, report.counts.bytesReceived);
  EXPECT_TRUE(report.steps.empty());
  EXPECT_TRUE(report.violations.empty()) << ViolationsText(report);
}

class LoaderWakes : public BrokenPhone, public ::testing::WithParamInterface<bool> {};

// By the on/off key or by the tool opening the line at 115200; once only.
TEST_P(LoaderWakes, WithItsReadyBlockOnce) {
  StartAfterABrokenUpdate();
  // A pause alone wakes nothing. It also fixes the time of the ready step, which the report must
  // give as 1000 ms.
  line_->Pause(1000);
  EXPECT_EQ(Mode(), phonesim::Mode::Broken);
  // True stands for the key. The loader is then awake already, and the change of speed below only
  // lets the line hear it.
  if (GetParam()) {
    line_->Phone().PressOnOffKey();
    EXPECT_EQ(Mode(), phonesim::Mode::Loader);
  }
  line_->SetSpeed(115200);
  EXPECT_EQ(Mode(), phonesim::Mode::Loader);
  EXPECT_EQ(line_->Receive(6, 100), (Bytes{0xFF, 0xFF, 0xFF, 0x01, 0x31, 0xCF}));
  // The acknowledgement settles the ready block. Neither the return to 115200 nor another press of
  // the key may bring a second one.
  line_->Send({0x06});
  line_->SetSpeed(57600);
  line_->SetSpeed(115200);
  line_->Phone().PressOnOffKey();
  line_->Pause(1000);
  EXPECT_TRUE(line_->TakeInbox().empty());
  const phonesim::Report report = Report();
  ASSERT_EQ(report.steps.size(), 1u);
  EXPECT_EQ(report.steps[0].step, Step::Ready);
  EXPECT_EQ(report.steps[0].atMs, 1000);
  EXPECT_EQ(report.counts.acksReceived, 1u);
  EXPECT_TRUE(report.violations.empty()) << ViolationsText(report);
}

INSTANTIATE_TEST_SUITE_P(Ways, LoaderWakes, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) { return param.param ? "OnOffKey" : "ManualSpeed"; });

// The manual update's pre-check meets the phone first: pings at 57600 and the switch into BFB mode,
// which tries 115200 too and so wakes the loader. The loader takes all that as noise and sends its
// ready block again when the tool opens the line at its speed for the update.
TEST_F(BrokenPhone, ThePreCheckLeavesTheWokenLoaderWaitingForTheUpdate) {
  StartAfterABrokenUpdate();
  EXPECT_FALSE(tool_->Ping());
  EXPECT_FALSE(tool_->SetBfbMode());
  EXPECT_FALSE(tool_->Ping());
  EXPECT_EQ(Mode(), phonesim::Mode::Loader);
  line_->TakeInbox();  // the ready block went to the pre-check's reads
  const phonesim::Report report = RepairWithTheManualUpdate();
  EXPECT_EQ(report.counts.blocksSent - report.counts.acksReceived, 1u);  // one ready block never acknowledged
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
  // The phone asks for key 9, the recipe signs with key 9 and brings a hash list too. Both parts
  // therefore get past the demand, and only the fault decides which verdict is a refusal.
  config.signature = phonesim::SignatureDemand::Key;
  config.signatureKey = 9;
  config.faults.refuseSignature = GetParam().refuseSignature;
  config.faults.refuseHashList = GetParam().refuseHashList;
  ImageRecipe recipe;
  recipe.hashList = Pattern(200, 1);
  recipe.signatures = {{9, Pattern(128, 2)}};
  Start(config, recipe);
  EXPECT_EQ(Update().failedAt, GetParam().failedAt);
  // The refusal is the phone's decision; the tool broke no rule and must not be blamed in the
  // report.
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
    const auto version = tool_->AskSoftwareVersion();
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
  // The test has to stop somewhere, so 500 progress blocks in a row, with no other block among
  // them, stand for an erase without end.
  for (int i = 0; i < 500; ++i) {
    const auto block = tool_->ReceiveCmdBlock(3, 500000);
    ASSERT_TRUE(block);
    ASSERT_EQ(block->id, 0x5A);
  }
  // That is 100,000 ms by the line's own clock.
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
  // 8 ms is just short of the 8.3 worked out above, so nothing may be there yet; one more
  // millisecond must bring the acknowledgement.
  EXPECT_TRUE(line_->Receive(1, 8).empty());
  EXPECT_EQ(line_->Receive(1, 1), (Bytes{0x06}));
  // The eight bytes of the answer block come one by one.
  const std::int64_t start = line_->NowMs();
  EXPECT_EQ(line_->Receive(8, 100).size(), 8u);
  // Eight bytes at 1.0417 ms take 8.33 ms, and the clock counts whole milliseconds, so 8 is the
  // least that may have passed.
  EXPECT_GE(line_->NowMs() - start, 8);
}

}  // namespace
}  // namespace simtest
