// The port map from the registry: the system lists every serial port under
// HKEY_LOCAL_MACHINE\Hardware\DeviceMap\SerialComm as "\Device\SerialN" = "COMn". A port name opens as
// the device "\\.\COMn". UPDATETOOL_PORTS is not read here; `--port COMn` narrows the map to one port.
#include "platform/port_map.h"

#include <windows.h>
// clang-format off: the GUIDs are defined where initguid.h comes first.
#include <initguid.h>
#include <devguid.h>
#include <setupapi.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <map>

#include "platform/win32/wide_text.h"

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

// "COM15" → 15, any number the system gives; nothing for other names.
std::optional<int> AnyComNumber(std::string_view name) {
  if (name.size() < 4 || (name.substr(0, 3) != "COM" && name.substr(0, 3) != "com" && name.substr(0, 3) != "Com")) {
    return std::nullopt;
  }
  const std::optional<int> number = PlainNumber(name.substr(3));
  if (!number || *number < 1) return std::nullopt;
  return number;
}

// The machine's ports are those of the registry.
std::vector<PortAssignment> ListedPorts() {
  std::vector<PortAssignment> ports;
  for (const SerialCommEntry& entry : RegistryEntries()) {
    const std::optional<int> number = PortNumber(entry.data);
    const bool taken = number && std::any_of(ports.begin(), ports.end(),
                                             [&](const PortAssignment& port) { return port.number == *number; });
    if (number && !taken && Admitted(*number)) ports.push_back({*number, "\\\\.\\" + PortName(*number)});
  }
  std::sort(ports.begin(), ports.end(),
            [](const PortAssignment& a, const PortAssignment& b) { return a.number < b.number; });
  return ports;
}

constexpr const char* kComNumberFix =
    "the tool's port slots end at COM12. Give the port a free number from COM1 to COM12: Device Manager → Ports "
    "(COM & LPT) → the port → Properties → Port Settings → Advanced → COM Port Number";

// What the system's device manager knows of a port: its friendly name and the device's ids.
struct DeviceFacts {
  std::string friendlyName;
  std::string ids;  // the device's instance or hardware id ("USB\VID_0403&PID_6001\A1B2C3")
};

std::wstring QueryText(HKEY key, const wchar_t* value) {
  wchar_t text[512];
  DWORD size = sizeof text - sizeof(wchar_t);
  DWORD type = 0;
  if (::RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_MULTI_SZ && type != REG_EXPAND_SZ)) {
    return {};
  }
  text[size / sizeof(wchar_t)] = L'\0';
  return text;
}

std::vector<std::wstring> SubkeyNames(HKEY key) {
  std::vector<std::wstring> names;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD length = 256;
    if (::RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}

// The ports of the device manager's class "Ports": every present device whose key names its port.
void AddSetupApiFacts(std::map<std::string, DeviceFacts>& facts) {
  const HDEVINFO devices = ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (devices == INVALID_HANDLE_VALUE) return;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD index = 0; ::SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
    const HKEY key = ::SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    const std::string port = win32::Narrow(QueryText(key, L"PortName"));
    ::RegCloseKey(key);
    if (port.empty()) continue;
    DeviceFacts found;
    wchar_t text[512];
    if (::SetupDiGetDeviceRegistryPropertyW(devices, &device, SPDRP_FRIENDLYNAME, nullptr,
                                            reinterpret_cast<BYTE*>(text), sizeof text - sizeof(wchar_t), nullptr)) {
      found.friendlyName = win32::Narrow(text);
    }
    if (::SetupDiGetDeviceInstanceIdW(devices, &device, text, 511, nullptr)) found.ids = win32::Narrow(text);
    facts.emplace(port, found);
  }
  ::SetupDiDestroyDeviceInfoList(devices);
}

