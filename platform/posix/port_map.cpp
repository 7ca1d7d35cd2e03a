/*
 * Works out which serial device stands behind each numbered COM port and answers lookups by port
 * name. CurrentPorts feeds both DeviceForPort and the comm entries: it parses the environment
 * variable when that is set, and scans the device directory otherwise. UseOnlyPort writes the same
 * variable, so it steers later lookups in this process. Nothing is kept between calls, so a device
 * plugged in later can change the numbering of the next scan.
 */
#include "platform/port_map.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "platform/environment.h"

namespace platform {
namespace {

// The number of a device name "<prefix><number>", e.g. ttyUSB3 → 3.
std::optional<int> DeviceNumber(std::string_view name, std::string_view prefix) {
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return std::nullopt;
  return PlainNumber(name.substr(prefix.size()));
}

// Whether a built-in port has a real port behind it (the kernel keeps entries for absent ones).
bool IsRealPort(const std::filesystem::path& device, const std::filesystem::path& sysEntry) {
  // The type entry answers without opening the device; the ioctl below is needed only when that
  // file can't be opened.
  std::ifstream typeFile(sysEntry / "type");
  if (typeFile) {
    long type = 0;
    return static_cast<bool>(typeFile >> type) && type != PORT_UNKNOWN;
  }
  // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the port from
  // becoming the controlling terminal.
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  serial_struct info{};
  const bool real = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
  ::close(fd);
  return real;
}

}  // namespace

std::vector<PortAssignment> EnumerateSerialDevices(const std::filesystem::path& devDir,
                                                   const std::filesystem::path& sysTtyDir) {
  // Built-in ports first, as they would be the first ports of the machine, then adapters, then modems.
  static constexpr std::string_view kKinds[] = {"ttyS", "ttyUSB", "ttyACM"};
  std::vector<std::pair<int, std::string>> found[std::size(kKinds)];
  std::error_code error;
  // The error code replaces exceptions: an unreadable directory ends the loop and gives an empty
  // list.
  for (std::filesystem::directory_iterator it(devDir, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    for (std::size_t kind = 0; kind < std::size(kKinds); ++kind) {
      const std::optional<int> number = DeviceNumber(name, kKinds[kind]);
      if (!number) continue;
      if (kind == 0 && !IsRealPort(it->path(), sysTtyDir / name)) continue;
      found[kind].emplace_back(*number, it->path().string());
    }
  }
  std::vector<PortAssignment> ports;
  for (auto& devices : found) {
    // Pairs sort by number first, so ttyUSB2 comes before ttyUSB10, which sorting by path would
    // reverse.
    std::sort(devices.begin(), devices.end());
    for (auto& device : devices) {
      if (ports.size() == static_cast<std::size_t>(kComPortCount)) return ports;
      // Numbering runs on across the kinds without gaps: ttyS0, ttyUSB0 and ttyUSB3 become 1, 2
      // and 3.
      ports.push_back({static_cast<int>(ports.size()) + 1, std::move(device.second)});
    }
  }
  return ports;
}

std::vector<PortAssignment> CurrentPorts() {
  // A variable that is set but empty still takes this branch, so no scan follows.
  if (const char* list = std::getenv(kPortsVariable)) return ParsePortMap(list).ports;
  return EnumerateSerialDevices();
}

std::optional<std::string> DeviceForPort(std::string_view portName) {
  const std::optional<int> number = PortNumber(portName);
  if (!number) return std::nullopt;
  for (PortAssignment& port : CurrentPorts()) {
    if (port.number == *number) return std::move(port.device);
  }
  return std::nullopt;
}

std::optional<std::string> UseOnlyPort(const std::string& argument) {
  std::error_code error;
  // Only existence is checked here, not that the path is a serial device.
  if (argument.empty() || !std::filesystem::exists(argument, error)) return std::nullopt;
  SetEnvironmentVariable(kPortsVariable, ("COM1=" + argument).c_str());
  return PortName(1);
}

const char* PortOptionHelp() { return "the phone's serial device, as COM1 (short for UPDATETOOL_PORTS=COM1=DEVICE)"; }

const char* PortMapHelp() {
  return "Serial ports: UPDATETOOL_PORTS=\"COM1=/dev/ttyUSB0;COM3=/dev/ttyACM0\" when set, else the machine's serial "
         "devices.";
}

std::vector<SerialCommEntry> SerialCommEntries() { return SerialCommEntries(CurrentPorts()); }

}  // namespace platform
