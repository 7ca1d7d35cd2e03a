/*
 * Tests how serial ports are found, first by judging name and data pairs from a port list, then by
 * sending AT requests to a scripted peer on a pseudo-terminal. The code under test keeps its
 * results in global wizard data and a log file, so the fixtures reset both around each test and
 * compare the log text exactly. For the AT tests a replacement clock records the requested waits
 * and shortens them, while still giving the peer time to answer. A usual AT test starts the peer's
 * script, runs the probe, and then checks the log, the waits and that the port was released.
 */
#include "shell/port_discovery.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "brlplib/shardsrc/error_list.h"
#include "brlupser/wseril1.h"
#include "platform/clock.h"
#include "platform/port_map.h"
#include "platform/serial_port.h"
#include "shell/tool_log.h"
#include "shell/wizard_data.h"
#include "tests/support/brief_sleep_clock.h"
#include "tests/support/pty_peer.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::PtyPeer;
using testsupport::PtyStep;
using testsupport::ReadFileText;

// Points the global log at a file in a temporary directory and clears the wizard data before and
// after, so no test sees ports or log lines left by another.
class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::ResetWizardDataForTesting();
    // The file is created empty before logging starts, so Log() can be compared with "" when
    // nothing was written.
    testsupport::WriteFileBytes(LogFile(), {});
    shell::SetToolLogPath(LogFile().string());
    shell::g_toolLogEnabled = 1;
  }
  // Logging is switched off and the default path restored while dir_ still exists; members are
  // destroyed only after TearDown.
  void TearDown() override {
    shell::g_toolLogEnabled = 0;
    shell::SetToolLogPath(shell::kToolLogFileName);
    shell::ResetWizardDataForTesting();
  }
  std::filesystem::path LogFile() const { return dir_ / shell::kToolLogFileName; }
  std::string Log() const { return ReadFileText(LogFile()); }

  testsupport::TempDir dir_;
};

// --- port test ----------------------------------------------------------------------------------------

struct PortCase {
  const char* name;
  const char* data;
  int marked;  // the port number marked, 0 for none
};

class PortTestTable : public LoggingTest, public ::testing::WithParamInterface<PortCase> {};

// Looks at all port flags, not just the expected one, so marking an additional or a wrong port
// fails too. For COM4 only index 3 may be 1, and a rejected entry must leave every flag at 0 and
// the log empty.
TEST_P(PortTestTable, JudgesTheEntry) {
  const PortCase& c = GetParam();
  EXPECT_EQ(shell::PortTest(c.name, c.data), c.marked != 0);
  for (int number = 1; number <= shell::kPortCount; ++number) {
    EXPECT_EQ(shell::Wizard().portPresent[static_cast<std::size_t>(number - 1)].load(), number == c.marked ? 1u : 0u)
        << "COM" << number;
  }
  EXPECT_EQ(Log(), c.marked != 0 ? "COM" + std::to_string(c.marked) + " identified\r\n" : "");
}

// The marked number comes from the data, while the name only has to have an accepted form:
// "Serial1" with "COM2" marks port 2, and "COM12345" with "COM12" marks port 12. A good name does
// not rescue bad data, as the last rows show.
INSTANTIATE_TEST_SUITE_P(
    Entries, PortTestTable,
    ::testing::Values(PortCase{"\\Device\\Serial0", "COM1", 1},   // stage 3
                      PortCase{"COM3", "COM3", 3},                // stage 1
                      PortCase{"Serial1", "COM2", 2},             // stage 2
                      PortCase{"Serial0", "COM4", 4},             // 0 is allowed in stage 2
                      PortCase{"COM10", "COM10", 10},             // number 10 with a rest of two
                      PortCase{"com7", "COM7", 7},
                      PortCase{"COM12345", "COM12", 12},          // five digits, eight characters
                      PortCase{"\\device\\serial11", "COM11", 11},
                      PortCase{"COM01", "COM1", 0},               // 1 does not fill a rest of two
                      PortCase{"COM0", "COM1", 0},                // 0 is not allowed in stage 1
                      PortCase{"COM123456", "COM1", 0},           // longer than eight
                      PortCase{"CoM5", "COM5", 0},                // spelled in none of the three ways
                      PortCase{"COMx", "COM1", 0},                // no number
                      PortCase{"COM", "COM1", 0},                 // nothing after the letters
                      PortCase{"xxCOM1", "COM1", 0},              // the start moves from the name's beginning
                      PortCase{"XSerial1", "COM1", 0},
                      PortCase{"Serial", "COM1", 0},              // not longer than six
                      PortCase{"\\Device\\Serial05", "COM1", 0},
                      PortCase{"\\Device\\Serial0x", "COM1", 0},
                      PortCase{"\\Device\\VCP0", "COM1", 0},
                      PortCase{"\\Device\\Serial0", "COM13", 0},  // beyond COM12
                      PortCase{"\\Device\\Serial0", "COM02", 0},
                      PortCase{"\\Device\\Serial0", "com1", 0},   // data without "COM"
                      PortCase{"\\Device\\Serial0", "COM1 ", 0}));  // not an exact match

