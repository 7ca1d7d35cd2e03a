// Named mutexes as flock on a lock file per name, in the user's runtime directory ($XDG_RUNTIME_DIR when
// it names a directory, else /tmp with the user id in the file name). The lock belongs to the open file,
// which the process keeps: any thread may release it, and the process ending frees it. The handles of one
// name in this process share that file, so an in-process lock (a flag, not a thread's mutex) keeps them
// apart. The lock file stays behind when the last handle goes (it holds nothing), so Open finds a name
// once created. A forked child shares the holds of its parent until it starts another program.
#include "platform/named_mutex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/posix/file_lock.h"

namespace platform {

// What all handles of one name in this process share: the in-process lock (a flag under a mutex, with
// a condition for the waiting) and the lock file.
struct NamedMutex::Shared {
  std::string name;
  std::mutex mutex;
  std::condition_variable released;
  bool owned = false;  // by a handle of this process; guarded by `mutex`
  int fd = -1;

  // Takes the in-process lock; false when the deadline passed first.
  bool Take(bool limited, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex);
    if (limited) {
      if (!released.wait_until(lock, deadline, [this] { return !owned; })) return false;
    } else {
      released.wait(lock, [this] { return !owned; });
    }
    owned = true;
    return true;
  }
  void Give() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      owned = false;
    }
    released.notify_one();
  }

  ~Shared() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {

constexpr std::size_t kMaxNameLength = 200;
// How often a timed wait looks at a lock file another process holds.
constexpr std::chrono::milliseconds kFilePollInterval{2};

bool UsableName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxNameLength &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// The names whose handles this process holds open. Entries go when their last handle goes.
std::mutex& RegistryMutex() {
  static std::mutex* mutex = new std::mutex;  // never destroyed: handles may outlive static destruction
  return *mutex;
}
std::map<std::string, std::weak_ptr<NamedMutex::Shared>>& Registry() {
  static auto* registry = new std::map<std::string, std::weak_ptr<NamedMutex::Shared>>;
  return *registry;
}

std::shared_ptr<NamedMutex::Shared> Find(const std::string& name) {
  const auto found = Registry().find(name);
  if (found == Registry().end()) return nullptr;
  std::shared_ptr<NamedMutex::Shared> shared = found->second.lock();
  if (!shared) Registry().erase(found);
  return shared;
}

std::shared_ptr<NamedMutex::Shared> OpenFile(const std::string& name, bool create) {
  const std::string path = NamedMutexPath(name).string();
  int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW;
  if (create) flags |= O_CREAT;
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags, S_IRUSR | S_IWUSR);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  auto shared = std::make_shared<NamedMutex::Shared>();
  shared->name = name;
  shared->fd = fd;
  Registry()[name] = shared;
  return shared;
}

}  // namespace

std::filesystem::path NamedMutexPath(std::string_view name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code error;
  if (runtime != nullptr && runtime[0] == '/' && std::filesystem::is_directory(runtime, error)) {
    return std::filesystem::path(runtime) / ("updatetool-" + std::string(name) + ".lock");
  }
  // /tmp is shared by all users: the user id keeps one user's mutex from blocking another's.
  return std::filesystem::path("/tmp") /
         ("updatetool-" + std::to_string(::getuid()) + "-" + std::string(name) + ".lock");
}

NamedMutex::NamedMutex(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

NamedMutex::~NamedMutex() {
  while (holds_ > 0) Release();
  const std::string name = shared_->name;
  std::lock_guard<std::mutex> lock(RegistryMutex());
  shared_.reset();
  Find(name);  // drops the entry when this was the last handle
}

std::unique_ptr<NamedMutex> NamedMutex::Create(std::string_view name) {
  if (!UsableName(name)) return nullptr;
  std::lock_guard<std::mutex> lock(RegistryMutex());
  std::shared_ptr<Shared> shared = Find(std::string(name));
  if (!shared) shared = OpenFile(std::string(name), true);
  if (!shared) return nullptr;
  return std::unique_ptr<NamedMutex>(new NamedMutex(std::move(shared)));
}

std::unique_ptr<NamedMutex> NamedMutex::Open(std::string_view name) {
  if (!UsableName(name)) return nullptr;
  std::lock_guard<std::mutex> lock(RegistryMutex());
  std::shared_ptr<Shared> shared = Find(std::string(name));
  if (!shared) shared = OpenFile(std::string(name), false);
  if (!shared) return nullptr;
  return std::unique_ptr<NamedMutex>(new NamedMutex(std::move(shared)));
}

NamedMutex::WaitResult NamedMutex::Wait(std::uint32_t timeoutMs) {
  if (holds_ > 0) {
    ++holds_;
    return WaitResult::Acquired;
  }
  using Steady = std::chrono::steady_clock;
  const bool limited = timeoutMs != kInfinite;
  const Steady::time_point deadline = Steady::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);

  if (!shared_->Take(limited, deadline)) return WaitResult::TimedOut;

  if (!limited) {
    if (posix::Flock(shared_->fd, LOCK_EX) != 0) {
      shared_->Give();
      return WaitResult::Failed;
    }
  } else {
    // flock has no time limit of its own: try, and look again until the deadline.
    for (;;) {
      if (posix::Flock(shared_->fd, LOCK_EX | LOCK_NB) == 0) break;
      if (errno != EWOULDBLOCK) {
        shared_->Give();
        return WaitResult::Failed;
      }
      const Steady::time_point now = Steady::now();
      if (now >= deadline) {
        shared_->Give();
        return WaitResult::TimedOut;
      }
      std::this_thread::sleep_for(std::min<Steady::duration>(kFilePollInterval, deadline - now));
    }
  }
  holds_ = 1;
  return WaitResult::Acquired;
}

bool NamedMutex::Release() {
  if (holds_ == 0) return false;
  if (--holds_ > 0) return true;
  posix::Flock(shared_->fd, LOCK_UN);
  shared_->Give();
  return true;
}

}  // namespace platform
