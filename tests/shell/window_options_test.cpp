#include "shell/window_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/port_map.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "updatetool_version.h"

namespace shell {
namespace {

using Action = WindowCommandLine::Action;

TEST(WindowCommandLineTest, HelpVersionAndMistakesEndBeforeTheWindow) {
  struct Case {
    std::vector<std::string> arguments;
    Action action;
    std::string textStart;
  };
  const std::string version = std::string("updatetool ") + updatetool::kVersion + "\n";
  const Case cases[] = {
      {{}, Action::kRun, ""},
      {{"--help"}, Action::kHelp, "Usage: updatetool [--container FILE] [--port PORT] [--help] [--version]\n"},
      {{"--container", "x.bin", "--version"}, Action::kVersion, version},
      {{"--verbose"}, Action::kUsageError, "updatetool: unknown option --verbose\nRun with --help"},
      {{"x.bin"}, Action::kUsageError, "updatetool: unknown option x.bin\n"},
      {{"--container"}, Action::kUsageError, "updatetool: --container needs a value\n"},
      {{"--port"}, Action::kUsageError, "updatetool: --port needs a value\n"},
      // A port the system does not have: named, before any window.
      {{"--port", "COM9"}, Action::kUsageError, "updatetool: the serial port COM9 does not exist.\n"},
  };
  for (const Case& c : cases) {
    const WindowCommandLine line = ReadWindowCommandLine(c.arguments);
    const std::string shown = c.arguments.empty() ? "(none)" : c.arguments[0];
    EXPECT_EQ(line.action, c.action) << shown;
    EXPECT_EQ(line.text.substr(0, c.textStart.size()), c.textStart) << shown;
  }
  // The help names every option and where the ports come from on this system.
  const std::string help = WindowHelpText();
  for (const std::string& part : {std::string("--container FILE"), std::string("--port PORT"),
                                  std::string(platform::PortOptionHelp()), std::string(platform::PortMapHelp())}) {
    EXPECT_NE(help.find(part), std::string::npos) << part;
  }
}

TEST(WindowCommandLineTest, ContainerAndPortAreTaken) {
  const WindowCommandLine container = ReadWindowCommandLine({"--container", "other.exe"});
  EXPECT_EQ(container.action, Action::kRun);
  EXPECT_EQ(container.container, "other.exe");
  EXPECT_FALSE(container.port);
#ifndef _WIN32
  // Here a port is a device, which becomes the only port COM1.
  testsupport::ScopedEnvironmentVariable ports(platform::kPortsVariable, "COM1=/dev/null;COM3=/dev/zero");
  const testsupport::TempDir dir;
  const std::string device = (dir / "phone").string();
  testsupport::WriteFileBytes(device, {});
  const WindowCommandLine port = ReadWindowCommandLine({"--port", device});
  EXPECT_EQ(port.action, Action::kRun);
  EXPECT_EQ(port.port, "COM1");
  EXPECT_EQ(platform::DeviceForPort("COM1"), device);
  EXPECT_FALSE(platform::DeviceForPort("COM3"));
#endif
}

}  // namespace
}  // namespace shell
