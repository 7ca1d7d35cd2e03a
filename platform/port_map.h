// The port map: which device stands for each of the port names "COM1".."COM12", and the serial-port
// map of the machine as (name, data) entries of the form the shell's port test judges.
//
// When the environment variable UPDATETOOL_PORTS is set (even to nothing), its list is the whole map:
//   COM1=/dev/ttyUSB0;COM3=/dev/ttyACM0
// Otherwise the machine's serial devices are numbered COM1.. in a stable order: the built-in ports
// (ttyS that have a real port behind them), then USB adapters (ttyUSB), then modems (ttyACM), each by
// number, at most twelve. The variable is read at every call, so a test may set it at any time.
// On Windows the map is the system's list of COM ports (COM1..COM12 of it; UPDATETOOL_PORTS is not
// read there).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr int kComPortCount = 12;
inline constexpr const char* kPortsVariable = "UPDATETOOL_PORTS";

// Port number n (1..12) is the port named "COMn".
struct PortAssignment {
  int number = 0;
  std::string device;
};

// One entry of the serial-port map: the device's name and the port name it was given.
struct SerialCommEntry {
  std::string name;  // "\Device\Serial0" for COM1, "\Device\Serial1" for COM2, ...
  std::string data;  // "COM1"
};

struct PortMapParse {
  std::vector<PortAssignment> ports;  // by port number
  std::vector<std::string> rejected;  // the entries that were not taken, as written
};

// "COM1".."COM12" (any case, no leading zeros) → 1..12; anything else → nothing.
std::optional<int> PortNumber(std::string_view portName);
// 1 → "COM1".
std::string PortName(int number);
// A decimal number without sign or leading zeros, at most five digits ("3" → 3, "03" → nothing).
std::optional<int> PlainNumber(std::string_view digits);

// Parses a list "COMn=device;COMm=device". Blanks around entries, names and devices are ignored, and
// so are empty entries. Refused: entries without '=' or without a device, names other than COM1 to
// COM12, and a second entry for a port already given (the first one stands).
PortMapParse ParsePortMap(std::string_view text);

// The map in force: UPDATETOOL_PORTS when set, else the enumeration.
std::vector<PortAssignment> CurrentPorts();
// The device for a port name, when the map has one.
std::optional<std::string> DeviceForPort(std::string_view portName);

// `--port`: makes the port the user named the only port of the map. On POSIX systems the argument is a
// device, which becomes COM1 (as UPDATETOOL_PORTS=COM1=DEVICE); on Windows it is a port name COM1..COM12
// that the system lists. Returns the port's name, or nothing when there is no such device or port.
std::optional<std::string> UseOnlyPort(const std::string& argument);
// The help texts of `--port` and of where the ports come from, as they are on this system, and what the
// help calls the option's value: DEVICE where it names a device, PORT where it names a COM port.
const char* PortOptionHelp();
const char* PortOptionValueName();
const char* PortMapHelp();

// What the system knows of one serial port, for the user's eye (`--list-ports`).
struct PortDescription {
  std::string name;          // "COM3" for a port the tool searches; else the system's name, if any ("COM15")
  std::string device;        // what the tool opens: "/dev/ttyUSB0", "\\.\COM3"
  bool searched = false;     // one of the ports of the map in force
  std::string notSearched;   // for a port the system has and the tool cannot search: why, and the fix
  std::string stableName;    // the device's lasting name where the system has one (/dev/serial/by-id/...)
  std::string friendlyName;  // the system's name for the device ("USB Serial Port (COM3)")
  std::string usbVendor;     // four hex digits, for a USB device
  std::string usbProduct;
  std::string manufacturer;  // the USB device's own texts
  std::string product;
};

// The ports of the map in force in the order the tool searches them, then the serial ports the system
// has that the tool cannot search (beyond the twelve slots, or a COM number above 12).
std::vector<PortDescription> DescribePorts();
// What the tool looked for when it found no port, as a phrase ("/dev/ttyS*, /dev/ttyUSB*, ...").
std::string PortsLookedFor();
// Why `--port` cannot take the argument, as a sentence: nothing when it may. Refused: a name that is
// no serial device (a regular file, a directory) and a port number the tool's slots do not reach.
std::optional<std::string> PortArgumentProblem(const std::string& argument);

// The serial-port map as (name, data) entries, in port order.
std::vector<SerialCommEntry> SerialCommEntries(const std::vector<PortAssignment>& ports);
std::vector<SerialCommEntry> SerialCommEntries();

}  // namespace platform
