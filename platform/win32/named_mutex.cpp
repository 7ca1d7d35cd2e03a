// Named mutexes as mutex objects of the session ("Local\updatetool-NAME"). The system's mutex belongs to
// the thread that acquired it: it counts that thread's acquisitions (a second handle in the same thread
// would pass), refuses a release from another thread, and is abandoned when that thread ends. So every
// handle has a keeper thread of its own that acquires and releases the system's mutex for it: the
// handle's holder is the keeper, which lives as long as the handle. Two handles are two keepers and
// keep each other out as two processes do. When the process ends, also by a crash, the system hands the
// abandoned mutex to the next waiter.
#include "platform/named_mutex.h"

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/win32/wide_text.h"

namespace platform {

// One handle's system object and its keeper. The keeper takes one call at a time: the handle is used by
// one thread at a time, and that thread waits for the keeper's answer.
struct NamedMutex::Shared {
  enum class Call { None, Acquire, Release, Stop };

  HANDLE object = nullptr;
  std::mutex mutex;
  std::condition_variable changed;
  Call call = Call::None;  // guarded by `mutex`, as the fields below
  DWORD timeoutMs = 0;
  bool answered = false;
  DWORD answer = 0;  // the wait's result; for a release, nonzero when it was taken
  std::thread keeper;

  ~Shared() {
    if (keeper.joinable()) {
      Ask(Call::Stop, 0);
      keeper.join();
    }
    if (object != nullptr) ::CloseHandle(object);
  }

  // Hands a call to the keeper (started with the first call) and waits for its answer; WAIT_FAILED
  // when no keeper can be had.
  DWORD Ask(Call what, DWORD timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!keeper.joinable()) {
      if (what == Call::Stop) return 0;
      try {
        keeper = std::thread([this] { Keep(); });
      } catch (const std::system_error&) {
        return WAIT_FAILED;
      }
    }
    call = what;
    timeoutMs = timeout;
    answered = false;
    changed.notify_all();
    changed.wait(lock, [this] { return answered; });
    return answer;
  }

  void Keep() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return call != Call::None; });
      const Call what = std::exchange(call, Call::None);
      if (what == Call::Acquire) {
        const DWORD timeout = timeoutMs;
        lock.unlock();
        const DWORD result = ::WaitForSingleObject(object, timeout);
        lock.lock();
        answer = result;
      } else if (what == Call::Release) {
        answer = ::ReleaseMutex(object) != 0 ? 1 : 0;
      }
      answered = true;
      changed.notify_all();
      if (what == Call::Stop) return;
    }
  }
};

namespace {

constexpr std::size_t kMaxNameLength = 200;

bool UsableName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxNameLength && name.find_first_of(std::string_view("/\\\0", 3)) ==
                                                                std::string_view::npos;
}

std::string ObjectName(std::string_view name) { return "Local\\updatetool-" + std::string(name); }

std::shared_ptr<NamedMutex::Shared> Adopt(HANDLE object) {
  if (object == nullptr) return nullptr;
  auto shared = std::make_shared<NamedMutex::Shared>();
  shared->object = object;
  return shared;
}

}  // namespace

std::filesystem::path NamedMutexPath(std::string_view name) { return ObjectName(name); }

NamedMutex::NamedMutex(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

NamedMutex::~NamedMutex() {
  while (holds_ > 0) Release();
}

std::unique_ptr<NamedMutex> NamedMutex::Create(std::string_view name) {
  if (!UsableName(name)) return nullptr;
  std::shared_ptr<Shared> shared = Adopt(::CreateMutexW(nullptr, FALSE, win32::Widen(ObjectName(name)).c_str()));
  if (!shared) return nullptr;
  return std::unique_ptr<NamedMutex>(new NamedMutex(std::move(shared)));
}

std::unique_ptr<NamedMutex> NamedMutex::Open(std::string_view name) {
  if (!UsableName(name)) return nullptr;
  std::shared_ptr<Shared> shared =
      Adopt(::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, win32::Widen(ObjectName(name)).c_str()));
  if (!shared) return nullptr;
  return std::unique_ptr<NamedMutex>(new NamedMutex(std::move(shared)));
}

NamedMutex::WaitResult NamedMutex::Wait(std::uint32_t timeoutMs) {
  if (holds_ > 0) {
    ++holds_;
    return WaitResult::Acquired;
  }
  switch (shared_->Ask(Shared::Call::Acquire, timeoutMs == kInfinite ? INFINITE : timeoutMs)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:  // the former holder's process ended without releasing: the mutex is ours now
      holds_ = 1;
      return WaitResult::Acquired;
    case WAIT_TIMEOUT: return WaitResult::TimedOut;
    default: return WaitResult::Failed;
  }
}

bool NamedMutex::Release() {
  if (holds_ == 0) return false;
  if (--holds_ > 0) return true;
  return shared_->Ask(Shared::Call::Release, 0) == 1;
}

}  // namespace platform
