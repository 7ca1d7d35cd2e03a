// The service-mode preparation and the new-software test against scripted phones on pseudo-terminals.

#include "brlplib/brlplibh_stat/wbfbstat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "bfb/bfb_service.h"
#include "bfb/wcom.h"
#include "brlplib/shardsrc/error_list.h"
#include "brlplib/shardsrc/swupwork.h"
#include "brlplib/shardsrc/trace.h"
#include "image/heaplib.h"
#include "image/software_identity.h"
#include "image/xbi.h"
#include "platform/clock.h"
#include "tests/bfb/bfb_test_util.h"
#include "tests/support/pty_peer.h"

namespace {

using bfbtest::Bytes;
using bfbtest::Concat;
using bfbtest::Ees;
using bfbtest::Frame;
using bfbtest::XorOf;
using testsupport::PtyPeer;
using testsupport::PtyStep;
using Steps = std::vector<PtyStep>;

// Drives the service-mode preparation and the new-software test against a phone that exists only
// as a script of expected and sent frames on a pseudo-terminal. Small builders produce the frames
// and groups of steps, and Join strings them into one conversation in the order the library must
// hold it. A test starts the script before calling the library and ends it with FinishScript,
// which also catches surplus traffic. Meanwhile the callbacks note their arguments in the global
// g_seen, and the tests then compare that with the recorded errors, the trace, the instance mode
// and the simulated time. Tests that loop over several rows must clear the shared state they check
// between rows.
constexpr std::int32_t kSlot = 2;        // "COM3": the scripted phone
constexpr std::int32_t kAbsentSlot = 5;  // "COM6": no device behind it
constexpr std::uint16_t kInstance = 1;   // not 0, so that errors must reach the instance given
// Travels low byte first in the EES requests: 5163 is 0x142B, so the frames carry 0x2B, 0x14.
constexpr std::uint16_t kRecordBlock = 5163;

// ---- What the callbacks saw --------------------------------------------------------------------------

struct Seen {
  std::vector<std::uint16_t> serviceSteps;
  std::vector<std::uint32_t> speedAtServiceStep;  // the line's speed as the phone's end sees it
  std::vector<std::uint16_t> testSteps;
  bool wrongArguments = false;
  int infoCalls = 0;
  image::SoftwareIdentity phone{};
  image::SoftwareIdentity image{};
  // What OnSoftwareInfo answers. 1 lets the preparation go on; a failure row sets 0 to have the
  // shell refuse the update.
  int infoResult = 1;
};
// Global because the callbacks are registered as plain functions and have no other way to reach
// the running test.
Seen g_seen;
std::atomic<int> g_phoneSlaveFd{-1};

// Notes a wrong argument in a flag for the test to check later. The total stays 7 even when steps
// are left out, as in 1, 5, 6, 7. The speed has to be sampled here, while the link is in use,
// because the port is closed again by the time the test can look.
int OnServiceStep(std::uint16_t instance, std::uint16_t total, std::uint16_t step) {
  if (instance != kInstance || total != 7) g_seen.wrongArguments = true;
  g_seen.serviceSteps.push_back(step);
  g_seen.speedAtServiceStep.push_back(bfbtest::TerminalSpeed(g_phoneSlaveFd.load()));
  return instance;
}
void OnTestStep(std::uint16_t instance, std::uint16_t total, std::uint16_t step) {
  if (instance != kInstance || total != 5) g_seen.wrongArguments = true;
  g_seen.testSteps.push_back(step);
}
// Copies both identities, so that the test can compare them after the call without relying on how
// long the pointers stay valid.
int OnSoftwareInfo(std::uint16_t instance, const image::SoftwareIdentity* phone, const image::SoftwareIdentity* image) {
  if (instance != kInstance) g_seen.wrongArguments = true;
  ++g_seen.infoCalls;
  g_seen.phone = *phone;
  g_seen.image = *image;
  return g_seen.infoResult;
}

// ---- The phone's side of the conversation ------------------------------------------------------------

std::uint8_t Lo(std::uint16_t value) { return static_cast<std::uint8_t>(value & 0xFF); }
// Lo and Hi split a 16-bit value for the frames, which carry the low byte first.
std::uint8_t Hi(std::uint16_t value) { return static_cast<std::uint8_t>(value >> 8); }

// The first payload byte is the service code, and the scripted replies repeat it: 0x02 for the
// voltage, 0x04 for the switch-off, 0x20 for the reboot.
Bytes Service(const Bytes& payload) { return Frame(0x0E, payload); }
// Fills up with zeros to the fixed field size. A text that is exactly as long as the field gets no
// terminating zero, which holds for both texts in IdentityAnswered; a longer one would be cut.
Bytes Padded(const std::string& text, std::size_t size) {
  Bytes out(text.begin(), text.end());
  out.resize(size, 0x00);
  return out;
}
// Does not check its range: offset plus count must stay within the bytes. The last piece of a
// record just fits, 60 + 4 = 64.
Bytes Slice(const Bytes& bytes, std::size_t offset, std::size_t count) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
               bytes.begin() + static_cast<std::ptrdiff_t>(offset + count));
}

