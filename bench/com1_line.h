// A pseudo-terminal whose near end is COM1 for the boot-mode driver, opened through ComOpen at 115200,
// and a far end that a thread of the benchmark may answer from.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "brlupser/wseril1.h"
#include "platform/port_map.h"

namespace bench {

class Com1Line {
 public:
  static constexpr std::int32_t kSlot = 0;  // COM1

  Com1Line() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("openpt");
    const char* slave = ::ptsname(master_);
    if (slave == nullptr) throw std::runtime_error("ptsname");
    ::setenv(platform::kPortsVariable, (std::string("COM1=") + slave).c_str(), 1);
    if (brl::ComOpen(kSlot, 115200, 0) != 1) throw std::runtime_error("ComOpen");
    fd_ = brl::ComNativeHandle(kSlot);
  }
  ~Com1Line() {
    StopFarEnd();
    brl::ComClose(kSlot);
    ::close(master_);
  }
  Com1Line(const Com1Line&) = delete;
  Com1Line& operator=(const Com1Line&) = delete;

  int NearFd() const { return fd_; }
  int FarFd() const { return master_; }

  // A thread hands every chunk that arrives at the far end to `answer` until StopFarEnd or until
  // `answer` returns false.
  void StartFarEnd(std::function<bool(const std::uint8_t* bytes, std::size_t count)> answer) {
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    farEnd_ = std::thread([this, answer = std::move(answer)] {
      pollfd fds[2] = {{master_, POLLIN, 0}, {wake_, POLLIN, 0}};
      std::uint8_t buffer[4096];
      for (;;) {
        if (::poll(fds, 2, -1) < 0) continue;
        if ((fds[1].revents & POLLIN) != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        const ssize_t got = ::read(master_, buffer, sizeof buffer);
        if (got > 0 && !answer(buffer, static_cast<std::size_t>(got))) return;
      }
    });
  }

  void StopFarEnd() {
    if (!farEnd_.joinable()) return;
    const std::uint64_t one = 1;
    if (::write(wake_, &one, sizeof one) != sizeof one) std::abort();
    farEnd_.join();
    ::close(wake_);
  }

 private:
  int master_ = -1;
  int fd_ = -1;
  int wake_ = -1;
  std::thread farEnd_;
};

}  // namespace bench
