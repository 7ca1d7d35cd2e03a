// Time behind an interface, so that tests need not wait through the real delays.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time, for log stamps.
  virtual std::chrono::system_clock::time_point Now() const = 0;
  // Monotonic milliseconds, for time-outs.
  virtual std::int64_t MonotonicMs() const = 0;
  virtual void SleepMs(std::uint32_t milliseconds) = 0;
  // The real time that a wait for input of `ms` milliseconds on a serial line lasts (at most `ms`).
  virtual std::uint32_t InputWaitMs(std::uint32_t ms) { return ms; }
  // A wait for input of `requestedMs` ran out after `realMs` of real time with nothing (more) come.
  virtual void InputWaitTimedOut(std::uint32_t requestedMs, std::uint32_t realMs) {
    (void)requestedMs;
    (void)realMs;
  }
};

// The clock in force: the system clock unless a test installed another.
Clock& CurrentClock();
// Installs a clock (nullptr restores the system clock). The caller keeps it alive.
void SetClock(Clock* clock);

// Local broken-down time of a point in time.
std::tm LocalTime(std::chrono::system_clock::time_point when);

// A clock that only moves when told to; SleepMs advances it at once.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::chrono::system_clock::time_point start = {}) : now_(start) {}
  std::chrono::system_clock::time_point Now() const override { return now_; }
  std::int64_t MonotonicMs() const override { return monotonicMs_; }
  void SleepMs(std::uint32_t milliseconds) override { Advance(milliseconds); }
  void Advance(std::uint32_t milliseconds) {
    now_ += std::chrono::milliseconds(milliseconds);
    monotonicMs_ += milliseconds;
  }
  void Set(std::chrono::system_clock::time_point now) { now_ = now; }

 private:
  std::chrono::system_clock::time_point now_;
  std::int64_t monotonicMs_ = 0;
};

}  // namespace platform
