// The serial port over real pseudo-terminals, with the far end driven by the test.

#include "platform/serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "tests/support/brief_sleep_clock.h"
#include "tests/support/pty_peer.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::IoResult;
using platform::Parity;
using platform::PurgeWhat;
using platform::SerialError;
using platform::SerialPort;
using platform::ShareMode;
using testsupport::Bytes;
using testsupport::PtyPeer;
using testsupport::PtyStep;
using SteadyClock = std::chrono::steady_clock;

// Measures real time, independent of the clock installed with SetClock. The result is cut to whole
// milliseconds, so 29.9 ms counts as 29 and cannot pass for 30.
long ElapsedMs(SteadyClock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - since).count());
}

// Waits (bounded) until the port reports at least `count` received bytes.
std::size_t WaitForBytes(SerialPort& port, std::size_t count) {
  // The count returned may be smaller than the one asked for, after an error or after two seconds,
  // so callers compare it themselves.
  std::size_t waiting = 0;
  const auto deadline = SteadyClock::now() + std::chrono::seconds(2);
  while (port.BytesWaiting(waiting) == SerialError::Ok && waiting < count && SteadyClock::now() < deadline) {
    // Only paces the loop: it sleeps up to 10 ms while nothing has come. Once some bytes are
    // waiting it returns at once, and the loop asks again until the rest is there.
    pollfd p{port.NativeHandle(), POLLIN, 0};
    ::poll(&p, 1, 10);
  }
  return waiting;
}

// The peer is declared before the port, so COM3 is in the port map before a test opens it, and the
// port is destroyed before its far end.
class SerialPortTest : public ::testing::Test {
 protected:
  // A failed ASSERT in here leaves only this helper; the calling test goes on with a port that is
  // not ready, and its own checks then fail.
  void OpenConfigured(SerialPort& target, ShareMode share = ShareMode::Exclusive) {
    ASSERT_EQ(target.Open("COM3", share), SerialError::Ok);
    ASSERT_EQ(target.Configure(115200), SerialError::Ok);
  }

  PtyPeer peer{"COM3"};
  SerialPort port;
};

// The 256 values include those a terminal may treat specially, such as 0x03, 0x0D, 0x11 and 0x13.
// One that is swallowed or translated shows up as a wrong count or a difference.
TEST_F(SerialPortTest, AllByteValuesPassUnchangedBothWays) {
  OpenConfigured(port);
  Bytes all(256);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);

  const IoResult written = port.Write(all.data(), all.size(), 1000);
  EXPECT_EQ(written.error, SerialError::Ok);
  EXPECT_EQ(written.count, all.size());
  EXPECT_TRUE(peer.Expect(all));

  peer.Send(all);
  Bytes received(all.size());
  const IoResult read = port.Read(received.data(), received.size(), 1000);
  EXPECT_EQ(read.error, SerialError::Ok);
  EXPECT_EQ(read.count, all.size());
  EXPECT_EQ(received, all);
}

// A pseudo-terminal has no low-latency setting: it is used as it is.
TEST_F(SerialPortTest, APseudoTerminalHasNoLowLatencyRequest) {
  OpenConfigured(port);
  EXPECT_EQ(port.LowLatency().request, platform::LowLatency::Request::NotApplicable);
  EXPECT_FALSE(port.LowLatency().timerMs.has_value());
  port.Close();
  EXPECT_EQ(port.LowLatency().request, platform::LowLatency::Request::NotApplicable);
}

// The driver's flags of a serial device, read through a descriptor of the test's own.
std::optional<int> SerialFlags(const char* device) {
  const int fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  serial_struct settings{};
  const bool read = ::ioctl(fd, TIOCGSERIAL, &settings) == 0;
  ::close(fd);
  if (!read) return std::nullopt;
  return settings.flags;
}

