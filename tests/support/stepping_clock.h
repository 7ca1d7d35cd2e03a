// A clock that never waits for real and moves only by steps: each sleep moves it on by a fixed step (so
// that the long waits of the protocol pass in a few cycles) or by the sleep's own length, and each look
// at its monotonic time by another step (a loop that reads it once a byte sees a fixed time a byte,
// however fast the bytes come). Thread-safe: it may be installed process-wide.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/clock.h"

namespace testsupport {

class SteppingClock final : public platform::Clock {
 public:
  struct Steps {
    std::uint32_t sleepMs = 0;  // what every sleep counts; 0: its own length
    std::uint32_t readMs = 0;   // what every look at the monotonic time counts
  };
  explicit SteppingClock(Steps steps) : steps_(steps) {}
  // Every sleep counts `sleepStepMs`.
  static Steps EverySleep(std::uint32_t sleepStepMs) { return {sleepStepMs, 0}; }
  // Every look at the time counts `readStepMs`; sleeps count their own length.
  static Steps EveryRead(std::uint32_t readStepMs) { return {0, readStepMs}; }

  std::chrono::system_clock::time_point Now() const override {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(now_.load()));
  }
  std::int64_t MonotonicMs() const override { return now_ += steps_.readMs; }
  void SleepMs(std::uint32_t milliseconds) override { now_ += steps_.sleepMs != 0 ? steps_.sleepMs : milliseconds; }

 private:
  Steps steps_;
  mutable std::atomic<std::int64_t> now_{0};
};

}  // namespace testsupport
