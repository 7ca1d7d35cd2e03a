// A far end that sends a byte pattern over and over, as fast as the line takes it, until stopped: a
// phone that never stops talking. Drives the peer's far end directly, so the peer must not run a script
// meanwhile.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <thread>

#include "tests/support/pty_peer.h"

namespace testsupport {

class Spewer {
 public:
  Spewer(PtyPeer& peer, const Bytes& pattern) : fd_(peer.MasterFd()) {
    while (chunk_.size() < 512) chunk_.insert(chunk_.end(), pattern.begin(), pattern.end());
    thread_ = std::thread([this] { Run(); });
  }
  ~Spewer() { Stop(); }
  Spewer(const Spewer&) = delete;
  Spewer& operator=(const Spewer&) = delete;
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run() {
    std::size_t offset = 0;  // the chunk is sent round and round, so the pattern stays whole
    while (!stop_) {
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      const ssize_t put = ::write(fd_, chunk_.data() + offset, chunk_.size() - offset);
      if (put > 0) offset = (offset + static_cast<std::size_t>(put)) % chunk_.size();
    }
  }

  int fd_;
  Bytes chunk_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace testsupport
