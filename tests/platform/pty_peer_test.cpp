// The pseudo-terminal peer that the serial tests build on: its port-map entry, its scripts and their
// failures, and that it never holds up a test.

#include "tests/support/pty_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/port_map.h"
#include "platform/serial_port.h"

namespace {

using platform::SerialError;
using platform::SerialPort;
using platform::ShareMode;
using testsupport::PtyPeer;
using testsupport::PtyStep;

// Keeps an unset variable apart from one set to an empty text, which a plain string could not do.
std::optional<std::string> PortsVariable() {
  const char* value = std::getenv(platform::kPortsVariable);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Passes the string's own length, so texts with null bytes are sent whole. The result is the error
// alone; callers do not see how many bytes went out.
SerialError WriteText(SerialPort& port, const std::string& text) {
  return port.Write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), 1000).error;
}

// Runs once with the variable set beforehand and once without it, since putting it back means
// something different in each case.
TEST(PtyPeerTest, PeersAreInThePortMapWhileTheyLiveAndTheVariableComesBack) {
  for (const std::optional<std::string>& before :
       {std::optional<std::string>("COM9=/nowhere"), std::optional<std::string>()}) {
    SCOPED_TRACE(before.value_or("(unset)"));
    if (before) {
      ::setenv(platform::kPortsVariable, before->c_str(), 1);
    } else {
      ::unsetenv(platform::kPortsVariable);
    }
    {
      PtyPeer first("COM1");
      {
        PtyPeer second("COM3");
        EXPECT_EQ(platform::DeviceForPort("COM1"), first.DevicePath().string());
        EXPECT_EQ(platform::DeviceForPort("COM3"), second.DevicePath().string());
        const auto entries = platform::SerialCommEntries();
        // Two entries and not three: while peers live, they replace an earlier map such as
        // COM9=/nowhere instead of adding to it.
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[1].data, "COM3");
        // A second peer for the same port is refused, and the failed attempt must not disturb the
        // entry of the first one.
        EXPECT_THROW(PtyPeer("COM3"), std::logic_error);
      }
      // Peers leave the map one at a time: COM3 goes with the inner scope while COM1 stays.
      EXPECT_EQ(platform::DeviceForPort("COM3"), std::nullopt);
      EXPECT_EQ(platform::DeviceForPort("COM1"), first.DevicePath().string());
    }
    // The earlier value returns only once the last peer is gone.
    EXPECT_EQ(PortsVariable(), before);
  }
  ::unsetenv(platform::kPortsVariable);
}

// The peer works through its steps while the test plays the other side, so each write below
// releases the next Send.
TEST(PtyPeerTest, ScriptRunsStepsInOrderAndReportsNothingWhenAllWent) {
  PtyPeer peer("COM2");
  SerialPort port;
  ASSERT_EQ(port.Open("COM2", ShareMode::Exclusive), SerialError::Ok);
  // The script sends CR and LF as data, which needs a line that does not translate them; Configure
  // sets that up.
  ASSERT_EQ(port.Configure(57600), SerialError::Ok);
  peer.Start({PtyStep::Expect("one"), PtyStep::Send("1"), PtyStep::Expect(testsupport::Bytes{0x00, 0xFF}),
              PtyStep::Send(testsupport::Bytes{0x0D, 0x0A})});
  // Direct use of the peer is refused while a script runs. The script cannot be over yet, as its
  // first step waits for "one", which is written only on the next line.
  EXPECT_THROW(peer.Send("meddling"), std::logic_error);
  EXPECT_EQ(WriteText(port, "one"), SerialError::Ok);
  std::uint8_t answer[3] = {};
  EXPECT_EQ(port.ReadByte(answer[0], 1000), SerialError::Ok);
  // The length is given because the text starts with a null byte and would otherwise be empty.
  EXPECT_EQ(WriteText(port, std::string("\x00\xFF", 2)), SerialError::Ok);
  EXPECT_EQ(port.Read(answer + 1, 2, 1000).error, SerialError::Ok);
  // Finish returns the failures of the script, so an empty list means that all four steps went
  // through.
  EXPECT_TRUE(peer.Finish().empty());
  EXPECT_EQ(answer[0], '1');
  EXPECT_EQ(answer[1], 0x0D);
  EXPECT_EQ(answer[2], 0x0A);
}

// Steps are numbered from 1 in the messages, and a mismatch is shown in hex: "AB" against "AC"
// reads as 41 42 against 41 43.
TEST(PtyPeerTest, FirstFailingStepEndsTheScriptWithItsReason) {
  PtyPeer peer("COM2");
  SerialPort port;
  ASSERT_EQ(port.Open("COM2", ShareMode::Exclusive), SerialError::Ok);
  ASSERT_EQ(port.Configure(57600), SerialError::Ok);

  peer.Start({PtyStep::Expect("AB"), PtyStep::Send("never")});
  EXPECT_EQ(WriteText(port, "AC"), SerialError::Ok);
  std::vector<std::string> failures = peer.Finish();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("step 1"), std::string::npos) << failures[0];
  EXPECT_NE(failures[0].find("expected 41 42, got 41 43"), std::string::npos) << failures[0];
  std::uint8_t byte = 0;
  EXPECT_EQ(port.ReadByte(byte, 30), SerialError::TimedOut);  // the step after the failure did not run

  // A peer can take a new script after Finish. Here the Send succeeds and the failure belongs to
  // step 2, which gets no input within 30 ms.
  peer.Start({PtyStep::Send("x"), PtyStep::Expect("reply", 30)});
  failures = peer.Finish();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("step 2: timed out"), std::string::npos) << failures[0];
}

TEST(PtyPeerTest, SynchronousExpectReportsMismatchAndTimeOut) {
  PtyPeer peer("COM2");
  SerialPort port;
  ASSERT_EQ(port.Open("COM2", ShareMode::Shared), SerialError::Ok);
  EXPECT_EQ(WriteText(port, "xyz"), SerialError::Ok);
  // Two bytes are asked for, so "xy" is taken and compared with "xa". The 'z' stays in the line
  // for the Receive below.
  EXPECT_FALSE(peer.Expect("xa"));
  EXPECT_EQ(peer.Receive(10, 30), testsupport::ToBytes("z"));  // Expect took only what it compared
  EXPECT_FALSE(peer.Expect("more", 20));
  peer.CloseFarEnd();
  // Once the far end is closed, Expect reports false like any other failure, but Send throws.
  EXPECT_FALSE(peer.Expect("a", 20));
  EXPECT_THROW(peer.Send("a"), std::runtime_error);
}

// One peer is destroyed in a silent step and one while waiting for input, as both waits have to be
// interruptible. Each would last 60 seconds, so waiting out even one of them would break the
// 10-second limit.
TEST(PtyPeerTest, DestroyingThePeerStopsALongScriptAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  {
    PtyPeer peer("COM2");
    peer.Start({PtyStep::Silence(60000)});
  }
  {
    PtyPeer peer("COM2");
    peer.Start({PtyStep::Expect("never", 60000)});
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
