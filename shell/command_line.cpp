#include "shell/command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>

#include "platform/file_system.h"
#include "platform/port_map.h"
#include "updatetool_version.h"

namespace shell {

std::string VersionLine(std::string_view program) { return std::string(program) + " " + updatetool::kVersion; }

void AddSharedOptions(CLI::App& app, std::string_view program, SharedOptions& options, const std::string& footerStart,
                      const std::string& footerEnd) {
  // Added first: --version answers even beside a --container that would be refused.
  app.set_help_flag("-h,--help", "print this help and exit");
  app.set_version_flag("--version", VersionLine(program), "print the version and exit");
  app.add_option_function<std::string>(
         "--container", [&options](const std::string& value) { options.container = value; }, kContainerOptionHelp)
      ->type_name("FILE")
      ->check([](const std::string& value) {
        // The path is UTF-8: asked through the platform, not through a narrow path of the C++ library.
        const platform::FileStatus status = platform::QueryFileStatus(value.c_str());
        if (!status.exists) return "File does not exist: " + value;
        return status.directory ? "File is actually a directory: " + value : std::string();
      });
  app.add_option_function<std::string>(
         "--port", [&options](const std::string& value) { options.port = value; }, platform::PortOptionHelp())
      ->type_name(platform::PortOptionValueName());
  std::string footer = footerStart + platform::PortMapHelp() + "\n" + kToolLogHelp + footerEnd;
  if (footer.ends_with('\n')) footer.pop_back();  // the help puts its own line end after the footer
  app.footer(footer);
}

void ParseArguments(CLI::App& app, std::vector<std::string> arguments) {
  // CLI11 takes the arguments last first.
  std::reverse(arguments.begin(), arguments.end());
  app.parse(arguments);
}

}  // namespace shell
