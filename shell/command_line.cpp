#include "shell/command_line.h"

#include "updatetool_version.h"

namespace shell {

std::string VersionLine(std::string_view program) { return std::string(program) + " " + updatetool::kVersion; }

}  // namespace shell
