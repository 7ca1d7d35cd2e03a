// The port map from the registry: the system lists every serial port under
// HKEY_LOCAL_MACHINE\Hardware\DeviceMap\SerialComm as "\Device\SerialN" = "COMn". A port name opens as
// the device "\\.\COMn". UPDATETOOL_PORTS is not read here.
#include "platform/port_map.h"

#include <windows.h>

#include <algorithm>

namespace platform {
namespace {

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

// The registry's entries themselves, so that the port test judges what the system lists.
std::vector<SerialCommEntry> SerialCommEntries() { return RegistryEntries(); }

}  // namespace platform
