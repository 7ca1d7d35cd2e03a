// The port lock's system part: the lock file of the device in the system's lock directory,
// "LCK..ttyUSB0", holding the holder's process id as ten ASCII characters and a line end, as serial
// programs on Linux keep them. Copies of this tool also hold an flock on the file for as long as they
// hold the lock, so that the kernel frees it when a holder ends in whatever way; a file that no copy
// locks and whose process id names no living process (or one younger than the file: the id was
// given out again) is stale and is taken over.
#include "platform/port_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>

#include "platform/posix/file_lock.h"
#include "platform/posix/port_lock_directories.h"

namespace platform::posix {
namespace {

std::mutex& DirectoriesMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}
PortLockDirectories& Directories() {
  static auto* directories = new PortLockDirectories;
  return *directories;
}

}  // namespace

void SetPortLockDirectories(const PortLockDirectories& directories) {
  std::lock_guard<std::mutex> lock(DirectoriesMutex());
  Directories() = directories;
}

PortLockDirectories CurrentPortLockDirectories() {
  std::lock_guard<std::mutex> lock(DirectoriesMutex());
  return Directories();
}

}  // namespace platform::posix

namespace platform::port_lock_system {
namespace {

enum class Outcome { Taken, Busy, Unusable };

// The process id a lock file names: the customary ten characters (blanks, the number, a line end), or
// the four binary bytes of the oldest form. Nothing for an empty or unreadable file.
std::optional<pid_t> HolderOf(int fd) {
  char text[32];
  const ssize_t size = ::pread(fd, text, sizeof text - 1, 0);
  if (size <= 0) return std::nullopt;
  text[size] = '\0';
  long pid = 0;
  if (std::sscanf(text, "%ld", &pid) == 1) {
    if (pid <= 0) return std::nullopt;
    return static_cast<pid_t>(pid);
  }
  if (size == 4) {
    std::int32_t binary = 0;
    std::copy(text, text + 4, reinterpret_cast<char*>(&binary));
    if (binary > 0) return static_cast<pid_t>(binary);
  }
  return std::nullopt;
}

// When a process started, in seconds since the epoch: its start in clock ticks after the boot
// (/proc/PID/stat, field 22) and the boot's time (/proc/stat, btime).
std::optional<long long> ProcessStart(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  const std::size_t nameEnd = line.rfind(')');  // the program's name may hold blanks and parentheses
  if (nameEnd == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(nameEnd + 1));
  std::string field;
  for (int i = 3; i < 22 && fields >> field; ++i) {
  }
  unsigned long long ticks = 0;
  if (!(fields >> ticks)) return std::nullopt;
  std::ifstream system("/proc/stat");
  for (std::string entry; std::getline(system, entry);) {
    long long boot = 0;
    if (std::sscanf(entry.c_str(), "btime %lld", &boot) == 1) {
      const long perSecond = ::sysconf(_SC_CLK_TCK);
      return boot + static_cast<long long>(ticks / static_cast<unsigned long long>(perSecond > 0 ? perSecond : 100));
    }
  }
  return std::nullopt;
}

// Whether a process has ended but its parent has not yet collected it (state Z or X in
// /proc/PID/stat): it holds nothing any more, though its id still answers.
bool HasEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const std::size_t nameEnd = line.rfind(')');
  if (nameEnd == std::string::npos || nameEnd + 2 >= line.size()) return false;
  const char state = line[nameEnd + 2];
  return state == 'Z' || state == 'X';
}

// Whether the file names a process other than this one that holds it: one that lives (a process of
// another user too: kill answers EPERM for it) and had started by the time the file was written. A
// process id is given out again after its process ended, so a younger process is not the holder.
bool HeldByAnotherLivingProcess(int fd) {
  const std::optional<pid_t> holder = HolderOf(fd);
  if (!holder || *holder == ::getpid() || (::kill(*holder, 0) != 0 && errno != EPERM)) return false;
  if (HasEnded(*holder)) return false;
  struct stat status {};
  const std::optional<long long> started = ProcessStart(*holder);
  if (::fstat(fd, &status) != 0 || !started) return true;
  return *started <= static_cast<long long>(status.st_mtime) + 1;  // the boot time is given in whole seconds
}

// Takes the lock file name in dir: the file is opened or made, locked, checked for a holder that does
// not lock it, and given this process's id. A stale file this user may not write (another user's) is
// removed and made anew where the directory lets this user remove it, else held by its lock alone.
Outcome TakeIn(const std::filesystem::path& dir, const std::string& name, int& heldFd, bool& written) {
  const std::string path = (dir / name).string();
  // The last holder removes the file while it holds the lock: one that was opened just before is no
  // longer the lock file, and the open begins again.
  for (int attempt = 0; attempt < 10; ++attempt) {
    bool writable = true;
    // An existing file is opened without O_CREAT: a sticky directory refuses that to all but the file's
    // owner where the system protects such files.
    int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
      if (fd < 0 && errno == EEXIST) continue;
    }
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
      writable = false;
      fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) return Outcome::Unusable;
    if (posix::Flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      return error == EWOULDBLOCK ? Outcome::Busy : Outcome::Unusable;
    }
    struct stat held {};
    struct stat atPath {};
    if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &atPath) != 0 || held.st_dev != atPath.st_dev ||
        held.st_ino != atPath.st_ino) {
      ::close(fd);
      continue;
    }
    if (HeldByAnotherLivingProcess(fd)) {
      ::close(fd);
      return Outcome::Busy;
    }
    if (!writable && ::unlink(path.c_str()) == 0) {
      ::close(fd);
      continue;
    }
    if (writable) {
      char text[16];
      std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(::getpid()));
      if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text, 11, 0) != 11) {
        ::close(fd);
        return Outcome::Unusable;
      }
    }
    heldFd = fd;
    written = writable;
    return Outcome::Taken;
  }
  return Outcome::Busy;
}

