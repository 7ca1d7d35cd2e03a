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
      lock_(std::move(other.lock_)),
      driverReadMs_(other.driverReadMs_),
      driverWriteMs_(other.driverWriteMs_),
      driverTimeoutsSet_(std::exchange(other.driverTimeoutsSet_, false)) {}

SerialPort& SerialPort::operator=(SerialPort&& other) noexcept {
  if (this != &other) {
    Release();
    handle_ = std::exchange(other.handle_, kNoNativeHandle);
    exclusive_ = std::exchange(other.exclusive_, false);
    lock_ = std::move(other.lock_);
    // The driver's time-outs belong to the handle they were set on.
    driverReadMs_ = other.driverReadMs_;
    driverWriteMs_ = other.driverWriteMs_;
    driverTimeoutsSet_ = std::exchange(other.driverTimeoutsSet_, false);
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

// A driver keeps only what its device can do: a speed it rounded more than 3 % off cannot talk to the
// phone. Then the modem lines as the phone's cable wants them: DTR low, RTS high.
SerialError SerialPort::FinishConfigure(std::uint64_t appliedBaudRate, std::uint32_t wantedBaudRate) {
  const std::uint64_t wanted = wantedBaudRate;
  const std::uint64_t difference = appliedBaudRate > wanted ? appliedBaudRate - wanted : wanted - appliedBaudRate;
  if (difference * 100 > wanted * 3) return SerialError::SettingsRejected;
  if (const SerialError dtr = SetDtr(false); dtr != SerialError::Ok) return dtr;
  return SetRts(true);
}

SerialError SerialPort::ReadByte(std::uint8_t& byte, std::uint32_t timeoutMs) {
  return Read(&byte, 1, timeoutMs).error;
}

}  // namespace platform
