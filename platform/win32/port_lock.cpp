// The port lock's system part as a named kernel object per COM port: the process that holds the lock
// keeps the object alive; another process that finds it existing is refused.
#include "platform/port_lock.h"

#include <windows.h>

#include <string>

#include "platform/port_map.h"

namespace platform::port_lock_system {
namespace {

class HeldObject : public SystemLock {
 public:
  explicit HeldObject(HANDLE object) : object_(object) {}
  ~HeldObject() override { ::CloseHandle(object_); }

 private:
  HANDLE object_;
};

// "\\.\COM3" and "COM3" (any case) are the port "COM3"; nothing for other paths.
std::optional<std::string> PortOfDevice(std::string_view devicePath) {
  constexpr std::string_view kPrefix = "\\\\.\\";
  if (devicePath.substr(0, kPrefix.size()) == kPrefix) devicePath.remove_prefix(kPrefix.size());
  const std::optional<int> number = PortNumber(devicePath);
  if (!number) return std::nullopt;
  return PortName(*number);
}

}  // namespace

SerialError KeyOf(const std::string& devicePath, std::string& key) {
  const std::optional<std::string> port = PortOfDevice(devicePath);
  if (!port) return SerialError::NotFound;
  // A port the system has no device name for does not exist; asking for the name does not open it.
  wchar_t target[512];
  if (::QueryDosDeviceW(std::wstring(port->begin(), port->end()).c_str(), target, 512) == 0 &&
      ::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    return SerialError::NotFound;
  }
  key = "Global\\updatetool-port-" + *port;
  return SerialError::Ok;
}

SerialError Take(const std::string& key, std::unique_ptr<SystemLock>& lock) {
  const HANDLE object = ::CreateMutexA(nullptr, FALSE, key.c_str());
  const DWORD error = ::GetLastError();
  if (object == nullptr || error == ERROR_ALREADY_EXISTS) {
    if (object != nullptr) ::CloseHandle(object);
    return object != nullptr || error == ERROR_ACCESS_DENIED ? SerialError::Busy : SerialError::IoError;
  }
  lock = std::make_unique<HeldObject>(object);
  return SerialError::Ok;
}

}  // namespace platform::port_lock_system
