// The flash command set and the erase of the update area against a scripted phone on an in-memory line.

#include "brlplib/shardsrc/wseril3.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "brlplib/shardsrc/error_list.h"
#include "brlplib/shardsrc/wmob_err.h"
#include "tests/brlupser/block_link_fixture.h"

namespace {

using namespace linktest;
using CodeList = std::vector<std::uint32_t>;

// Runs the flash commands and the erase on slot 2 against a peer that plays the phone from a
// script of expected and sent blocks. A test starts the script, makes the call, then lets
// ExpectScriptDone check that the script ran to its end and that no further byte arrived. Codes()
// and the trace show what the call recorded besides its return value. Both grow through a test, so
// loops either clear them or compare only what was added. The erase keeps state beyond a call, so
// it is reset on both sides of each test.
class FlashCommandTest : public BlockLinkTest {
 protected:
  void SetUp() override {
    BlockLinkTest::SetUp();
    brl::ResetEraseForTesting();
  }
  void TearDown() override {
    brl::ResetEraseForTesting();
    BlockLinkTest::TearDown();
  }
};

TEST_F(FlashCommandTest, EachCommandPutsItsBlockOnTheLine) {
  struct Case {
    const char* name;
    std::function<int()> send;
    Bytes data;         // after FF FF FF count
    std::string trace;  // empty: none
  };
  const Case cases[] = {
      {"end of transmission", [] { return brl::SendEndOfTransmission(kSlot); }, {0x04},
       "Sending End-Of-Transmission-Block\n"},
      {"flash size", [] { return brl::RequestFlashSize(kSlot); }, {0x21}, "Requesting Flash-Size\n"},
      {"flash code", [] { return brl::RequestFlashCode(kSlot, 0x5C); }, {0x32, 0x5C}, "Requesting Flash-Code\n"},
      {"write all", [] { return brl::EnableFlashWriteAll(kSlot); }, {0x58}, "Enable FlashWrite for whole Flash\n"},
      {"erase", [] { return brl::EraseFlashAreaNewConcept(kSlot); }, {0x59},
       "Sending command to erase flash-area with new concept\n"},
      {"compression",
       [] { return brl::SendCompressionInfo(kSlot, 0x1234, 0x05, 0x06, 0x789A, 0xBCDE, 0xF012); },
       {0x80, 0x34, 0x12, 0x05, 0x06, 0x9A, 0x78, 0xDE, 0xBC, 0x12, 0xF0}, "Sending Compression-Info \n"},
      {"update parameter", [] { return brl::SendUpdateParameter(kSlot, 0x0102); }, {0xA0, 0x02, 0x01}, ""},
      {"software version", [] { return brl::RequestMobileSwVersion(kSlot); }, {0xC2}, "Requesting Mobile-SW-Version\n"},
      {"block time-out", [] { return brl::SendBlockTimeOut(kSlot, 2000); }, {0xD0, 0xD0},
       "Sending Block-Time-Out 2000\n"},
      {"byte time-out", [] { return brl::SendByteTimeOut(kSlot, 30); }, {0xD2, 30}, "Sending Byte-Time-Out 30\n"},
      {"switch off", [] { return brl::SendSwitchOff(kSlot); }, {0xF0}, "Sending Switch-Off-Message\n"},
  };
  for (const Case& c : cases) {
    const Bytes wire = Cmd(c.data[0], Bytes(c.data.begin() + 1, c.data.end()));
    const std::size_t traceBefore = Trace().size();
    line_.Start({LineStep::Expect(wire), LineStep::Send(kAck)});
    EXPECT_EQ(c.send(), 1) << c.name;
    ExpectScriptDone(c.name);
    const std::string trace = Trace().substr(traceBefore);
    if (!c.trace.empty()) {
      EXPECT_EQ(trace.rfind(c.trace, 0), 0u) << c.name << ": " << trace;
    } else {
      EXPECT_EQ(trace.rfind("Sende Block mit MI", 0), 0u) << c.name << ": " << trace;
    }
  }
  EXPECT_EQ(Codes(), CodeList{});

  // The request of the flash code with 0 on the wire, and a command the phone does not acknowledge.
  line_.Start({LineStep::Expect(Bytes{0xFF, 0xFF, 0xFF, 0x02, 0x32, 0x00, 0xCF}), LineStep::Send(kAck)});
  EXPECT_EQ(brl::RequestFlashCode(kSlot, 0x00), 1);
  ExpectScriptDone("flash code 0");
  std::vector<LineStep> naks;
  for (int i = 0; i < 5; ++i) {
    naks.push_back(LineStep::Expect(Cmd(0x21)));
    naks.push_back(LineStep::Send(kNak));
  }
  line_.Start(naks);
  EXPECT_EQ(brl::RequestFlashSize(kSlot), 0);
  ExpectScriptDone("not acknowledged");
  EXPECT_EQ(Codes(), CodeList{brl::kErrTransmission});
}

TEST_F(FlashCommandTest, AdditionalInfoGoesInPiecesOfSixtyTwoBytes) {
  const Bytes info = Filler(130, 3);
  line_.Start({LineStep::Expect(Cmd(0x94, {0x82, 0x00})), LineStep::Send(kAck),
               LineStep::Expect(Cmd(0x95, Bytes(info.begin(), info.begin() + 62))), LineStep::Send(kAck),
               LineStep::Expect(Cmd(0x95, Bytes(info.begin() + 62, info.begin() + 124))), LineStep::Send(kAck),
               LineStep::Expect(Cmd(0x95, Bytes(info.begin() + 124, info.end()))), LineStep::Send(kAck),
               LineStep::Expect(Cmd(0x96)), LineStep::Send(kAck)});
  EXPECT_EQ(brl::SendAdditionalInfo(kSlot, info.data(), 130), 1);
  ExpectScriptDone("130 bytes");

  line_.Start({LineStep::Expect(Cmd(0x94, {0x00, 0x00})), LineStep::Send(kAck), LineStep::Expect(Cmd(0x96)),
               LineStep::Send(kAck)});
  EXPECT_EQ(brl::SendAdditionalInfo(kSlot, nullptr, 0), 1);
  ExpectScriptDone("no bytes");

  // A piece that is not acknowledged ends the sending.
  std::vector<LineStep> script = {LineStep::Expect(Cmd(0x94, {0x82, 0x00})), LineStep::Send(kAck)};
  for (int i = 0; i < 5; ++i) {
    script.push_back(LineStep::Expect(Cmd(0x95, Bytes(info.begin(), info.begin() + 62))));
    script.push_back(LineStep::Send(kNak));
  }
  line_.Start(script);
  EXPECT_EQ(brl::SendAdditionalInfo(kSlot, info.data(), 130), 0);
  ExpectScriptDone("refused piece");
  EXPECT_EQ(Codes(), CodeList{brl::kErrTransmission});

  const std::string trace = Trace();
  std::size_t lines = 0;
  for (std::size_t at = trace.find("Sending additional info\n"); at != std::string::npos;
       at = trace.find("Sending additional info\n", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 3u);  // one per call
}

// ---- Erase ------------------------------------------------------------------------------------------

struct Progress {
  std::uint16_t instance;
  std::uint16_t first;
  std::uint16_t second;
  bool operator==(const Progress&) const = default;
};
// The progress function has no access to the test object, so its calls are collected here. The
// list outlives a test; whoever reads it must clear it before the erase starts.
std::vector<Progress> g_erase;
void RecordErase(std::uint16_t instance, std::uint16_t first, std::uint16_t second) {
  g_erase.push_back({instance, first, second});
}

// The same bytes as Cmd(0x59): the count 1 covers the message id alone, and FF ^ FF ^ FF ^ 01 ^ 59
// gives A7.
const Bytes kEraseCommand = {0xFF, 0xFF, 0xFF, 0x01, 0x59, 0xA7};

// The erase's progress function of the time-limit tests: records, and lets the time of one progress
// step pass on the tests' clock.
platform::ManualClock* g_eraseClock = nullptr;
// This and the clock pointer must be set before an erase runs with RecordEraseAndAdvance. The
// clock belongs to the test that set it and is gone when that test ends.
std::uint32_t g_eraseStepMs = 0;
void RecordEraseAndAdvance(std::uint16_t instance, std::uint16_t first, std::uint16_t second) {
  RecordErase(instance, first, second);
  g_eraseClock->Advance(g_eraseStepMs);
}

TEST_F(FlashCommandTest, EraseReportsProgressAndItsOutcome) {
  struct Case {
    std::uint8_t outcome;
    int result;
  };
  for (const Case c : {Case{0x00, 1}, Case{0xAA, 0}}) {
    g_erase.clear();
    line_.Start({LineStep::Expect(kEraseCommand), LineStep::Send(kAck),
                 LineStep::Send(Cmd(0x5A, {0x01, 0x10})), LineStep::Expect(kAck),
                 LineStep::Send(Cmd(0x5A, {0x02, 0x10})), LineStep::Expect(kAck),
                 LineStep::Send(Cmd(0x5A, {0x03, 0x10})), LineStep::Expect(kAck),
                 LineStep::Send(Cmd(0x5B, {c.outcome})), LineStep::Expect(kAck)});
    EXPECT_EQ(brl::EraseFlashArea(kSlot, 2, RecordErase), c.result) << int{c.outcome};
    ExpectScriptDone();
    EXPECT_EQ(g_erase, (std::vector<Progress>{{2, 0x01, 0x10}, {2, 0x02, 0x10}, {2, 0x03, 0x10}}));
    EXPECT_EQ(Codes(), CodeList{});
  }
  EXPECT_TRUE(TraceHas("Sending command to erase flash-area with new concept\n"));
}

TEST_F(FlashCommandTest, EraseEndsOnTheMobileErrorReport) {
  brl::RegisterCmdBlockHandler(brl::kMobileErrorMessageId, brl::HandleMobileError);
  g_erase.clear();
  line_.Start({LineStep::Expect(kEraseCommand), LineStep::Send(kAck), LineStep::Send(Cmd(0x5A, {0x01, 0x10})),
               LineStep::Expect(kAck), LineStep::Send(Cmd(0x18, {0x60, 0x03, 0x07})), LineStep::Expect(kAck)});
  EXPECT_EQ(brl::EraseFlashArea(kSlot, 0, RecordErase), 0);
  ExpectScriptDone();
  EXPECT_EQ(g_erase.size(), 1u);
  EXPECT_EQ(Codes(), (CodeList{0x406, brl::kErrEraseReady}));
  EXPECT_EQ(brl::GetErrorNumber(kSlot), brl::kErrNumEraseReady);
  EXPECT_STREQ(brl::GetLastErrorRecord(kSlot).sourceFile, "wseril3");
}

TEST_F(FlashCommandTest, ProgressWithoutEndStopsTheEraseAfterTwentyMinutes) {
  g_eraseClock = &clock_;
  g_eraseStepMs = 400000;  // three progress blocks reach the 1,200,000 ms
  g_erase.clear();
  // The erase command is acknowledged, then progress blocks come without end (the acknowledgement
  // that leads each repetition is skipped as a stray byte).
  line_.Start({LineStep::Repeat(Cat({kAck, Cmd(0x5A, {0x01, 0x10})}), 1)});
  EXPECT_EQ(brl::EraseFlashArea(kSlot, 3, RecordEraseAndAdvance), 0);
  EXPECT_EQ(line_.Finish(), std::vector<std::string>{});
  line_.DropInput();
  EXPECT_EQ(g_erase, (std::vector<Progress>{{3, 0x01, 0x10}, {3, 0x01, 0x10}, {3, 0x01, 0x10}}));
  EXPECT_EQ(Codes(), CodeList{brl::kErrEraseReady});
  EXPECT_EQ(brl::GetErrorNumber(kSlot), brl::kErrNumEraseReady);
  // The last block before the limit was waited for only as long as was left of it (a little less than
  // 400000 ms: its bytes took a millisecond each).
  EXPECT_EQ(TraceCount("Warte 500000 ms\n"), 2u);
  EXPECT_EQ(TraceCount("Warte 3999"), 1u);
}

TEST_F(FlashCommandTest, ShortenedEraseLimitBoundsTheWaitForTheOutcome) {
  g_eraseClock = &clock_;
  g_eraseStepMs = 300;
  brl::SetEraseTimeLimitForTesting(1000);
  struct Case {
    const char* name;
    Bytes outcome;  // after three progress blocks; empty: the phone falls silent
    int result;
    CodeList codes;
  };
  const Case cases[] = {
      {"outcome within the limit", Cmd(0x5B, {0x00}), 1, {}},
      {"silence after the progress", {}, 0, {brl::kErrTimeoutFF, brl::kErrWaitCmdBlock, brl::kErrEraseReady}},
  };
  for (const Case& c : cases) {
    clock_.Advance(5000);  // the limit counts from each erase's own command
    brl::ResetErrorRecordingForTesting();
    g_erase.clear();
    std::vector<LineStep> script = {LineStep::Expect(kEraseCommand), LineStep::Send(kAck)};
    for (std::uint8_t step = 1; step <= 3; ++step) {
      script.push_back(LineStep::Send(Cmd(0x5A, {step, 0x10})));
      script.push_back(LineStep::Expect(kAck));
    }
    if (!c.outcome.empty()) {
      script.push_back(LineStep::Send(c.outcome));
      script.push_back(LineStep::Expect(kAck));
    }
    const std::size_t clampedBefore = TraceCount("Warte 100 ms\n");
    line_.Start(script);
    EXPECT_EQ(brl::EraseFlashArea(kSlot, 1, RecordEraseAndAdvance), c.result) << c.name;
    ExpectScriptDone(c.name);
    EXPECT_EQ(g_erase.size(), 3u) << c.name;
    EXPECT_EQ(Codes(), c.codes) << c.name;
    // 900 ms gone: the wait for the next block gets the 100 ms left.
    EXPECT_EQ(TraceCount("Warte 100 ms\n"), clampedBefore + 1) << c.name;
  }
}

TEST_F(FlashCommandTest, ProgressHandlerStaysRegisteredAndReadsOnlyThePayload) {
  g_erase.clear();
  line_.Start({LineStep::Expect(kEraseCommand), LineStep::Send(kAck), LineStep::Send(Cmd(0x5B, {0x00})),
               LineStep::Expect(kAck)});
  ASSERT_EQ(brl::EraseFlashArea(kSlot, 1, RecordErase), 1);
  ExpectScriptDone();

  // Later progress blocks, on the same slot, still reach the erase's progress function.
  brl::CmdBlockRecord block;
  block.messageId = 0x5A;
  block.count = 1;
  block.payload[0] = 0x09;
  block.payload[1] = 0x77;  // left over, not sent
  EXPECT_EQ(brl::HandleDefaultCmdBlocks(kSlot, &block), 1);
  EXPECT_EQ(g_erase, (std::vector<Progress>{{1, 0x09, 0x00}}));
}

}  // namespace
