#include "cli/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>

#include "platform/file_system.h"
#include "platform/port_map.h"
#include "updatetool_version.h"

namespace cli {

std::optional<Options> ParseOptions(const std::vector<std::string>& arguments, int& exitStatus) {
  CLI::App app{"updatetool-cli: replaces the software of a Q83, Q84 or Q83C phone over a serial cable"};
  app.footer(
      std::string("The wizard's steps are those of the window program: language, agreement, instructions, search, "
                  "update.\n") +
      platform::PortMapHelp() + "\n" +
      "The tool log TavoTest.txt is written when a file of that name exists in the current directory.\n"
      "Exit status: 0 success, 1 usage error, 2 initialisation failed, 3 no phone found, 4 battery too low, "
      "5 service-mode preparation failed, 6 update not started, 7 update failed, 8 test of the new software "
      "failed, 9 agreement declined, 130 interrupted.");
  Options options;
  std::string language;
  std::string container;
  std::string manualPort;
  std::string device;
  app.set_version_flag("--version", std::string("updatetool-cli ") + updatetool::kVersion, "print the version and exit");
  app.add_flag("--accept", options.accept, "agree to the agreement and go on without asking");
  app.add_option("--lang", language, "language, by its English or native name");
  app.add_option("--container", container, "read the update container from FILE instead of this program")
      ->check([](const std::string& value) {
        // The path is UTF-8: asked through the platform, not through a narrow path of the C++ library.
        const platform::FileStatus status = platform::QueryFileStatus(value.c_str());
        if (!status.exists) return "File does not exist: " + value;
        return status.directory ? "File is actually a directory: " + value : std::string();
      });
  app.add_option("--manual", manualPort, "when no phone answers, update manually on this port (COM1..COM12)")
      ->check([](const std::string& value) {
        return platform::PortNumber(value) ? std::string() : std::string("expected COM1 .. COM12");
      });
  app.add_option("--port", device, platform::PortOptionHelp());
  app.add_flag("--json", options.json, "print one JSON object per line instead of the texts");
  app.add_flag("--list-ports", options.listPorts,
               "list the serial ports the tool searches, in its order, with what the system knows of them, and end");
  if (!arguments.empty()) options.program = arguments.front();
  app.name(options.program);  // the usage line names the program as started
  // CLI11 takes the arguments without the program's name, last first.
  std::vector<std::string> rest(arguments.empty() ? arguments.begin() : arguments.begin() + 1, arguments.end());
  std::reverse(rest.begin(), rest.end());
  try {
    app.parse(rest);
  } catch (const CLI::ParseError& error) {
    exitStatus = app.exit(error) == 0 ? kExitSuccess : kExitUsage;
    return std::nullopt;
  }
  if (!language.empty()) options.language = language;
  if (!container.empty()) options.container = container;
  if (!manualPort.empty()) options.manualPort = platform::PortName(*platform::PortNumber(manualPort));
  if (!device.empty()) options.device = device;
  return options;
}

}  // namespace cli
