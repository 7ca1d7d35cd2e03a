// Test helpers for the library trace: a temporary stream and a fixed local time.
#pragma once

#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <string>

#include "platform/clock.h"

namespace brltest {

// A temporary file as a stdio stream; Text() returns everything written so far.
class CapturedStream {
 public:
  CapturedStream() : file_(std::tmpfile()) {
    if (file_ == nullptr) throw std::runtime_error("tmpfile failed");
  }
  ~CapturedStream() { std::fclose(file_); }
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;

  std::FILE* get() const { return file_; }
  std::string Text() const {
    std::fflush(file_);
    const long end = std::ftell(file_);
    std::string text(static_cast<std::size_t>(end < 0 ? 0 : end), '\0');
    std::rewind(file_);
    const std::size_t got = std::fread(text.data(), 1, text.size(), file_);
    text.resize(got);
    std::fseek(file_, 0, SEEK_END);
    return text;
  }

 private:
  std::FILE* file_;
};

// The time point of a local time of today's date plus milliseconds.
inline std::chrono::system_clock::time_point LocalTimePoint(int hour, int minute, int second, int millisecond) {
  std::tm local{};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 14;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(millisecond);
}

// Installs a manual clock for the lifetime of the object.
class ScopedManualClock {
 public:
  explicit ScopedManualClock(std::chrono::system_clock::time_point now) : clock_(now) { platform::SetClock(&clock_); }
  ~ScopedManualClock() { platform::SetClock(nullptr); }
  ScopedManualClock(const ScopedManualClock&) = delete;
  ScopedManualClock& operator=(const ScopedManualClock&) = delete;
  platform::ManualClock& clock() { return clock_; }

 private:
  platform::ManualClock clock_;
};

}  // namespace brltest
