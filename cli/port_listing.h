// `updatetool-cli --list-ports`: the serial ports the tool searches, in its order, with what the
// system knows of each, and the ports it has that the tool cannot search; and the plain lines the
// wizard's end adds when no port, or no phone on the ports, was found.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/options.h"
#include "platform/port_map.h"

namespace cli {

// The listing for people, line by line.
std::vector<std::string> PortListingLines(const std::vector<platform::PortDescription>& ports);
// The listing as one JSON object on one line.
std::string PortListingJson(const std::vector<platform::PortDescription>& ports);
// For each port the system has and the tool cannot search: that it is not searched, why, and the fix.
std::vector<std::string> UnsearchedPortHints(const std::vector<platform::PortDescription>& ports);
// No serial port at all: what the tool looked for, and the way on.
std::vector<std::string> NoPortCauses();

// Prints the listing of the ports in force (only the one of `--port` when it names one) and returns
// the exit status.
int ListPorts(const Options& options, std::FILE* out);

}  // namespace cli
