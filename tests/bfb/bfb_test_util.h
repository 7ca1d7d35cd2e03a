// Shared pieces of the service link's tests: frame builders, the terminal speed as the far end sees it,
// and a fixture with an open port on a scripted pseudo-terminal and a clock that never sleeps.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <thread>

#include "bfb/wcom.h"
#include "platform/clock.h"
#include "tests/support/pty_peer.h"
#include "tests/support/pty_spewer.h"

namespace bfbtest {

using testsupport::Bytes;

// type, L, type XOR L, payload.
inline Bytes Frame(std::uint8_t type, const Bytes& payload) {
  Bytes frame{type, static_cast<std::uint8_t>(payload.size()),
              static_cast<std::uint8_t>(type ^ static_cast<std::uint8_t>(payload.size()))};
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

inline std::uint8_t XorOf(const Bytes& bytes) {
  std::uint8_t check = 0;
  for (const std::uint8_t byte : bytes) check = static_cast<std::uint8_t>(check ^ byte);
  return check;
}

// An EES frame (type 0x14) of the payload followed by its check byte.
inline Bytes Ees(Bytes payload) {
  payload.push_back(XorOf(payload));
  return Frame(0x14, payload);
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The output speed that the terminal of fd has, in bit/s (0 for a speed not listed).
inline std::uint32_t TerminalSpeed(int fd) {
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) return 0;
  switch (::cfgetospeed(&settings)) {
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    default: return 0;
  }
}

using testsupport::Spewer;

// Port index 1 ("COM2") opened at 57600 on a pseudo-terminal; the clock's sleeps return at once.
class PortFixture : public ::testing::Test {
 protected:
  static constexpr int kIndex = 1;

  void SetUp() override {
    platform::SetClock(&clock_);
    handle_ = bfb::WComOpen(kIndex, 57600);
    ASSERT_NE(handle_, bfb::kWComInvalidHandle);
  }
  void TearDown() override {
    if (handle_ != bfb::kWComInvalidHandle) bfb::WComClose(handle_);
    platform::SetClock(nullptr);
  }

  std::uint32_t TimeOut() const {
    std::uint32_t ms = 0;
    EXPECT_EQ(bfb::WComGetTimeOut(handle_, &ms), 1);
    return ms;
  }

  // Reads and drops whatever is still on the line (the port's time-out is left as it was).
  void Drain() {
    const std::uint32_t saved = TimeOut();
    bfb::WComSetTimeOut(handle_, 30);
    std::uint8_t byte = 0;
    while (bfb::WComGet(handle_, &byte) == 1) {
    }
    bfb::WComSetTimeOut(handle_, saved);
  }

  // Runs a far-end script to its end and fails the test on any failed step.
  void FinishScript() {
    for (const std::string& failure : peer_.Finish()) ADD_FAILURE() << failure;
  }

  platform::ManualClock clock_;
  testsupport::PtyPeer peer_{"COM2"};
  bfb::WComHandle handle_ = bfb::kWComInvalidHandle;
};

}  // namespace bfbtest
