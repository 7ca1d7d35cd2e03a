// The outcome of an operation on a serial device.
#pragma once

#include <iosfwd>

namespace platform {

enum class SerialError {
  Ok,
  NotFound,          // no such port name, no such device, or the device is no terminal
  AccessDenied,      // the device exists but may not be opened by this user
  Busy,              // another holder has the device (exclusive open refused)
  AlreadyOpen,       // this object already holds a device
  NotOpen,           // operation on a closed port
  SettingsRejected,  // the device refused the line settings or the speed
  TimedOut,          // fewer bytes than asked for within the time-out
  Gone,              // the device vanished (cable pulled, far end of a pseudo-terminal closed)
  IoError,           // any other failure of the operating system
};

const char* ToString(SerialError error);
std::ostream& operator<<(std::ostream& out, SerialError error);

}  // namespace platform