// On the machine's own serial port (a real driver): the open sets the low-latency flag and the close
// gives the port its earlier flags back; a refused request changes nothing.
TEST(SerialPortRealDriverTest, LowLatencyIsSetWhileOpenAndRestoredAfterClose) {
  constexpr char kDevice[] = "/dev/ttyS0";
  const std::optional<int> before = SerialFlags(kDevice);
  if (!before) GTEST_SKIP() << kDevice << " is not a serial device this test may open";
  if ((*before & ASYNC_LOW_LATENCY) != 0) GTEST_SKIP() << kDevice << " is in low-latency mode already";
  SerialPort serial;
  const SerialError opened = serial.OpenDevice(kDevice, ShareMode::Shared);
  if (opened == SerialError::Busy) GTEST_SKIP() << kDevice << " is in use";
  ASSERT_EQ(opened, SerialError::Ok);
  serial_struct settings{};
  ASSERT_EQ(::ioctl(serial.NativeHandle(), TIOCGSERIAL, &settings), 0);
  const platform::LowLatency outcome = serial.LowLatency();
  ASSERT_NE(outcome.request, platform::LowLatency::Request::NotApplicable);
  if (outcome.request == platform::LowLatency::Request::Granted) {
    EXPECT_NE(settings.flags & ASYNC_LOW_LATENCY, 0);
    EXPECT_EQ(settings.flags & ~ASYNC_LOW_LATENCY, *before);
  } else {
    EXPECT_EQ(settings.flags, *before);
  }
  ASSERT_EQ(serial.Close(), SerialError::Ok);
  EXPECT_EQ(SerialFlags(kDevice), before);
  if (outcome.request == platform::LowLatency::Request::Refused) {
    GTEST_SKIP() << "the driver of " << kDevice << " refused the low-latency request (no permission here); "
                 << "the port's flags stayed as they were";
  }
}

// A regular file exists and could be opened, but it is not a terminal and is reported like a
// missing device. After these failures the same object is still closed and can open COM3.
TEST_F(SerialPortTest, OpenFailsForUnknownNamesAndNonTerminals) {
  testsupport::TempDir dir;
  testsupport::WriteFileBytes(dir / "plain", {1, 2, 3});
  SerialPort other;
  EXPECT_EQ(other.Open("COM4", ShareMode::Shared), SerialError::NotFound);   // not in the map
  EXPECT_EQ(other.Open("COM13", ShareMode::Shared), SerialError::NotFound);  // beyond the twelve ports
  EXPECT_EQ(other.Open("LPT1", ShareMode::Shared), SerialError::NotFound);
  EXPECT_EQ(other.OpenDevice((dir / "missing").string(), ShareMode::Shared), SerialError::NotFound);
  EXPECT_EQ(other.OpenDevice((dir / "plain").string(), ShareMode::Shared), SerialError::NotFound);
  EXPECT_FALSE(other.IsOpen());
  EXPECT_EQ(other.Open("com3", ShareMode::Shared), SerialError::Ok);  // names ignore case
}

// Before any open, each of these calls answers NotOpen, Close included, and none of them touches a
// descriptor.
TEST_F(SerialPortTest, OperationsOnClosedOrAlreadyOpenPort) {
  std::uint8_t byte = 0;
  std::size_t waiting = 0;
  std::uint32_t speed = 0;
  EXPECT_EQ(port.Close(), SerialError::NotOpen);
  EXPECT_EQ(port.Configure(9600), SerialError::NotOpen);
  EXPECT_EQ(port.Speed(speed), SerialError::NotOpen);
  EXPECT_EQ(port.ReadByte(byte, 0), SerialError::NotOpen);
  EXPECT_EQ(port.Write(&byte, 1, 0).error, SerialError::NotOpen);
  EXPECT_EQ(port.Purge(PurgeWhat::Both), SerialError::NotOpen);
  EXPECT_EQ(port.BytesWaiting(waiting), SerialError::NotOpen);
  EXPECT_EQ(port.SetRts(true), SerialError::NotOpen);

  OpenConfigured(port);
  const int fd = port.NativeHandle();
  EXPECT_EQ(port.Open("COM3", ShareMode::Shared), SerialError::AlreadyOpen);
  // The refused second Open must neither replace nor close the descriptor in use; otherwise the
  // first would leak or the port would stop working.
  EXPECT_EQ(port.NativeHandle(), fd);  // the first open is untouched
  EXPECT_EQ(port.Close(), SerialError::Ok);
  // Close is not silently repeatable: the second call reports that there was nothing left to
  // close.
  EXPECT_EQ(port.Close(), SerialError::NotOpen);
}