// Where the device manager has nothing to say (a system whose device list it keeps elsewhere), the
// device keys themselves: Enum\<bus>\<device>\<instance>\Device Parameters\PortName.
void AddEnumKeyFacts(std::map<std::string, DeviceFacts>& facts) {
  HKEY root = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Enum", 0, KEY_READ, &root) != ERROR_SUCCESS)
    return;
  for (const std::wstring& bus : SubkeyNames(root)) {
    HKEY busKey = nullptr;
    if (::RegOpenKeyExW(root, bus.c_str(), 0, KEY_READ, &busKey) != ERROR_SUCCESS) continue;
    for (const std::wstring& id : SubkeyNames(busKey)) {
      HKEY idKey = nullptr;
      if (::RegOpenKeyExW(busKey, id.c_str(), 0, KEY_READ, &idKey) != ERROR_SUCCESS) continue;
      for (const std::wstring& instance : SubkeyNames(idKey)) {
        HKEY parameters = nullptr;
        if (::RegOpenKeyExW(idKey, (instance + L"\\Device Parameters").c_str(), 0, KEY_READ, &parameters) !=
            ERROR_SUCCESS) {
          continue;
        }
        const std::string port = win32::Narrow(QueryText(parameters, L"PortName"));
        ::RegCloseKey(parameters);
        if (port.empty() || !AnyComNumber(port)) continue;
        DeviceFacts& found = facts[port];
        HKEY instanceKey = nullptr;
        if (::RegOpenKeyExW(idKey, instance.c_str(), 0, KEY_READ, &instanceKey) == ERROR_SUCCESS) {
          if (found.friendlyName.empty()) found.friendlyName = win32::Narrow(QueryText(instanceKey, L"FriendlyName"));
          ::RegCloseKey(instanceKey);
        }
        if (found.ids.empty()) found.ids = win32::Narrow(bus + L"\\" + id + L"\\" + instance);
      }
      ::RegCloseKey(idKey);
    }
    ::RegCloseKey(busKey);
  }
  ::RegCloseKey(root);
}

// The four hex digits after "VID_" (or "PID_") in a device id, whatever separates the parts.
std::string IdAfter(const std::string& ids, const char* tag) {
  std::string upper = ids;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
  const std::size_t at = upper.find(tag);
  if (at == std::string::npos || at + 8 > upper.size()) return {};
  const std::string digits = upper.substr(at + 4, 4);
  if (!std::all_of(digits.begin(), digits.end(),
                   [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }))
    return {};
  std::string lower = digits;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  return lower;
}

}  // namespace

std::vector<PortDescription> DescribePorts() {
  std::map<std::string, DeviceFacts> facts;
  AddSetupApiFacts(facts);
  AddEnumKeyFacts(facts);
  std::vector<std::pair<int, PortDescription>> searched;
  std::vector<std::pair<int, PortDescription>> beyond;
  for (const SerialCommEntry& entry : RegistryEntries()) {
    const std::optional<int> number = AnyComNumber(entry.data);
    if (!number) continue;
    const bool usable = *number <= kComPortCount;
    // With `--port` the map is that one port.
    if (usable ? !Admitted(*number) : g_onlyPort.load() != 0) continue;
    auto& list = usable ? searched : beyond;
    if (std::any_of(list.begin(), list.end(), [&](const auto& port) { return port.first == *number; })) continue;
    PortDescription port;
    port.name = "COM" + std::to_string(*number);
    port.device = "\\\\.\\" + port.name;
    port.searched = usable;
    if (!usable) port.notSearched = kComNumberFix;
    if (const auto found = facts.find(port.name); found != facts.end()) {
      port.friendlyName = found->second.friendlyName;
      port.usbVendor = IdAfter(found->second.ids, "VID_");
      port.usbProduct = IdAfter(found->second.ids, "PID_");
      if (port.usbVendor.empty() || port.usbProduct.empty()) port.usbVendor = port.usbProduct = {};
    }
    list.emplace_back(*number, std::move(port));
  }
  std::vector<PortDescription> ports;
  for (auto* list : {&searched, &beyond}) {
    std::sort(list->begin(), list->end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& port : *list) ports.push_back(std::move(port.second));
  }
  return ports;
}

std::string PortsLookedFor() {
  return "the COM ports COM1 to COM12 that the system lists (registry "
         "HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM)";
}

std::optional<std::string> PortArgumentProblem(const std::string& argument) {
  const std::optional<int> number = AnyComNumber(argument);
  if (!number || *number <= kComPortCount) return std::nullopt;
  return argument + " cannot be searched: " + kComNumberFix + ".";
}

std::vector<PortAssignment> CurrentPorts() { return ListedPorts(); }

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

const char* PortOptionValueName() { return "PORT"; }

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
