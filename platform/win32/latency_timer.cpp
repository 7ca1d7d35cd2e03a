// The adapter's latency timer as its driver keeps it: among the port's device parameters in the
// registry, found by the port's name.
#include "platform/latency_timer.h"

#include <windows.h>

#include <cwctype>
#include <string>

#include "platform/win32/wide_text.h"

namespace platform {
namespace {

constexpr wchar_t kEnumKey[] = L"SYSTEM\\CurrentControlSet\\Enum";

// A registry key, closed when it goes.
class Key {
 public:
  Key(HKEY parent, const std::wstring& path) {
    if (::RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  ~Key() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  explicit operator bool() const { return key_ != nullptr; }
  HKEY Get() const { return key_; }

  // The name of the index-th subkey; nothing past the last.
  std::optional<std::wstring> SubkeyName(DWORD index) const {
    wchar_t name[256];
    DWORD length = 256;
    if (::RegEnumKeyExW(key_, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    return std::wstring(name, length);
  }
  std::optional<std::wstring> Text(const wchar_t* value) const {
    wchar_t data[64] = {};
    DWORD type = 0;
    DWORD size = sizeof data - sizeof(wchar_t);
    if (::RegQueryValueExW(key_, value, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) != ERROR_SUCCESS ||
        type != REG_SZ) {
      return std::nullopt;
    }
    std::wstring text(data, size / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
  }
  std::optional<std::uint32_t> Number(const wchar_t* value) const {
    DWORD data = 0;
    DWORD type = 0;
    DWORD size = sizeof data;
    if (::RegQueryValueExW(key_, value, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
        type != REG_DWORD) {
      return std::nullopt;
    }
    return static_cast<std::uint32_t>(data);
  }

 private:
  HKEY key_ = nullptr;
};

bool SameName(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::uint32_t> ConfiguredLatencyTimerMs(std::string_view portName) {
  const std::wstring port = win32::Widen(std::string(portName));
  // Enum\<enumerator>\<device>\<instance>\Device Parameters, as the system files every device.
  const Key root(HKEY_LOCAL_MACHINE, kEnumKey);
  if (!root) return std::nullopt;
  for (DWORD e = 0; const std::optional<std::wstring> enumerator = root.SubkeyName(e); ++e) {
    const Key bus(root.Get(), *enumerator);
    if (!bus) continue;
    for (DWORD d = 0; const std::optional<std::wstring> device = bus.SubkeyName(d); ++d) {
      const Key kind(bus.Get(), *device);
      if (!kind) continue;
      for (DWORD i = 0; const std::optional<std::wstring> instance = kind.SubkeyName(i); ++i) {
        const Key parameters(kind.Get(), *instance + L"\\Device Parameters");
        if (!parameters) continue;
        const std::optional<std::wstring> name = parameters.Text(L"PortName");
        if (name && SameName(*name, port)) {
          if (const std::optional<std::uint32_t> timer = parameters.Number(L"LatencyTimer")) return timer;
        }
      }
    }
  }
  return std::nullopt;
}

std::string LatencyTimerAdvice(std::string_view portName, const std::string&, const LowLatency&) {
  return "For the next update, set it to 1 ms: Device Manager → Ports (COM & LPT) → the cable's port (" +
         std::string(portName) + ") → Properties → Port Settings → Advanced → Latency Timer (msec): 1.";
}

}  // namespace platform