// On Linux the controlling side of a pseudo-terminal gets errors once the last descriptor of the
// other side is closed. The later rounds check that closing the port does not leave the peer in
// that state.
TEST_F(SerialPortTest, CloseAndReopenKeepsThePseudoTerminalWorking) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    OpenConfigured(port);
    EXPECT_EQ(port.Write(reinterpret_cast<const std::uint8_t*>("ping"), 4, 1000).error, SerialError::Ok);
    EXPECT_TRUE(peer.Expect("ping"));
    peer.Send("pong");
    Bytes answer(4);
    EXPECT_EQ(port.Read(answer.data(), answer.size(), 1000).error, SerialError::Ok);
    EXPECT_EQ(answer, testsupport::ToBytes("pong"));
    EXPECT_EQ(port.Close(), SerialError::Ok);
  }
}

// The holder's mode decides: while COM3 is held exclusively, a shared open is refused just like an
// exclusive one.
TEST_F(SerialPortTest, ExclusiveOpenRefusesOtherHoldersUntilClosed) {
  SerialPort second;
  ASSERT_EQ(port.Open("COM3", ShareMode::Exclusive), SerialError::Ok);
  EXPECT_EQ(second.Open("COM3", ShareMode::Exclusive), SerialError::Busy);
  EXPECT_EQ(second.Open("COM3", ShareMode::Shared), SerialError::Busy);
  int exclusiveFlag = 0;
  // Asks through the peer's own descriptor, so the answer comes from the terminal itself and not
  // from what the port believes.
  ASSERT_EQ(::ioctl(peer.SlaveFd(), TIOCGEXCL, &exclusiveFlag), 0);
  EXPECT_EQ(exclusiveFlag, 1);

  ASSERT_EQ(port.Close(), SerialError::Ok);
  // The terminal's exclusive flag goes with the holder, even while other descriptors stay open.
  ASSERT_EQ(::ioctl(peer.SlaveFd(), TIOCGEXCL, &exclusiveFlag), 0);
  EXPECT_EQ(exclusiveFlag, 0);
  EXPECT_EQ(second.Open("COM3", ShareMode::Exclusive), SerialError::Ok);
}

// The refusal works in the other direction too: an exclusive open needs a port without holders, so
// both shared ones have to be closed before the third succeeds.
TEST_F(SerialPortTest, SharedOpensCoexistButKeepAnExclusiveOpenOut) {
  SerialPort second;
  SerialPort third;
  ASSERT_EQ(port.Open("COM3", ShareMode::Shared), SerialError::Ok);
  EXPECT_EQ(second.Open("COM3", ShareMode::Shared), SerialError::Ok);
  EXPECT_EQ(third.Open("COM3", ShareMode::Exclusive), SerialError::Busy);
  port.Close();
  second.Close();
  EXPECT_EQ(third.Open("COM3", ShareMode::Exclusive), SerialError::Ok);
}

