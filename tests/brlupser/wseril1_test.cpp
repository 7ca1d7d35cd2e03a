// The boot-mode serial port driver over real pseudo-terminals.

#include "brlupser/wseril1.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "brlplib/shardsrc/error_list.h"
#include "brlplib/shardsrc/trace.h"
#include "platform/serial_port.h"
#include "tests/brlplib/trace_capture.h"
#include "tests/support/pty_peer.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::Bytes;
using testsupport::PtyPeer;
using SteadyClock = std::chrono::steady_clock;

// Every test runs in a fresh current directory (no stray "addifast.ini"), with the library's error
// recording, trace and port slots at their initial state and the file trace of all instances captured.
class ComDriverTest : public ::testing::Test {
 protected:
  // Port slots, error lists and trace settings are shared by the whole process, so each test
  // clears them first. All instances write into one stream, so Trace() sees a line whichever
  // instance a slot is bound to.
  void SetUp() override {
    brl::ComResetForTesting();
    brl::ResetErrorRecordingForTesting();
    brl::ResetTraceForTesting();
    for (std::uint16_t instance = 0; instance < brl::kTraceInstanceCount; ++instance) {
      brl::SetTraceFile(instance, trace_.get());
    }
    brl::SetFileTrace({true, 3, 0xFFFF});
  }
  // Runs before the members are destroyed, so the library lets go of the trace stream while it
  // still exists.
  void TearDown() override {
    brl::ComResetForTesting();
    brl::ResetTraceForTesting();
    brl::ResetErrorRecordingForTesting();
  }

  std::string Trace() const { return trace_.Text(); }

  // Errors of a slot that no test has bound go to instance 0, hence the default.
  static std::uint32_t LastCode(std::uint16_t instance = 0) { return brl::GetLastErrorEntry(instance).code; }

  // Sums over all instances, so 0 proves that nothing was recorded anywhere, whatever the binding
  // of the slot.
  static std::uint32_t TotalErrors() {
    std::uint32_t total = 0;
    for (std::uint16_t instance = 0; instance < brl::kInstanceCount; ++instance) total += brl::ErrorCount(instance);
    return total;
  }

  // The speed the device behind a peer has now, seen through a descriptor of our own.
  static std::uint32_t DeviceSpeed(const PtyPeer& peer) {
    // The speed belongs to the terminal device, not to one descriptor, so a second one sees what
    // the driver set. It must be opened shared, because the driver holds the device at the same
    // time.
    platform::SerialPort probe;
    EXPECT_EQ(probe.OpenDevice(peer.SlavePath(), platform::ShareMode::Shared), platform::SerialError::Ok);
    std::uint32_t speed = 0;
    EXPECT_EQ(probe.Speed(speed), platform::SerialError::Ok);
    return speed;
  }

  // The time-out applies to each byte, not to the whole. The first read without a byte ends the
  // loop, so a lost byte gives a short result that fails the comparison instead of hanging the
  // test.
  static Bytes ReadBytes(std::int32_t slot, std::size_t count, std::uint32_t timeoutMs = 1000) {
    Bytes got;
    std::uint8_t byte = 0;
    while (got.size() < count && brl::ComReadByte(slot, &byte, timeoutMs) == 1) got.push_back(byte);
    return got;
  }

  // The order of the members matters: the current directory is changed into dir_ after it exists,
  // and changed back before it is removed.
  testsupport::TempDir dir_;
  testsupport::ScopedCurrentDir cwd_{dir_.Path()};
  brltest::CapturedStream trace_;
};

