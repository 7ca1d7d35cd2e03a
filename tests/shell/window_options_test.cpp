/*
 * Checks how the window program's arguments become an action, a text to show and the container and
 * port to use. ReadWindowCommandLine settles help, version and mistakes before a window exists, so
 * the tests compare its result and need no window. A good --port also changes the platform's port
 * map, a shared state that the last test examines through DeviceForPort.
 */
#include "shell/window_options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/port_map.h"
#include "shell/command_line.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "updatetool_version.h"

namespace shell {
namespace {

using Action = WindowCommandLine::Action;

// u8string gives char8_t characters, which std::string does not accept directly. Copying them one
// by one keeps the UTF-8 bytes on every platform, whereas path.string() may convert to the local
// code page on Windows.
std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

TEST(WindowCommandLineTest, HelpVersionAndMistakesEndBeforeTheWindow) {
  struct Case {
    std::vector<std::string> arguments;
    Action action;
    // A beginning is enough for the long help text. For version and usage errors the whole text is
    // compared as well, so nothing may follow it.
    std::string textStart;
  };
  const std::string version = std::string("updatetool ") + updatetool::kVersion + "\n";
  const std::string more = "\nRun with --help for more information.\n";
  const Case cases[] = {
      {{}, Action::kRun, ""},
      {{"--help"}, Action::kHelp, "updatetool: the wizard window that replaces the software of a Q83, Q84 or Q83C"},
      {{"-h"}, Action::kHelp, "updatetool: the wizard window"},
      // --version answers beside a container file that would be refused.
      {{"--container", "missing.bin", "--version"}, Action::kVersion, version},
      {{"--verbose"}, Action::kUsageError, "The following argument was not expected: --verbose" + more},
      {{"x.bin"}, Action::kUsageError, "The following argument was not expected: x.bin" + more},
      {{"--container"}, Action::kUsageError, "--container: 1 required FILE missing" + more},
      {{"--container", "missing.bin"}, Action::kUsageError, "--container: File does not exist: missing.bin" + more},
      {{"--port"},
       Action::kUsageError,
       "--port: 1 required " + std::string(platform::PortOptionValueName()) + " missing" + more},
      // A port the system does not have: named, before any window.
      {{"--port", "COM9"}, Action::kUsageError, "updatetool: the serial port COM9 does not exist.\n"},
  };
  for (const Case& c : cases) {
    const WindowCommandLine line = ReadWindowCommandLine(c.arguments);
    // Names the failing case by its last argument; back() on an empty vector is undefined, hence
    // the separate name for the empty line.
    const std::string shown = c.arguments.empty() ? "(none)" : c.arguments.back();
    EXPECT_EQ(line.action, c.action) << shown;
    EXPECT_EQ(line.text.substr(0, c.textStart.size()), c.textStart) << shown;
    if (c.action == Action::kVersion || c.action == Action::kUsageError) {
      EXPECT_EQ(line.text, c.textStart) << shown;
    }
  }
  // The help names every option and ends with where the ports come from on this system and the tool log.
  const std::string help = ReadWindowCommandLine({"--help"}).text;
  for (const std::string& part :
       {std::string("Usage: updatetool [OPTIONS]\n"), std::string("--container FILE"),
        std::string("--port ") + platform::PortOptionValueName(), std::string(platform::PortOptionHelp()),
        std::string("\n") + platform::PortMapHelp() + "\n" + kToolLogHelp}) {
    // The parts are searched for separately, so their order stays free except for the tool log
    // text, which has to come last.
    EXPECT_NE(help.find(part), std::string::npos) << part << "\n" << help;
  }
  EXPECT_TRUE(help.ends_with(kToolLogHelp)) << help;
}

TEST(WindowCommandLineTest, ContainerAndPortAreTaken) {
  // The container's path is UTF-8 and reaches the file system unchanged, also outside the ANSI code page.
  const testsupport::TempDir dir;
  const std::filesystem::path folder = dir.Path() / std::filesystem::path(u8"Дмитрий 更新工具");
  std::filesystem::create_directory(folder);
  // Two bytes are enough: reading the command line asks for an existing file, not for a usable
  // container.
  testsupport::WriteFileBytes(folder / "update.exe", {'M', 'Z'});
  const std::string file = Utf8(folder / "update.exe");
  const WindowCommandLine container = ReadWindowCommandLine({"--container", file});
  EXPECT_EQ(container.action, Action::kRun) << container.text;
  EXPECT_EQ(container.container, file);
  EXPECT_FALSE(container.port);
  // The folder exists, so this shows that existence alone does not satisfy --container.
  const WindowCommandLine directory = ReadWindowCommandLine({"--container", Utf8(folder)});
  EXPECT_EQ(directory.action, Action::kUsageError);
  EXPECT_EQ(directory.text,
            "--container: File is actually a directory: " + Utf8(folder) + "\nRun with --help for more information.\n");
#ifndef _WIN32
  // Here a port is a device, which becomes the only port COM1.
  testsupport::ScopedEnvironmentVariable ports(platform::kPortsVariable, "COM1=/dev/null;COM3=/dev/zero");
  const std::string device = (dir / "phone").string();
  testsupport::WriteFileBytes(device, {});
  // The option replaces the whole map from the environment: COM1 now leads to this file instead of
  // /dev/null, and COM3 has no device any more.
  const WindowCommandLine port = ReadWindowCommandLine({"--port", device});
  EXPECT_EQ(port.action, Action::kRun);
  EXPECT_EQ(port.port, "COM1");
  EXPECT_EQ(platform::DeviceForPort("COM1"), device);
  EXPECT_FALSE(platform::DeviceForPort("COM3"));
  // The port is taken only when the whole line is good.
  EXPECT_EQ(ReadWindowCommandLine({"--port", "/dev/zero", "--verbose"}).action, Action::kUsageError);
  // The refused line named /dev/zero, yet COM1 still leads to the earlier file. A mistake later in
  // the line must leave the port map untouched.
  EXPECT_EQ(platform::DeviceForPort("COM1"), device);
#endif
}

}  // namespace
}  // namespace shell
