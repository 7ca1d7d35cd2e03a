// Keeps the machine awake while the update must not be interrupted: the one rule of every front end
// for the system's sleep lock. The guard follows the wizard state and holds the lock in the states 0,
// 4, 5, 6 and 7 (those in which the frame refuses to close), and releases it in the others and at the
// end of the program.
//
// Threads: the system's lock belongs to the thread that made it (see platform/sleep_inhibitor.h). A
// front end makes its guard, follows the state, ends it and destroys it on its GUI thread (the
// headless front end: the thread of its loop), which runs as long as the guard holds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace shell {

// What the guard holds and releases: the system's sleep lock, or a test's stand-in.
class SleepLock {
 public:
  virtual ~SleepLock() = default;
  virtual void Hold() = 0;
  virtual void Release() = 0;
  // Whether the system holds it (false where the system offers no sleep lock).
  virtual bool Held() const = 0;
};

// The system's sleep lock (platform::SleepInhibitor) made on the calling thread; `onSuspendAttempt` as
// there. A test may replace what this makes (UseSleepLockForTesting).
std::unique_ptr<SleepLock> MakeSystemSleepLock(std::function<void()> onSuspendAttempt = {});

// Makes MakeSystemSleepLock hand out the maker's locks instead; an empty maker restores the system's.
using SleepLockMaker = std::function<std::unique_ptr<SleepLock>(std::function<void()> onSuspendAttempt)>;
void UseSleepLockForTesting(SleepLockMaker maker);

class SleepGuard {
 public:
  explicit SleepGuard(std::unique_ptr<SleepLock> lock);
  // Releases the lock when it is held.
  ~SleepGuard();
  SleepGuard(const SleepGuard&) = delete;
  SleepGuard& operator=(const SleepGuard&) = delete;

  // Call it on every state change (calling it more often does no harm): the lock is held or released
  // when the answer for `state` differs from the last one.
  void Follow(std::int32_t state);
  // The program ends: the lock is released and stays released, whatever Follow is told afterwards.
  void End();
  // Whether the guard asks for the lock now, and whether the system holds it.
  bool Holding() const { return holding_; }
  bool LockHeld() const { return lock_ != nullptr && lock_->Held(); }

 private:
  std::unique_ptr<SleepLock> lock_;
  bool holding_ = false;
  bool ended_ = false;
};

}  // namespace shell
