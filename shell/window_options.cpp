#include "shell/window_options.h"

#include <CLI/CLI.hpp>

#include <sstream>

#include "platform/port_map.h"
#include "shell/command_line.h"

namespace shell {

namespace {

constexpr char kProgram[] = "updatetool";

}  // namespace

WindowCommandLine ReadWindowCommandLine(const std::vector<std::string>& arguments) {
  CLI::App app{"updatetool: the wizard window that replaces the software of a Q83, Q84 or Q83C phone over a serial "
               "cable",
               kProgram};
  SharedOptions shared;
  AddSharedOptions(app, kProgram, shared);
  WindowCommandLine line;
  try {
    ParseArguments(app, arguments);
  } catch (const CLI::ParseError& error) {
    // The texts are printed by the window program itself, before any window exists.
    std::ostringstream out;
    std::ostringstream err;
    if (app.exit(error, out, err) != 0) {
      line.action = WindowCommandLine::Action::kUsageError;
      line.text = err.str();
    } else {
      line.action = dynamic_cast<const CLI::CallForVersion*>(&error) != nullptr ? WindowCommandLine::Action::kVersion
                                                                                 : WindowCommandLine::Action::kHelp;
      line.text = out.str();
    }
    return line;
  }
  line.container = shared.container;
  // The port is taken once the whole line is known to be good.
  if (shared.port) {
    line.port = platform::UseOnlyPort(*shared.port);
    if (!line.port) {
      line.action = WindowCommandLine::Action::kUsageError;
      line.text = std::string(kProgram) + ": the serial port " + *shared.port + " does not exist.\n";
    }
  }
  return line;
}

}  // namespace shell
