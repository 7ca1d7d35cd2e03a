// The command line of the wizard window (both windows): `--container FILE`, `--port PORT`, `--help` and
// `--version`. Read before any window exists, so that help, the version and mistakes need no display.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace shell {

struct WindowCommandLine {
  enum class Action { kRun, kHelp, kVersion, kUsageError };
  Action action = Action::kRun;
  std::optional<std::string> container;  // read the update container from this file
  std::optional<std::string> port;       // the only port searched (its name, COM1..COM12)
  std::string text;                      // what to print for help, the version and a usage error
};

// Reads the arguments after the program's own name. A `--port` is made the only port of the map at once
// (platform::UseOnlyPort); one that the system does not have is a usage error.
WindowCommandLine ReadWindowCommandLine(const std::vector<std::string>& arguments);

// "updatetool 1.04".
std::string WindowVersionText();
// The options and where the ports come from, as on this system.
std::string WindowHelpText();

}  // namespace shell
