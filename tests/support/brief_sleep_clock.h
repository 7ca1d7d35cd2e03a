// A clock whose sleeps last at most 30 ms (or a given time; or a time set for one length of wait) of
// real time while its monotonic time moves by the whole wait: a simulated phone that looks at the line's speed every 20 ms still follows the
// tool's speed changes, yet the system's long waits pass at once. With an input cap, a wait for input on
// a serial line lasts at most the cap in real time, and when it runs out the monotonic time moves as if
// the whole wait had passed: a silent phone costs the cap, not the protocol's time-out.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <thread>

#include "platform/clock.h"

namespace testsupport {

class BriefSleepClock final : public platform::Clock {
 public:
  // `realMs`: the longest a sleep lasts in real time; `inputCapMs`: the longest a wait for input lasts
  // in real time (0: as long as asked).
  explicit BriefSleepClock(std::uint32_t realMs = 30, std::uint32_t inputCapMs = 0)
      : realMs_(realMs), inputCapMs_(inputCapMs) {}

  std::chrono::system_clock::time_point Now() const override { return std::chrono::system_clock::now(); }
  std::int64_t MonotonicMs() const override {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(since).count() + skippedMs_.load();
  }
  // A sleep of exactly `requestedMs` lasts `realMs` of real time instead (set before the clock is in use).
  void SetRealWait(std::uint32_t requestedMs, std::uint32_t realMs) { realWaits_[requestedMs] = realMs; }

  void SleepMs(std::uint32_t milliseconds) override {
    const auto special = realWaits_.find(milliseconds);
    const std::uint32_t real = std::min<std::uint32_t>(milliseconds, special != realWaits_.end() ? special->second : realMs_);
    std::this_thread::sleep_for(std::chrono::milliseconds(real));
    skippedMs_ += milliseconds - real;
  }
  std::uint32_t InputWaitMs(std::uint32_t ms) override { return inputCapMs_ == 0 ? ms : std::min(ms, inputCapMs_); }
  void InputWaitTimedOut(std::uint32_t requestedMs, std::uint32_t realMs) override {
    if (inputCapMs_ != 0 && requestedMs > realMs) skippedMs_ += requestedMs - realMs;
  }

 private:
  std::uint32_t realMs_;
  std::uint32_t inputCapMs_;
  std::map<std::uint32_t, std::uint32_t> realWaits_;
  std::atomic<std::int64_t> skippedMs_{0};
};

}  // namespace testsupport
