// The port lock's system part: a named mutex per device node (its device number and the time the node
// was made), or per file.
#include "platform/port_lock.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <utility>

#include "platform/named_mutex.h"

namespace platform::port_lock_system {
namespace {

class HeldMutex : public SystemLock {
 public:
  explicit HeldMutex(std::unique_ptr<NamedMutex> mutex) : mutex_(std::move(mutex)) {}
  ~HeldMutex() override { mutex_->Release(); }

 private:
  std::unique_ptr<NamedMutex> mutex_;
};

}  // namespace

// The lock's name: the device number of a device node with the time its node was made, else the
// file's identity. The time keeps a device that went away (cable pulled, pseudo-terminal closed) apart
// from the next device that gets its number while an old holder still holds the lock.
SerialError KeyOf(const std::string& devicePath, std::string& key) {
  struct stat status {};
  if (::stat(devicePath.c_str(), &status) != 0) return SerialError::NotFound;
  const std::string made = std::to_string(status.st_ctim.tv_sec) + "." + std::to_string(status.st_ctim.tv_nsec);
  if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) {
    key = "port-" + std::to_string(major(status.st_rdev)) + "-" + std::to_string(minor(status.st_rdev)) + "-" + made;
  } else {
    key = "port-file-" + std::to_string(status.st_dev) + "-" + std::to_string(status.st_ino) + "-" + made;
  }
  return SerialError::Ok;
}

SerialError Take(const std::string& key, std::unique_ptr<SystemLock>& lock) {
  std::unique_ptr<NamedMutex> mutex = NamedMutex::Create(key);
  const NamedMutex::WaitResult result = mutex ? mutex->Wait(0) : NamedMutex::WaitResult::Failed;
  if (result != NamedMutex::WaitResult::Acquired) {
    return result == NamedMutex::WaitResult::TimedOut ? SerialError::Busy : SerialError::IoError;
  }
  lock = std::make_unique<HeldMutex>(std::move(mutex));
  return SerialError::Ok;
}

}  // namespace platform::port_lock_system
