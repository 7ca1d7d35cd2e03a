// The port map from the registry: the system lists every serial port under
// HKEY_LOCAL_MACHINE\Hardware\DeviceMap\SerialComm as "\Device\SerialN" = "COMn". A port name opens as
// the device "\\.\COMn". UPDATETOOL_PORTS is not read here.
#include "platform/port_map.h"

#include <windows.h>

#include <algorithm>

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

// The values of the SerialComm key as the system lists them; nothing when the key is missing.
std::vector<SerialCommEntry> RegistryEntries() {
  std::vector<SerialCommEntry> entries;
  HKEY key = nullptr;
  if (::RegOpenKeyA(HKEY_LOCAL_MACHINE, "Hardware\\DeviceMap\\SerialComm", &key) != ERROR_SUCCESS) return entries;
  for (DWORD index = 0;; ++index) {
    char name[256];
    DWORD nameLength = sizeof name;
    BYTE data[256];
    DWORD dataLength = sizeof data - 1;
    DWORD type = 0;
    const LONG result = ::RegEnumValueA(key, index, name, &nameLength, nullptr, &type, data, &dataLength);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS || type != REG_SZ) continue;
    data[dataLength] = 0;
    entries.push_back({std::string(name, nameLength), std::string(reinterpret_cast<const char*>(data))});
  }
  ::RegCloseKey(key);
  return entries;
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

// The machine's ports are those of the registry; the directories are a POSIX matter.
std::vector<PortAssignment> EnumerateSerialDevices(const std::filesystem::path&, const std::filesystem::path&) {
  std::vector<PortAssignment> ports;
  for (const SerialCommEntry& entry : RegistryEntries()) {
    const std::optional<int> number = PortNumber(entry.data);
    const bool taken = number && std::any_of(ports.begin(), ports.end(),
                                             [&](const PortAssignment& port) { return port.number == *number; });
    if (number && !taken) ports.push_back({*number, "\\\\.\\" + PortName(*number)});
  }
  std::sort(ports.begin(), ports.end(), [](const PortAssignment& a, const PortAssignment& b) { return a.number < b.number; });
  return ports;
}

std::vector<PortAssignment> CurrentPorts() { return EnumerateSerialDevices(); }

// Every port name has its device path; whether the port exists shows when it is opened.
std::optional<std::string> DeviceForPort(std::string_view portName) {
  const std::optional<int> number = PortNumber(portName);
  if (!number) return std::nullopt;
  return "\\\\.\\" + PortName(*number);
}

std::vector<SerialCommEntry> SerialCommEntries(const std::vector<PortAssignment>& ports) {
  std::vector<SerialCommEntry> entries;
  entries.reserve(ports.size());
  for (const PortAssignment& port : ports) {
    entries.push_back({"\\Device\\Serial" + std::to_string(port.number - 1), PortName(port.number)});
  }
  return entries;
}

// The registry's entries themselves, so that the port test judges what the system lists.
std::vector<SerialCommEntry> SerialCommEntries() { return RegistryEntries(); }

}  // namespace platform
