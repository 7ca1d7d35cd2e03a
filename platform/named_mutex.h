// Named mutexes shared by the threads of this process and by other processes of the same user.
//
// The mutex is a lock (flock) on a file named after it in the user's runtime directory
// ($XDG_RUNTIME_DIR when it names a directory, else /tmp with the user id in the file name). flock does
// not keep apart threads that share one open file, so an in-process lock per name stands in front of it.
// The lock file stays behind when the last handle goes; it holds nothing.
//
// A handle is used by one thread at a time. Acquiring again through a handle that already holds the
// mutex counts up; each acquisition wants its release.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

namespace platform {

class NamedMutex {
 public:
  enum class WaitResult { Acquired, TimedOut, Failed };
  static constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

  // Creates the mutex, not owned, or opens it when it exists already. nullptr when the name is not
  // usable (empty, longer than 200 characters, or holding '/') or its lock file cannot be opened.
  static std::unique_ptr<NamedMutex> Create(std::string_view name);
  // Opens an existing mutex: one that a handle of this process holds open, or whose lock file exists.
  // nullptr otherwise.
  static std::unique_ptr<NamedMutex> Open(std::string_view name);

  ~NamedMutex();  // releases what this handle still holds
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Waits until the mutex is this handle's, at most timeoutMs (kInfinite: without a limit).
  WaitResult Wait(std::uint32_t timeoutMs = kInfinite);
  // Gives up one acquisition; false when this handle does not hold the mutex.
  bool Release();

  struct Shared;

 private:
  explicit NamedMutex(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared_;
  std::uint32_t holds_ = 0;
};

// The lock file of a name as Create would place it now.
std::filesystem::path NamedMutexPath(std::string_view name);

}  // namespace platform
