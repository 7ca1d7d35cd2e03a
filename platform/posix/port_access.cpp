#include "platform/port_access.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

// access(2) asks the permissions only: the device is not opened (an open could wait on the line or
// reset a modem).
std::optional<std::string> PortAccessProblem(const std::string& devicePath) {
  if (::access(devicePath.c_str(), R_OK | W_OK) == 0 || errno != EACCES) return std::nullopt;
  return std::string(std::strerror(EACCES)) +
         ". Your user may not open this serial port: add it to the port's group (usually dialout, \"sudo usermod "
         "-aG dialout $USER\") and log in again.";
}

}  // namespace platform
