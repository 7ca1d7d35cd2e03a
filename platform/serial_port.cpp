// The parts of the serial port that are the same on every system; the device itself is handled in
// posix/ or win32/.
#include "platform/serial_port.h"

#include <utility>

#include "platform/port_map.h"

namespace platform {

SerialPort::~SerialPort() { Release(); }

SerialPort::SerialPort(SerialPort&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoNativeHandle)),
      exclusive_(std::exchange(other.exclusive_, false)),
      lock_(std::move(other.lock_)) {}

SerialPort& SerialPort::operator=(SerialPort&& other) noexcept {
  if (this != &other) {
    Release();
    handle_ = std::exchange(other.handle_, kNoNativeHandle);
    exclusive_ = std::exchange(other.exclusive_, false);
    lock_ = std::move(other.lock_);
  }
  return *this;
}

SerialError SerialPort::Open(std::string_view portName, ShareMode share) {
  if (IsOpen()) return SerialError::AlreadyOpen;
  const std::optional<std::string> device = DeviceForPort(portName);
  if (!device) return SerialError::NotFound;
  return OpenDevice(*device, share);
}

SerialError SerialPort::Close() {
  if (!IsOpen()) return SerialError::NotOpen;
  Release();
  return SerialError::Ok;
}

SerialError SerialPort::ReadByte(std::uint8_t& byte, std::uint32_t timeoutMs) {
  return Read(&byte, 1, timeoutMs).error;
}

}  // namespace platform
