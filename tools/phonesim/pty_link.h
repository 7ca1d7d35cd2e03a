// The phone's end of a serial cable: a pseudo-terminal whose near end (the slave) the tool opens
// through a symbolic link, and the loop that serves a Phone on its far end (the master).
//
// The link keeps a descriptor of the slave open itself, so the tool may close and reopen the port
// between its steps without the pseudo-terminal hanging up, as with a real cable. The speed the tool
// sets on the slave is read back from the terminal's settings.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "tools/phonesim/phone.h"

namespace phonesim {

struct LinkError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class PtyLink {
 public:
  // Opens the pseudo-terminal in raw mode and makes linkPath a symbolic link to its slave (an existing
  // symbolic link there is replaced; any other file is refused). Throws LinkError.
  explicit PtyLink(std::filesystem::path linkPath);
  ~PtyLink();
  PtyLink(const PtyLink&) = delete;
  PtyLink& operator=(const PtyLink&) = delete;

  const std::filesystem::path& LinkPath() const { return link_; }
  const std::string& SlavePath() const { return slavePath_; }
  int MasterFd() const { return masterFd_; }
  bool Open() const { return masterFd_ >= 0; }
  // The output speed set on the slave, in bit/s (0 when it cannot be read).
  std::uint32_t ToolSpeed() const;
  // Pulls the cable: closes the master and removes the link; the tool's end then reads a hang-up. The
  // pseudo-terminal's number stays taken until the link object goes.
  void Close();

 private:
  std::filesystem::path link_;
  std::string slavePath_;
  int masterFd_ = -1;
  int slaveFd_ = -1;
};

// Monotonic time from the steady clock (to the nanosecond, for the line's pace), wall time from the
// system clock, real sleeps.
class RealClock final : public platform::Clock, public NanosecondClock {
 public:
  std::chrono::system_clock::time_point Now() const override { return std::chrono::system_clock::now(); }
  std::int64_t MonotonicMs() const override;
  std::int64_t MonotonicNs() const override;
  void SleepMs(std::uint32_t milliseconds) override;
};

// How late the serving loop handed the phone's bytes to the line: for each write that began with a
// byte whose time had come, the real time of the write minus that byte's due time, in nanoseconds. On
// a paced line this is the phone's own turnaround beyond the line time.
struct OutputLateness {
  std::vector<std::int64_t> ns;
};

struct ServeOptions {
  // Ends the run as "time-limit" when it passes (measured by the phone's clock).
  std::optional<std::chrono::milliseconds> timeLimit;
  // After the phone finished, the time its last bytes stay readable before the link goes.
  std::chrono::milliseconds linger{500};
  // Ends the run when set (from another thread or a signal handler).
  const std::atomic<bool>* stop = nullptr;
  // Presses of the phone's on/off key, counted by whoever presses it.
  const std::atomic<unsigned>* onOffPresses = nullptr;
  // Filled while serving when given (read it after Serve returned).
  OutputLateness* lateness = nullptr;
  // A USB-serial adapter in the cable whose latency timer has this period (see UsbAdapter).
  std::optional<std::chrono::milliseconds> adapterLatency;
};

// Serves the phone on the link until it is switched off (then the link lingers), the cable is pulled
// (the link is closed), the time limit passes or *stop is set. The phone's clock must be real time; a
// NanosecondClock lets the loop hand out each byte within microseconds of its time on a paced line.
void Serve(Phone& phone, PtyLink& link, const platform::Clock& clock, const ServeOptions& options);

// A phone served on a pseudo-terminal behind linkPath by a thread of its own, until Stop() (or its end).
class ServedPhone {
 public:
  // timeLimit, linger, adapterLatency: as the ServeOptions of these names.
  ServedPhone(const std::filesystem::path& linkPath, PhoneConfig config,
              std::optional<std::chrono::milliseconds> timeLimit, std::chrono::milliseconds linger,
              std::optional<std::chrono::milliseconds> adapterLatency = std::nullopt);
  ~ServedPhone();
  ServedPhone(const ServedPhone&) = delete;
  ServedPhone& operator=(const ServedPhone&) = delete;

  // Ends the serving thread and returns the phone's final report.
  Report Stop();
  // Waits for the phone to end by itself and returns its final report.
  Report Join();

  const PtyLink& Link() const { return link_; }

  // Presses the phone's on/off key (see Phone::PressOnOffKey).
  void PressOnOffKey() { onOffPresses_.fetch_add(1); }

  // The phone's configuration for its next switch-on (see Phone::NextSession); stops the serving first
  // when it still runs.
  PhoneConfig NextSession();

 private:
  RealClock clock_;
  PtyLink link_;
  Phone phone_;
  ServeOptions options_;
  std::atomic<bool> stop_{false};
  std::atomic<unsigned> onOffPresses_{0};
  std::thread thread_;
};

}  // namespace phonesim
