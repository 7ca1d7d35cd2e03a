// What the command lines of the front ends share, described once: the wizard window's (both windows)
// and updatetool-cli's take the same --container and --port, answer --version alike and end their help
// with the same paragraph. The --port option's help and the port map's paragraph come from the port map
// (platform/port_map.h), as the system names its ports.
#pragma once

#include <string>
#include <string_view>

namespace shell {

// The --container option's help.
inline constexpr char kContainerOptionHelp[] = "read the update container from FILE instead of this program";

// The help's last line: when the tool log is written.
inline constexpr char kToolLogHelp[] =
    "The tool log TavoTest.txt is written when a file of that name exists in the current directory.\n";

// What --version prints, without the line end: "updatetool-cli 1.04".
std::string VersionLine(std::string_view program);

}  // namespace shell