// The second and third entries have acceptable names of different forms but lead to COM2 again, so
// they return false and add no log line. COM1 still counts afterwards.
TEST_F(LoggingTest, ASecondEntryForTheSamePortIsNotCounted) {
  EXPECT_TRUE(shell::PortTest("\\Device\\Serial1", "COM2"));
  EXPECT_FALSE(shell::PortTest("\\Device\\Serial7", "COM2"));
  EXPECT_FALSE(shell::PortTest("COM2", "COM2"));
  EXPECT_TRUE(shell::PortTest("\\Device\\Serial0", "COM1"));
  EXPECT_EQ(Log(), "COM2 identified\r\nCOM1 identified\r\n");
}

// --- AT probe -----------------------------------------------------------------------------------------

// The probe's waits pass at once in real time, and are recorded. When a peer is watched, a wait also
// lasts until that peer's answer has arrived on the line (bytes waiting and no more coming for 20 ms,
// at most half a second), so a busy machine cannot turn a slow peer into a failed probe.
class ProbeClock final : public platform::Clock {
 public:
  std::chrono::system_clock::time_point Now() const override { return brief_.Now(); }
  std::int64_t MonotonicMs() const override { return brief_.MonotonicMs(); }
  void SleepMs(std::uint32_t milliseconds) override {
    // The requested time is recorded, not the time really spent, so tests can compare exact waits
    // such as 2000.
    sleeps.push_back(milliseconds);
    brief_.SleepMs(milliseconds);
    // Tests that call AtProbe directly leave the descriptor at -1 and skip the polling.
    if (watchedFd < 0) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    // Starting at -1 makes the first poll differ from any byte count, so it never counts as
    // stable. If 18 bytes are waiting from the start, stableFor runs 0, 5, 10, 15, 20 and the
    // fifth poll returns; a poll that finds more bytes sets it back to 0.
    int last = -1;
    int stableFor = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      int waiting = 0;
      // FIONREAD only counts the waiting bytes, so the whole answer is left for the probe to read.
      // If the call fails, the wait ends at once.
      if (::ioctl(watchedFd, FIONREAD, &waiting) != 0) return;
      stableFor = waiting == last ? stableFor + 5 : 0;
      last = waiting;
      // A line that stays silent is stable too, but at 0 bytes, so it is watched until the
      // deadline.
      if (waiting > 0 && stableFor >= 20) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::vector<std::uint32_t> sleeps;
  int watchedFd = -1;  // the near end of the peer's line

 private:
  testsupport::BriefSleepClock brief_;
};

constexpr char kIdentify[] = "AT+CGSN;I9\r\n";
constexpr char kSqwe[] = "AT^SQWE=2\r\n";
// Starts with the echo of the request. The IMEI stands right after the first blank line, and the
// maker and model follow on lines of their own.
const std::string kPhoneAnswer = "AT+CGSN;I9\r\n\r\n350123456789012\r\n\r\nTavonel\r\n\r\nQ83C\r\n\r\nOK\r\n";

class AtProbeTest : public LoggingTest {
 protected:
  // The base fixture goes first, and the clock is installed last, once the port and error state is
  // clean.
  void SetUp() override {
    LoggingTest::SetUp();
    brl::ComResetForTesting();
    brl::ResetErrorRecordingForTesting();
    platform::SetClock(&clock_);
  }
  void TearDown() override {
    // The global clock pointer has to be taken back before clock_ is destroyed with the fixture,
    // or later code would use a dead object.
    platform::SetClock(nullptr);
    brl::ComResetForTesting();
    brl::ResetErrorRecordingForTesting();
    LoggingTest::TearDown();
  }

  // Runs the probe against the peer's script; checks that the script went as written and that the
  // port is free again afterwards.
  bool Probe(PtyPeer& peer, std::int32_t port, std::vector<PtyStep> script) {
    clock_.watchedFd = peer.SlaveFd();
    peer.Start(std::move(script));
    const bool found = shell::AtProbe(port, shell::kProbeSpeed);
    EXPECT_EQ(peer.Finish(), std::vector<std::string>{});
    ExpectPortFree(port);
    return found;
  }