// The settings are read back through the peer's descriptor of the same terminal, which shows what
// was really applied.
TEST_F(SerialPortTest, LineSettingsFor8N1) {
  OpenConfigured(port);
  // OpenConfigured has set 115200, so the speed checks below can pass only if this second
  // Configure takes effect.
  ASSERT_EQ(port.Configure(57600, Parity::None), SerialError::Ok);
  termios applied{};
  ASSERT_EQ(::tcgetattr(peer.SlaveFd(), &applied), 0);
  EXPECT_EQ(applied.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(applied.c_cflag & (CSTOPB | PARENB | CRTSCTS), 0u);
  EXPECT_NE(applied.c_cflag & CREAD, 0u);
  // Each of these flags would change or swallow data: ICRNL turns CR into LF, IXON takes 0x11 and
  // 0x13 as flow control, and ISTRIP cuts the eighth bit.
  EXPECT_EQ(applied.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | INPCK), 0u);
  EXPECT_EQ(applied.c_oflag & OPOST, 0u);
  // With ICANON set, input would be held back until a line end; with ISIG set, a byte such as 0x03
  // could raise a signal instead of being read.
  EXPECT_EQ(applied.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(::cfgetospeed(&applied), static_cast<speed_t>(B57600));
  EXPECT_EQ(::cfgetispeed(&applied), static_cast<speed_t>(B57600));
}

TEST_F(SerialPortTest, ParityIsSetOrRefusedButNeverClaimedWithoutTheDevice) {
  // A pseudo-terminal may have no parity bit (recent kernels drop it): then the settings are refused.
  struct Case {
    Parity parity;
    tcflag_t flags;
  };
  // Odd parity needs both flags and even parity only PARENB. The check masks both bits, so one
  // setting cannot pass for the other.
  const Case cases[] = {{Parity::Even, PARENB}, {Parity::Odd, PARENB | PARODD}};
  OpenConfigured(port);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.parity));
    // Both results are allowed, but each has to match the terminal. tcsetattr reports success if
    // it could make even one of the changes, so its return value alone does not prove that parity
    // is on.
    const SerialError result = port.Configure(57600, c.parity);
    termios applied{};
    ASSERT_EQ(::tcgetattr(peer.SlaveFd(), &applied), 0);
    if (result == SerialError::Ok) {
      EXPECT_EQ(applied.c_cflag & (PARENB | PARODD), c.flags);
      EXPECT_NE(applied.c_iflag & INPCK, 0u);
    } else {
      EXPECT_EQ(result, SerialError::SettingsRejected);
      // After a refusal no parity bit may remain in force.
      EXPECT_EQ(applied.c_cflag & PARENB, 0u);
    }
  }
  // Back to no parity, the port works as before.
  ASSERT_EQ(port.Configure(57600, Parity::None), SerialError::Ok);
  peer.Send("x");
  std::uint8_t byte = 0;
  EXPECT_EQ(port.ReadByte(byte, 1000), SerialError::Ok);
}

// Speeds such as 99609 and 101500 have no B constant in the terminal interface, yet they have to
// be set and read back exactly, not rounded to a standard speed.
TEST_F(SerialPortTest, StandardAndCardSpeedsAreSetAndReadBack) {
  const std::uint32_t speeds[] = {9600,  19200,  38400,  57600,  115200, 230400, 460800,
                                  921600, 99609, 199219, 398438, 101500, 203000, 406000};
  OpenConfigured(port);
  for (const std::uint32_t speed : speeds) {
    SCOPED_TRACE(speed);
    ASSERT_EQ(port.Configure(speed), SerialError::Ok);
    // Starts at 0 for each speed, so a call that succeeds without storing a value is noticed.
    std::uint32_t current = 0;
    ASSERT_EQ(port.Speed(current), SerialError::Ok);
    EXPECT_EQ(current, speed);
  }
  // Standard speeds keep their standard code, so that the ordinary terminal calls read them too.
  ASSERT_EQ(port.Configure(921600), SerialError::Ok);
  termios applied{};
  ASSERT_EQ(::tcgetattr(peer.SlaveFd(), &applied), 0);
  EXPECT_EQ(::cfgetospeed(&applied), static_cast<speed_t>(B921600));

  // In the terminal interface speed 0 means hang up, so it is refused as a setting.
  EXPECT_EQ(port.Configure(0), SerialError::SettingsRejected);
}

// A pseudo-terminal has no RTS or DTR lines to move. The calls still report Ok, so code that sets
// them can run against a peer.
TEST_F(SerialPortTest, ModemLinesOnAPseudoTerminalCountAsSet) {
  OpenConfigured(port);
  EXPECT_EQ(port.SetRts(true), SerialError::Ok);
  EXPECT_EQ(port.SetRts(false), SerialError::Ok);
  EXPECT_EQ(port.SetDtr(false), SerialError::Ok);
}

