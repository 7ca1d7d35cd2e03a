// The Windows serial layer against a pseudo-terminal that Wine maps as COM1, with an echoing peer on
// the far end (serial_peer.py; run by serial_port_test.sh): open, settings, writes and reads with
// time-outs, purge, exclusive open, close, and the far end going away.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/serial_port.h"

namespace {

using platform::IoResult;
using platform::SerialError;
using platform::SerialPort;
using platform::ShareMode;

// Checks the serial layer by writing to a port whose far end sends everything back, so what is
// read can be compared with what was written. The fixture opens, configures and empties COM1 for
// each test, and the text helpers turn strings into byte transfers and hand back the outcome.
// Tests that need data to have arrived wait for it first, because the echo comes back with a
// delay. The peer serves all the tests in turn, so the one that ends it must run last.
IoResult WriteText(SerialPort& port, const std::string& text) {
  return port.Write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), 2000);
}

// The text is cut to the bytes that really arrived, so a read that times out half-way can be
// compared directly. The error itself goes back through result.
std::string ReadText(SerialPort& port, std::size_t size, std::uint32_t timeoutMs, IoResult& result) {
  std::string text(size, '\0');
  result = port.Read(reinterpret_cast<std::uint8_t*>(text.data()), size, timeoutMs);
  text.resize(result.count);
  return text;
}

