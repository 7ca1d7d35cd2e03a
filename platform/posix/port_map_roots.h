// The directories the Linux port map reads the machine's serial devices from. Not part of the shared
// interface (platform/port_map.h): tests hand the lister a tree of their own.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/port_map.h"

namespace platform::posix {

struct SystemRoots {
  std::filesystem::path dev = "/dev";
  std::filesystem::path sys = "/sys";
};

// The machine's serial devices under the roots in the port map's order, all of them. A ttyS device
// counts only when sys/class/tty/<name>/type names a port type other than "unknown", or, without that
// file, when the device itself reports such a type.
std::vector<std::string> SerialDevices(const SystemRoots& roots);
// The first twelve of them, numbered COM1..
std::vector<PortAssignment> EnumerateSerialDevices(const SystemRoots& roots);
// What the system knows of the ports and of the devices beyond the twelve slots (dev/serial/by-id and
// the USB device in sys/class/tty/<name>/device).
std::vector<PortDescription> DescribePorts(const std::vector<PortAssignment>& ports,
                                           const std::vector<std::string>& beyond, const SystemRoots& roots);

}  // namespace platform::posix
