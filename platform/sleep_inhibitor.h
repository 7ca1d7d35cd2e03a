// A lock that keeps the machine from suspending while an update must not be interrupted.
//
// Threads: the lock belongs to the thread that made the inhibitor (on Windows the system keeps the
// machine awake for that thread only, and only while it runs; on Linux the inhibitor's connection to
// the login manager is that thread's). Construct it, call Hold, Release and Held, and destroy it on that
// one thread, and keep the thread running while the lock is held. Destroying the inhibitor releases the
// lock; so does the end of the process.
#pragma once

#include <functional>
#include <memory>

namespace platform {

class SleepInhibitor {
 public:
  // `onSuspendAttempt` runs on a thread of the inhibitor's own when the system announces a suspend while
  // the lock is held (Linux: the login manager's announcement). Where the system sends its suspend query
  // to the program's window instead (Windows), it is never called: the window answers that query. Where
  // the system offers no such lock, the inhibitor says so once on standard error and does nothing.
  explicit SleepInhibitor(std::function<void()> onSuspendAttempt = {});
  ~SleepInhibitor();
  SleepInhibitor(const SleepInhibitor&) = delete;
  SleepInhibitor& operator=(const SleepInhibitor&) = delete;

  // Takes the lock; nothing when it is held already.
  void Hold();
  // Gives the lock back; nothing when it is not held.
  void Release();
  bool Held() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
