#include "cli/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>

#include "platform/port_map.h"
#include "shell/command_line.h"

namespace cli {

std::optional<Options> ParseOptions(const std::vector<std::string>& arguments, int& exitStatus, std::ostream& out,
                                    std::ostream& err) {
  CLI::App app{"updatetool-cli: replaces the software of a Q83, Q84 or Q83C phone over a serial cable"};
  Options options;
  shell::SharedOptions shared;
  shell::AddSharedOptions(
      app, "updatetool-cli", shared,
      "The wizard's steps are those of the window program: language, agreement, instructions, search, update.\n",
      "Exit status: 0 success, 1 usage error, 2 initialisation failed, 3 no phone found, 4 battery too low, "
      "5 service-mode preparation failed, 6 update not started, 7 update failed, 8 test of the new software "
      "failed, 9 agreement declined, 130 interrupted.");
  std::string language;
  std::string manualPort;
  app.add_flag("--accept", options.accept, "agree to the agreement and go on without asking");
  app.add_option("--lang", language, "language, by its English or native name");
  app.add_option("--manual", manualPort, "when no phone answers, update manually on this port (COM1..COM12)")
      ->check([](const std::string& value) {
        return platform::PortNumber(value) ? std::string() : std::string("expected COM1 .. COM12");
      });
  app.add_flag("--json", options.json, "print one JSON object per line instead of the texts");
  std::string stationPorts;
  CLI::Option* station = app.add_option("--station", stationPorts,
                 "station mode: update a phone on each port of the list COM1,COM3,... at once (no list: every "
                 "port searched)")
      ->expected(0, 1)
      ->check([](const std::string& value) {
        std::vector<std::string> seen;
        std::size_t at = 0;
        while (!value.empty() && at <= value.size()) {
          const std::size_t comma = std::min(value.find(',', at), value.size());
          const std::optional<int> number = platform::PortNumber(value.substr(at, comma - at));
          if (!number) return "expected a list COM1,COM3,... of COM1 .. COM12, not " + value.substr(at, comma - at);
          const std::string name = platform::PortName(*number);
          if (std::find(seen.begin(), seen.end(), name) != seen.end()) return name + " is listed twice";
          seen.push_back(name);
          at = comma + 1;
        }
        return std::string();
      });
  station->excludes("--manual");  // a phone without software is updated alone, with the user at its key
  app.add_flag("--repeat", options.repeat, "station: on each port, update the next phone once one is done and unplugged")
      ->needs(station);
  unsigned expect = 0;
  app.add_option("--expect", expect, "station: end with a failure status when fewer than N phones were updated")
      ->needs(station);
  std::string report;
  app.add_option("--report", report, "station: write the summary to FILE, as CSV when it ends in .csv, else JSON")
      ->needs(station);
  std::string toolLog;
  app.add_option("--tool-log", toolLog)->group("");  // the station's children: their port's own log
  app.add_flag("--list-ports", options.listPorts,
               "list the serial ports the tool searches, in its order, with what the system knows of them, and end");
  if (!arguments.empty()) options.program = arguments.front();
  app.name(options.program);  // the usage line names the program as started
  try {
    shell::ParseArguments(app, {arguments.empty() ? arguments.begin() : arguments.begin() + 1, arguments.end()});
  } catch (const CLI::ParseError& error) {
    exitStatus = app.exit(error, out, err) == 0 ? kExitSuccess : kExitUsage;
    return std::nullopt;
  }
  if (!language.empty()) options.language = language;
  options.container = shared.container;
  options.device = shared.port;
  if (!manualPort.empty()) options.manualPort = platform::PortName(*platform::PortNumber(manualPort));
  if (app.count("--station") > 0) {
    options.station.emplace();
    for (std::size_t at = 0; !stationPorts.empty() && at <= stationPorts.size();) {
      const std::size_t comma = std::min(stationPorts.find(',', at), stationPorts.size());
      options.station->push_back(platform::PortName(*platform::PortNumber(stationPorts.substr(at, comma - at))));
      at = comma + 1;
    }
  }
  if (app.count("--expect") > 0) options.expect = expect;
  if (!report.empty()) options.report = report;
  if (!toolLog.empty()) options.toolLog = toolLog;
  return options;
}

}  // namespace cli
