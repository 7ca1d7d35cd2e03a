// Test helpers for the library trace: a temporary stream and a fixed local time.
#pragma once

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/clock.h"
#include "tests/support/temp_dir.h"

namespace brltest {

// A temporary file as a stdio stream; Text() returns everything written so far. The file lies in a
// directory of its own: the Windows C runtime's tmpfile() makes its files in the drive's root, where
// test programs run side by side can collide (or may not write at all).
class CapturedStream {
 public:
  CapturedStream() : file_(Open(dir_ / "stream.txt")) {
    if (file_ == nullptr) throw std::runtime_error("cannot make the stream's file in " + dir_.Path().string());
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
  static std::FILE* Open(const std::filesystem::path& path) {
#ifdef _WIN32
    return _wfopen(path.c_str(), L"w+b");
#else
    return std::fopen(path.c_str(), "w+b");
#endif
  }

  testsupport::TempDir dir_;  // before file_: it is made first and removed last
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