TEST_F(SerialPortTest, ReadTimesOutOnASilentLine) {
  OpenConfigured(port);
  std::uint8_t byte = 0;
  const auto start = SteadyClock::now();
  EXPECT_EQ(port.ReadByte(byte, 30), SerialError::TimedOut);
  EXPECT_GE(ElapsedMs(start), 30);  // never before the time-out

  // A time-out of 0 looks once and reports TimedOut if nothing is there.
  EXPECT_EQ(port.ReadByte(byte, 0), SerialError::TimedOut);

  // A short answer: what came is kept, and the read reports the missing rest.
  peer.Send("ab");
  Bytes buffer(4, 0);
  // Four bytes are wanted and two come, so after 50 ms the read ends with TimedOut and a count of
  // 2. A caller has to look at the count even when there is an error.
  const IoResult partial = port.Read(buffer.data(), buffer.size(), 50);
  EXPECT_EQ(partial.error, SerialError::TimedOut);
  EXPECT_EQ(partial.count, 2u);
  EXPECT_EQ(buffer[0], 'a');
  EXPECT_EQ(buffer[1], 'b');
}

// A clock with an input cap shortens the real wait for input; a wait that runs out moves the clock's
// monotonic time by the whole time-out, a wait that ends with its bytes moves nothing extra.
TEST_F(SerialPortTest, AnInputCapShortensTheRealWaitButNotTheClocksTime) {
  testsupport::BriefSleepClock clock(30, 40);
  // The port uses this clock through a global pointer to a local object, so it is taken out again
  // before the test ends. The checks in between are EXPECT ones, because an ASSERT in this body
  // would return early and leave the pointer dangling.
  platform::SetClock(&clock);
  OpenConfigured(port);
  std::uint8_t byte = 0;

  std::int64_t before = clock.MonotonicMs();
  auto start = SteadyClock::now();
  EXPECT_EQ(port.ReadByte(byte, 10000), SerialError::TimedOut);
  // The cap of 40 ms ends the real wait, far below the 10 seconds asked for. The clock is then
  // moved on by the remainder, so to code that reads it the whole time-out has passed.
  EXPECT_GE(ElapsedMs(start), 40);
  EXPECT_LT(ElapsedMs(start), 2000);
  EXPECT_GE(clock.MonotonicMs() - before, 10000);

  // A wait shorter than the cap lasts its own time and skips nothing.
  before = clock.MonotonicMs();
  start = SteadyClock::now();
  EXPECT_EQ(port.ReadByte(byte, 20), SerialError::TimedOut);
  EXPECT_GE(ElapsedMs(start), 20);
  // A wait of 20 ms stays under the cap. The limit of 1000 leaves room for a slow machine but
  // would reveal a skip like the one above.
  EXPECT_LT(clock.MonotonicMs() - before, 1000);

  // Bytes that come within the cap are read, and the clock moves only by the real time.
  peer.Send("xy");
  Bytes buffer(2, 0);
  before = clock.MonotonicMs();
  const IoResult read = port.Read(buffer.data(), buffer.size(), 10000);
  EXPECT_EQ(read.error, SerialError::Ok);
  EXPECT_EQ(buffer, testsupport::ToBytes("xy"));
  // Had the skip been applied to a successful read as well, the clock would be about 10000 ms
  // further on.
  EXPECT_LT(clock.MonotonicMs() - before, 1000);
  platform::SetClock(nullptr);
}

// Without a cap the clock's defaults leave every wait as long as asked.
TEST_F(SerialPortTest, WithoutACapTheWaitLastsItsTimeOut) {
  testsupport::BriefSleepClock clock;
  platform::SetClock(&clock);
  OpenConfigured(port);
  std::uint8_t byte = 0;
  const std::int64_t before = clock.MonotonicMs();
  const auto start = SteadyClock::now();
  // Longer than the 40 ms cap of the previous test, so a cap left in force by default would end
  // this wait too early.
  EXPECT_EQ(port.ReadByte(byte, 120), SerialError::TimedOut);
  EXPECT_GE(ElapsedMs(start), 120);
  EXPECT_LT(clock.MonotonicMs() - before, 1000);
  platform::SetClock(nullptr);
}

