#include "shell/window_options.h"

#include "platform/port_map.h"
#include "shell/command_line.h"

namespace shell {

namespace {

constexpr char kProgram[] = "updatetool";

WindowCommandLine UsageError(const std::string& message) {
  WindowCommandLine line;
  line.action = WindowCommandLine::Action::kUsageError;
  line.text = std::string(kProgram) + ": " + message + "\nRun with --help for more information.\n";
  return line;
}

}  // namespace

std::string WindowVersionText() { return VersionLine(kProgram) + "\n"; }

std::string WindowHelpText() {
  return std::string("Usage: updatetool [--container FILE] [--port PORT] [--help] [--version]\n"
                     "The wizard window: replaces the software of a Q83, Q84 or Q83C phone over a serial cable.\n\n"
                     "Options:\n"
                     "  --container FILE  ") +
         kContainerOptionHelp +
         "\n"
         "  --port PORT       " +
         platform::PortOptionHelp() +
         "\n"
         "  --help            print this help and end\n"
         "  --version         print the version and end\n\n" +
         platform::PortMapHelp() + "\n" + kToolLogHelp;
}

WindowCommandLine ReadWindowCommandLine(const std::vector<std::string>& arguments) {
  WindowCommandLine line;
  std::optional<std::string> port;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      line.action = WindowCommandLine::Action::kHelp;
      line.text = WindowHelpText();
      return line;
    }
    if (argument == "--version") {
      line.action = WindowCommandLine::Action::kVersion;
      line.text = WindowVersionText();
      return line;
    }
    if (argument == "--container" || argument == "--port") {
      if (i + 1 == arguments.size()) return UsageError(argument + " needs a value");
      (argument == "--container" ? line.container : port) = arguments[++i];
      continue;
    }
    return UsageError("unknown option " + argument);
  }
  // The port is taken once the whole line is known to be good.
  if (port) {
    line.port = platform::UseOnlyPort(*port);
    if (!line.port) {
      line.action = WindowCommandLine::Action::kUsageError;
      line.text = std::string(kProgram) + ": the serial port " + *port + " does not exist.\n";
    }
  }
  return line;
}

}  // namespace shell
