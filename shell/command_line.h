// The command line every front end shares, described once and read by one parser: the wizard window's
// (both windows) and updatetool-cli's take the same --container and --port, answer --version alike and
// end their help with the same paragraph. The --port option's help and the port map's paragraph come
// from the port map (platform/port_map.h), as the system names its ports.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}  // namespace CLI

namespace shell {

// The --container option's help.
inline constexpr char kContainerOptionHelp[] = "read the update container from FILE instead of this program";

// The help's last line: when the tool log is written.
inline constexpr char kToolLogHelp[] =
    "The tool log TavoTest.txt is written when a file of that name exists in the current directory.\n";

// What --version prints, without the line end: "updatetool-cli 1.04".
std::string VersionLine(std::string_view program);

// The values of the shared options, as given.
struct SharedOptions {
  std::optional<std::string> container;  // --container: an existing file, not a directory
  std::optional<std::string> port;       // --port, as typed: a device here, a port name on Windows
};

// Adds the options every front end shares to `app`, writing into `options`: --version (which prints
// VersionLine(program)), --container FILE and --port (its value called DEVICE or PORT, as the system
// names it). The help ends with `footerStart`, where the ports come from, when the tool log is written,
// and `footerEnd`.
void AddSharedOptions(CLI::App& app, std::string_view program, SharedOptions& options,
                      const std::string& footerStart = "", const std::string& footerEnd = "");

// Parses the arguments that follow the program's name (UTF-8, passed on unchanged). Throws the parser's
// CLI::ParseError for help, the version and a usage error.
void ParseArguments(CLI::App& app, std::vector<std::string> arguments);

}  // namespace shell
