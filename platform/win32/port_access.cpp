#include "platform/port_access.h"

namespace platform {

// A COM port is not opened to ask: Windows keeps no per-user permission on it, and a refused open
// means that another program holds the port.
std::optional<std::string> PortAccessProblem(const std::string&) { return std::nullopt; }

}  // namespace platform
