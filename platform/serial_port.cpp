// The parts of the serial port that are the same on every system; the device itself is handled in
// posix/ or win32/.
#include "platform/serial_port.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/port_map.h"
#include "platform/serial_port_internal.h"

namespace platform {

SerialError SerialPort::Open(std::string_view portName, ShareMode share) {
  if (IsOpen()) return SerialError::AlreadyOpen;
  const std::optional<std::string> device = DeviceForPort(portName);
  if (!device) return SerialError::NotFound;
  return OpenDevice(*device, share);
}

SerialError SerialPort::Close() {
  if (!IsOpen()) return SerialError::NotOpen;
  *this = SerialPort();  // the device closes itself
  return SerialError::Ok;
}

IoResult SerialPort::Read(std::uint8_t* buffer, std::size_t size, std::uint32_t timeoutMs) {
  if (!IsOpen()) return IoResult{SerialError::NotOpen, 0};
  return ReadOpen(buffer, size, timeoutMs);
}

IoResult SerialPort::Write(const std::uint8_t* data, std::size_t size, std::uint32_t timeoutMs) {
  if (!IsOpen()) return IoResult{SerialError::NotOpen, 0};
  return WriteOpen(data, size, timeoutMs);
}

SerialError SerialPort::ReadByte(std::uint8_t& byte, std::uint32_t timeoutMs) {
  return Read(&byte, 1, timeoutMs).error;
}

bool SpeedCloseEnough(std::uint64_t appliedBaudRate, std::uint32_t wantedBaudRate) {
  const std::uint64_t wanted = wantedBaudRate;
  const std::uint64_t difference = appliedBaudRate > wanted ? appliedBaudRate - wanted : wanted - appliedBaudRate;
  return difference * 100 <= wanted * 3;
}

InputWait::InputWait(std::uint32_t timeout)
    : timeoutMs(timeout), realMs(timeout == 0 ? 0 : std::min(CurrentClock().InputWaitMs(timeout), timeout)) {}

void InputWait::TimedOut() const {
  if (timeoutMs != 0) CurrentClock().InputWaitTimedOut(timeoutMs, realMs);
}

}  // namespace platform
