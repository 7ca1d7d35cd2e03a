// Named mutexes shared by the threads of this process and by other processes of the same user.
//
// The mutex is owned by a handle, for its process, not by a thread:
// - acquiring again through the handle that holds it counts up; each acquisition wants its release;
// - any thread of the process may release what the handle acquired, and the acquiring thread ending
//   does not free the mutex;
// - a second handle of the same name, in this process or in another, is a holder of its own: while one
//   handle holds the mutex, every other one waits (and its timed wait times out), in whatever thread;
// - the process ending, also by a crash, frees what its handles held, so that the next waiter gets it.
// A handle is used by one thread at a time (several threads in turn are fine).
//
// Where it lives: a mutex is seen by the processes of the same user (on Windows, of the same session);
// nothing of it outlives the last process that holds it but, where the system keeps one, a trace of its
// name (see Open).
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
  // usable (empty, longer than 200 characters, or holding '/' or '\') or the system refuses the mutex.
  static std::unique_ptr<NamedMutex> Create(std::string_view name);
  // Opens an existing mutex: one that a handle of this or another process holds open. nullptr for a name
  // never created; a name whose last handle has gone may still open where the system keeps a trace of it
  // (the lock file on Linux).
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

// Where the system keeps the mutex of a name: the lock file on Linux, the object's name on Windows.
std::filesystem::path NamedMutexPath(std::string_view name);

}  // namespace platform
