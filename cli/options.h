// The command line of updatetool-cli.
#pragma once

#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct Options {
  std::string program;               // the program as the user started it (its first argument, as typed)
  bool accept = false;               // agree and go on without asking
  std::optional<std::string> language;   // English or native name
  std::optional<std::string> container;  // file that carries the update container
  std::optional<std::string> manualPort; // "COMn": take this port for the manual update
  std::optional<std::string> device;     // --port: short for UPDATETOOL_PORTS=COM1=DEVICE
  bool json = false;
  // --station: an update on each of these ports at once ("COMn", each once); empty: every port searched.
  std::optional<std::vector<std::string>> station;
  bool repeat = false;                   // --repeat: each port takes the next phone after one is done
  std::optional<unsigned> expect;        // --expect N: fail when fewer phones were updated
  std::optional<std::string> report;     // --report FILE: the station's summary, JSON or CSV
  std::optional<std::string> toolLog;    // the tool log's file in place of TavoTest.txt (station's children)
  bool listPorts = false;                // list the serial ports and end
};

// Exit statuses.
enum ExitStatus : int {
  kExitSuccess = 0,
  kExitUsage = 1,
  kExitInitFailed = 2,
  kExitNoPhone = 3,
  kExitBatteryLow = 4,
  kExitPreparationFailed = 5,
  kExitNotStarted = 6,
  kExitUpdateFailed = 7,
  kExitTestFailed = 8,
  kExitDeclined = 9,      // the agreement was declined
  kExitInterrupted = 130, // ended by Ctrl-C where closing is allowed, or by a second Ctrl-C
};

// Parses the arguments (UTF-8, the program's name first) with the options every front end shares
// (shell/command_line.h) and the program's own. Returns nothing after printing help or the version
// (exit 0) to `out` or a usage error (exit 1) to `err`; the status to end with is then in `exitStatus`.
std::optional<Options> ParseOptions(const std::vector<std::string>& arguments, int& exitStatus,
                                    std::ostream& out = std::cout, std::ostream& err = std::cerr);

}  // namespace cli
