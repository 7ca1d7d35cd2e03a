#include "platform/port_lock.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/named_mutex.h"
#include "platform/port_map.h"

namespace platform {
namespace {

// The locks this process holds, by key, with the count of their holders.
struct HeldLock {
  std::unique_ptr<NamedMutex> mutex;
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

// The lock's name: the device number of a device node with the time its node was made, else the
// file's identity. The time keeps a device that went away (cable pulled, pseudo-terminal closed) apart
// from the next device that gets its number while an old holder still holds the lock.
std::string KeyOf(const struct stat& status) {
  const std::string made = std::to_string(status.st_ctim.tv_sec) + "." + std::to_string(status.st_ctim.tv_nsec);
  if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) {
    return "port-" + std::to_string(major(status.st_rdev)) + "-" + std::to_string(minor(status.st_rdev)) + "-" + made;
  }
  return "port-file-" + std::to_string(status.st_dev) + "-" + std::to_string(status.st_ino) + "-" + made;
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
  struct stat status {};
  if (::stat(devicePath.c_str(), &status) != 0) return SerialError::NotFound;
  std::string key = KeyOf(status);

  std::lock_guard<std::mutex> lock(TableMutex());
  HeldLock& held = Table()[key];
  if (held.holders == 0) {
    std::unique_ptr<NamedMutex> mutex = NamedMutex::Create(key);
    const NamedMutex::WaitResult result = mutex ? mutex->Wait(0) : NamedMutex::WaitResult::Failed;
    if (result != NamedMutex::WaitResult::Acquired) {
      Table().erase(key);
      return result == NamedMutex::WaitResult::TimedOut ? SerialError::Busy : SerialError::IoError;
    }
    held.mutex = std::move(mutex);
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
    found->second.mutex->Release();
    Table().erase(found);
  }
  key_.clear();
}

}  // namespace platform
