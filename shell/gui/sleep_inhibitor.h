// The window's sleep lock: the shell's sleep guard over the system's lock (held in states 0, 4, 5, 6
// and 7, released in the others), with a suspend attempt reported on the GUI thread. Made, followed and
// destroyed on the GUI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace gui {

class SleepInhibitor {
 public:
  SleepInhibitor();
  ~SleepInhibitor();

  // Follows the wizard state: takes or releases the lock. Call it on every state change.
  void Follow(std::int32_t wizardState);
  // The frame closes: the lock is released for good.
  void End();
  // Whether the system holds the lock.
  bool Held() const;
  // Called (on the GUI thread's event loop) when the system announces a suspend while the lock is
  // held; the frame logs "Power down Broadcast Query Deny" there.
  void OnSuspendAttempt(std::function<void()> handler);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace gui