  // Asks twice: the library must regard the port as closed, and an exclusive open must succeed,
  // which would reveal a handle still held elsewhere.
  static void ExpectPortFree(std::int32_t port) {
    EXPECT_FALSE(brl::ComIsOpen(port));
    platform::SerialPort again;
    EXPECT_EQ(again.Open("COM" + std::to_string(port + 1), platform::ShareMode::Exclusive), platform::SerialError::Ok);
  }

  // The log lines of a probe that found its port usable. The speed is written out, so a change of
  // kProbeSpeed shows up here.
  static std::string Opening(const char* portName) {
    return std::string("AT Request with 57600 at ") + portName + "\r\nCOM Port and Speed OK\r\n";
  }

  ProbeClock clock_;
};

// One request needs one wait of 2000 ms. The port and speed used stay in the wizard data
// afterwards, with the port as an index from 0.
TEST_F(AtProbeTest, PhoneOfASupportedModelIsRecognisedWithItsImei) {
  PtyPeer peer("COM3");
  EXPECT_TRUE(Probe(peer, 2, {PtyStep::Expect(kIdentify), PtyStep::Send(kPhoneAnswer)}));
  EXPECT_EQ(Log(), Opening("COM3") + "\r\nAnswer - OK\r\nAnswer of AT request:\r\n" + kPhoneAnswer +
                       "IMEI: 350123456789012\r\n");
  EXPECT_EQ(clock_.sleeps, (std::vector<std::uint32_t>{2000}));
  EXPECT_EQ(shell::Wizard().currentPort.load(), 2);
  EXPECT_EQ(shell::Wizard().currentSpeed.load(), 57600u);
}

// Without a blank line there is no place to take an IMEI from, so its log line is absent, yet the
// phone is still accepted. The maker's name in capitals and the other model number count as well.
TEST_F(AtProbeTest, AnswerWithoutBlankLineCountsWithoutImei) {
  PtyPeer peer("COM1");
  const std::string answer = "\r\nTAVONEL Q84\r\nOK\r\n";
  EXPECT_TRUE(Probe(peer, 0, {PtyStep::Expect(kIdentify), PtyStep::Send(answer)}));
  EXPECT_EQ(Log(), Opening("COM1") + "\r\nAnswer - OK\r\nAnswer of AT request:\r\n" + answer);
}

// Both answers fail, but the log tells where: 13 bytes are dropped before the answer is logged,
// while 14 bytes are long enough to be logged and then fail for lack of a known maker. Each peer
// has its own block, so the first is gone before the second takes COM1.
TEST_F(AtProbeTest, ShortAnswersFailAtTheMinimumLength) {
  {
    PtyPeer peer("COM1");
    EXPECT_FALSE(Probe(peer, 0, {PtyStep::Expect(kIdentify), PtyStep::Send("\r\nTavonel Q8\r")}));  // 13 bytes
    EXPECT_EQ(Log(), Opening("COM1"));
  }
  testsupport::WriteFileBytes(LogFile(), {});
  {
    PtyPeer peer("COM1");
    EXPECT_FALSE(Probe(peer, 0, {PtyStep::Expect(kIdentify), PtyStep::Send("\r\nOK\r\n12345678")}));  // 14 bytes
    EXPECT_EQ(Log(), Opening("COM1") + "\r\nAnswer - OK\r\nAnswer of AT request:\r\n\r\nOK\r\n12345678");
  }
}

// The ERROR answer leads to the switch request and then to a second identify request, whose answer
// decides the result. Each of the three requests has its own wait of 2000 ms.
TEST_F(AtProbeTest, ErrorAnswerSwitchesWithSqweAndAsksAgain) {
  PtyPeer peer("COM2");
  const std::string error = "AT+CGSN;I9\r\r\n\r\nERROR\r\n";
  const std::string switched = "AT^SQWE=2\r\r\n\r\nOK\r\n";
  EXPECT_TRUE(Probe(peer, 1,
                    {PtyStep::Expect(kIdentify), PtyStep::Send(error), PtyStep::Expect(kSqwe), PtyStep::Send(switched),
                     PtyStep::Expect(kIdentify), PtyStep::Send(kPhoneAnswer)}));
  EXPECT_EQ(Log(), Opening("COM2") + "\r\nAnswer - OK\r\nAnswer of AT request:\r\n" + error +
                       "\r\nAnswer of AT^SQWE=2 request:\r\n" + switched + "Answer of AT request:\r\n" + kPhoneAnswer +
                       "IMEI: 350123456789012\r\n");
  EXPECT_EQ(clock_.sleeps, (std::vector<std::uint32_t>{2000, 2000, 2000}));
}

// The answer to the switch request falls under the same minimum of 14 bytes. It is not logged, and
// the script ends there because no second identify request is due.
TEST_F(AtProbeTest, ErrorAnswerFollowedByAShortSqweAnswerFails) {
  PtyPeer peer("COM2");
  const std::string error = "AT+CGSN;I9\r\r\n\r\nERROR\r\n";
  EXPECT_FALSE(Probe(peer, 1, {PtyStep::Expect(kIdentify), PtyStep::Send(error), PtyStep::Expect(kSqwe),
                               PtyStep::Send("\r\nOK\r\n\r\nOK\r\n")}));  // 12 bytes
  EXPECT_EQ(Log(), Opening("COM2") + "\r\nAnswer - OK\r\nAnswer of AT request:\r\n" + error);
}

// A wrong maker fails without a further log line, while a known maker with an unsupported model
// adds the "No correct answer" line. Both answers contain an IMEI after a blank line, but it is
// not logged because the phone was not accepted.
TEST_F(AtProbeTest, MakerAndModelMustBothMatch) {
  const struct {
    const char* answer;
    const char* tail;
  } cases[] = {
      {"\r\n\r\n490154203237518\r\n\r\nOther Modem Q83\r\n\r\nOK\r\n", ""},
      {"\r\n\r\n490154203237518\r\n\r\ntavonel Q85\r\n\r\nOK\r\n", "No correct answer of AT request!!\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    testsupport::WriteFileBytes(LogFile(), {});
    PtyPeer peer("COM4");
    EXPECT_FALSE(Probe(peer, 3, {PtyStep::Expect(kIdentify), PtyStep::Send(c.answer)}));
    EXPECT_EQ(Log(), Opening("COM4") + "\r\nAnswer - OK\r\nAnswer of AT request:\r\n" + c.answer + c.tail);
  }
}

// The answer has 284 bytes: 34 with the IMEI, maker and model, then 250 times "x". Only the first
// 200 are kept, which still include everything needed for recognition. The unread rest must not
// keep the port from being released.
TEST_F(AtProbeTest, AnswerIsCutAtTwoHundredBytes) {
  PtyPeer peer("COM1");
  const std::string answer = "\r\n\r\n350123456789012\r\nTavonel Q83\r\n" + std::string(250, 'x');
  EXPECT_TRUE(Probe(peer, 0, {PtyStep::Expect(kIdentify), PtyStep::Send(answer)}));
  EXPECT_EQ(Log(), Opening("COM1") + "\r\nAnswer - OK\r\nAnswer of AT request:\r\n" + answer.substr(0, 200) +
                       "IMEI: 350123456789012\r\n");
}

// The log stops after its first line, since the port check itself fails, and the wait is 1000 ms,
// not 2000. The wizard's current port is set even though the probe fails.
TEST_F(AtProbeTest, PortThatDoesNotExistCostsOneSecond) {
  testsupport::ScopedEnvironmentVariable noPorts(platform::kPortsVariable, "");
  EXPECT_FALSE(shell::AtProbe(4, shell::kProbeSpeed));
  EXPECT_EQ(Log(), "AT Request with 57600 at COM5\r\n");
  EXPECT_EQ(clock_.sleeps, (std::vector<std::uint32_t>{1000}));
  EXPECT_FALSE(brl::ComIsOpen(4));
  EXPECT_EQ(shell::Wizard().currentPort.load(), 4);
}

// The shared handle lets the first check pass, so "COM Port and Speed OK" is logged, and only the
// exclusive open after it fails. No request may reach the peer.
TEST_F(AtProbeTest, PortHeldByAnotherProgramFailsTheExclusiveOpen) {
  PtyPeer peer("COM6");
  platform::SerialPort other;
  ASSERT_EQ(other.Open("COM6", platform::ShareMode::Shared), platform::SerialError::Ok);
  EXPECT_FALSE(shell::AtProbe(5, shell::kProbeSpeed));
  EXPECT_EQ(Log(), Opening("COM6"));
  EXPECT_EQ(clock_.sleeps, (std::vector<std::uint32_t>{1000}));
  EXPECT_TRUE(peer.Receive(64, 50).empty());  // nothing was sent
  EXPECT_FALSE(brl::ComIsOpen(5));
}

// Valid indexes run from 0 to 11, so 12 is the first one past the end. The range is checked before
// anything is logged or waited for.
TEST_F(AtProbeTest, IndexOutsideTheTwelvePortsFailsAtOnce) {
  EXPECT_FALSE(shell::AtProbe(12, shell::kProbeSpeed));
  EXPECT_FALSE(shell::AtProbe(-1, shell::kProbeSpeed));
  EXPECT_EQ(Log(), "");
  EXPECT_TRUE(clock_.sleeps.empty());
}

}  // namespace