Steps Join(std::initializer_list<Steps> parts) {
  Steps all;
  for (const Steps& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const Bytes kPing = Frame(0x02, {0x14});
Steps PingAnswered() { return {PtyStep::Expect(kPing), PtyStep::Send(Frame(0x02, {0x14, 0xAA}))}; }
// A ping counts as unanswered only after it has been sent three times, so the script has to take
// all three.
Steps PingsUnanswered() { return {PtyStep::Expect(kPing), PtyStep::Expect(kPing), PtyStep::Expect(kPing)}; }
// The phone is switched into BFB mode at the first speed that SetBfbMode tries.
Steps BfbModeAnswered() { return {PtyStep::Expect("at^sqwe=1\r"), PtyStep::Send("at^sqwe=1\r\r\nOK\r\n")}; }
// A phone that answers none of SetBfbMode's texts.
Steps BfbModeUnanswered() {
  // Four tries of the first text are expected, then a single "at^sbf", before SetBfbMode gives up.
  Steps steps(4, PtyStep::Expect("at^sqwe=1\r"));
  steps.push_back(PtyStep::Expect("at^sbf"));
  return steps;
}

// Voltage E4 0E: 3812 mV.
Steps VoltageAnswered() { return {PtyStep::Expect(Service({0x02})), PtyStep::Send(Service({0x02, 0xE4, 0x0E}))}; }

// The three questions of the early check, in their fixed order: SVN, product type, compile date.
// The SVN reply 0x1A, 0x00 is the number 0x001A, low byte first. Scripts in which the early check
// does not run must leave this part out.
Steps IdentityAnswered() {
  return {PtyStep::Expect(Service({0x03})), PtyStep::Send(Service({0x03, 0x1A, 0x00})),
          PtyStep::Expect(Service({0x07})), PtyStep::Send(Service(Concat({{0x07}, Padded("Q83-PHONE-ABCDEF", 16)}))),
          PtyStep::Expect(Service({0x08})), PtyStep::Send(Service(Concat({{0x08}, Padded("15.06.02", 8)})))};
}

Bytes InfoRequest() { return Ees({0x15, Lo(kRecordBlock), Hi(kRecordBlock)}); }
// Block, offset and length are each two bytes, low byte first. The second piece of a record,
// offset 20 and length 20, is requested with 14 2B 14 14 00 14 00.
Bytes ReadPieceRequest(std::uint16_t offset, std::uint16_t length) {
  return Ees({0x14, Lo(kRecordBlock), Hi(kRecordBlock), Lo(offset), Hi(offset), Lo(length), Hi(length)});
}
Bytes ReadPieceReply(const Bytes& data) { return Ees(Concat({{0x14}, data})); }

// The record of an earlier update that the phone holds.
Bytes HeldRecord() {
  // The last byte is the XOR of the 63 before it, so that the XOR over all 64 bytes is 0. This
  // makes the record valid, and RecordWithoutAValidPredecessorRepeatsNothing breaks it by changing
  // that byte.
  Bytes record(64, 0xFF);
  const Bytes head = {0xFF, 0xA7, 10, 30, 0, 2, 3, 14, 0x0F, 0x01, 0x02, 2, 30};
  std::copy(head.begin(), head.end(), record.begin());
  record[63] = XorOf(Slice(record, 0, 63));
  return record;
}

// The phone hands out the whole record.
Steps RecordRead(const Bytes& record) {
  // The answer to the info request gives the record's length, 64 as low and high byte, followed by
  // its first byte.
  Steps steps = {PtyStep::Expect(InfoRequest()), PtyStep::Send(Ees({0x15, 64, 0, record[0]}))};
  // 64 bytes go over the link in pieces of at most 20: offsets 0, 20 and 40 with 20 bytes each,
  // then offset 60 with the remaining 4.
  for (std::uint16_t offset = 0; offset < 64; offset += 20) {
    const std::uint16_t length = offset == 60 ? 4 : 20;
    steps.push_back(PtyStep::Expect(ReadPieceRequest(offset, length)));
    steps.push_back(PtyStep::Send(ReadPieceReply(Slice(record, offset, length))));
  }
  return steps;
}

// The new record of the fixture's image: tag 19 "06.03.02" "11:22:33", SVN 0x021A, tag 27 0x00012345.
Bytes NewRecord(const Bytes& repeated) {
  Bytes record(64, 0xFF);
  // The time stands in reading order, but the date is turned round: "06.03.02" becomes 2, 3, 6.
  // Only the low byte of the SVN is kept (0x1A of 0x021A), and the low two bytes of the tag 27
  // value, high one first (0x23, 0x45).
  const Bytes head = {0xFF, 0xA7, 11, 22, 33, 2, 3, 6, 0x1A, 0x23, 0x45, 2, 30};
  std::copy(head.begin(), head.end(), record.begin());
  // Goes directly behind the 13 head bytes and fills bytes 13 to 21. It has to be in place before
  // the check byte is formed, which covers it.
  std::copy(repeated.begin(), repeated.end(), record.begin() + 13);
  record[63] = XorOf(Slice(record, 0, 63));
  return record;
}
// Bytes 2 to 10 of HeldRecord. The new record carries them on, so the two lists must be changed
// together.
const Bytes kHeldRepeated = {10, 30, 0, 2, 3, 14, 0x0F, 0x01, 0x02};
const Bytes kNothingRepeated(9, 0xFF);

// Unlike a read request, this one has no length field; the data simply runs to the end of the
// frame.
Bytes WritePieceRequest(std::uint16_t offset, const Bytes& data) {
  return Ees(Concat({{0x12, Lo(kRecordBlock), Hi(kRecordBlock), Lo(offset), Hi(offset)}, data}));
}
// The sequence is 0x11 with block and size, four pieces with 0x12, then 0x13 for the block. Each
// request waits for its own answer, so a refusal at any point ends the conversation there.
Steps RecordWritten(const Bytes& record) {
  Steps steps = {PtyStep::Expect(Ees({0x11, Lo(kRecordBlock), Hi(kRecordBlock), 64, 0, 0xFF})),
                 PtyStep::Send(Ees({0x11}))};
  for (std::uint16_t offset = 0; offset < 64; offset += 20) {
    steps.push_back(PtyStep::Expect(WritePieceRequest(offset, Slice(record, offset, offset == 60 ? 4 : 20))));
    steps.push_back(PtyStep::Send(Ees({0x12})));
  }
  steps.push_back(PtyStep::Expect(Ees({0x13, Lo(kRecordBlock), Hi(kRecordBlock)})));
  steps.push_back(PtyStep::Send(Ees({0x13})));
  return steps;
}

// 0x20, 0x00 and 115200 (0x0001C200) little-endian.
const Bytes kRebootRequest = Service({0x20, 0x00, 0x00, 0xC2, 0x01, 0x00});
// The default request asks for 115200. A test that chooses another speed must pass the matching
// request, for instance 57600 (0x0000E100) as 00 E1 00 00.
Steps RebootAnswered(const Bytes& request = kRebootRequest) {
  return {PtyStep::Expect(request), PtyStep::Send(Service({0x20}))};
}

const Bytes kSwitchOff = Service({0x04});

// ---- Fixture -----------------------------------------------------------------------------------------

class WbfbstatTest : public ::testing::Test {
 protected:
  // The library, the error list, the trace and the image header are process-wide, so each is reset
  // before it is set up; otherwise a test would start with what the one before it left.
  void SetUp() override {
    platform::SetClock(&clock_);
    brl::ResetLibraryForTesting();
    brl::ResetErrorRecordingForTesting();
    brl::ResetTraceForTesting();
    image::ResetImageForTesting();
    ASSERT_EQ(brl::InitLibrary(1, 29), 1);
    brl::SetLibraryMode(1);
    bfb::WEesResetStatus();

    g_seen = Seen{};
    g_phoneSlaveFd = peer_.SlaveFd();
    brl::RegisterServiceCallbacks(OnServiceStep, OnTestStep);
    // The check-point value 0 together with a callback switches the early check on, so by default
    // the scripts need IdentityAnswered.
    brl::RegisterInfoCallback(OnSoftwareInfo, 0);

    image::XbiHeader& header = image::MutableXbiHeader();
    header = image::XbiHeader{};
    std::snprintf(header.productType, sizeof header.productType, "%s", "Q83-IMAGE");
    std::snprintf(header.secondDate, sizeof header.secondDate, "%s", "06.03.02");
    std::snprintf(header.secondTime, sizeof header.secondTime, "%s", "11:22:33");
    // Has more than one significant byte on purpose: the record keeps only 0x1A, while the shell
    // is shown the whole number as "SVN: 21A".
    header.svn = 0x021A;
    header.value27 = 0x00012345;
    // Not a language-only image; the value 4 is refused before the port is tried.
    header.swType = 0;

    trace_ = std::tmpfile();
    brl::SetDebuggerStream(trace_);
    brl::SetDebuggerTrace({true, 3, 0xFFFF});
  }
  void TearDown() override {
    // Comes before fclose, because writing to a stream that has been closed is undefined.
    brl::ResetTraceForTesting();
    if (trace_ != nullptr) std::fclose(trace_);
    image::MutableXbiHeader() = image::XbiHeader{};
    brl::ResetErrorRecordingForTesting();
    brl::ResetLibraryForTesting();
    g_phoneSlaveFd = -1;
    // clock_ is a member and ends with the fixture, so the platform must not keep a pointer to it.
    platform::SetClock(nullptr);
  }

  // Runs the script to its end, fails on any failed step and on bytes sent beyond it.
  void FinishScript() {
    for (const std::string& failure : peer_.Finish()) ADD_FAILURE() << failure;
    // A library that follows the script and then goes on sending would otherwise pass, so whatever
    // still arrives is collected and reported.
    const Bytes extra = peer_.Receive(64, 80);
    EXPECT_TRUE(extra.empty()) << "sent beyond the script: " << testsupport::HexText(extra);
  }

  // Entries are counted from 1, and the codes come back in the order they were recorded. The
  // result is empty when the instance has no errors.
  std::vector<std::uint32_t> Codes(std::uint16_t instance = kInstance) const {
    std::vector<std::uint32_t> codes;
    for (std::size_t i = 1; i <= brl::ErrorCount(instance); ++i) codes.push_back(brl::GetErrorEntry(instance, i).code);
    return codes;
  }

  // The port was closed again: it can be opened once more.
  bool PortFree(std::int32_t slot = kSlot) {
    const bfb::WComHandle handle = bfb::WComOpen(slot, 57600);
    if (handle == bfb::kWComInvalidHandle) return false;
    bfb::WComClose(handle);
    return true;
  }

  // Returns everything written since SetUp, not just the part since the last call. The stream is
  // written and read through one FILE, and C demands a flush or a repositioning between the two.
  std::string TraceText() const {
    std::fflush(trace_);
    std::rewind(trace_);
    std::string text;
    // c has to be an int: in a char, EOF could not be told from a 0xFF byte.
    for (int c; (c = std::fgetc(trace_)) != EOF;) text.push_back(static_cast<char>(c));
    return text;
  }

  // Pauses in the library move this clock, so the tests can measure the waits without sitting
  // through them.
  platform::ManualClock clock_;
  PtyPeer peer_{"COM3"};
  std::FILE* trace_ = nullptr;
};

// ---- PrepareUpdateConcept: the successful road ---------------------------------------------------------

TEST_F(WbfbstatTest, PrepareWritesTheRecordAndAsksForTheRebootAtTheChosenSpeed) {
  // Both rows succeed but differ in the road to the first answered ping. Step 2 is reported only
  // when SetBfbMode was needed. The second row also chooses 57600, which shows up in the reboot
  // request alone.
  struct Case {
    const char* name;
    Steps untilPinged;
    std::vector<std::uint16_t> serviceSteps;
    std::uint32_t speed;
    Bytes rebootRequest;
  };
  const Case cases[] = {
      {"first ping answered", PingAnswered(), {1, 5, 6, 7}, 115200, kRebootRequest},
      {"answered after SetBfbMode", Join({PingsUnanswered(), BfbModeAnswered(), PingAnswered()}), {1, 2, 5, 6, 7},
       57600, Service({0x20, 0x00, 0x00, 0xE1, 0x00, 0x00})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_seen = Seen{};
    // A status left over from elsewhere would turn the reading of a valid record into error 0x505,
    // as a row of the failure table shows.
    bfb::WEesResetStatus();
    const std::int64_t start = clock_.MonotonicMs();
    // The peer must be running before the library is called, since that call blocks on the phone's
    // answers.
    peer_.Start(Join({c.untilPinged, VoltageAnswered(), IdentityAnswered(), RecordRead(HeldRecord()),
                      RecordWritten(NewRecord(kHeldRepeated)), RebootAnswered(c.rebootRequest)}));
    brl::ServiceStatusRecord status;
    // A value the phone never sends, so that 3812 can only come from the reply: 0x0EE4 = 14 * 256
    // + 228.
    status.voltageMv = 1;
    EXPECT_EQ(brl::PrepareUpdateConcept(kInstance, kSlot, status, c.speed), 1);
    FinishScript();

    EXPECT_EQ(status.voltageMv, 3812);
    EXPECT_EQ(brl::GetInstanceMode(kInstance), brl::kInstanceModeLoaderRestart);
    EXPECT_EQ(g_seen.serviceSteps, c.serviceSteps);
    // The service link runs at 57600 throughout; SetBfbMode gives the speed back.
    EXPECT_EQ(g_seen.speedAtServiceStep, std::vector<std::uint32_t>(c.serviceSteps.size(), 57600));
    EXPECT_FALSE(g_seen.wrongArguments);
    EXPECT_TRUE(Codes().empty());
    EXPECT_TRUE(PortFree());
    // The pause before the voltage went through the clock.
    EXPECT_GE(clock_.MonotonicMs() - start, 1500);

    // Both identities reached the shell: the phone's as read over the link, the image's from its header.
    ASSERT_EQ(g_seen.infoCalls, 1);
    EXPECT_STREQ(g_seen.phone.productSvn, "SVN: 1A");
    // 16 characters do not fit the 16-byte field with its terminating zero: cut, and nothing spills
    // into the next field.
    EXPECT_STREQ(g_seen.phone.productType, "Q83-PHONE-ABCDE");
    EXPECT_STREQ(g_seen.phone.projectName, "");
    EXPECT_STREQ(g_seen.phone.compileDate, "15.06.02");
    EXPECT_STREQ(g_seen.image.productType, "Q83-IMAGE");
    EXPECT_STREQ(g_seen.image.productSvn, "SVN: 21A");
  }
}

TEST_F(WbfbstatTest, PrepareWritesTheTraceOfItsSteps) {
  const char* previousTz = std::getenv("TZ");
  // Copied at once, because the following setenv may invalidate the pointer that getenv returned.
  const std::string savedTz = previousTz != nullptr ? previousTz : "";
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  std::tm when{};
  when.tm_year = 102;  // 2002-03-06 11:22:33 UTC
  when.tm_mon = 2;
  when.tm_mday = 6;
  when.tm_hour = 11;
  when.tm_min = 22;
  when.tm_sec = 33;
  // timegm reads the fields as UTC, and TZ is set to UTC as well, so the trace must show exactly
  // this date and time wherever the test runs.
  clock_.Set(std::chrono::system_clock::from_time_t(::timegm(&when)));

  peer_.Start(Join({PingAnswered(), VoltageAnswered(), IdentityAnswered(), RecordRead(HeldRecord()),
                    RecordWritten(NewRecord(kHeldRepeated)), RebootAnswered()}));
  brl::ServiceStatusRecord status;
  EXPECT_EQ(brl::PrepareUpdateConcept(kInstance, kSlot, status, 115200), 1);
  FinishScript();
  // Tells a TZ that was not set from an empty one, so that the environment is restored exactly for
  // the tests that follow.
  if (previousTz != nullptr) {
    ::setenv("TZ", savedTz.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();

  const std::string rule = "********************************************************\n";
  const std::string expected[] = {rule,
                                  "Starting new Update \n",
                                  "on : 06.03.2002 , 11:22:33\n",
                                  rule,
                                  "BFB : opening comport\n",
                                  "BFB : pinging mobile\n",
                                  "BFB : getting voltage\n",
                                  "BFB : early consistence check\n",
                                  "BFB : getting SVN\n",
                                  "BFB : getting product type\n",
                                  "BFB : getting compile date\n",
                                  "BFB : starting new Update-Concept\n",
                                  "BFB : Closing comport\n",
                                  "BFB : ready and true\n"};
  const std::string trace = TraceText();
  // Each search starts behind the line found before it. This enforces the order and lets both
  // equal rule lines be found separately, while other trace lines may stand in between.
  std::size_t at = 0;
  for (const std::string& line : expected) {
    const std::size_t found = trace.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "in:\n" << trace;
    at = found + line.size();
  }
  EXPECT_EQ(trace.find("BFB : setting BFB-Mode"), std::string::npos);
}

TEST_F(WbfbstatTest, EarlyCheckRunsOnlyWithTheCheckPointValueZero) {
  struct Case {
    const char* name;
    brl::SoftwareInfoCallback callback;
    std::int32_t checkPoint;
  };
  const Case cases[] = {{"check-point value 1", OnSoftwareInfo, 1}, {"no callback", nullptr, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_seen = Seen{};
    brl::RegisterInfoCallback(c.callback, c.checkPoint);
    // Has no identity answers: if the library asked for the SVN all the same, the request would
    // not match the script and the row would fail.
    peer_.Start(Join({PingAnswered(), VoltageAnswered(), RecordRead(HeldRecord()),
                      RecordWritten(NewRecord(kHeldRepeated)), RebootAnswered()}));
    brl::ServiceStatusRecord status;
    EXPECT_EQ(brl::PrepareUpdateConcept(kInstance, kSlot, status, 115200), 1);
    FinishScript();
    // Step 6 belongs to the early check and is left out with it, but the numbers of the other
    // steps do not move up.
    EXPECT_EQ(g_seen.serviceSteps, (std::vector<std::uint16_t>{1, 5, 7}));
    EXPECT_EQ(g_seen.infoCalls, 0);
  }
}

// Without a valid record in the phone, bytes 13 to 21 of the new record are 0xFF, whatever the read
// brought before it failed.
TEST_F(WbfbstatTest, RecordWithoutAValidPredecessorRepeatsNothing) {
  Bytes wrongCheck = HeldRecord();
  // XOR with a value other than 0 is certain to change the byte, whatever the right check byte is.
  wrongCheck[63] ^= 0x5A;
  const Bytes held = HeldRecord();
  struct Case {
    const char* name;
    Steps read;
  };
  // The last row is the subtle one: its first piece already holds valid bytes 2 to 10. A library
  // that copied them before the whole record had been read and checked would write them into the
  // new record.
  const Case cases[] = {
      {"the block does not exist", {PtyStep::Expect(InfoRequest()), PtyStep::Send(Ees({0x33}))}},
      {"the record's check byte is wrong", RecordRead(wrongCheck)},
      {"the read fails after its first piece",
       {PtyStep::Expect(InfoRequest()), PtyStep::Send(Ees({0x15, 64, 0, 0xFF})),
        PtyStep::Expect(ReadPieceRequest(0, 20)), PtyStep::Send(ReadPieceReply(Slice(held, 0, 20))),
        PtyStep::Expect(ReadPieceRequest(20, 20)), PtyStep::Send(Ees({0x31}))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bfb::WEesResetStatus();
    peer_.Start(Join({PingAnswered(), VoltageAnswered(), IdentityAnswered(), c.read,
                      RecordWritten(NewRecord(kNothingRepeated)), RebootAnswered()}));
    brl::ServiceStatusRecord status;
    EXPECT_EQ(brl::PrepareUpdateConcept(kInstance, kSlot, status, 115200), 1);
    FinishScript();
    // A missing or damaged predecessor is a normal case: the update goes on and no error is
    // recorded.
    EXPECT_TRUE(Codes().empty());
  }
}

TEST(WbfbstatRecord, TwoDigitFieldsAreDecimalNumbersAndShortTextsGiveZero) {
  image::XbiHeader header;
  std::snprintf(header.secondDate, sizeof header.secondDate, "%s", "31.12.99");
  std::snprintf(header.secondTime, sizeof header.secondTime, "%s", "23:59:58");
  header.svn = 0x12FE;
  header.value27 = 0xAABBCCDD;
  bfb::UpdateConceptRecord previous{};
  // Each byte tells its own index, so 0x42 to 0x4A in the result prove that bytes 2 to 10 were
  // taken. This record does not begin with 0xFF, 0xA7 and is used all the same; the builder leaves
  // judging the predecessor to its caller.
  for (std::size_t i = 0; i < previous.size(); ++i) previous[i] = static_cast<std::uint8_t>(0x40 + i);

  bfb::UpdateConceptRecord record = brl::BuildUpdateConceptRecord(header, &previous);
  // The numbers are stored as plain binary: "59" becomes 59, not 0x59. The SVN 0x12FE is cut to
  // 0xFE and 0xAABBCCDD to 0xCC, 0xDD.
  EXPECT_EQ(Bytes(record.begin(), record.begin() + 22),
            (Bytes{0xFF, 0xA7, 23, 59, 58, 99, 12, 31, 0xFE, 0xCC, 0xDD, 2, 30, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47,
                   0x48, 0x49, 0x4A}));
  // The unused bytes 22 to 62 stay 0xFF: 63 - 22 = 41 of them.
  EXPECT_EQ(Bytes(record.begin() + 22, record.begin() + 63), Bytes(41, 0xFF));
  EXPECT_EQ(XorOf(Bytes(record.begin(), record.end())), 0);

  // An image without tag 19: the fields read as 0.
  std::snprintf(header.secondDate, sizeof header.secondDate, "%s", "1");
  // Only the first character is cleared, and the date likewise keeps ".12.99" behind its new
  // terminating zero. The builder must stop at that zero, or it would pick up old digits.
  header.secondTime[0] = '\0';
  record = brl::BuildUpdateConceptRecord(header, nullptr);
  // The date "1" still gives day 1, since that digit is there; month and year lie beyond the end
  // of the text and become 0.
  EXPECT_EQ(Bytes(record.begin() + 2, record.begin() + 8), (Bytes{0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(Bytes(record.begin() + 13, record.begin() + 22), kNothingRepeated);
}

// ---- PrepareUpdateConcept: the failures ----------------------------------------------------------------

struct FailureCase {
  const char* name;
  std::function<void()> arrange;  // before the call
  std::int32_t slot;
  Steps script;
  // In the order of recording: a failed reboot gives the specific code 0x507 first and then the
  // general 0x505.
  std::vector<std::uint32_t> codes;
  std::int32_t errorNumber;  // 0: none set
  // The test sets mode 2 beforehand, so a 2 here means that the call did not touch it.
  std::int32_t instanceMode;
  // The test presets 999. A 0 shows that the field was cleared although no voltage was read; 3812
  // shows that the failure came after the reading.
  std::uint16_t voltage;
  bool portTried;   // "BFB : opening comport" written
  bool portOpened;  // ... and the port was open, so it is closed again
};

// Each row of the table runs as a test of its own with a fresh SetUp, so no row has to clean up
// after another.
class PrepareFailureTest : public WbfbstatTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PrepareFailureTest, IsRecordedAndLeavesTheInstanceModeAndThePortAsTheTableSays) {
  const FailureCase& c = GetParam();
  brl::SetInstanceMode(kInstance, 2);
  // Runs after SetUp, so it can override the fixture's defaults. Rows that need no change give
  // nullptr, which makes the function empty and false.
  if (c.arrange) c.arrange();
  peer_.Start(c.script);
  brl::ServiceStatusRecord status;
  status.voltageMv = 999;
  EXPECT_EQ(brl::PrepareUpdateConcept(kInstance, c.slot, status, 115200), 0);
  FinishScript();

  EXPECT_EQ(Codes(), c.codes);
  // Instance 0 must stay without errors, which shows that they went to the instance given and not
  // to a default.
  EXPECT_TRUE(Codes(0).empty());
  // The error number is kept per port slot, whereas the codes are listed per instance.
  EXPECT_EQ(brl::GetErrorNumber(c.slot), c.errorNumber);
  if (c.errorNumber != 0) {
    EXPECT_STREQ(brl::GetLastErrorRecord(c.slot).sourceFile, "wbfbstat");
  }
  EXPECT_EQ(brl::GetInstanceMode(kInstance), c.instanceMode);
  EXPECT_EQ(status.voltageMv, c.voltage);
  EXPECT_TRUE(PortFree());
  const std::string trace = TraceText();
  EXPECT_EQ(trace.find("BFB : opening comport") != std::string::npos, c.portTried);
  EXPECT_EQ(trace.find("BFB : Closing comport") != std::string::npos, c.portOpened);
  // The closing line is tied to the attempt to open the port, not to its success. Refusals before
  // that attempt write neither line.
  EXPECT_EQ(trace.find("BFB : ready and false") != std::string::npos, c.portTried);
  EXPECT_EQ(trace.find("BFB : ready and true"), std::string::npos);
}

Steps UntilIdentity() { return Join({PingAnswered(), VoltageAnswered(), IdentityAnswered()}); }

// A valid record read while the EES status is not 0: the first read piece is answered "busy" (0x20,
// status 3) and its repetition succeeds.
Steps RecordReadAfterBusy() {
  const Bytes held = HeldRecord();
  Steps steps = {PtyStep::Expect(InfoRequest()), PtyStep::Send(Ees({0x15, 64, 0, 0xFF})),
                 PtyStep::Expect(ReadPieceRequest(0, 20)), PtyStep::Send(Ees({0x20}))};
  // Starts again at offset 0, because only the refused piece is repeated and not the info request.
  // The phone therefore sees five read requests for four pieces.
  for (std::uint16_t offset = 0; offset < 64; offset += 20) {
    const std::uint16_t length = offset == 60 ? 4 : 20;
    steps.push_back(PtyStep::Expect(ReadPieceRequest(offset, length)));
    steps.push_back(PtyStep::Send(ReadPieceReply(Slice(held, offset, length))));
  }
  return steps;
}

// The rows follow the call from its first check to its last request, and each script ends where
// the library must give up. A refusal by the shell is a decision and not an error, so it leaves no
// code and no error number. The last parameter names the tests after the rows, which is why a row
// name may hold only letters, digits and underscores and must be unique.
INSTANTIATE_TEST_SUITE_P(
    Rows, PrepareFailureTest,
    ::testing::Values(
        FailureCase{"OnServiceStepMissing", [] { brl::RegisterServiceCallbacks(nullptr, OnTestStep); }, kSlot, {},
                    {0x500}, 100, 2, 0, false, false},
        FailureCase{"LangOnlyImage", [] { image::MutableXbiHeader().swType = 4; }, kSlot, {}, {0x504}, 105, 1, 0,
                    false, false},
        FailureCase{"PortCannotBeOpened", nullptr, kAbsentSlot, {}, {0x501}, 101, 1, 0, true, false},
        FailureCase{"NeitherPingAnswered", nullptr, kSlot,
                    Join({PingsUnanswered(), BfbModeUnanswered(), PingsUnanswered()}), {0x503}, 102, 3, 0, true, true},
        FailureCase{"EarlyCheckRefusedByTheShell", [] { g_seen.infoResult = 0; }, kSlot, UntilIdentity(), {}, 0, 1,
                    3812, true, true},
        FailureCase{"ValidRecordWithEesStatusNotZero", nullptr, kSlot, Join({UntilIdentity(), RecordReadAfterBusy()}),
                    {0x505}, 104, 1, 3812, true, true},
        FailureCase{"RecordNotWritten", nullptr, kSlot,
                    Join({UntilIdentity(), RecordRead(HeldRecord()),
                          {PtyStep::Expect(Ees({0x11, Lo(kRecordBlock), Hi(kRecordBlock), 64, 0, 0xFF})),
                           PtyStep::Send(Ees({0x31}))}}),
                    {0x505}, 104, 1, 3812, true, true},
        FailureCase{"CustomerRebootUnanswered", nullptr, kSlot,
                    Join({UntilIdentity(), RecordRead(HeldRecord()), RecordWritten(NewRecord(kHeldRepeated)),
                          {PtyStep::Expect(kRebootRequest)}}),
                    {0x507, 0x505}, 104, 1, 3812, true, true}),
    [](const ::testing::TestParamInfo<FailureCase>& row) { return std::string(row.param.name); });

// ---- TestNewMobileSw -----------------------------------------------------------------------------------

TEST_F(WbfbstatTest, NewSoftwareTestReportsItsStepsAndSwitchesThePhoneOff) {
  struct Case {
    const char* name;
    std::int32_t slot;
    Steps script;
    int result;
    std::vector<std::uint16_t> steps;
    std::vector<std::uint32_t> codes;
    std::int32_t errorNumber;
  };
  const Steps switchedOff = {PtyStep::Expect(kSwitchOff), PtyStep::Send(Service({0x04, 0x00}))};
  // Step 3 appears only when SetBfbMode was needed, step 4 only when the phone answered, and step
  // 5 in each row, even if the port never opened. A switch-off without confirmation still counts
  // as success, because the new software has already answered the ping.
  const Case cases[] = {
      {"first ping answered", kSlot, Join({PingAnswered(), switchedOff}), 1, {1, 2, 4, 5}, {}, 0},
      {"answered after SetBfbMode", kSlot, Join({PingsUnanswered(), BfbModeAnswered(), PingAnswered(), switchedOff}),
       1, {1, 2, 3, 4, 5}, {}, 0},
      {"switch-off not confirmed", kSlot, Join({PingAnswered(), {PtyStep::Expect(kSwitchOff)}}), 1, {1, 2, 4, 5}, {},
       0},
      {"never answered", kSlot, Join({PingsUnanswered(), BfbModeUnanswered(), PingsUnanswered()}), 0, {1, 2, 3, 5},
       {0x503}, 102},
      {"port cannot be opened", kAbsentSlot, {}, 0, {5}, {0x501}, 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_seen = Seen{};
    // Errors add up across calls. Without this, the 0x503 of the unanswered row would still be
    // listed in the row after it.
    brl::ResetErrorRecordingForTesting();
    const std::int64_t start = clock_.MonotonicMs();
    peer_.Start(c.script);
    EXPECT_EQ(brl::TestNewMobileSw(kInstance, c.slot), c.result);
    FinishScript();
    EXPECT_EQ(g_seen.testSteps, c.steps);
    EXPECT_FALSE(g_seen.wrongArguments);
    EXPECT_EQ(Codes(), c.codes);
    EXPECT_EQ(brl::GetErrorNumber(c.slot), c.errorNumber);
    EXPECT_TRUE(PortFree());
    // The pauses went through the clock: 300 ms before each ping and before the switch-off.
    if (c.result == 1) {
      // The first and last steps have no pause, hence the 2: four steps give at least 600 ms, five
      // give 900 ms.
      EXPECT_GE(clock_.MonotonicMs() - start, static_cast<std::int64_t>(300 * (c.steps.size() - 2)));
    }
  }
}

TEST_F(WbfbstatTest, NewSoftwareTestWithoutOnTestStepIsRefused) {
  brl::RegisterServiceCallbacks(OnServiceStep, nullptr);
  // With an empty script, FinishScript proves that the refusal came before anything was sent to
  // the phone.
  peer_.Start({});
  EXPECT_EQ(brl::TestNewMobileSw(kInstance, kSlot), 0);
  FinishScript();
  EXPECT_EQ(Codes(), std::vector<std::uint32_t>{0x500});
  EXPECT_EQ(brl::GetErrorNumber(kSlot), 100);
}

}  // namespace