// Whether a copy of this tool holds the lock file at path (it keeps it locked), or, where other
// programs also keep their lock files, a living process that the file names.
bool HeldElsewhere(const std::filesystem::path& path, bool askTheProcessId) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = posix::Flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  if (!held && askTheProcessId) held = HeldByAnotherLivingProcess(fd);
  ::close(fd);
  return held;
}

class HeldFile : public SystemLock {
 public:
  HeldFile(int fd, std::string path, bool written) : fd_(fd), path_(std::move(path)), written_(written) {}
  // Removed while still locked, so that no copy takes the file that is going away.
  ~HeldFile() override {
    if (written_) ::unlink(path_.c_str());
    ::close(fd_);
  }

 private:
  int fd_;
  std::string path_;
  bool written_;
};

// The kernel's name of a character device ("ttyUSB0"), from its number.
std::optional<std::string> KernelName(const struct stat& status) {
  std::ifstream uevent("/sys/dev/char/" + std::to_string(major(status.st_rdev)) + ":" +
                       std::to_string(minor(status.st_rdev)) + "/uevent");
  for (std::string line; std::getline(uevent, line);) {
    if (line.rfind("DEVNAME=", 0) == 0 && line.size() > 8) return line.substr(8);
  }
  return std::nullopt;
}

}  // namespace

// The lock file's name: "LCK.." and the device's name under /dev ("pts/3" as "pts_3"), whatever link
// or second node the device was named by; a file that is no device by its identity.
SerialError KeyOf(const std::string& devicePath, std::string& key) {
  struct stat status {};
  if (::stat(devicePath.c_str(), &status) != 0) return SerialError::NotFound;
  if (!S_ISCHR(status.st_mode)) {
    key = "LCK..updatetool-file-" + std::to_string(status.st_dev) + "-" + std::to_string(status.st_ino);
    return SerialError::Ok;
  }
  std::optional<std::string> name;
  std::error_code error;
  const std::string real = std::filesystem::canonical(devicePath, error).string();
  if (!error && real.rfind("/dev/", 0) == 0 && real.size() > 5) name = real.substr(5);
  if (!name) name = KernelName(status);
  if (!name) name = "char-" + std::to_string(major(status.st_rdev)) + "-" + std::to_string(minor(status.st_rdev));
  std::replace(name->begin(), name->end(), '/', '_');
  key = "LCK.." + *name;
  return SerialError::Ok;
}

SerialError Take(const std::string& key, std::unique_ptr<SystemLock>& lock) {
  const posix::PortLockDirectories directories = posix::CurrentPortLockDirectories();
  int fd = -1;
  bool written = false;
  std::filesystem::path used = directories.primary;
  Outcome outcome = TakeIn(used, key, fd, written);
  if (outcome == Outcome::Unusable && directories.fallback != directories.primary) {
    used = directories.fallback;
    outcome = TakeIn(used, key, fd, written);
  }
  if (outcome != Outcome::Taken) return outcome == Outcome::Busy ? SerialError::Busy : SerialError::IoError;
  auto held = std::make_unique<HeldFile>(fd, (used / key).string(), written);
  // A copy that found the system's directory closed to it holds the fallback's file: each copy looks
  // into the other directory as well (two copies that meet there both step back).
  const bool inFallback = used != directories.primary;
  if (directories.fallback != directories.primary &&
      HeldElsewhere((inFallback ? directories.primary : directories.fallback) / key, inFallback)) {
    return SerialError::Busy;
  }
  lock = std::move(held);
  return SerialError::Ok;
}

}  // namespace platform::port_lock_system