// Waits (polling, at most five seconds) until `count` bytes have arrived.
bool WaitForBytes(SerialPort& port, std::size_t count) {
  // 500 rounds of 10 ms. A failing query counts as "not yet arrived" and is tried again.
  for (int i = 0; i < 500; ++i) {
    std::size_t waiting = 0;
    if (port.BytesWaiting(waiting) == SerialError::Ok && waiting >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class SerialPortTest : public ::testing::Test {
 protected:
  // The purge comes last because the peer outlives the single tests, and an echo meant for an
  // earlier one could still be waiting.
  void SetUp() override {
    ASSERT_EQ(port_.Open("COM1", ShareMode::Exclusive), SerialError::Ok);
    ASSERT_EQ(port_.Configure(115200), SerialError::Ok);
    ASSERT_EQ(port_.Purge(platform::PurgeWhat::Both), SerialError::Ok);
  }

  SerialPort port_;
};

TEST_F(SerialPortTest, SettingsAreTakenAndReadBack) {
  for (std::uint32_t speed : {9600u, 57600u, 115200u}) {
    ASSERT_EQ(port_.Configure(speed), SerialError::Ok) << speed;
    std::uint32_t actual = 0;
    ASSERT_EQ(port_.Speed(actual), SerialError::Ok);
    EXPECT_EQ(actual, speed);
  }
  // A speed of 0 is turned down with an error of its own, and the port stays usable for the calls
  // below.
  EXPECT_EQ(port_.Configure(0), SerialError::SettingsRejected);
  EXPECT_EQ(port_.SetRts(true), SerialError::Ok);
  EXPECT_EQ(port_.SetDtr(false), SerialError::Ok);
}

TEST_F(SerialPortTest, WrittenBytesComeBackFromThePeer) {
  // The zero is added as a single character, since a string literal converted to std::string would
  // end at it.
  const std::string text = std::string("AT\r") + '\0' + "\xFF\x7E binary and text";
  ASSERT_EQ(WriteText(port_, text).count, text.size());
  IoResult result;
  EXPECT_EQ(ReadText(port_, text.size(), 5000, result), text);
  EXPECT_EQ(result.error, SerialError::Ok);

  std::string block(4096, '\0');
  // As 7 is odd, i * 7 runs through all 256 byte values before it repeats, so a byte that is lost,
  // swallowed or translated shows up.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
  ASSERT_EQ(WriteText(port_, block).error, SerialError::Ok);
  EXPECT_EQ(ReadText(port_, block.size(), 10000, result), block);
}

TEST_F(SerialPortTest, ReadsEndAtTheirTimeOutWithWhatArrived) {
  IoResult result;
  EXPECT_EQ(ReadText(port_, 1, 200, result), "");
  EXPECT_EQ(result.error, SerialError::TimedOut);
  std::uint8_t byte = 0;
  // A time-out of 0 only asks whether a byte is there, and an empty line is reported as TimedOut.
  EXPECT_EQ(port_.ReadByte(byte, 0), SerialError::TimedOut);

  ASSERT_EQ(WriteText(port_, "ab").error, SerialError::Ok);
  // A time-out does not throw away what came before it: two of the four bytes are delivered along
  // with the error.
  EXPECT_EQ(ReadText(port_, 4, 1500, result), "ab");
  EXPECT_EQ(result.error, SerialError::TimedOut);

  ASSERT_EQ(WriteText(port_, "c").error, SerialError::Ok);
  ASSERT_EQ(port_.ReadByte(byte, 3000), SerialError::Ok);
  EXPECT_EQ(byte, 'c');
}

TEST_F(SerialPortTest, PurgeDiscardsWhatArrived) {
  ASSERT_EQ(WriteText(port_, "stale").error, SerialError::Ok);
  // Without this wait the purge could run before the echo is back, and "stale" would arrive after
  // it.
  ASSERT_TRUE(WaitForBytes(port_, 5));
  ASSERT_EQ(port_.Purge(platform::PurgeWhat::Input), SerialError::Ok);
  // Starts at a value other than 0, so that the 0 below must come from the call.
  std::size_t waiting = 99;
  ASSERT_EQ(port_.BytesWaiting(waiting), SerialError::Ok);
  EXPECT_EQ(waiting, 0u);
  ASSERT_EQ(WriteText(port_, "new").error, SerialError::Ok);
  IoResult result;
  EXPECT_EQ(ReadText(port_, 3, 5000, result), "new");
}

TEST_F(SerialPortTest, ASecondOpenIsRefusedUntilTheFirstCloses) {
  SerialPort second;
  EXPECT_EQ(second.Open("COM1", ShareMode::Exclusive), SerialError::Busy);
  EXPECT_EQ(second.Open("COM1", ShareMode::Shared), SerialError::Busy);
  // A port object that is already open reports AlreadyOpen, which is distinct from the Busy that
  // another object gets.
  EXPECT_EQ(port_.Open("COM1", ShareMode::Exclusive), SerialError::AlreadyOpen);

  ASSERT_EQ(port_.Close(), SerialError::Ok);
  EXPECT_EQ(port_.Close(), SerialError::NotOpen);
  EXPECT_EQ(port_.Configure(115200), SerialError::NotOpen);
  // The lower-case name reaches the same port.
  ASSERT_EQ(second.Open("com1", ShareMode::Exclusive), SerialError::Ok);
  EXPECT_EQ(second.Configure(115200), SerialError::Ok);
  ASSERT_EQ(WriteText(second, "again").error, SerialError::Ok);
  IoResult result;
  EXPECT_EQ(ReadText(second, 5, 5000, result), "again");
}

TEST(SerialPortOpen, PortsWineDoesNotMapAreNotFound) {
  SerialPort port;
  EXPECT_EQ(port.Open("COM7", ShareMode::Exclusive), SerialError::NotFound);
  EXPECT_EQ(port.Open("COM13", ShareMode::Exclusive), SerialError::NotFound);
  EXPECT_FALSE(port.IsOpen());
}

// Last of the suite (the peer ends): the far end closes as a pulled cable, and the port reports it.
TEST_F(SerialPortTest, TheFarEndClosingIsReported) {
  ASSERT_EQ(WriteText(port_, "BYE").error, SerialError::Ok);
  IoResult result;
  // The text does not matter here; the read gives the far end up to three seconds to go away.
  ReadText(port_, 1, 3000, result);
  EXPECT_NE(result.error, SerialError::Ok);
}

}  // namespace
