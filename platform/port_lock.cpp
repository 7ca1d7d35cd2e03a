// The holders of this process's port locks, the same on every system; the system's lock itself is
// taken in posix/ or win32/.
#include "platform/port_lock.h"

#include <map>
#include <mutex>
#include <utility>

#include "platform/port_map.h"

namespace platform {
namespace {

// The locks this process holds, by key, with the count of their holders.
struct HeldLock {
  std::unique_ptr<port_lock_system::SystemLock> lock;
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
  std::string key;
  if (const SerialError error = port_lock_system::KeyOf(devicePath, key); error != SerialError::Ok) return error;

  std::lock_guard<std::mutex> lock(TableMutex());
  HeldLock& held = Table()[key];
  if (held.holders == 0) {
    const SerialError error = port_lock_system::Take(key, held.lock);
    if (error != SerialError::Ok) {
      Table().erase(key);
      return error;
    }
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
  if (found != Table().end() && --found->second.holders == 0) Table().erase(found);
  key_.clear();
}

}  // namespace platform
