// Whether this user may open a serial device, asked without opening it, and what to do when not.
//
// Linux: a device node carries permissions; serial devices belong to a group (usually dialout) that
// the user must be a member of. Windows: a COM port has no per-user permission; an open that the
// system refuses there means that another program holds the port, which the open itself reports as
// SerialError::Busy.
#pragma once

#include <optional>
#include <string>

namespace platform {

// Nothing when the user may open the device, or when the system has no such permission; else the
// reason followed by the system's advice, as sentences for the user.
std::optional<std::string> PortAccessProblem(const std::string& devicePath);

}  // namespace platform
