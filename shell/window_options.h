// The command line of the wizard window (both windows): the options every front end shares
// (shell/command_line.h), --container FILE, --port PORT, --help and --version. Read before any window
// exists, so that help, the version and mistakes need no display.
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

// Reads the arguments after the program's own name (UTF-8). Once the whole line is good, a --port is
// made the only port of the map (platform::UseOnlyPort); one that the system does not have is a usage
// error.
WindowCommandLine ReadWindowCommandLine(const std::vector<std::string>& arguments);

}  // namespace shell