TEST_F(ComDriverTest, OpenSetsUpTheLineAndRestsAtTenMilliseconds) {
  // Slots count from 0 and port names from 1, so slot 2 opens COM3. The peer must exist before the
  // open, as it provides the device.
  PtyPeer peer("COM3");
  ASSERT_EQ(brl::ComOpen(2, 115200, 0), 1);

  EXPECT_TRUE(brl::ComIsOpen(2));
  EXPECT_EQ(TotalErrors(), 0u);
  const std::string trace = Trace();
  EXPECT_NE(trace.find("COM : opening Com-Port with 115200 Baud"), std::string::npos) << trace;
  EXPECT_NE(trace.find("COM : ComOpen : SetCommState"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("error"), std::string::npos) << trace;

  const brl::ComLineSettings line = brl::ComLineSettingsOf(2);
  EXPECT_EQ(line.length, sizeof(brl::ComLineSettings));
  EXPECT_EQ(line.baudRate, 115200u);
  EXPECT_TRUE(line.binary);
  EXPECT_FALSE(line.parityCheck);
  // One flag that is set fails the check. Flow control, replacement or stripping of zero bytes
  // would swallow or change bytes of a binary transfer.
  EXPECT_FALSE(line.ctsOutputFlow || line.dsrOutputFlow || line.dsrSensitivity || line.txContinueOnXoff ||
               line.xonXoffOutput || line.xonXoffInput || line.errorCharReplace || line.nullStrip ||
               line.abortOnError);
  EXPECT_EQ(line.dtrControl, brl::ComDtrControl::Disable);
  EXPECT_EQ(line.rtsControl, brl::ComRtsControl::Enable);
  EXPECT_EQ(line.dataBits, 8);
  EXPECT_EQ(line.parity, brl::ComParity::None);
  EXPECT_EQ(line.stopBits, brl::ComStopBits::One);
  EXPECT_EQ(line.xonLimit, 0);
  EXPECT_EQ(line.xoffLimit, 0);
  // These characters are only stored: with flow control and replacement off, 'n', 'f', 'r' and 'v'
  // pass as ordinary data.
  EXPECT_EQ(line.xonChar, 'n');
  EXPECT_EQ(line.xoffChar, 'f');
  EXPECT_EQ(line.errorChar, 'r');
  EXPECT_EQ(line.eofChar, 0);
  EXPECT_EQ(line.eventChar, 'v');

  const brl::ComTimeouts timeouts = brl::ComTimeoutsOf(2);
  EXPECT_EQ(timeouts.readInterval, 0u);
  EXPECT_EQ(timeouts.readTotalMultiplier, 0u);
  // With interval and multiplier at 0, the constant alone limits a read: 10 ms, however many bytes
  // are asked for.
  EXPECT_EQ(timeouts.readTotalConstant, 10u);
  EXPECT_EQ(timeouts.writeTotalMultiplier, 0u);
  EXPECT_EQ(timeouts.writeTotalConstant, 0u);

  // The record above only shows what the driver noted; this asks the device whether the speed
  // reached it.
  EXPECT_EQ(DeviceSpeed(peer), 115200u);
}

TEST_F(ComDriverTest, BytesPassBothWaysUnchanged) {
  PtyPeer peer("COM1");
  ASSERT_EQ(brl::ComOpen(0, 57600, 0), 1);
  // All 256 values are sent, among them 0x00, carriage return, line feed and the usual XON and
  // XOFF codes, which a terminal outside raw mode would translate or act on.
  Bytes all(256);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);

  EXPECT_EQ(brl::ComWriteBuffer(0, all.data(), static_cast<std::uint32_t>(all.size())), 1);
  EXPECT_TRUE(peer.Expect(all));
  EXPECT_EQ(brl::ComWriteByte(0, 0xA5), 1);
  EXPECT_TRUE(peer.Expect(Bytes{0xA5}));
  EXPECT_EQ(brl::ComWriteBuffer(0, nullptr, 0), 1);  // nothing to write is no failure

  peer.Send(all);
  EXPECT_EQ(ReadBytes(0, all.size()), all);
  // The reads ran with 1000 ms each, yet the slot is back at its resting value: a read's own
  // time-out does not stay behind.
  EXPECT_EQ(brl::ComTimeoutsOf(0).readTotalConstant, 10u);
  EXPECT_EQ(TotalErrors(), 0u);
}