TEST_F(SerialPortTest, BytesWaitingCountsReceivedBytesAndReadTakesThemAtOnce) {
  OpenConfigured(port);
  // Starts at 99 so that the 0 below must have been stored by the call.
  std::size_t waiting = 99;
  ASSERT_EQ(port.BytesWaiting(waiting), SerialError::Ok);
  EXPECT_EQ(waiting, 0u);

  peer.Send("hello");
  // Bytes from the peer need not be there as soon as Send returns. Without this wait, the read
  // with time-out 0 could find only part of "hello".
  ASSERT_EQ(WaitForBytes(port, 5), 5u);
  Bytes buffer(5);
  const IoResult read = port.Read(buffer.data(), 5, 0);  // time-out 0: only what is there
  EXPECT_EQ(read.error, SerialError::Ok);
  EXPECT_EQ(buffer, testsupport::ToBytes("hello"));
  ASSERT_EQ(port.BytesWaiting(waiting), SerialError::Ok);
  EXPECT_EQ(waiting, 0u);
}

TEST_F(SerialPortTest, PurgeDiscardsReceivedBytes) {
  OpenConfigured(port);
  peer.Send("stale bytes");
  // All 11 bytes have to arrive before the purge. Any that came later would survive it and make
  // the checks for an empty line fail.
  ASSERT_EQ(WaitForBytes(port, 11), 11u);
  EXPECT_EQ(port.Purge(PurgeWhat::Both), SerialError::Ok);
  std::size_t waiting = 99;
  EXPECT_EQ(port.BytesWaiting(waiting), SerialError::Ok);
  EXPECT_EQ(waiting, 0u);
  std::uint8_t byte = 0;
  EXPECT_EQ(port.ReadByte(byte, 20), SerialError::TimedOut);

  // A purge affects only what has already come; the next byte is received as usual.
  peer.Send("x");
  EXPECT_EQ(port.ReadByte(byte, 1000), SerialError::Ok);
  EXPECT_EQ(byte, 'x');
}

TEST_F(SerialPortTest, WriteGivesUpWhenTheLineTakesNothingMore) {
  OpenConfigured(port);
  // Nobody reads the far end: the terminal's buffers fill and the write must not wait forever.
  const Bytes big(1 << 20, 0x55);
  // The megabyte is far more than the terminal can hold. The write ends after the line has taken
  // nothing for its time-out, and the count lies strictly between 0 and the full size, telling the
  // caller how much was accepted.
  const IoResult written = port.Write(big.data(), big.size(), 50);
  EXPECT_EQ(written.error, SerialError::TimedOut);
  EXPECT_GT(written.count, 0u);
  EXPECT_LT(written.count, big.size());
}

// A closed far end is reported as Gone and not as TimedOut, so a caller can tell a lost device
// from a silent one.
TEST_F(SerialPortTest, FarEndClosedMakesEveryTransferFailAsGone) {
  OpenConfigured(port);
  peer.CloseFarEnd();

  std::uint8_t byte = 0;
  std::size_t waiting = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {  // stays gone, and each failure is prompt
    SCOPED_TRACE(attempt);
    const auto start = SteadyClock::now();
    EXPECT_EQ(port.ReadByte(byte, 5000), SerialError::Gone);
    EXPECT_EQ(port.Write(&byte, 1, 5000).error, SerialError::Gone);
    // Covers a read and a write with 5 seconds allowed for each, so running into even one time-out
    // would exceed this limit.
    EXPECT_LT(ElapsedMs(start), 2500);
  }
  EXPECT_EQ(port.BytesWaiting(waiting), SerialError::Gone);
  EXPECT_EQ(port.Purge(PurgeWhat::Input), SerialError::Gone);
  EXPECT_EQ(port.Configure(115200), SerialError::Gone);
  // A lost device can still be closed without an error, which frees the object for the open
  // further down.
  EXPECT_EQ(port.Close(), SerialError::Ok);

  // The device is gone until the cable comes back.
  EXPECT_EQ(port.Open("COM3", ShareMode::Exclusive), SerialError::NotFound);
  // After this the same port name and the same SerialPort object work again, with a fresh open and
  // a fresh Configure.
  peer.Reopen();
  OpenConfigured(port);
  peer.Send("back");
  Bytes answer(4);
  EXPECT_EQ(port.Read(answer.data(), answer.size(), 1000).error, SerialError::Ok);
  EXPECT_EQ(answer, testsupport::ToBytes("back"));
}

