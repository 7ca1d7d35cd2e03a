// The service link's port layer and BFB framing over real pseudo-terminals.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bfb/bfb_frame.h"
#include "bfb/wcom.h"
#include "platform/serial_port.h"
#include "tests/bfb/bfb_test_util.h"

namespace {

using bfb::kWComInvalidHandle;
using bfb::WComHandle;
using bfbtest::Bytes;
using bfbtest::Concat;
using bfbtest::Frame;
using testsupport::PtyPeer;
using testsupport::PtyStep;
using SteadyClock = std::chrono::steady_clock;

// Real elapsed time, taken from the steady clock because the fixture's clock_ never sleeps and so
// cannot show how long a call blocked.
long ElapsedMs(SteadyClock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - since).count());
}

class WComTest : public bfbtest::PortFixture {};

TEST_F(WComTest, OpenSetsSpeedDefaultTimeOutAndHoldsTheDeviceExclusively) {
  EXPECT_EQ(bfbtest::TerminalSpeed(peer_.SlaveFd()), 57600u);
  EXPECT_EQ(TimeOut(), bfb::kWComDefaultTimeOutMs);
  EXPECT_EQ(clock_.MonotonicMs(), 100);  // the pause after opening

  // The second opener asks for Shared mode and still gets Busy, so the exclusive hold comes from
  // the first opening and not from the mode requested here.
  platform::SerialPort other;
  EXPECT_EQ(other.Open("COM2", platform::ShareMode::Shared), platform::SerialError::Busy);

  // The new speed is checked twice, as the port layer reports it and as the terminal has it; a
  // value that was only stored would fail the second check.
  ASSERT_EQ(bfb::WComConfigure(handle_, 19200), 1);
  std::uint32_t speed = 0;
  ASSERT_EQ(bfb::WGetComConfiguration(handle_, &speed), 1);
  EXPECT_EQ(speed, 19200u);
  EXPECT_EQ(bfbtest::TerminalSpeed(peer_.SlaveFd()), 19200u);
}

TEST_F(WComTest, OpenOfAnEntryInUseFailsAndLeavesThePortAsItWas) {
  // Changed after opening, so that a refused second open which reset the entry's time-out would
  // show up below. The refused call asks for 19200 for the same reason: the terminal must still be
  // at 57600.
  ASSERT_EQ(bfb::WComSetTimeOut(handle_, 77), 1);
  EXPECT_EQ(bfb::WComOpen(kIndex, 19200), kWComInvalidHandle);

  EXPECT_EQ(TimeOut(), 77u);
  EXPECT_EQ(bfbtest::TerminalSpeed(peer_.SlaveFd()), 57600u);
  const std::uint8_t payload = 0x14;
  ASSERT_EQ(bfb::WComWrite(handle_, 0x02, 1, &payload), 1);
  EXPECT_TRUE(peer_.Expect(Bytes{0x02, 0x01, 0x03, 0x14}));
}

TEST_F(WComTest, IndicesWithoutADeviceNameAreRefusedAndAFailedOpenLeavesTheEntryFree) {
  // An index is one below its COM number: 1 is "COM2" and 4 is "COM5". The values here lie past
  // the upper end of the usable range and below zero.
  for (const int index : {9, 10, -1}) EXPECT_EQ(bfb::WComOpen(index, 57600), kWComInvalidHandle) << index;

  // "COM5" has no device yet; once it has, the same entry opens.
  EXPECT_EQ(bfb::WComOpen(4, 57600), kWComInvalidHandle);
  // Must come after the failed open, since constructing the peer is what makes "COM5" available.
  PtyPeer fifth("COM5");
  const WComHandle handle = bfb::WComOpen(4, 57600);
  ASSERT_NE(handle, kWComInvalidHandle);
  EXPECT_NE(handle, handle_);
  // TearDown closes handle_ only, so this second handle has to be closed here.
  EXPECT_EQ(bfb::WComClose(handle), 1);
}

