// A child process with its output through a pipe: this test program started again running one of the
// DISABLED_ cases below as the child (ordinary runs leave them out).
#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/console.h"
#include "platform/environment.h"
#include "platform/program_arguments.h"
#include "platform/program_path.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr char kVariable[] = "CHILD_PROCESS_TEST_VALUE";

std::unique_ptr<platform::ChildProcess> StartCase(const std::string& testCase, std::vector<std::string> extra,
                                                  platform::ChildProcessStart start = {}) {
  start.program = platform::ProgramPath();
  start.arguments = {"--gtest_also_run_disabled_tests", "--gtest_filter=ChildSide.DISABLED_" + testCase};
  start.arguments.insert(start.arguments.end(), extra.begin(), extra.end());
  std::string error;
  auto child = platform::ChildProcess::Start(start, error);
  EXPECT_NE(child, nullptr) << error;
  return child;
}

// Everything the child wrote, without the CRs a Windows text stream adds and without googletest's lines.
std::string AllOutput(platform::ChildProcess& child) {
  std::string out;
  while (auto part = child.ReadOutput()) out += *part;
  std::string lines;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("child: ", 0) == 0) lines += line.substr(7) + "\n";
    at = end + 1;
  }
  return lines;
}

// This program's arguments as UTF-8 (on Windows from the UTF-16 command line).
std::vector<std::string> OwnArguments() {
#ifdef _WIN32
  return platform::ProgramArguments(0, nullptr);
#else
  return ::testing::internal::GetArgvs();
#endif
}

void Say(const std::string& text) {
  std::printf("child: %s\n", text.c_str());
  std::fflush(stdout);
}

// The child's side: the arguments after "--" one a line, the variable, the directory's name, a long run
// of output, then the exit status the first argument after "--" names.
TEST(ChildSide, DISABLED_Echo) {
  const std::vector<std::string> arguments = OwnArguments();
  auto dash = std::find(arguments.begin(), arguments.end(), "--");
  ASSERT_NE(dash, arguments.end());
  Say("name " + arguments.front());
  for (auto it = dash + 1; it != arguments.end(); ++it) Say("[" + *it + "]");
  Say("variable " + platform::EnvironmentVariable(kVariable).value_or("(unset)"));
  const std::u8string name = std::filesystem::current_path().filename().u8string();
  Say("directory " + std::string(name.begin(), name.end()));
  for (int i = 0; i < 5000; ++i) Say("line " + std::to_string(i));
  std::fflush(stdout);
  std::_Exit(std::atoi((dash + 1)->c_str()));
}

// The child's side: waits for two interrupts, then ends with status 42 (status 1 after 20 s without them).
TEST(ChildSide, DISABLED_Interrupted) {
  platform::CatchConsoleInterrupts();
  Say("ready");
  for (int i = 0; i < 2000 && platform::ConsoleInterruptCount() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::_Exit(platform::ConsoleInterruptCount() >= 2 ? 42 : 1);
}

TEST(ChildProcessTest, ArgumentsEnvironmentDirectoryOutputAndStatusReachTheirSide) {
  testsupport::TempDir dir;
  const std::filesystem::path work = dir.Path() / std::filesystem::path(u8"werkstatt-\u00fc");
  std::filesystem::create_directory(work);
  platform::ChildProcessStart start;
  start.environment = {{kVariable, "a b;c=\xe2\x82\xac"}};
  const std::u8string workName = work.u8string();
  start.workingDirectory.assign(workName.begin(), workName.end());
  start.name = "station child";
  const std::vector<std::string> odd = {"7", "", "two words", "quote\"inside", "tail\\", "back\\\"slash",
                                        "\xce\xb1\xce\xb2", "a\\b c\\\\"};
  std::vector<std::string> extra = {"--"};
  extra.insert(extra.end(), odd.begin(), odd.end());
  auto child = StartCase("Echo", extra, start);
  ASSERT_NE(child, nullptr);
  std::string expected = "name station child\n";
  for (const std::string& argument : odd) expected += "[" + argument + "]\n";
  expected += "variable a b;c=\xe2\x82\xac\ndirectory werkstatt-\xc3\xbc\n";
  for (int i = 0; i < 5000; ++i) expected += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(AllOutput(*child), expected);
  EXPECT_EQ(child->Wait(), 7);
  EXPECT_EQ(child->Wait(), 7);  // asked again, the same
  child->Interrupt();           // after the end: nothing
}

TEST(ChildProcessTest, EachInterruptReachesTheChildAsOneConsoleInterrupt) {
  auto child = StartCase("Interrupted", {});
  ASSERT_NE(child, nullptr);
  std::string seen;
  while (seen.find("child: ready") == std::string::npos) {
    auto part = child->ReadOutput();
    ASSERT_TRUE(part.has_value()) << seen;
    seen += *part;
  }
  child->Interrupt();
  child->Interrupt();  // at once: two all the same
  EXPECT_EQ(child->Wait(), 42);
}

TEST(ChildProcessTest, AMissingProgramIsNotStarted) {
  testsupport::TempDir dir;
  platform::ChildProcessStart start;
  start.program = (dir / "no-such-program").string();
  std::string error;
  EXPECT_EQ(platform::ChildProcess::Start(start, error), nullptr);
  EXPECT_FALSE(error.empty());
}

}  // namespace