TEST_F(ComDriverTest, CloseReleasesTheSlotAndItOpensAgain) {
  PtyPeer peer("COM2");
  ASSERT_EQ(brl::ComOpen(1, 115200, 0), 1);
  EXPECT_EQ(brl::ComClose(1), 1);
  EXPECT_FALSE(brl::ComIsOpen(1));
  EXPECT_EQ(brl::ComNativeHandle(1), -1);
  EXPECT_NE(Trace().find("COM : closing comport"), std::string::npos);
  // A refused close also writes the "closing comport" line, so only the absence of this text tells
  // the two apart.
  EXPECT_EQ(Trace().find("it was not opened"), std::string::npos);

  // The descriptor is really gone: an exclusive holder can now take the device.
  {
    // The inner block matters: this holder must be gone before the slot opens again, as an
    // exclusive holder would make ComOpen fail.
    platform::SerialPort other;
    EXPECT_EQ(other.OpenDevice(peer.SlavePath(), platform::ShareMode::Exclusive), platform::SerialError::Ok);
  }
  ASSERT_EQ(brl::ComOpen(1, 115200, 0), 1);
  EXPECT_EQ(brl::ComWriteByte(1, 0x42), 1);
  EXPECT_TRUE(peer.Expect(Bytes{0x42}));
  EXPECT_EQ(TotalErrors(), 0u);
}

TEST_F(ComDriverTest, SecondOpenFailsAndLeavesTheFirstUntouched) {
  PtyPeer peer("COM3");
  ASSERT_EQ(brl::ComOpen(2, 115200, 0), 1);
  const int handle = brl::ComNativeHandle(2);
  brl::BindSlot(2, 1);  // the slot's errors belong to the instance bound to it

  // The other speed is deliberate input: if the refused open touched the line, the speed checks
  // below would show 57600.
  EXPECT_EQ(brl::ComOpen(2, 57600, 0), 0);
  // The code lands in the list of instance 1, which the slot is bound to, and instance 0 stays
  // empty. The error number and its record are asked for by slot, not by instance.
  EXPECT_EQ(LastCode(1), 0x100u);
  EXPECT_EQ(brl::ErrorCount(0), 0);
  EXPECT_EQ(brl::GetErrorNumber(2), 2);
  EXPECT_STREQ(brl::GetLastErrorRecord(2).sourceFile, "wseril1");
  EXPECT_GT(brl::GetLastErrorRecord(2).sourceLine, 0);

  EXPECT_TRUE(brl::ComIsOpen(2));
  // The same descriptor, the old speed and a byte that still arrives show together that the first
  // open was neither replaced nor set up anew.
  EXPECT_EQ(brl::ComNativeHandle(2), handle);
  EXPECT_EQ(brl::ComLineSettingsOf(2).baudRate, 115200u);
  EXPECT_EQ(DeviceSpeed(peer), 115200u);
  peer.Send(Bytes{0x17});
  EXPECT_EQ(ReadBytes(2, 1), Bytes{0x17});
}

TEST_F(ComDriverTest, PortThatCannotBeOpenedFailsWithInvalidHandle) {
  PtyPeer peer("COM3");  // the port map then holds COM3 only
  // Slot 4 is COM5, which has no device here. A failed open leaves the slot closed, so no ComClose
  // is needed before the next attempt, as slot 2 shows further down.
  EXPECT_EQ(brl::ComOpen(4, 115200, 0), 0);
  EXPECT_EQ(LastCode(), 0x109u);
  EXPECT_EQ(brl::GetErrorNumber(4), 3);
  EXPECT_FALSE(brl::ComIsOpen(4));
  EXPECT_NE(Trace().find("COM : ComOpen : error on CreateFile"), std::string::npos);

  // A device held exclusively by someone else cannot be opened either; a shared holder does not stop
  // the driver.
  platform::SerialPort holder;
  ASSERT_EQ(holder.OpenDevice(peer.SlavePath(), platform::ShareMode::Exclusive), platform::SerialError::Ok);
  EXPECT_EQ(brl::ComOpen(2, 115200, 0), 0);
  EXPECT_EQ(LastCode(), 0x109u);
  EXPECT_FALSE(brl::ComIsOpen(2));
  // The exclusive hold has to end before the same object can take the device again as a shared
  // holder.
  holder.Close();
  ASSERT_EQ(holder.OpenDevice(peer.SlavePath(), platform::ShareMode::Shared), platform::SerialError::Ok);
  EXPECT_EQ(brl::ComOpen(2, 115200, 0), 1);
}

