/*
 * Decides which serial devices stand behind the COM names and describes them. The environment
 * variable kPortsVariable, when set, replaces the search of the machine; otherwise the device
 * directory is listed, sorted and numbered from COM1. Lookups by name go through the resulting
 * list, and descriptions add what the by-id links and the USB entries in sysfs tell. The list is
 * built anew on each request and nothing is cached, so UseOnlyPort has to set the variable before
 * the lookups it is meant to steer.
 */
#include "platform/port_map.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "platform/environment.h"
#include "platform/posix/port_map_roots.h"

namespace platform {
namespace {

// The number of a device name "<prefix><number>", e.g. ttyUSB3 → 3.
std::optional<int> DeviceNumber(std::string_view name, std::string_view prefix) {
  // The name must be longer than the prefix, so a bare "ttyS" has no number and is passed over.
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return std::nullopt;
  return PlainNumber(name.substr(prefix.size()));
}

// Whether a built-in port has a real port behind it (the kernel keeps entries for absent ones).
bool IsRealPort(const std::filesystem::path& device, const std::filesystem::path& sysEntry) {
  std::ifstream typeFile(sysEntry / "type");
  // When the type file can be opened its answer is final, and the device itself is left unopened.
  if (typeFile) {
    long type = 0;
    return static_cast<bool>(typeFile >> type) && type != PORT_UNKNOWN;
  }
  // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the port from
  // becoming the controlling terminal of this process.
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  serial_struct info{};
  const bool real = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
  ::close(fd);
  return real;
}

// The first line of a small file of the system, without its line end; empty when there is none.
std::string FirstLine(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// Fills in what can be found and leaves the other fields as they were: a device whose path does
// not resolve comes back with its device field alone.
PortDescription Describe(const std::string& device, const posix::SystemRoots& roots) {
  PortDescription description;
  description.device = device;
  std::error_code error;
  const std::filesystem::path real = std::filesystem::canonical(device, error);
  if (error) return description;
  // The lasting name: the first link of serial/by-id (in name order) that leads to the device.
  std::vector<std::string> links;
  for (std::filesystem::directory_iterator it(roots.dev / "serial" / "by-id", error), end; !error && it != end;
       it.increment(error)) {
    std::error_code linkError;
    // Both sides are resolved paths, so a device given through a link still matches; a dangling
    // link sets linkError and is skipped without ending the scan.
    if (std::filesystem::canonical(it->path(), linkError) == real && !linkError) links.push_back(it->path().string());
  }
  // Directory order is arbitrary; sorting makes the choice the same on each run when several links
  // lead to one device.
  std::sort(links.begin(), links.end());
  if (!links.empty()) description.stableName = links.front();
  // A USB device is the nearest directory above the tty's device that carries the USB ids.
  const std::filesystem::path sysRoot = std::filesystem::canonical(roots.sys, error);
  // The error tested here is that of resolving the sysfs root: the call above reset it, so a
  // missing by-id directory does not stop the USB lookup.
  if (error) return description;
  std::filesystem::path at =
      std::filesystem::canonical(roots.sys / "class" / "tty" / real.filename() / "device", error);
  // Climbs from the tty's device towards the sysfs root, for example from 1-2/1-2:1.0/ttyUSB0 by
  // way of 1-2/1-2:1.0 to 1-2, where idVendor lies. A device that is not on USB reaches the root
  // and keeps its USB fields unset.
  for (; !error && at != sysRoot && at.has_relative_path() && at.string().rfind(sysRoot.string(), 0) == 0;
       at = at.parent_path()) {
    if (!std::filesystem::exists(at / "idVendor", error)) continue;
    description.usbVendor = FirstLine(at / "idVendor");
    description.usbProduct = FirstLine(at / "idProduct");
    description.manufacturer = FirstLine(at / "manufacturer");
    description.product = FirstLine(at / "product");
    break;
  }
  return description;
}

}  // namespace

namespace posix {

std::vector<std::string> SerialDevices(const SystemRoots& roots) {
  // Built-in ports first, as they would be the first ports of the machine, then adapters, then modems.
  static constexpr std::string_view kKinds[] = {"ttyS", "ttyUSB", "ttyACM"};
  std::vector<std::pair<int, std::string>> found[std::size(kKinds)];
  const std::filesystem::path sysTtyDir = roots.sys / "class" / "tty";
  std::error_code error;
  for (std::filesystem::directory_iterator it(roots.dev, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    for (std::size_t kind = 0; kind < std::size(kKinds); ++kind) {
      const std::optional<int> number = DeviceNumber(name, kKinds[kind]);
      if (!number) continue;
      // Only the ttyS kind is probed; the adapters and modems count as soon as their node exists.
      if (kind == 0 && !IsRealPort(it->path(), sysTtyDir / name)) continue;
      found[kind].emplace_back(*number, it->path().string());
    }
  }
  std::vector<std::string> devices;
  for (auto& kind : found) {
    // The pairs compare by number first, so ttyUSB2 comes before ttyUSB10, which sorting by name
    // would reverse.
    std::sort(kind.begin(), kind.end());
    for (auto& device : kind) devices.push_back(std::move(device.second));
  }
  return devices;
}

std::vector<PortAssignment> EnumerateSerialDevices(const SystemRoots& roots) {
  std::vector<PortAssignment> ports;
  for (std::string& device : SerialDevices(roots)) {
    if (ports.size() == static_cast<std::size_t>(kComPortCount)) break;
    // The size before the insertion gives the number: the first device becomes 1, the second 2,
    // without gaps even where the device numbers have them.
    ports.push_back({static_cast<int>(ports.size()) + 1, std::move(device)});
  }
  return ports;
}

std::vector<PortDescription> DescribePorts(const std::vector<PortAssignment>& ports,
                                           const std::vector<std::string>& beyond, const SystemRoots& roots) {
  std::vector<PortDescription> descriptions;
  for (const PortAssignment& port : ports) {
    descriptions.push_back(Describe(port.device, roots));
    descriptions.back().name = PortName(port.number);
    descriptions.back().searched = true;
  }
  // These devices have no COM number, so name stays unset and notSearched carries the reason.
  for (const std::string& device : beyond) {
    descriptions.push_back(Describe(device, roots));
    descriptions.back().notSearched =
        "the tool has twelve port slots, COM1 to COM12, and the first twelve serial "
        "devices take them: name this one with --port " +
        device;
  }
  return descriptions;
}

}  // namespace posix

std::vector<PortDescription> DescribePorts() {
  // A list from the variable is taken as the whole map, so no device is reported as beyond the
  // slots.
  if (std::getenv(kPortsVariable) != nullptr) return posix::DescribePorts(CurrentPorts(), {}, {});
  std::vector<std::string> devices = posix::SerialDevices({});
  std::vector<std::string> beyond;
  if (devices.size() > static_cast<std::size_t>(kComPortCount)) {
    // With twelve slots and fourteen devices, the last two in port order land here.
    beyond.assign(devices.begin() + kComPortCount, devices.end());
  }
  return posix::DescribePorts(posix::EnumerateSerialDevices({}), beyond, {});
}

std::string PortsLookedFor() {
  // A variable that is set but empty still counts as set and does not bring the search back.
  if (const char* list = std::getenv(kPortsVariable)) {
    if (ParsePortMap(list).ports.empty()) {
      return std::string("the ports of ") + kPortsVariable +
             ", which is set and names none (without it the tool "
             "searches the machine's serial devices)";
    }
    return std::string("the ports of ") + kPortsVariable + " (\"" + list + "\")";
  }
  return "/dev/ttyS* with a port behind them, /dev/ttyUSB* and /dev/ttyACM*";
}

std::optional<std::string> PortArgumentProblem(const std::string& argument) {
  struct stat status {};
  // A path that stat cannot examine is no problem to this check; only an existing path of the
  // wrong kind gets a message.
  if (::stat(argument.c_str(), &status) != 0 || S_ISCHR(status.st_mode)) return std::nullopt;
  const char* what = S_ISREG(status.st_mode)   ? "a regular file"
                     : S_ISDIR(status.st_mode) ? "a directory"
                                               : "no character device";
  return argument + " is not a serial device (" + what + ").";
}

std::vector<PortAssignment> CurrentPorts() {
  if (const char* list = std::getenv(kPortsVariable)) return ParsePortMap(list).ports;
  return posix::EnumerateSerialDevices({});
}

std::optional<std::string> DeviceForPort(std::string_view portName) {
  const std::optional<int> number = PortNumber(portName);
  if (!number) return std::nullopt;
  // The loop keeps the temporary list alive until it ends, so the device string can be moved out
  // of it.
  for (PortAssignment& port : CurrentPorts()) {
    if (port.number == *number) return std::move(port.device);
  }
  return std::nullopt;
}

std::optional<std::string> UseOnlyPort(const std::string& argument) {
  std::error_code error;
  // Any existing path is accepted, whatever its kind; nullopt leaves the environment untouched.
  if (argument.empty() || !std::filesystem::exists(argument, error)) return std::nullopt;
  // Overwrites an earlier map for the whole process: given /dev/ttyUSB3, the variable becomes
  // "COM1=/dev/ttyUSB3", which the next CurrentPorts call reads.
  SetEnvironmentVariable(kPortsVariable, ("COM1=" + argument).c_str());
  return PortName(1);
}

const char* PortOptionHelp() { return "the phone's serial device, as COM1 (short for UPDATETOOL_PORTS=COM1=DEVICE)"; }

const char* PortOptionValueName() { return "DEVICE"; }

const char* PortMapHelp() {
  return "Serial ports: UPDATETOOL_PORTS=\"COM1=/dev/ttyUSB0;COM3=/dev/ttyACM0\" when set, else the machine's serial "
         "devices.";
}

std::vector<SerialCommEntry> SerialCommEntries() { return SerialCommEntries(CurrentPorts()); }

}  // namespace platform
