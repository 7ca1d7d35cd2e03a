// The port lock as a named kernel object per COM port: the process that holds the lock keeps the
// object alive; another process that finds it existing is refused. Within the process the holders
// are counted, so that the steps of one update pass.
#include "platform/port_lock.h"

#include <windows.h>

#include <map>
#include <mutex>
#include <utility>

#include "platform/port_map.h"

namespace platform {
namespace {

struct HeldLock {
  HANDLE object = nullptr;
  int holders = 0;
};

std::mutex& TableMutex() {
  static std::mutex* mutex = new std::mutex;  // never destroyed: ports may close during static destruction
  return *mutex;
}
std::map<std::string, HeldLock>& Table() {
  static auto* table = new std::map<std::string, HeldLock>;
  return *table;
}

// "\\.\COM3" and "COM3" (any case) are the port "COM3"; nothing for other paths.
std::optional<std::string> PortOfDevice(std::string_view devicePath) {
  constexpr std::string_view kPrefix = "\\\\.\\";
  if (devicePath.substr(0, kPrefix.size()) == kPrefix) devicePath.remove_prefix(kPrefix.size());
  const std::optional<int> number = PortNumber(devicePath);
  if (!number) return std::nullopt;
  return PortName(*number);
}

}  // namespace

PortLock::~PortLock() { Release(); }

PortLock::PortLock(PortLock&& other) noexcept : key_(std::exchange(other.key_, {})) {}

PortLock& PortLock::operator=(PortLock&& other) noexcept {
  if (this != &other) {
    Release();
    key_ = std::exchange(other.key_, {});
  }
  return *this;
}

SerialError PortLock::Acquire(const std::string& devicePath) {
  if (Held()) return SerialError::AlreadyOpen;
  const std::optional<std::string> port = PortOfDevice(devicePath);
  if (!port) return SerialError::NotFound;
  std::string key = "Global\\updatetool-port-" + *port;

  std::lock_guard<std::mutex> lock(TableMutex());
  HeldLock& held = Table()[key];
  if (held.holders == 0) {
    const HANDLE object = ::CreateMutexA(nullptr, FALSE, key.c_str());
    const DWORD error = ::GetLastError();
    if (object == nullptr || error == ERROR_ALREADY_EXISTS) {
      if (object != nullptr) ::CloseHandle(object);
      Table().erase(key);
      return object != nullptr || error == ERROR_ACCESS_DENIED ? SerialError::Busy : SerialError::IoError;
    }
    held.object = object;
  }
  ++held.holders;
  key_ = std::move(key);
  return SerialError::Ok;
}

SerialError PortLock::AcquirePort(std::string_view portName) {
  const std::optional<std::string> device = DeviceForPort(portName);
  if (!device) return SerialError::NotFound;
  return Acquire(*device);
}

void PortLock::Release() {
  if (!Held()) return;
  std::lock_guard<std::mutex> lock(TableMutex());
  const auto found = Table().find(key_);
  if (found != Table().end() && --found->second.holders == 0) {
    ::CloseHandle(found->second.object);
    Table().erase(found);
  }
  key_.clear();
}

}  // namespace platform