TEST_F(ComDriverTest, SilentLineTimesOutWithoutError) {
  PtyPeer peer("COM1");
  ASSERT_EQ(brl::ComOpen(0, 115200, 0), 1);
  std::uint8_t byte = 0x5A;
  // A time-out returns 0 just as a refused call does, but records no error. Only the error list
  // tells the two apart.
  EXPECT_EQ(brl::ComReadByte(0, &byte, 30), 0);
  EXPECT_EQ(TotalErrors(), 0u);
  EXPECT_EQ(brl::ComTimeoutsOf(0).readTotalConstant, 10u);
  EXPECT_TRUE(brl::ComIsOpen(0));
  // A byte that arrives later is still read.
  peer.Send(Bytes{0x01});
  EXPECT_EQ(brl::ComReadByte(0, &byte, 1000), 1);
  EXPECT_EQ(byte, 0x01);
}

struct SpeedCase {
  std::optional<std::string> portType;  // "ComPortType" of section Com1; nullopt: no file
  std::uint32_t requested;
  std::uint32_t expected;
};

TEST_F(ComDriverTest, SpecialSpeedsFollowTheCardTypeOfTheProfile) {
  // The first card name keeps the three special speeds, "fastboot" lowers them (406000 to 398438),
  // and "standard" falls back to 115200. A missing file counts as "fastboot". Upper and lower case
  // are the same, and 57600 and 115200 pass unchanged for every type.
  const SpeedCase cases[] = {
      {"AddiData", 406000, 406000}, {"addidata", 203000, 203000}, {"ADDIDATA", 101500, 101500},
      {"fastboot", 406000, 398438}, {"FastBoot", 203000, 199219}, {"fastboot", 101500, 99609},
      {std::nullopt, 406000, 398438}, {std::nullopt, 203000, 199219}, {std::nullopt, 101500, 99609},
      {"standard", 406000, 115200}, {"standard", 203000, 115200}, {"standard", 101500, 115200},
      {"", 406000, 115200},
      {"AddiData", 57600, 57600}, {"fastboot", 57600, 57600}, {std::nullopt, 57600, 57600},
      {"standard", 57600, 57600}, {"standard", 115200, 115200}, {std::nullopt, 115200, 115200},
  };
  PtyPeer peer("COM1");
  for (const SpeedCase& c : cases) {
    SCOPED_TRACE(c.portType.value_or("(no file)") + " at " + std::to_string(c.requested));
    // The file of the round before must go, or a case without a file would still read it. Removing
    // a file that is not there is no error.
    std::filesystem::remove(dir_ / "addifast.ini");
    if (c.portType) {
      // The section of another port must not count for slot 0.
      testsupport::WriteFileBytes(dir_ / "addifast.ini",
                                  testsupport::ToBytes("[Com2]\r\nComPortType=standard\r\n[Com1]\r\nComPortType=" +
                                                       *c.portType + "\r\n"));
    }
    EXPECT_EQ(brl::ComResolveBaudRate(0, c.requested), c.expected);
    // The profile file is read again on every open.
    ASSERT_EQ(brl::ComOpen(0, c.requested, 0), 1);
    EXPECT_EQ(brl::ComLineSettingsOf(0).baudRate, c.expected);
    EXPECT_EQ(DeviceSpeed(peer), c.expected);
    // The trace names the requested speed, not the one it was resolved to, so the two differ for a
    // special speed on a "fastboot" card.
    EXPECT_NE(Trace().find("COM : opening Com-Port with " + std::to_string(c.requested) + " Baud"),
              std::string::npos);
    // Needed for the next round: an open on a slot that is still open is refused.
    EXPECT_EQ(brl::ComClose(0), 1);
  }
  EXPECT_EQ(TotalErrors(), 0u);
}

