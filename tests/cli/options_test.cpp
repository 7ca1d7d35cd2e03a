// The options every front end shares, read alike by updatetool-cli and the wizard window: the same
// refusals in the same words, the version under each program's name, the same closing paragraph of the
// help. A --port the system does not have is refused by each once its line is read, in its own words
// (window_options_test, and cli_test for the program).
#include "cli/options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/port_map.h"
#include "shell/command_line.h"
#include "shell/window_options.h"
#include "tests/support/temp_dir.h"
#include "updatetool_version.h"

namespace {

using Action = shell::WindowCommandLine::Action;

TEST(SharedOptionsTest, BothFrontEndsReadThemAlike) {
  const testsupport::TempDir dir;
  const std::string file = (dir / "update.exe").string();
  testsupport::WriteFileBytes(file, {'M', 'Z'});
  const std::string missing = (dir / "missing.exe").string();
  const std::string more = "\nRun with --help for more information.\n";
  struct Case {
    std::vector<std::string> arguments;
    Action action;
    std::string text;  // a usage error's, in both
  };
  const Case cases[] = {
      {{"--container", file}, Action::kRun, ""},
      {{"--container", missing}, Action::kUsageError, "--container: File does not exist: " + missing + more},
      {{"--container", dir.Path().string()}, Action::kUsageError,
       "--container: File is actually a directory: " + dir.Path().string() + more},
      {{"--container"}, Action::kUsageError, "--container: 1 required FILE missing" + more},
      {{"--verbose"}, Action::kUsageError, "The following argument was not expected: --verbose" + more},
      {{"--container", missing, "--version"}, Action::kVersion, ""},
      {{"--help"}, Action::kHelp, ""},
  };
  for (const Case& c : cases) {
    const std::string shown = c.arguments.back();
    const shell::WindowCommandLine window = shell::ReadWindowCommandLine(c.arguments);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), "updatetool-cli");
    std::ostringstream out;
    std::ostringstream err;
    int status = -1;
    const std::optional<cli::Options> options = cli::ParseOptions(arguments, status, out, err);

    EXPECT_EQ(window.action, c.action) << shown;
    EXPECT_EQ(options.has_value(), c.action == Action::kRun) << shown;
    switch (c.action) {
      case Action::kRun:
        EXPECT_EQ(window.container, file);
        ASSERT_TRUE(options);
        EXPECT_EQ(options->container, file);
        break;
      case Action::kUsageError:
        EXPECT_EQ(status, cli::kExitUsage) << shown;
        EXPECT_EQ(window.text, c.text);
        EXPECT_EQ(err.str(), c.text);
        EXPECT_EQ(out.str(), "");
        break;
      case Action::kVersion:
        EXPECT_EQ(status, cli::kExitSuccess);
        EXPECT_EQ(window.text, std::string("updatetool ") + updatetool::kVersion + "\n");
        EXPECT_EQ(out.str(), std::string("updatetool-cli ") + updatetool::kVersion + "\n");
        break;
      case Action::kHelp:
        EXPECT_EQ(status, cli::kExitSuccess);
        for (const std::string& help : {window.text, out.str()}) {
          const std::string portLine = "  --port " + std::string(platform::PortOptionValueName()) + "  ";
          for (const std::string& part : {std::string("  --container FILE  "), portLine,
                                          std::string(platform::PortOptionHelp()),
                                          std::string("\n") + platform::PortMapHelp() + "\n" + shell::kToolLogHelp}) {
            EXPECT_NE(help.find(part), std::string::npos) << part << "\n" << help;
          }
        }
        break;
    }
  }
}

}  // namespace
