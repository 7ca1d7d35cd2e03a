// A lock that keeps the machine from suspending while an update must not be interrupted.
#pragma once

#include <functional>
#include <memory>

namespace platform {

class SleepInhibitor {
 public:
  // `onSuspendAttempt` runs on the inhibitor's own thread when the system announces a suspend while the
  // lock is held. Where the system offers no such lock, the inhibitor says so once on standard error
  // and does nothing.
  explicit SleepInhibitor(std::function<void()> onSuspendAttempt);
  ~SleepInhibitor();

  void Hold();
  void Release();
  bool Held() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