TEST_F(ComDriverTest, ProfileSectionIsNamedAfterThePortNumber) {
  // Section and key in lower case, blanks around the equals sign and a bare line feed are all
  // accepted.
  testsupport::WriteFileBytes(dir_ / "addifast.ini", testsupport::ToBytes("[com3]\ncomporttype = AddiData\n"));
  EXPECT_EQ(brl::ComResolveBaudRate(2, 406000), 406000u);   // slot 2 is COM3
  // A file without a section for the port counts like no file at all, so the special speed is
  // lowered rather than set to 115200.
  EXPECT_EQ(brl::ComResolveBaudRate(0, 406000), 398438u);   // COM1 has no section: "fastboot"
  EXPECT_EQ(brl::ComResolveBaudRate(3, 406000), 398438u);
  // The port number is the slot plus one, which does not fit into 32 signed bits for this slot.
  // The call must still give the answer for a port without a section.
  EXPECT_EQ(brl::ComResolveBaudRate(std::numeric_limits<std::int32_t>::max(), 406000), 398438u);
  // The whole value counts: a longer name is another card.
  testsupport::WriteFileBytes(dir_ / "addifast.ini", testsupport::ToBytes("[Com1]\nComPortType=AddiDataCard\n"));
  EXPECT_EQ(brl::ComResolveBaudRate(0, 406000), 115200u);
}

