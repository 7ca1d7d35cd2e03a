// The block protocol against a scripted phone on an in-memory line, in the test's own time.

#include "brlupser/wseril2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "brlplib/shardsrc/error_list.h"
#include "brlplib/shardsrc/wmob_err.h"
#include "tests/brlupser/block_link_fixture.h"

namespace {

using namespace linktest;
using CodeList = std::vector<std::uint32_t>;

using BlockProtocolTest = BlockLinkTest;

// Handlers of the tests, with what they saw.
std::vector<Bytes> g_handled;
// Stores the message id followed by the payload, so a block built with Cmd(0x5A, {0x01, 0x10}) is
// kept as {0x5A, 0x01, 0x10}; count covers the data without the id. Returning 1 lets the waiting
// go on. The list is global and outlives a test, so a test that uses it clears it first.
int RecordAndGoOn(std::int32_t slot, std::uint8_t id, std::uint8_t count, const std::uint8_t* payload) {
  EXPECT_EQ(slot, kSlot);
  Bytes seen = {id};
  seen.insert(seen.end(), payload, payload + count);
  g_handled.push_back(seen);
  return 1;
}

// ---- Sending ----------------------------------------------------------------------------------------

TEST_F(BlockProtocolTest, CommandBlocksGoOutByteForByte) {
  struct Case {
    std::uint8_t id;
    Bytes data;
    Bytes wire;
  };
  const Case cases[] = {
      {0x04, {}, {0xFF, 0xFF, 0xFF, 0x01, 0x04, 0xFA}},
      {0x21, {}, {0xFF, 0xFF, 0xFF, 0x01, 0x21, 0xDF}},
      {0x32, {0x00}, {0xFF, 0xFF, 0xFF, 0x02, 0x32, 0x00, 0xCF}},
      {0x60, {0x07}, {0xFF, 0xFF, 0xFF, 0x02, 0x60, 0x07, 0x9A}},
  };
  for (const Case& c : cases) {
    line_.Start({LineStep::Expect(c.wire), LineStep::Send(kAck)});
    EXPECT_EQ(brl::SendCmdBlock(kSlot, c.id, static_cast<std::uint8_t>(c.data.size()), c.data.data()), 1);
    ExpectScriptDone(testsupport::HexText(c.wire).c_str());
  }
  EXPECT_EQ(Codes(), CodeList{});
  EXPECT_TRUE(TraceHas("Sende Block mit MI: 21\n"));
  EXPECT_TRUE(TraceHas("Sende 6 Bytes, Adress:FFFFFF \n"));
  EXPECT_TRUE(TraceHas("Empfangen : ReceiveOk Byte : 06h\n"));
}

TEST_F(BlockProtocolTest, SixtyThreeDataBytesFitSixtyFourDoNot) {
  const Bytes data = Filler(64, 1);
  const Bytes full = Cmd(0x95, Bytes(data.begin(), data.begin() + 63));
  ASSERT_EQ(full.size(), 69u);
  ASSERT_EQ(full[3], 64);
  line_.Start({LineStep::Expect(full), LineStep::Send(kAck)});
  EXPECT_EQ(brl::SendCmdBlock(kSlot, 0x95, 63, data.data()), 1);
  ExpectScriptDone();

  EXPECT_EQ(brl::SendCmdBlock(kSlot, 0x95, 64, data.data()), 0);
  EXPECT_EQ(testsupport::HexText(line_.Receive(100)), "(nothing)");
  EXPECT_EQ(Codes(), CodeList{brl::kErrMaxBinLength});
  EXPECT_EQ(brl::GetErrorNumber(kSlot), brl::kErrNumMaxBinLength);
  EXPECT_STREQ(brl::GetLastErrorRecord(kSlot).sourceFile, "wseril2");

  // A prepared block with a count above 64 is refused the same way, and reports nothing sent.
  Bytes tooLong = Block(0x100000, Filler(65, 2));
  std::uint16_t sent = 99;
  EXPECT_EQ(brl::SendBlock(kSlot, tooLong.data(), 200, &sent), 0);
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(testsupport::HexText(line_.Receive(100)), "(nothing)");
  EXPECT_EQ(Codes(), (CodeList{brl::kErrMaxBinLength, brl::kErrMaxBinLength}));
}

TEST_F(BlockProtocolTest, NotAcknowledgedBlocksAreSentAgainUpToFiveTimes) {
  const Bytes block = Block(0x123456, Filler(10, 3));
  std::vector<LineStep> fourNaks;
  for (int i = 0; i < 4; ++i) {
    fourNaks.push_back(LineStep::Expect(block));
    fourNaks.push_back(LineStep::Send(kNak));
  }
  std::vector<LineStep> script = fourNaks;
  script.push_back(LineStep::Expect(block));
  script.push_back(LineStep::Send(kAck));
  line_.Start(script);
  std::uint16_t sent = 0;
  EXPECT_EQ(brl::SendBlock(kSlot, block.data(), 500, &sent), 1);
  EXPECT_EQ(sent, 15);
  ExpectScriptDone("four NAKs");
  EXPECT_EQ(Codes(), CodeList{});

  script = fourNaks;
  script.push_back(LineStep::Expect(block));
  script.push_back(LineStep::Send(kNak));
  line_.Start(script);
  EXPECT_EQ(brl::SendBlock(kSlot, block.data(), 500, &sent), 0);
  ExpectScriptDone("five NAKs");
  EXPECT_EQ(Codes(), CodeList{brl::kErrTransmission});
  EXPECT_TRUE(TraceHas("aborting due to communication-error\n"));
}

TEST_F(BlockProtocolTest, WaitByteKeepsWaitingWithoutSendingAgain) {
  const Bytes block = Block(0x010203, Filler(20, 4));
  // Silent for several answer time-outs after the wait byte.
  line_.Start({LineStep::Expect(block), LineStep::Send(kWait), LineStep::Silence(250), LineStep::Send(kAck)});
  EXPECT_EQ(brl::SendBlock(kSlot, block.data(), 40, nullptr), 1);
  ExpectScriptDone();
  EXPECT_GE(clock_.MonotonicMs(), 250);
  // Every empty answer slice is recorded, though the block went through.
  const CodeList codes = Codes();
  EXPECT_GE(codes.size(), 4u);
  for (std::uint32_t code : codes) EXPECT_EQ(code, brl::kErrReceiveTimeout);
  EXPECT_FALSE(TraceHas("Receive-Timeout, nothing received\n"));  // silent while waiting
}

TEST_F(BlockProtocolTest, AnswersThatCountAsFailedTries) {
  const Bytes block = Block(0x200000, Filler(8, 5));
  const Bytes badBlock = {0xFF, 0xFF, 0xFF, 0x02, 0x33, 0x01, 0x00};
  struct Case {
    const char* name;
    Bytes answer;
    CodeList codes;
    std::string trace;
  };
  const Case cases[] = {
      {"0xA5", {0xA5}, {brl::kErrUnknownByte}, "unknown Byte A5 received\n"},
      {"unknown character", {0x41, 0x42}, {brl::kErrUnknownChar}, "had to read 2 characters to flush buffer\n"},
      // A command block with a wrong check byte: 0x209 on receipt, then 0x207 for the serial error.
      {"broken command block", badBlock, {brl::kErrCheckSum, brl::kErrUnknownRetval},
       "unknown retval 3 from ReceiveValue Value received = FFh\n"},
  };
  for (const Case& c : cases) {
    brl::ResetErrorRecordingForTesting();
    line_.Start(
        {LineStep::Expect(block), LineStep::Send(c.answer), LineStep::Expect(block, 2000), LineStep::Send(kAck)});
    EXPECT_EQ(brl::SendBlock(kSlot, block.data(), 100, nullptr), 1) << c.name;
    ExpectScriptDone(c.name);
    EXPECT_EQ(Codes(), c.codes) << c.name;
    EXPECT_TRUE(TraceHas(c.trace)) << c.name;
  }
  EXPECT_EQ(brl::GetErrorEntry(0, 2).numbers[0], 3u);     // SerialError
  EXPECT_EQ(brl::GetErrorEntry(0, 2).numbers[1], 0xFFu);  // the byte that began the block
  EXPECT_TRUE(TraceHas("After sending 13 Bytes, Adress:200000 \n"));
}

TEST_F(BlockProtocolTest, SilenceUsesUpTries) {
  const Bytes block = Block(0x300000, Filler(3, 6));
  std::vector<LineStep> script;
  for (int i = 0; i < 5; ++i) script.push_back(LineStep::Expect(block, 2000));
  line_.Start(script);
  EXPECT_EQ(brl::SendBlock(kSlot, block.data(), 30, nullptr), 0);
  ExpectScriptDone();
  EXPECT_EQ(Codes(), (CodeList{0x205, 0x205, 0x205, 0x205, 0x205, 0x208}));
  EXPECT_TRUE(TraceHas("Receive-Timeout, nothing received\n"));
}

TEST_F(BlockProtocolTest, MobileErrorWhileWaitingIsAcknowledgedHandledAndWaitedPast) {
  brl::RegisterCmdBlockHandler(brl::kMobileErrorMessageId, brl::HandleMobileError);
  const Bytes block = Block(0x400000, Filler(12, 7));
  const Bytes report = Cmd(0x18, {0x11});
  ASSERT_EQ(report, (Bytes{0xFF, 0xFF, 0xFF, 0x02, 0x18, 0x11, 0xF4}));
  line_.Start({LineStep::Expect(block), LineStep::Send(report), LineStep::Expect(kAck), LineStep::Send(kAck)});
  EXPECT_EQ(brl::SendBlock(kSlot, block.data(), 500, nullptr), 1);
  ExpectScriptDone();
  EXPECT_EQ(Codes(), CodeList{0x400});
  EXPECT_EQ(brl::GetErrorNumber(kSlot), brl::kMobileErrorNumber);
  EXPECT_TRUE(TraceHas("Cmd-Block-Received\n"));
}

TEST_F(BlockProtocolTest, WaitingAfterWaitByteEndsAfterAMinute) {
  const Bytes block = Block(0x500000, Filler(4, 8));
  line_.Start({LineStep::Expect(block), LineStep::Send(kWait)});
  // The answer time-out of the software's blocks: a dozen waiting cycles fit the minute (and the list).
  EXPECT_EQ(brl::SendBlock(kSlot, block.data(), 5000, nullptr), 0);
  ExpectScriptDone();
  const CodeList codes = Codes();
  ASSERT_GE(codes.size(), 2u);
  EXPECT_EQ(codes[codes.size() - 2], brl::kErrReceiveTimeout);
  EXPECT_EQ(codes.back(), brl::kErrTransmission);
  // Given up in the first waiting cycle that ends beyond the minute.
  EXPECT_GE(clock_.MonotonicMs(), 60000);
  EXPECT_LE(clock_.MonotonicMs(), 60000 + 5000 + 2 * 10);
}

TEST_F(BlockProtocolTest, UnaskedBlocksDoNotKeepTheSenderForever) {
  g_handled.clear();
  brl::RegisterCmdBlockHandler(0x5A, RecordAndGoOn);
  const Bytes block = Block(0x600000, Filler(4, 9));
  // After the block the phone sends progress blocks of its own without end, a byte every 50 ms.
  line_.Start({LineStep::Expect(block), LineStep::Repeat(Cmd(0x5A, {0x01, 0x10}), 50)});
  EXPECT_EQ(brl::SendBlock(kSlot, block.data(), 500, nullptr), 0);
  EXPECT_EQ(line_.Finish(), std::vector<std::string>{});
  line_.DropInput();
  // A minute of them: each one handled and acknowledged, then the sender gave up.
  EXPECT_GT(g_handled.size(), 100u);
  EXPECT_EQ(line_.Receive(1000), Bytes(g_handled.size(), 0x06));
  EXPECT_GE(clock_.MonotonicMs(), 60000);
  EXPECT_LE(clock_.MonotonicMs(), 61000);
  EXPECT_EQ(Codes(), (CodeList{brl::kErrReceiveTimeout, brl::kErrTransmission}));
}

TEST_F(BlockProtocolTest, FlushOfUnknownCharactersLastsOneAnswerTimeOutAtMost) {
  const Bytes block = Block(0x700000, Filler(4, 10));

  // A few stray bytes: read up to the empty read after them, then the block goes again.
  line_.Start({LineStep::Expect(block), LineStep::Send(Bytes(6, 0x47)), LineStep::Expect(block, 2000),
               LineStep::Send(kAck)});
  EXPECT_EQ(brl::SendBlock(kSlot, block.data(), 400, nullptr), 1);
  ExpectScriptDone("six stray bytes");
  EXPECT_EQ(Codes(), CodeList{brl::kErrUnknownChar});
  EXPECT_TRUE(TraceHas("had to read 6 characters to flush buffer\n"));

  // A line that never stops, a byte every 40 ms: every flush ends after its 400 ms (ten reads), and so
  // do the five tries.
  brl::ResetErrorRecordingForTesting();
  line_.Start({LineStep::Repeat({0x47}, 40)});
  EXPECT_EQ(brl::SendBlock(kSlot, block.data(), 400, nullptr), 0);
  EXPECT_EQ(line_.Finish(), std::vector<std::string>{});
  line_.DropInput();
  EXPECT_EQ(Codes(), (CodeList{0x206, 0x206, 0x206, 0x206, 0x206, 0x208}));
  EXPECT_EQ(TraceCount("had to read 10 characters to flush buffer\n"), 5u);
  EXPECT_TRUE(TraceHas("aborting due to communication-error\n"));
  EXPECT_EQ(line_.Receive(200), Cat({block, block, block, block, block}));
}

// ---- Receiving --------------------------------------------------------------------------------------

TEST_F(BlockProtocolTest, ReceivingCommandBlocks) {
  const Bytes good = {0xFF, 0xFF, 0xFF, 0x02, 0x33, 0x01, 0xCF};
  Bytes wrongCheck = good;
  wrongCheck.back() = 0xCE;
  const Bytes largest = Filler(64, 1);  // count 65: the largest block the buffer holds
  struct Case {
    const char* name;
    Bytes bytes;
    int result;
    CodeList codes;
    Bytes payload;  // of a received block; the answer 0x06 goes back for it and for nothing else
  };
  const Case cases[] = {
      {"good", good, brl::kCmdBlockReceived, {}, {0x01}},
      {"stray bytes before the 0xFF", {0x00, 0xFF, 0x00, 0xFF, 0xFF, 0x02, 0x33, 0x01, 0xCF}, brl::kCmdBlockReceived,
       {}, {0x01}},
      {"largest", Cmd(0x33, largest), brl::kCmdBlockReceived, {}, largest},
      {"no data", Cmd(0x33), brl::kCmdBlockReceived, {}, {}},
      {"wrong check byte", wrongCheck, brl::kChkError, {brl::kErrCheckSum}, {}},
      {"no 0xFF", {}, brl::kReceiveTimeOut, {brl::kErrTimeoutFF}, {}},
      {"count 0", {0xFF, 0xFF, 0xFF, 0x00, 0x33}, brl::kSerialError, {brl::kErrSerialInterface}, {}},
      {"count 66", Cat({{0xFF, 0xFF, 0xFF, 66, 0x33}, Filler(66, 2)}), brl::kSerialError,
       {brl::kErrSerialInterface}, {}},
      {"payload cut", {0xFF, 0xFF, 0xFF, 0x05, 0x33, 0x01}, brl::kSerialError, {brl::kErrSerialInterface}, {}},
      {"check byte missing", {0xFF, 0xFF, 0xFF, 0x02, 0x33, 0x01}, brl::kSerialError, {brl::kErrSerialInterface},
       {}},
  };
  for (const Case& c : cases) {
    brl::ResetErrorRecordingForTesting();
    // The record sits between guards, so that a write past its 64 payload bytes shows.
    struct {
      brl::CmdBlockRecord record;
      std::uint8_t guard[80];
    } area;
    std::fill(std::begin(area.record.payload), std::end(area.record.payload), std::uint8_t{0xEE});
    std::fill(std::begin(area.guard), std::end(area.guard), std::uint8_t{0xEE});
    if (!c.bytes.empty()) line_.Send(c.bytes);
    EXPECT_EQ(brl::ReceiveCmdBlock(kSlot, &area.record, brl::SyncMode::ThreeFF, 100), c.result) << c.name;
    EXPECT_EQ(Codes(), c.codes) << c.name;
    const bool received = c.result == brl::kCmdBlockReceived;
    EXPECT_EQ(line_.Receive(10), received ? kAck : Bytes{}) << c.name;
    if (received) {
      EXPECT_EQ(area.record.messageId, 0x33) << c.name;
      EXPECT_EQ(Bytes(area.record.payload, area.record.payload + area.record.count), c.payload) << c.name;
    }
    EXPECT_EQ(Bytes(area.guard, area.guard + sizeof area.guard), Bytes(sizeof area.guard, 0xEE)) << c.name;
    line_.Receive(512);  // leftovers of a refused block
  }
  EXPECT_TRUE(TraceHas("FF-count = 3\nWarte 100 ms\n"));
  EXPECT_TRUE(TraceHas("Different char 00 received , but beeing lazy ...\n"));
  EXPECT_TRUE(TraceHas("Len 1 empfangen\nMessage-ID 33 empfangen\nReceiving Data : 01 \nXOR CF\n"));
  EXPECT_TRUE(TraceHas("CheckSumm-Err\n"));
  EXPECT_TRUE(TraceHas("Timeout beim Warten auf FF\n"));
  EXPECT_TRUE(TraceHas("Serial-Err\n"));
}

TEST_F(BlockProtocolTest, SkippedBytesDoNotProlongTheWaitForFF) {
  const Bytes good = {0xFF, 0xFF, 0xFF, 0x02, 0x33, 0x01, 0xCF};
  brl::CmdBlockRecord record;

  // Stray bytes every 25 ms (40 of them take the 1000 ms, 4 the 100 ms). Fewer than the time-out allows:
  // the block is received.
  std::vector<LineStep> script;
  for (int i = 0; i < 39; ++i) {
    script.push_back(LineStep::Silence(25));
    script.push_back(LineStep::Send({0x00}));
  }
  script.push_back(LineStep::Send(good));
  script.push_back(LineStep::Expect(kAck));
  line_.Start(script);
  EXPECT_EQ(brl::ReceiveCmdBlock(kSlot, &record, brl::SyncMode::ThreeFF, 1000), brl::kCmdBlockReceived);
  ExpectScriptDone("39 stray bytes");
  EXPECT_EQ(Codes(), CodeList{});

  struct Case {
    const char* name;
    Bytes pattern;  // sent without end, a byte every 25 ms
    std::size_t skipped;
    std::size_t ffs;
  };
  const Case cases[] = {
      {"garbage before the first 0xFF", {0x00}, 40, 0},
      {"garbage after the first 0xFF", {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 4, 1},
  };
  for (const Case& c : cases) {
    brl::ResetErrorRecordingForTesting();
    const std::size_t skippedBefore = TraceCount("Different char 00 received , but beeing lazy ...\n");
    const std::size_t ffsBefore = TraceCount("FF empfangen\n");
    line_.Start({LineStep::Repeat(c.pattern, 25)});
    EXPECT_EQ(brl::ReceiveCmdBlock(kSlot, &record, brl::SyncMode::ThreeFF, 1000), brl::kReceiveTimeOut) << c.name;
    line_.DropInput();
    EXPECT_EQ(Codes(), CodeList{brl::kErrTimeoutFF}) << c.name;
    EXPECT_EQ(TraceCount("Different char 00 received , but beeing lazy ...\n") - skippedBefore, c.skipped) << c.name;
    EXPECT_EQ(TraceCount("FF empfangen\n") - ffsBefore, c.ffs) << c.name;
    EXPECT_TRUE(Trace().ends_with("Timeout beim Warten auf FF\n")) << c.name;
    EXPECT_EQ(line_.Receive(10), Bytes{}) << c.name;  // nothing acknowledged
  }

  // After a stray byte the read waits only for what is left of the time-out: 200 of the 1000 ms after a
  // byte at 800 ms, so a block that comes 700 ms later is too late.
  brl::ResetErrorRecordingForTesting();
  line_.Start({LineStep::Silence(800), LineStep::Send(Bytes{0x00}), LineStep::Silence(700), LineStep::Send(good)});
  const std::int64_t start = clock_.MonotonicMs();
  EXPECT_EQ(brl::ReceiveCmdBlock(kSlot, &record, brl::SyncMode::ThreeFF, 1000), brl::kReceiveTimeOut);
  EXPECT_EQ(clock_.MonotonicMs() - start, 1000);
  EXPECT_EQ(line_.Finish(), std::vector<std::string>{});
  line_.DropInput();
  EXPECT_EQ(Codes(), CodeList{brl::kErrTimeoutFF});
}

TEST_F(BlockProtocolTest, WaitingForACommandBlock) {
  g_handled.clear();
  brl::CmdBlockRecord record;

  // A block without a handler ends the waiting quietly.
  line_.Send(Cmd(0x44, {0x01}));
  EXPECT_EQ(brl::WaitForCmdBlock(kSlot, &record, 0x33, 200), 0);
  EXPECT_EQ(Codes(), CodeList{});
  EXPECT_EQ(line_.Receive(10), kAck);

  // A handler that lets the waiting go on; then the wanted block.
  brl::RegisterCmdBlockHandler(0x5A, RecordAndGoOn);
  line_.Send(Cat({Cmd(0x5A, {0x01, 0x10}), Cmd(0x5A, {0x02, 0x10}), Cmd(0x33, {0x01, 0x34, 0x12})}));
  EXPECT_EQ(brl::WaitForCmdBlock(kSlot, &record, 0x33, 200), 1);
  EXPECT_EQ(record.messageId, 0x33);
  EXPECT_EQ(Bytes(record.payload, record.payload + record.count), (Bytes{0x01, 0x34, 0x12}));
  EXPECT_EQ(g_handled, (std::vector<Bytes>{{0x5A, 0x01, 0x10}, {0x5A, 0x02, 0x10}}));
  EXPECT_EQ(line_.Receive(10), (Bytes{0x06, 0x06, 0x06}));
  EXPECT_EQ(Codes(), CodeList{});

  // Nothing comes.
  EXPECT_EQ(brl::WaitForCmdBlock(kSlot, &record, 0x33, 50), 0);
  EXPECT_EQ(Codes(), (CodeList{brl::kErrTimeoutFF, brl::kErrWaitCmdBlock}));
}

TEST_F(BlockProtocolTest, HandlerTableLooksUpByMessageId) {
  brl::CmdBlockRecord record;
  record.messageId = 0x5A;
  // Two bytes are announced but only the first is set; the 0 expected as the second one below
  // relies on the record starting out zeroed.
  record.count = 2;
  record.payload[0] = 7;
  EXPECT_EQ(brl::HandleDefaultCmdBlocks(kSlot, &record), 0);  // table starts empty
  g_handled.clear();
  EXPECT_EQ(brl::RegisterCmdBlockHandler(0x5A, RecordAndGoOn), 1);
  EXPECT_EQ(brl::HandleDefaultCmdBlocks(kSlot, &record), 1);
  EXPECT_EQ(g_handled, (std::vector<Bytes>{{0x5A, 7, 0}}));
  record.messageId = 0x00;  // an entry nobody registered, although its id field reads 0
  EXPECT_EQ(brl::HandleDefaultCmdBlocks(kSlot, &record), 0);
}

// ---- Streams ----------------------------------------------------------------------------------------

std::vector<std::uint32_t> g_progress;
// Filled in step with g_progress: entry i of both belongs to the same call.
std::vector<std::uint16_t> g_progressContexts;
void RecordProgress(std::uint16_t context, std::uint32_t bytes) {
  g_progressContexts.push_back(context);
  g_progress.push_back(bytes);
}

Bytes Stream(std::size_t blocks) {
  Bytes stream;
  for (std::size_t i = 0; i < blocks; ++i) {
    // Each block has 3 + 1 + 64 + 1 = 69 bytes and an address 64 above the one before. The filler
    // changes with i, so a block sent twice or out of order would not match.
    stream = Cat({stream, Block(0x100000 + static_cast<std::uint32_t>(i * 64), Filler(64, static_cast<std::uint8_t>(i)))});
  }
  return stream;
}

TEST_F(BlockProtocolTest, TransmitDataReportsProgressBeyondEach4096Bytes) {
  const Bytes stream = Stream(145);
  ASSERT_EQ(stream.size(), 10005u);
  std::vector<LineStep> script;
  for (std::size_t offset = 0; offset < stream.size(); offset += 69) {
    script.push_back(LineStep::Expect(Bytes(stream.begin() + static_cast<long>(offset),
                                           stream.begin() + static_cast<long>(offset) + 69)));
    script.push_back(LineStep::Send(kAck));
  }
  line_.Start(script);
  g_progress.clear();
  g_progressContexts.clear();
  EXPECT_EQ(brl::TransmitData(kSlot, stream.data(), 10005, 1000, 3, RecordProgress), 1);
  ExpectScriptDone();
  EXPECT_EQ(g_progress, (std::vector<std::uint32_t>{4140, 8280, 10005}));
  EXPECT_EQ(g_progressContexts, (std::vector<std::uint16_t>{3, 3, 3}));
  EXPECT_EQ(Codes(), CodeList{});
  EXPECT_TRUE(TraceHas("Starting Data-Transmission\n"));
  EXPECT_TRUE(TraceHas("Data-Transmission finished\n"));
}

TEST_F(BlockProtocolTest, TransmitDataStopsAtTheFirstFailedBlock) {
  const Bytes stream = Stream(3);
  std::vector<LineStep> script = {LineStep::Expect(Bytes(stream.begin(), stream.begin() + 69)), LineStep::Send(kAck)};
  const Bytes second(stream.begin() + 69, stream.begin() + 138);
  for (int i = 0; i < 5; ++i) {
    script.push_back(LineStep::Expect(second));
    script.push_back(LineStep::Send(kNak));
  }
  line_.Start(script);
  g_progress.clear();
  EXPECT_EQ(brl::TransmitData(kSlot, stream.data(), static_cast<std::uint32_t>(stream.size()), 500, 0, RecordProgress), 0);
  ExpectScriptDone();
  // The final report counts the failed block too: the offset moves by what SendBlock reports.
  EXPECT_EQ(g_progress, (std::vector<std::uint32_t>{138}));
  EXPECT_EQ(Codes(), CodeList{brl::kErrTransmission});
}

TEST_F(BlockProtocolTest, TransmitDataSendsOnlyWholeBlocks) {
  g_progress.clear();
  // An empty stream: nothing to send, nothing failed.
  EXPECT_EQ(brl::TransmitData(kSlot, nullptr, 0, 100, 0, RecordProgress), 1);
  EXPECT_EQ(g_progress, (std::vector<std::uint32_t>{0}));

  // The second block claims more bytes than the stream holds: the first goes, the second is refused.
  const Bytes stream = Stream(2);
  line_.Start({LineStep::Expect(Bytes(stream.begin(), stream.begin() + 69)), LineStep::Send(kAck)});
  g_progress.clear();
  EXPECT_EQ(brl::TransmitData(kSlot, stream.data(), 69 + 40, 500, 0, RecordProgress), 0);
  ExpectScriptDone();
  EXPECT_EQ(g_progress, (std::vector<std::uint32_t>{69}));
  EXPECT_EQ(Codes(), CodeList{brl::kErrMaxBinLength});
}

}  // namespace
