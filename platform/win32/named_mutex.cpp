// Named mutexes as the system's own mutex objects in the session's namespace. The system counts the
// acquisitions of the owning thread, as this class counts those of a handle; an owner that ends
// without releasing leaves the mutex abandoned, and the next waiter gets it.
#include "platform/named_mutex.h"

#include <windows.h>

#include <string>
#include <utility>

namespace platform {

struct NamedMutex::Shared {
  HANDLE handle = nullptr;
  ~Shared() {
    if (handle != nullptr) ::CloseHandle(handle);
  }
};

namespace {

constexpr std::size_t kMaxNameLength = 200;

bool UsableName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxNameLength && name.find_first_of("/\\") == std::string_view::npos;
}

std::string ObjectName(std::string_view name) { return "Local\\updatetool-" + std::string(name); }

std::shared_ptr<NamedMutex::Shared> Adopt(HANDLE handle) {
  if (handle == nullptr) return nullptr;
  auto shared = std::make_shared<NamedMutex::Shared>();
  shared->handle = handle;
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
  std::shared_ptr<Shared> shared = Adopt(::CreateMutexA(nullptr, FALSE, ObjectName(name).c_str()));
  if (!shared) return nullptr;
  return std::unique_ptr<NamedMutex>(new NamedMutex(std::move(shared)));
}

std::unique_ptr<NamedMutex> NamedMutex::Open(std::string_view name) {
  if (!UsableName(name)) return nullptr;
  std::shared_ptr<Shared> shared =
      Adopt(::OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, ObjectName(name).c_str()));
  if (!shared) return nullptr;
  return std::unique_ptr<NamedMutex>(new NamedMutex(std::move(shared)));
}

NamedMutex::WaitResult NamedMutex::Wait(std::uint32_t timeoutMs) {
  if (holds_ > 0) {
    ++holds_;
    return WaitResult::Acquired;
  }
  switch (::WaitForSingleObject(shared_->handle, timeoutMs == kInfinite ? INFINITE : timeoutMs)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:  // the former owner ended without releasing: the mutex is ours now
      holds_ = 1;
      return WaitResult::Acquired;
    case WAIT_TIMEOUT: return WaitResult::TimedOut;
    default: return WaitResult::Failed;
  }
}

bool NamedMutex::Release() {
  if (holds_ == 0) return false;
  if (--holds_ > 0) return true;
  return ::ReleaseMutex(shared_->handle) != 0;
}

}  // namespace platform
