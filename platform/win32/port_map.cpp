// The port map from the registry: the system lists every serial port under
// HKEY_LOCAL_MACHINE\Hardware\DeviceMap\SerialComm as "\Device\SerialN" = "COMn". A port name opens as
// the device "\\.\COMn". UPDATETOOL_PORTS is not read here; `--port COMn` narrows the map to one port.
#include "platform/port_map.h"

#include <windows.h>

#include <algorithm>
#include <atomic>

namespace platform {
namespace {

// The one port `--port` named (its number), or 0 for all the system lists. Set before the runs start.
std::atomic<int> g_onlyPort{0};

bool Admitted(int number) {
  const int only = g_onlyPort.load();
  return only == 0 || only == number;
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

// The machine's ports are those of the registry; the directories are a POSIX matter.
std::vector<PortAssignment> EnumerateSerialDevices(const std::filesystem::path&, const std::filesystem::path&) {
  std::vector<PortAssignment> ports;
  for (const SerialCommEntry& entry : RegistryEntries()) {
    const std::optional<int> number = PortNumber(entry.data);
    const bool taken = number && std::any_of(ports.begin(), ports.end(),
                                             [&](const PortAssignment& port) { return port.number == *number; });
    if (number && !taken && Admitted(*number)) ports.push_back({*number, "\\\\.\\" + PortName(*number)});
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

std::optional<std::string> UseOnlyPort(const std::string& argument) {
  const std::optional<int> number = PortNumber(argument);
  if (!number) return std::nullopt;
  const std::vector<SerialCommEntry> entries = RegistryEntries();
  const bool listed = std::any_of(entries.begin(), entries.end(),
                                  [&](const SerialCommEntry& entry) { return PortNumber(entry.data) == number; });
  if (!listed) return std::nullopt;
  g_onlyPort = *number;
  return PortName(*number);
}

const char* PortOptionHelp() { return "the phone's serial port, COM1..COM12: search only this port"; }

const char* PortMapHelp() { return "Serial ports: the COM ports the system lists."; }

// The registry's entries themselves, so that the port test judges what the system lists (only the
// named port's entries when `--port` named one).
std::vector<SerialCommEntry> SerialCommEntries() {
  std::vector<SerialCommEntry> entries = RegistryEntries();
  std::erase_if(entries, [](const SerialCommEntry& entry) {
    const std::optional<int> number = PortNumber(entry.data);
    return number && !Admitted(*number);
  });
  return entries;
}

}  // namespace platform