TEST_F(SerialPortTest, ReadWaitingWhenTheFarEndClosesEndsAsGone) {
  OpenConfigured(port);
  // The step waiting for "go" keeps the far end open until the test is about to read, and the 30
  // ms of silence give the read time to start. The exchange before it shows that the line worked.
  peer.Start({PtyStep::Expect("AT\r"), PtyStep::Send("O"), PtyStep::Expect("go"), PtyStep::Silence(30),
              PtyStep::CloseFarEnd()});
  ASSERT_EQ(port.Write(reinterpret_cast<const std::uint8_t*>("AT\r"), 3, 1000).error, SerialError::Ok);
  std::uint8_t byte = 0;
  ASSERT_EQ(port.ReadByte(byte, 1000), SerialError::Ok);
  EXPECT_EQ(byte, 'O');
  ASSERT_EQ(port.Write(reinterpret_cast<const std::uint8_t*>("go"), 2, 1000).error, SerialError::Ok);

  // The read is (most likely) already waiting when the cable goes.
  Bytes buffer(2, 0);
  const auto start = SteadyClock::now();
  const IoResult read = port.Read(buffer.data(), buffer.size(), 5000);
  EXPECT_EQ(read.error, SerialError::Gone);
  // The 'O' was taken by the earlier ReadByte, so nothing is left to count when the line goes.
  EXPECT_EQ(read.count, 0u);
  EXPECT_LT(ElapsedMs(start), 2500);
  // Closing the far end is an ordinary step of the script and does not count as a failure.
  EXPECT_TRUE(peer.Finish().empty());
}

TEST_F(SerialPortTest, ProbeStyleExchangeAgainstAScriptedPhone) {
  // Send a command, let the answer arrive, take the count of waiting bytes and read exactly those.
  const std::string answer = "\r\nTavonel\r\nQ83\r\n\r\n123456789012345\r\nOK\r\n";
  // The script may start before the port is open because its first step only waits. Nothing is
  // sent until the command has arrived, so opening and configuring cannot lose part of the answer.
  peer.Start({PtyStep::Expect("AT+CGSN;I9\r\n"), PtyStep::Send(answer)});
  OpenConfigured(port);
  const std::string command = "AT+CGSN;I9\r\n";
  ASSERT_EQ(port.Write(reinterpret_cast<const std::uint8_t*>(command.data()), command.size(), 1000).error,
            SerialError::Ok);
  // An empty result means that the peer has taken the exact command and sent the whole answer, so
  // the wait below is only for its delivery.
  ASSERT_TRUE(peer.Finish().empty());

  ASSERT_EQ(WaitForBytes(port, answer.size()), answer.size());
  std::size_t waiting = 0;
  ASSERT_EQ(port.BytesWaiting(waiting), SerialError::Ok);
  // Sized from the reported count, which is 39 here, so the read with time-out 0 asks for exactly
  // what is there. Asking for one byte more would end as TimedOut.
  std::string received(waiting, '\0');
  const IoResult read = port.Read(reinterpret_cast<std::uint8_t*>(received.data()), waiting, 0);
  EXPECT_EQ(read.error, SerialError::Ok);
  EXPECT_EQ(received, answer);
}

}  // namespace