TEST_F(WComTest, EveryOperationRefusesAHandleInNoEntry) {
  const WComHandle closed = handle_;
  ASSERT_EQ(bfb::WComClose(handle_), 1);
  // Keeps TearDown from closing the old handle a second time if the test ends before the port is
  // reopened.
  handle_ = kWComInvalidHandle;

  std::uint8_t byte = 0;
  std::uint32_t value = 0;
  std::uint8_t type = 0;
  std::uint8_t length = 0;
  std::uint8_t payload[32] = {};
  char text[8] = {};
  std::size_t count = 0;
  // Two kinds of bad handle: one that was valid until its port was closed, and the constant that
  // never names a port. The other arguments are usable, so each 0 is down to the handle.
  for (const WComHandle handle : {closed, kWComInvalidHandle}) {
    SCOPED_TRACE(handle);
    EXPECT_EQ(bfb::WComClose(handle), 0);
    EXPECT_EQ(bfb::WComConfigure(handle, 57600), 0);
    EXPECT_EQ(bfb::WGetComConfiguration(handle, &value), 0);
    EXPECT_EQ(bfb::WComSetTimeOut(handle, 100), 0);
    EXPECT_EQ(bfb::WComGetTimeOut(handle, &value), 0);
    EXPECT_EQ(bfb::WComPurge(handle), 0);
    EXPECT_EQ(bfb::WComGet(handle, &byte), 0);
    EXPECT_EQ(bfb::WComWriteText(handle, "at"), 0);
    EXPECT_EQ(bfb::WComReadText(handle, sizeof text, text), 0);
    EXPECT_EQ(bfb::WComReadBytes(handle, payload, 3, &count), 0);
    EXPECT_EQ(bfb::WComWrite(handle, 0x02, 1, payload), 0);
    EXPECT_EQ(bfb::WComRead(handle, &type, &length, payload), 0);
    EXPECT_EQ(bfb::BfbWaitFrame(handle, 0, 0, &type, &length, payload), 0);
  }

  // The entry is free again.
  handle_ = bfb::WComOpen(kIndex, 57600);
  EXPECT_NE(handle_, kWComInvalidHandle);
}

