// The tool side's line over the phone's pseudo-terminal (the tool's own serial layer), and the phone
// served on a link in a thread of the test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/serial_port.h"
#include "tests/phonesim/tool_side.h"
#include "tools/phonesim/pty_link.h"

namespace simtest {

class PtyLine : public ToolLine {
 public:
  explicit PtyLine(std::filesystem::path device, std::uint32_t speed = 57600) : device_(std::move(device)), speed_(speed) {
    Open();
  }
  platform::SerialPort& Port() { return port_; }
  platform::SerialError LastError() const { return lastError_; }

  void SetSpeed(std::uint32_t baud) override {
    speed_ = baud;
    port_.Configure(baud);
  }
  void Send(const Bytes& bytes) override {
    const platform::IoResult result = port_.Write(bytes.data(), bytes.size(), 1000);
    if (!result.Ok()) lastError_ = result.error;
  }
  Bytes Receive(std::size_t count, int timeoutMs) override {
    Bytes buffer(count);
    const platform::IoResult result = port_.Read(buffer.data(), count, static_cast<std::uint32_t>(timeoutMs));
    if (result.error != platform::SerialError::Ok && result.error != platform::SerialError::TimedOut) lastError_ = result.error;
    buffer.resize(result.count);
    return buffer;
  }
  void Pause(int milliseconds) override { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
  void Reopen() override {
    port_.Close();
    Open();
  }

 private:
  void Open() {
    ASSERT_EQ(port_.OpenDevice(device_.string(), platform::ShareMode::Exclusive), platform::SerialError::Ok);
    ASSERT_EQ(port_.Configure(speed_), platform::SerialError::Ok);
  }

  std::filesystem::path device_;
  std::uint32_t speed_;
  platform::SerialPort port_;
  platform::SerialError lastError_ = platform::SerialError::Ok;
};

// The phone on a pseudo-terminal behind `linkPath`, served by a thread until it ends or Stop().
class PhoneOnPty : public phonesim::ServedPhone {
 public:
  PhoneOnPty(const std::filesystem::path& linkPath, phonesim::PhoneConfig config)
      : ServedPhone(linkPath, std::move(config), std::chrono::milliseconds(120000), std::chrono::milliseconds(100)) {}
};

}  // namespace simtest
