// The port map: the UPDATETOOL_PORTS list, the enumeration of serial devices, and the registry-style
// entries handed to the shell's port test.

#include "platform/port_map.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using platform::PortAssignment;

// Flattens the ports in list order into one text, such as "COM1=/dev/b;COM3=/dev/a;", so a single
// string comparison checks numbers, devices and order together. An empty list gives an empty
// string.
std::string Describe(const std::vector<PortAssignment>& ports) {
  std::string text;
  for (const PortAssignment& port : ports) text += "COM" + std::to_string(port.number) + "=" + port.device + ";";
  return text;
}

// A name has to match as a whole: the prefix in either case, then 1 to 12 without a leading zero
// or anything behind it.
TEST(PortMapTest, PortNumbersOfNames) {
  EXPECT_EQ(platform::PortNumber("COM1"), 1);
  EXPECT_EQ(platform::PortNumber("com12"), 12);
  EXPECT_EQ(platform::PortNumber("Com7"), 7);
  // "COM0" and "COM13" lie just outside the range, and "COM01" would be 1 if the digits were
  // merely converted. "COM1 " fails here because PortNumber does not trim; blanks in a list are
  // dealt with by ParsePortMap.
  for (const char* bad : {"COM0", "COM13", "COM01", "COM", "COM1 ", "COMx", "COM-1", "CON1", "", "LPT1"}) {
    EXPECT_EQ(platform::PortNumber(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(platform::PortName(10), "COM10");
}

// A bad entry does not stop the parse: it goes into rejected as written, in input order, and the
// entries around it still count. Accepted ports come out sorted by number.
TEST(PortMapTest, ParsesListsAndRefusesBadEntries) {
  struct Case {
    const char* text;
    const char* ports;
    std::vector<std::string> rejected;
  };
  // When a number occurs twice the first entry wins: COM2 stays at /dev/first and the text
  // "COM2=/dev/second" is rejected. An entry is split at its first '=', so "COM5=/tmp/a=b" names
  // the device "/tmp/a=b". Blank entries between semicolons are skipped without being rejected.
  const Case cases[] = {
      {"COM1=/dev/ttyUSB0;COM3=/dev/ttyACM0", "COM1=/dev/ttyUSB0;COM3=/dev/ttyACM0;", {}},
      {"  COM3 = /dev/a ; ;COM1=/dev/b;", "COM1=/dev/b;COM3=/dev/a;", {}},  // blanks, empties, order
      {"com4=/dev/x", "COM4=/dev/x;", {}},
      {"", "", {}},
      {"COM13=/dev/x;COM0=/dev/y;COM01=/dev/z", "", {"COM13=/dev/x", "COM0=/dev/y", "COM01=/dev/z"}},
      {"COM1;COM2=;=/dev/x;LPT1=/dev/lp0", "", {"COM1", "COM2=", "=/dev/x", "LPT1=/dev/lp0"}},
      {"COM2=/dev/first;COM2=/dev/second", "COM2=/dev/first;", {"COM2=/dev/second"}},
      {"COM5=/tmp/a=b", "COM5=/tmp/a=b;", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const platform::PortMapParse parsed = platform::ParsePortMap(c.text);
    EXPECT_EQ(Describe(parsed.ports), c.ports);
    EXPECT_EQ(parsed.rejected, c.rejected);
  }
}

#ifdef _WIN32
// On Windows every port name opens as its device; which ports exist is the system's registry.
TEST(PortMapTest, WindowsDevicesAreThePortNames) {
  // With the escapes resolved this is \\.\COM3, the Windows device-namespace form. Names from
  // COM10 up open only in this form, so every port uses it.
  EXPECT_EQ(platform::DeviceForPort("COM3"), "\\\\.\\COM3");
  EXPECT_EQ(platform::DeviceForPort("com12"), "\\\\.\\COM12");
  EXPECT_EQ(platform::DeviceForPort("COM13"), std::nullopt);
  // Only the form of each entry is checked, as a machine without serial ports gives an empty list
  // and the loop then checks nothing.
  for (const PortAssignment& port : platform::CurrentPorts()) {
    EXPECT_EQ(port.device, "\\\\.\\" + platform::PortName(port.number));
  }
}
#else
// The variable and the device enumeration are the POSIX port map.
// Sets or clears UPDATETOOL_PORTS for one test and puts the earlier value back.
class ScopedPortsVariable {
 public:
  // A null value removes the variable, while "" sets it to an empty text. The two differ for the
  // port map: unset leaves the device enumeration in force, empty means no ports.
  explicit ScopedPortsVariable(const char* value) {
    // The old value is copied into a string before the variable changes, because a pointer from
    // getenv may not survive the next setenv or unsetenv.
    if (const char* old = std::getenv(platform::kPortsVariable)) previous_ = old;
    if (value) {
      ::setenv(platform::kPortsVariable, value, 1);
    } else {
      ::unsetenv(platform::kPortsVariable);
    }
  }
  ~ScopedPortsVariable() {
    if (previous_) {
      ::setenv(platform::kPortsVariable, previous_->c_str(), 1);
    } else {
      ::unsetenv(platform::kPortsVariable);
    }
  }

 private:
  // Empty when the variable was not set before, so that the destructor unsets it instead of
  // leaving it set to an empty text.
  std::optional<std::string> previous_;
};

TEST(PortMapTest, VariableIsTheWholeMapAndIsReadAtEachCall) {
  {
    ScopedPortsVariable ports("COM3=/dev/ttyACM0;COM1=/dev/ttyUSB0");
    EXPECT_EQ(platform::DeviceForPort("COM3"), "/dev/ttyACM0");
    EXPECT_EQ(platform::DeviceForPort("com1"), "/dev/ttyUSB0");
    EXPECT_EQ(platform::DeviceForPort("COM2"), std::nullopt);
    EXPECT_EQ(platform::DeviceForPort("COM13"), std::nullopt);
    ::setenv(platform::kPortsVariable, "COM2=/dev/ttyS1", 1);
    // COM2 was unknown a moment ago and is found now that the variable has changed, so a map
    // cached at the first lookup would fail here.
    EXPECT_EQ(platform::DeviceForPort("COM2"), "/dev/ttyS1");
  }
  {
    ScopedPortsVariable empty("");  // set but empty: no ports at all, whatever the machine has
    EXPECT_TRUE(platform::CurrentPorts().empty());
    EXPECT_TRUE(platform::SerialCommEntries().empty());
  }
}

// Entries are ordered by port number, whatever the order in the variable, and the number in the
// name is one less than the port's: COM1 is Serial0 and COM12 is Serial11.
TEST(PortMapTest, EntriesHaveTheFormThePortTestAccepts) {
  ScopedPortsVariable ports("COM12=/dev/c;COM1=/dev/a;COM3=/dev/b");
  const std::vector<platform::SerialCommEntry> entries = platform::SerialCommEntries();
  // Fatal on a wrong count, since the lines below index the first three entries.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "\\Device\\Serial0");
  EXPECT_EQ(entries[0].data, "COM1");
  EXPECT_EQ(entries[1].name, "\\Device\\Serial2");
  EXPECT_EQ(entries[1].data, "COM3");
  EXPECT_EQ(entries[2].name, "\\Device\\Serial11");
  EXPECT_EQ(entries[2].data, "COM12");
  // The port test takes "\Device\Serial" names of 15 to 19 characters with a plain number behind.
  for (const platform::SerialCommEntry& entry : entries) {
    // "\Device\Serial" alone has 14 characters, so one digit gives the minimum of 15 and
    // "Serial11" gives 16.
    EXPECT_GE(entry.name.size(), 15u);
    EXPECT_LE(entry.name.size(), 19u);
  }
}

// Two temporary directories stand in for the device and the system directory.
// EnumerateSerialDevices takes both as arguments, so the result does not depend on the serial
// ports of the machine running the test.
class EnumerationTest : public ::testing::Test {
 protected:
  void Device(const std::string& name) { testsupport::WriteFileBytes(dev_ / name, {}); }
  // Writes the file <sys>/<name>/type, from which the enumeration tells a real built-in port from
  // a placeholder.
  void PortType(const std::string& name, const std::string& type) {
    std::filesystem::create_directories(sys_ / name);
    testsupport::WriteFileBytes(sys_ / name / "type", std::vector<std::uint8_t>(type.begin(), type.end()));
  }
  std::vector<PortAssignment> Enumerate() { return platform::EnumerateSerialDevices(dev_.Path(), sys_.Path()); }
  std::string At(const std::string& name) { return (dev_ / name).string(); }

  testsupport::TempDir dev_;
  testsupport::TempDir sys_;
};

// COM numbers are handed out without gaps over the sorted result, so ttyS10 becomes COM2 once
// ttyS1, ttyS2 and ttyS3 have dropped out.
TEST_F(EnumerationTest, BuiltInPortsThenAdaptersThenModemsEachByNumber) {
  // Created out of order on purpose. Sorting by number puts ttyUSB2 before ttyUSB10, where a text
  // sort would swap them. Names without a number, with a leading zero or with another prefix must
  // not appear.
  for (const char* name : {"ttyACM0", "ttyUSB10", "ttyUSB2", "ttyS10", "ttyS1", "ttyS0", "ttyS2", "ttyS3", "tty5",
                           "ttyUSB", "ttyUSBx", "ttyS01", "console", "ttyAMA0"}) {
    Device(name);
  }
  PortType("ttyS0", "4\n");
  PortType("ttyS1", "0\n");  // the kernel's placeholder for an absent port
  PortType("ttyS10", "4\n");
  // A type that is not a number counts as no port. The ttyUSB and ttyACM devices have no type file
  // at all and are still listed, so this check concerns the ttyS names.
  PortType("ttyS3", "garbage");
  // ttyS2 has no type and is no terminal at all: not a port.
  const std::string expected = "COM1=" + At("ttyS0") + ";COM2=" + At("ttyS10") + ";COM3=" + At("ttyUSB2") +
                               ";COM4=" + At("ttyUSB10") + ";COM5=" + At("ttyACM0") + ";";
  EXPECT_EQ(Describe(Enumerate()), expected);
}

// Fifteen adapters compete for twelve numbers. The lowest device numbers win: ttyUSB0 becomes
// COM1, ttyUSB11 becomes COM12, and ttyUSB12 to ttyUSB14 are left out.
TEST_F(EnumerationTest, AtMostTwelvePortsAndNothingForAMissingDirectory) {
  for (int i = 0; i < 15; ++i) Device("ttyUSB" + std::to_string(i));
  const std::vector<PortAssignment> ports = Enumerate();
  ASSERT_EQ(ports.size(), 12u);
  EXPECT_EQ(ports.back().number, 12);
  EXPECT_EQ(ports.back().device, At("ttyUSB11"));

  // A missing device directory gives an empty list and not an exception.
  EXPECT_TRUE(platform::EnumerateSerialDevices(dev_ / "missing", sys_.Path()).empty());
}

#endif

}  // namespace