TEST_F(ComDriverTest, VanishedDeviceFailsReadsPromptlyAndWrites) {
  PtyPeer peer("COM2");
  ASSERT_EQ(brl::ComOpen(1, 115200, 0), 1);
  peer.CloseFarEnd();

  // A read with a long time-out comes back at once as "no byte", and records nothing.
  std::uint8_t byte = 0;
  // The bound of 10 seconds leaves room for a slow machine but stays below the 20 seconds of the
  // read, so a read that waits out its time-out fails here.
  const auto start = SteadyClock::now();
  EXPECT_EQ(brl::ComReadByte(1, &byte, 20000), 0);
  EXPECT_LT(SteadyClock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(TotalErrors(), 0u);
  EXPECT_EQ(brl::ComTimeoutsOf(1).readTotalConstant, 10u);

  // Writes fail with 0x107 and no error number.
  EXPECT_EQ(brl::ComWriteByte(1, 0x01), 0);
  EXPECT_EQ(LastCode(), 0x107u);
  const std::uint8_t block[] = {0xFF, 0xFF, 0xFF, 0x01, 0x31, 0xCF};
  EXPECT_EQ(brl::ComWriteBuffer(1, block, sizeof block), 0);
  // One entry for each of the two failed writes: a code is added even if the same one is already
  // the last.
  EXPECT_EQ(brl::ErrorCount(0), 2);
  EXPECT_EQ(LastCode(), 0x107u);
  // Unlike a refused open or close, a failed write sets no error number, so a caller who looks
  // only at the number would miss it.
  EXPECT_EQ(brl::GetErrorNumber(1), 0);
  // The loss of the device does not close the slot. ComClose has to come first, since ComOpen
  // refuses a slot that is still open.
  EXPECT_TRUE(brl::ComIsOpen(1));

  // The caller closes the slot; once the device is back the slot opens again.
  EXPECT_EQ(brl::ComClose(1), 1);
  peer.Reopen();
  ASSERT_EQ(brl::ComOpen(1, 115200, 0), 1);
  EXPECT_EQ(brl::ComWriteByte(1, 0x33), 1);
  EXPECT_TRUE(peer.Expect(Bytes{0x33}));
}

TEST_F(ComDriverTest, CloseOfNeverOpenedSlotIsRefused) {
  EXPECT_EQ(brl::ComClose(5), 0);
  EXPECT_EQ(LastCode(), 0x103u);
  EXPECT_EQ(brl::GetErrorNumber(5), 1);
  EXPECT_STREQ(brl::GetLastErrorRecord(5).sourceFile, "wseril1");
  const std::string trace = Trace();
  const auto closing = trace.find("COM : closing comport");
  const auto notOpened = trace.find("COM : on closing comport, it was not opened");
  // Both searches must have found something before the positions are compared, as "not found" is
  // the largest value and would make the order check meaningless.
  ASSERT_NE(closing, std::string::npos) << trace;
  ASSERT_NE(notOpened, std::string::npos) << trace;
  EXPECT_LT(closing, notOpened);
}

// Every operation on a closed slot, and on a slot index outside 0 to 11, is refused with 0x103 and
// error number 1.
TEST_F(ComDriverTest, ClosedAndOutOfRangeSlotsAreRefused) {
  // The lambdas capture nothing and so convert to plain function pointers, which lets calls with
  // different parameters share one table.
  struct Operation {
    const char* name;
    int (*call)(std::int32_t slot);
  };
  const Operation operations[] = {
      {"ComOpen", [](std::int32_t slot) { return brl::ComOpen(slot, 115200, 0); }},
      {"ComClose", [](std::int32_t slot) { return brl::ComClose(slot); }},
      {"ComSetReadTimeout", [](std::int32_t slot) { return brl::ComSetReadTimeout(slot, 100); }},
      {"ComReadByte",
       [](std::int32_t slot) {
         std::uint8_t byte = 0;
         return brl::ComReadByte(slot, &byte, 30);
       }},
      {"ComWriteByte", [](std::int32_t slot) { return brl::ComWriteByte(slot, 0x55); }},
      {"ComWriteBuffer",
       [](std::int32_t slot) {
         const std::uint8_t data[] = {1, 2, 3};
         return brl::ComWriteBuffer(slot, data, sizeof data);
       }},
  };
  PtyPeer peer("COM8");  // a device exists for slot 7, yet only ComOpen may touch it
  // Slot 7 is valid but closed, 12 and -1 lie just outside the range on either side, and the
  // largest value would overflow if one were added before the range check.
  const std::int32_t slots[] = {7, 12, -1, 1000, std::numeric_limits<std::int32_t>::max()};
  for (const Operation& operation : operations) {
    for (const std::int32_t slot : slots) {
      if (slot == 7 && std::strcmp(operation.name, "ComOpen") == 0) continue;  // opens: not refused
      SCOPED_TRACE(std::string(operation.name) + " on slot " + std::to_string(slot));
      // Each pair of operation and slot starts with empty lists, so the count of exactly 1 below
      // belongs to this one call.
      brl::ResetErrorRecordingForTesting();
      brl::ResetTraceForTesting();
      // Hides the fixture's stream for this round, so the text searched below cannot come from an
      // earlier call. Instance 0 is enough, as unbound slots report there.
      brltest::CapturedStream trace;
      brl::SetTraceFile(0, trace.get());
      brl::SetFileTrace({true, 3, 0xFFFF});
      EXPECT_EQ(operation.call(slot), 0);
      EXPECT_EQ(LastCode(), 0x103u);
      EXPECT_EQ(brl::ErrorCount(0), 1);
      EXPECT_NE(trace.Text().find("Setting Error Number 1\n"), std::string::npos) << trace.Text();
      // Error numbers are looked up by slot, so this is asked only for the valid index. For the
      // others the line in the trace shows that number 1 was set.
      if (slot == 7) {
        EXPECT_EQ(brl::GetErrorNumber(7), 1);
      }
      EXPECT_FALSE(brl::ComIsOpen(slot));
    }
  }
  EXPECT_TRUE(peer.Receive(16, 20).empty());  // nothing was written
}

TEST_F(ComDriverTest, RejectedLineSettingsCloseTheSlotAndANewOpenProceeds) {
  // A pseudo-terminal has no parity bit: it refuses the settings of parity kinds 1 and 2.
  PtyPeer peer("COM4");
  for (const std::uint8_t parityKind : {std::uint8_t{1}, std::uint8_t{2}}) {
    SCOPED_TRACE(parityKind);
    brl::ResetErrorRecordingForTesting();
    // Here the device opens and only the settings are refused, so the driver has to undo a
    // half-finished open: hence code 0x102 and number 4 instead of the 0x109 and 3 of a device
    // that cannot be opened.
    EXPECT_EQ(brl::ComOpen(3, 115200, parityKind), 0);
    EXPECT_EQ(LastCode(), 0x102u);
    EXPECT_EQ(brl::GetErrorNumber(3), 4);
    EXPECT_FALSE(brl::ComIsOpen(3));
    // The refused settings can still be read after the failure. They are no sign of an open slot;
    // ComIsOpen is.
    EXPECT_TRUE(brl::ComLineSettingsOf(3).parityCheck);
    EXPECT_NE(Trace().find("COM : ComOpen : error on SetCommState"), std::string::npos);
    // The handle was released: an exclusive holder can take the device.
    platform::SerialPort other;
    EXPECT_EQ(other.OpenDevice(peer.SlavePath(), platform::ShareMode::Exclusive), platform::SerialError::Ok);
  }

  brl::ResetErrorRecordingForTesting();
  ASSERT_EQ(brl::ComOpen(3, 115200, 0), 1);
  EXPECT_EQ(TotalErrors(), 0u);
  // The new open replaces the settings left by the refused ones, so no parity flag carries over.
  EXPECT_FALSE(brl::ComLineSettingsOf(3).parityCheck);
  EXPECT_EQ(brl::ComLineSettingsOf(3).parity, brl::ComParity::None);
  peer.Send(Bytes{0x99});
  EXPECT_EQ(ReadBytes(3, 1), Bytes{0x99});
}

TEST_F(ComDriverTest, SerialLayerVersion) {
  brl::VersionRecord record{};
  // Fills the record with a value the call does not write, so bytes it leaves alone can be
  // recognised. The size has to be set after this, as the fill covers it too.
  std::memset(&record, 0x7E, sizeof record);
  record.size = 140;
  ASSERT_EQ(brl::ComGetVersion(&record), 1);
  EXPECT_STREQ(record.name, "Serial Low-DLL");
  EXPECT_EQ(record.major, 1u);
  EXPECT_EQ(record.minor, 35u);
  // The first two bytes of the field keep the fill value: the text begins at offset 2, and a
  // reader who starts at 0 gets whatever was there before.
  EXPECT_EQ(record.buildDate[0], 0x7E);
  EXPECT_EQ(record.buildDate[1], 0x7E);
  EXPECT_STREQ(record.buildDate + 2, "Nov 18 2002");
  // Checks only that the text ends inside its field, without comparing it. memchr stays within the
  // array even if the terminator is absent.
  EXPECT_NE(std::memchr(record.author, '\0', sizeof record.author), nullptr);
  EXPECT_EQ(TotalErrors(), 0u);

  // The size must match exactly: one byte less, one more and 0 are all refused, and the name is
  // left unwritten.
  for (const std::uint32_t size : {139u, 141u, 0u}) {
    brl::ResetErrorRecordingForTesting();
    brl::VersionRecord wrong{};
    wrong.size = size;
    EXPECT_EQ(brl::ComGetVersion(&wrong), 0);
    EXPECT_EQ(wrong.name[0], '\0');
    // The version call names no slot, so no single instance can own its error. Each instance gets
    // the code 0x200 once.
    for (std::uint16_t instance = 0; instance < brl::kInstanceCount; ++instance) {
      EXPECT_EQ(LastCode(instance), 0x200u);
      EXPECT_EQ(brl::ErrorCount(instance), 1);
    }
  }
}

}  // namespace
