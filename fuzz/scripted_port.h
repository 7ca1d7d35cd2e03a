// A pseudo-terminal standing in for the phone's end of the cable, for the fuzz targets of the link
// layers. The near end (slave) is entered as a port name in UPDATETOOL_PORTS; the far end (master)
// carries the fuzz input to it.
//
// A closed far end flushes what the near end has not read yet, so the input cannot simply be written
// and the far end closed. Instead the input is written before the code under test runs, and a watcher
// thread hangs up the far end as soon as the near end has read everything: from then on every read
// fails at once instead of waiting for its time-out. Targets whose reads never wait (they only take
// what is already there) feed the input piece by piece with Feed and need no watcher.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/port_map.h"

namespace fuzzsupport {

// The most input that fits the near end's receive buffer at once, so that writing it never blocks.
inline constexpr std::size_t kMaxScriptedInput = 3072;

class ScriptedPort {
 public:
  // Opens a fresh pseudo-terminal and maps the port name to its near end.
  explicit ScriptedPort(const char* portName = "COM1") {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const char* name = ::ptsname(master_);
    if (name == nullptr) return;
    slavePath_ = name;
    // Our own descriptor of the near end keeps the terminal alive while the code under test closes and
    // reopens the port, and lets us see how much it has not read yet.
    slave_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (slave_ < 0) return;
    // Raw before any byte arrives, so that nothing is echoed, translated or taken as a signal.
    termios settings{};
    if (::tcgetattr(slave_, &settings) == 0) {
      ::cfmakeraw(&settings);
      (void)::tcsetattr(slave_, TCSANOW, &settings);
    }
    const std::string map = std::string(portName) + "=" + slavePath_;
    ::setenv(platform::kPortsVariable, map.c_str(), 1);
  }

  ~ScriptedPort() {
    StopWatcher();
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }

  ScriptedPort(const ScriptedPort&) = delete;
  ScriptedPort& operator=(const ScriptedPort&) = delete;

  bool Ok() const { return master_ >= 0 && slave_ >= 0; }

  // Writes bytes to the far end (at most what still fits the receive buffer) and returns once they
  // have reached the near end, so that a read of "what has arrived" sees all of them.
  void Feed(const std::uint8_t* data, std::size_t size) {
    if (!Ok() || size == 0) return;
    const std::size_t before = Waiting();
    if (before >= kMaxScriptedInput) return;
    if (size > kMaxScriptedInput - before) size = kMaxScriptedInput - before;
    std::size_t written = 0;
    while (written < size) {
      const ssize_t n = ::write(master_, data + written, size - written);
      if (n <= 0) return;
      written += static_cast<std::size_t>(n);
    }
    // The terminal moves the bytes to the near end asynchronously.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (Waiting() < before + written && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  }

  // Starts the watcher that hangs up the far end once the near end has nothing left to read.
  void HangUpWhenDrained() {
    if (!Ok() || watcher_.joinable()) return;
    stop_.store(false);
    watcher_ = std::thread([this] {
      while (!stop_.load() && Waiting() > 0) {
        DrainWritten();
        std::this_thread::sleep_for(std::chrono::microseconds(20));
      }
      ::close(master_);
    });
  }

  // Reads and drops what the code under test wrote, so that its writes never fill the far end's buffer
  // (while a watcher runs, only the watcher calls it).
  void DrainWritten() {
    if (master_ < 0) return;
    std::uint8_t scratch[512];
    pollfd p{master_, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0 && ::read(master_, scratch, sizeof scratch) > 0) {
    }
  }

 private:
  std::size_t Waiting() const {
    int count = 0;
    if (slave_ < 0 || ::ioctl(slave_, FIONREAD, &count) != 0 || count < 0) return 0;
    return static_cast<std::size_t>(count);
  }

  void StopWatcher() {
    if (!watcher_.joinable()) return;
    stop_.store(true);
    watcher_.join();
    master_ = -1;  // the watcher closed it
  }

  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
  std::thread watcher_;
  std::atomic<bool> stop_{false};
};

// Installs a clock whose sleeps pass at once, for the life of the process.
inline void UseInstantClock() {
  static platform::ManualClock clock;
  platform::SetClock(&clock);
}

}  // namespace fuzzsupport
