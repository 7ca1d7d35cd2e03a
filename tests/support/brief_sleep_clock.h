// A clock whose sleeps last at most 30 ms (or a given time) of real time while its monotonic time moves
// by the whole wait: a simulated phone that looks at the line's speed every 20 ms still follows the
// tool's speed changes, yet the system's long waits pass at once.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/clock.h"

namespace testsupport {

class BriefSleepClock final : public platform::Clock {
 public:
  // `realMs`: the longest a sleep lasts in real time.
  explicit BriefSleepClock(std::uint32_t realMs = 30) : realMs_(realMs) {}

  std::chrono::system_clock::time_point Now() const override { return std::chrono::system_clock::now(); }
  std::int64_t MonotonicMs() const override {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(since).count() + skippedMs_.load();
  }
  void SleepMs(std::uint32_t milliseconds) override {
    const std::uint32_t real = std::min<std::uint32_t>(milliseconds, realMs_);
    std::this_thread::sleep_for(std::chrono::milliseconds(real));
    skippedMs_ += milliseconds - real;
  }

 private:
  std::uint32_t realMs_;
  std::atomic<std::int64_t> skippedMs_{0};
};

}  // namespace testsupport
