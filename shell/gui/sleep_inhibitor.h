// Keeps the machine from suspending while the update must not be interrupted: the platform's sleep lock,
// held in states 0, 4, 5, 6 and 7 and released in the others.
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
  bool Held() const;
  // Called (on the GUI thread's event loop) when the system announces a suspend while the lock is
  // held; the frame logs "Power down Broadcast Query Deny" there.
  void OnSuspendAttempt(std::function<void()> handler);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace gui