TEST_F(WComTest, ReadTextEndsOnSilenceAndFailsOnNothingOrAFullBuffer) {
  bfb::WComSetTimeOut(handle_, 50);
  struct Case {
    const char* sent;
    std::uint8_t bufferSize;
    int result;
    const char* text;
  };
  // In the last case a buffer of 4 holds three characters and the terminating zero: the call
  // fails, yet "ABC" stays readable in the buffer.
  const Case cases[] = {
      {"OK\r", 20, 1, "OK\r"},
      {"", 20, 0, ""},
      {"ABCDEF", 4, 0, "ABC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    if (*c.sent != '\0') peer_.Send(c.sent);
    char text[20];
    // Filled with non-zero bytes so that the terminating zero must come from the call, even when
    // nothing was received.
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(bfb::WComReadText(handle_, c.bufferSize, text), c.result);
    EXPECT_STREQ(text, c.text);
    Drain();
  }
}

// WComRead over byte streams: resynchronisation, length limits, incomplete payloads.
TEST_F(WComTest, ReadTakesValidFramesAndRefusesBadOnes) {
  bfb::WComSetTimeOut(handle_, 60);
  // A run of 0x55 never passes as a header, because 0x55 XOR 0x55 is 0x00 and not 0x55. The two
  // lengths sit on either side of the limit: 100 skipped bytes are accepted, 101 are not.
  const Bytes garbage100(100, 0x55);
  const Bytes garbage101(101, 0x55);
  Bytes full(32);
  for (std::size_t i = 0; i < full.size(); ++i) full[i] = static_cast<std::uint8_t>(0xA0 + i);
  struct Case {
    const char* name;
    Bytes line;
    bool ok;
    std::uint8_t type;
    Bytes payload;
  };
  // The bad-length headers carry correct check bytes (0x0E XOR 0x21 is 0x2F), so they are refused
  // for the length alone. The bytes after them form no valid header either, so resynchronising
  // cannot turn them into a success.
  const std::vector<Case> cases = {
      {"plain frame", {0x02, 0x01, 0x03, 0x14}, true, 0x02, {0x14}},
      {"one byte before the frame", {0x55, 0x02, 0x01, 0x03, 0x14}, true, 0x02, {0x14}},
      {"100 bytes before the frame", Concat({garbage100, Frame(0x0E, {0x04, 0x00})}), true, 0x0E, {0x04, 0x00}},
      {"101 bytes before the frame", Concat({garbage101, Frame(0x0E, {0x04, 0x00})}), false, 0, {}},
      {"32-byte payload", Frame(0x14, full), true, 0x14, full},
      {"length 0", {0x0E, 0x00, 0x0E, 0x01}, false, 0, {}},
      {"length 33", Concat({{0x0E, 0x21, 0x2F}, Bytes(33, 0x01)}), false, 0, {}},
      {"4 announced, 2 sent", {0x0E, 0x04, 0x0A, 0x01, 0x02}, false, 0, {}},
      {"header incomplete", {0x0E, 0x04}, false, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer_.Send(c.line);
    std::uint8_t type = 0;
    std::uint8_t length = 0;
    std::uint8_t payload[32] = {};
    ASSERT_EQ(bfb::WComRead(handle_, &type, &length, payload), c.ok ? 1 : 0);
    if (c.ok) {
      EXPECT_EQ(type, c.type);
      EXPECT_EQ(Bytes(payload, payload + length), c.payload);
    }
    // A refused case can leave bytes on the line, which the next case would otherwise read as
    // garbage before its own frame.
    Drain();
  }
}

TEST_F(WComTest, ReadCollectsAFrameSplitAcrossReads) {
  // The header's first read brings one byte; the other two come one at a time; the payload comes in
  // two parts within the time-out.
  bfb::WComSetTimeOut(handle_, 200);
  // The frame is 02 02 00 14 AA. The 300 ms silence outlasts the 200 ms time-out, so the first
  // header byte must be kept when a read runs out; the 60 ms gaps stay within it.
  peer_.Start({PtyStep::Send(Bytes{0x02}), PtyStep::Silence(300), PtyStep::Send(Bytes{0x02}), PtyStep::Silence(60),
               PtyStep::Send(Bytes{0x00, 0x14}), PtyStep::Silence(60), PtyStep::Send(Bytes{0xAA})});
  std::uint8_t type = 0;
  std::uint8_t length = 0;
  std::uint8_t payload[32] = {};
  EXPECT_EQ(bfb::WComRead(handle_, &type, &length, payload), 1);
  FinishScript();
  EXPECT_EQ(type, 0x02);
  EXPECT_EQ(Bytes(payload, payload + length), (Bytes{0x14, 0xAA}));
}

TEST_F(WComTest, FarEndVanishingMidFrameFailsPromptly) {
  bfb::WComSetTimeOut(handle_, 20000);
  // The header is valid (0x0E XOR 0x05 is 0x0B) and announces five payload bytes, but only two
  // arrive before the far end closes.
  peer_.Start({PtyStep::Send(Bytes{0x0E, 0x05, 0x0B, 0x01, 0x02}), PtyStep::Silence(50), PtyStep::CloseFarEnd()});
  const auto start = SteadyClock::now();
  std::uint8_t type = 0;
  std::uint8_t length = 0;
  std::uint8_t payload[32] = {};
  EXPECT_EQ(bfb::WComRead(handle_, &type, &length, payload), 0);
  EXPECT_EQ(bfb::BfbWaitFrame(handle_, 0, 0, &type, &length, payload), 0);
  // Half of a single time-out, for both calls together, so neither can have waited its time-out
  // out.
  EXPECT_LT(ElapsedMs(start), 10000);
  FinishScript();
  EXPECT_EQ(TimeOut(), 20000u);
}

// BfbWaitFrame makes one 50 ms attempt per started 50 ms of T; each attempt takes one frame, and
// frames that do not match are dropped.
TEST_F(WComTest, WaitFrameDropsNonMatchingFramesWithinItsAttemptsAndRestoresTheTimeOut) {
  const Bytes pingReply = Frame(0x02, {0x14, 0xAA});
  const Bytes wanted = Frame(0x0E, {0x04, 0x01});
  struct Case {
    std::uint32_t timeOutMs;
    int dropped;
    bool ok;
  };
  // T of 250 gives five attempts: four dropped frames leave one for the match, five leave none. T
  // of 120 rounds up to three attempts, and T of 0 still gets one.
  const Case cases[] = {
      {250, 0, true}, {250, 4, true}, {250, 5, false}, {100, 1, true}, {100, 2, false}, {120, 2, true}, {0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "T " << c.timeOutMs << ", dropped " << c.dropped);
    // BfbWaitFrame has no time-out parameter; T is the port's own setting, which must read the
    // same afterwards, on failure too.
    ASSERT_EQ(bfb::WComSetTimeOut(handle_, c.timeOutMs), 1);
    Bytes line;
    for (int i = 0; i < c.dropped; ++i) line.insert(line.end(), pingReply.begin(), pingReply.end());
    line.insert(line.end(), wanted.begin(), wanted.end());
    peer_.Send(line);

    std::uint8_t type = 0;
    std::uint8_t length = 0;
    std::uint8_t payload[32] = {};
    // The wishes are the frame type and the first payload byte; the ping reply differs in both.
    EXPECT_EQ(bfb::BfbWaitFrame(handle_, 0x0E, 0x04, &type, &length, payload), c.ok ? 1 : 0);
    if (c.ok) {
      EXPECT_EQ(type, 0x0E);
      EXPECT_EQ(Bytes(payload, payload + length), (Bytes{0x04, 0x01}));
    }
    EXPECT_EQ(TimeOut(), c.timeOutMs);
    Drain();
  }
}

TEST_F(WComTest, WaitFrameWithoutWishesTakesTheFirstFrameAndFailsOnSilence) {
  peer_.Send(Concat({Frame(0x02, {0x14, 0x55}), Frame(0x0E, {0x04})}));
  std::uint8_t type = 0;
  std::uint8_t length = 0;
  std::uint8_t payload[32] = {};
  ASSERT_EQ(bfb::BfbWaitFrame(handle_, 0, 0, &type, &length, payload), 1);
  EXPECT_EQ(type, 0x02);
  EXPECT_EQ(Bytes(payload, payload + length), (Bytes{0x14, 0x55}));
  // Needed because the second frame, type 0x0E, is still queued and would satisfy the next wait,
  // which has to meet silence.
  Drain();

  EXPECT_EQ(bfb::BfbWaitFrame(handle_, 0x0E, 0, &type, &length, payload), 0);
  EXPECT_EQ(TimeOut(), bfb::kWComDefaultTimeOutMs);
}

TEST_F(WComTest, WriteSendsHeaderCheckAndPayloadAndRefusesOversizedPayloads) {
  // Sized for the refused write below, so that its length of 33 still lies within the array.
  const std::uint8_t payload[33] = {0x20, 0x00, 0x00, 0xC2, 0x01, 0x00};
  ASSERT_EQ(bfb::WComWrite(handle_, 0x0E, 6, payload), 1);
  EXPECT_TRUE(peer_.Expect(Bytes{0x0E, 0x06, 0x08, 0x20, 0x00, 0x00, 0xC2, 0x01, 0x00}));
  EXPECT_EQ(bfb::WComWrite(handle_, 0x0E, 33, payload), 0);
  // A refused write must send nothing at all, not even a header; the earlier frame was already
  // taken by Expect.
  EXPECT_TRUE(peer_.Receive(64, 50).empty());
}

}  // namespace
