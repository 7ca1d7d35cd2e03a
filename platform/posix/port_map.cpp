#include "platform/port_map.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace platform {
namespace {

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// A decimal number without sign or leading zeros, at most five digits.
std::optional<int> PlainNumber(std::string_view digits) {
  if (digits.empty() || digits.size() > 5 || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
  int value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The number of a device name "<prefix><number>", e.g. ttyUSB3 → 3.
std::optional<int> DeviceNumber(std::string_view name, std::string_view prefix) {
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return std::nullopt;
  return PlainNumber(name.substr(prefix.size()));
}

// Whether a built-in port has a real port behind it (the kernel keeps entries for absent ones).
bool IsRealPort(const std::filesystem::path& device, const std::filesystem::path& sysEntry) {
  std::ifstream typeFile(sysEntry / "type");
  if (typeFile) {
    long type = 0;
    return static_cast<bool>(typeFile >> type) && type != PORT_UNKNOWN;
  }
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  serial_struct info{};
  const bool real = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
  ::close(fd);
  return real;
}

}  // namespace

std::optional<int> PortNumber(std::string_view portName) {
  if (portName.size() < 4) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i) {
    const char c = portName[i];
    if (c != "COM"[i] && c != "com"[i]) return std::nullopt;
  }
  const std::optional<int> number = PlainNumber(portName.substr(3));
  if (!number || *number < 1 || *number > kComPortCount) return std::nullopt;
  return number;
}

std::string PortName(int number) { return "COM" + std::to_string(number); }

PortMapParse ParsePortMap(std::string_view text) {
  PortMapParse result;
  for (;;) {
    const std::size_t end = text.find(';');
    const std::string_view entry = Trim(text.substr(0, end));
    if (!entry.empty()) {
      const std::size_t equals = entry.find('=');
      const std::optional<int> number =
          equals == std::string_view::npos ? std::nullopt : PortNumber(Trim(entry.substr(0, equals)));
      const std::string_view device = equals == std::string_view::npos ? std::string_view{} : Trim(entry.substr(equals + 1));
      const bool taken = number && std::any_of(result.ports.begin(), result.ports.end(),
                                               [&](const PortAssignment& port) { return port.number == *number; });
      if (!number || device.empty() || taken) {
        result.rejected.emplace_back(entry);
      } else {
        result.ports.push_back({*number, std::string(device)});
      }
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  std::sort(result.ports.begin(), result.ports.end(),
            [](const PortAssignment& a, const PortAssignment& b) { return a.number < b.number; });
  return result;
}

std::vector<PortAssignment> EnumerateSerialDevices(const std::filesystem::path& devDir,
                                                   const std::filesystem::path& sysTtyDir) {
  // Built-in ports first, as they would be the first ports of the machine, then adapters, then modems.
  static constexpr std::string_view kKinds[] = {"ttyS", "ttyUSB", "ttyACM"};
  std::vector<std::pair<int, std::string>> found[std::size(kKinds)];
  std::error_code error;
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
    std::sort(devices.begin(), devices.end());
    for (auto& device : devices) {
      if (ports.size() == static_cast<std::size_t>(kComPortCount)) return ports;
      ports.push_back({static_cast<int>(ports.size()) + 1, std::move(device.second)});
    }
  }
  return ports;
}

std::vector<PortAssignment> CurrentPorts() {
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

std::vector<SerialCommEntry> SerialCommEntries(const std::vector<PortAssignment>& ports) {
  std::vector<SerialCommEntry> entries;
  entries.reserve(ports.size());
  for (const PortAssignment& port : ports) {
    entries.push_back({"\\Device\\Serial" + std::to_string(port.number - 1), PortName(port.number)});
  }
  return entries;
}

std::vector<SerialCommEntry> SerialCommEntries() { return SerialCommEntries(CurrentPorts()); }

}  // namespace platform
