// The phonesim program: it prints its link when ready, serves an update, writes its report and the
// flash content, and ends with the status of the run.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/phonesim/pty_line.h"
#include "tests/support/temp_dir.h"

// POSIX leaves it to the program to declare this variable. Spawn passes it on, so the child runs
// with the environment of the test.
extern char** environ;

namespace simtest {
namespace {

struct Program {
  // Stays -1 when the pipe or the start failed, which is why the tests assert that it is above 0
  // before they go on.
  pid_t pid = -1;
  // The reading end of the pipe on the program's standard output. WaitExit closes it, so nothing
  // may be read from it afterwards.
  int out = -1;
};

Program Spawn(const std::vector<std::string>& arguments) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the writing end of the pipe; the reading end is of no use
  // to the child and is closed there.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::vector<std::string> all = {PHONESIM_EXECUTABLE};
  all.insert(all.end(), arguments.begin(), arguments.end());
  // argv points into the strings of all, so all must be complete before the first pointer is taken
  // and must live until posix_spawn has returned.
  std::vector<char*> argv;
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  Program program;
  // posix_spawn returns an error number and does not promise what it leaves in pid, so a failure
  // is set to -1 here.
  if (posix_spawn(&program.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) program.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  // With the parent's own writing end closed, a read can report the end of the output once the
  // program is gone.
  program.out = pipeFds[0];
  return program;
}

// The first line the program prints, within the time-out.
std::string FirstLine(const Program& program, int timeoutMs) {
  // Reads byte by byte, so that whatever follows the line break stays in the pipe. On a time-out,
  // a read error or the end of the output it returns what has come so far, possibly nothing.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{program.out, POLLIN, 0};
    // Waiting in slices of 50 ms brings the loop back to its deadline even when the program prints
    // nothing.
    if (::poll(&p, 1, 50) <= 0) continue;
    char c = 0;
    if (::read(program.out, &c, 1) != 1) break;
    if (c == '\n') return line;
    line.push_back(c);
  }
  return line;
}

// The exit status, or -1 after killing a program that did not end in time.
int WaitExit(Program& program, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  for (;;) {
    // WNOHANG makes waitpid return 0 while the program runs, so the loop can look at the deadline
    // every 20 ms.
    if (::waitpid(program.pid, &status, WNOHANG) == program.pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(program.pid, SIGKILL);
      ::waitpid(program.pid, &status, 0);
      // Overwrites the status of the kill, so that the check after the loop can tell a killed
      // program from one that ended.
      status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::close(program.out);
  // The mark has to be tested before the macro, which expects a real wait status. A program ended
  // by a signal gives -1 as well; real exit statuses are 0 to 255 and cannot be mistaken for it.
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// With exceptions turned off, a file that is absent or malformed gives a discarded value, which a
// test can check and report as a failure.
nlohmann::json ReadJson(const std::filesystem::path& path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in, nullptr, false);
}

// The program runs in real time, so the slow steps are cut to a few milliseconds to keep the tests
// well within their time-outs.
const std::vector<std::string> kQuickSteps = {"--step-time",         "customer-reboot=100", "--step-time", "erase=10",
                                              "--step-time",         "end-of-transmission=20", "--restart-time", "50",
                                              "--new-software-mode", "service",               "--linger",       "100"};

TEST(PhonesimProgram, ServesAnUpdateAndWritesReportAndFlash) {
  testsupport::TempDir dir;
  ImageRecipe recipe;
  recipe.dataBlocks = 12;
  const TestImage image = BuildTestImage(recipe);
  testsupport::WriteFileBytes(dir / "image.xbi", image.bytes);

  std::vector<std::string> arguments = {"--link", (dir / "phone").string(), "--report", (dir / "report.json").string(),
                                        "--flash-out", (dir / "flash.bin").string(), "--expect-image",
                                        (dir / "image.xbi").string(), "--time-limit", "60"};
  arguments.insert(arguments.end(), kQuickSteps.begin(), kQuickSteps.end());
  Program program = Spawn(arguments);
  ASSERT_GT(program.pid, 0);
  // The printed path is the sign that the link exists. Opening the line before it could find
  // nothing there.
  ASSERT_EQ(FirstLine(program, 5000), (dir / "phone").string());

  UpdateRun run;
  {
    // The line lives only in this block, so the tool's side is closed before the test waits for
    // the program to end.
    PtyLine line(dir / "phone");
    ToolDriver tool(line);
    UpdateOptions options;
    options.pauseAfterPingMs = 20;
    run = RunFullUpdate(tool, image, options);
  }
  EXPECT_EQ(run.failedAt, "");
  EXPECT_EQ(WaitExit(program, 10000), 0);

  const nlohmann::json report = ReadJson(dir / "report.json");
  // Stops the test on an unreadable report, since a discarded value has no keys for the lines
  // below to look up.
  ASSERT_FALSE(report.is_discarded());
  EXPECT_EQ(report["outcome"], "switched-off");
  EXPECT_EQ(report["violations"], nlohmann::json::array());
  EXPECT_EQ(report["image_comparison"]["equal"], true);
  EXPECT_EQ(report["settings"]["reboot_speed"], 115200);
  EXPECT_EQ(report["settings"]["block_timeouts"], nlohmann::json::array({200}));
  EXPECT_EQ(report["counts"]["data_blocks"], 12);
  EXPECT_EQ(report["update_concept_record"], phonesim::HexText(run.writtenRecord));
  ASSERT_TRUE(report["steps"].is_array());
  EXPECT_EQ(report["steps"].front()["step"], "at-identify");
  EXPECT_EQ(report["steps"].back()["step"], "service-switch-off");

  // The data blocks lie back to back from the first address: the flash image is their payloads.
  Bytes expected;
  for (std::size_t i = recipe.leadingCommandBlocks; i < image.blocks.size(); ++i) {
    // Four bytes in front and one at the end of each block are not payload, so a block of 69 bytes
    // adds 64 to the expected flash.
    expected.insert(expected.end(), image.blocks[i].begin() + 4, image.blocks[i].end() - 1);
  }
  EXPECT_EQ(testsupport::ReadFileBytes(dir / "flash.bin"), expected);
}

TEST(PhonesimProgram, EndsWhenTheLoaderIsSwitchedOffAfterARefusedNegotiation) {
  testsupport::TempDir dir;
  ImageRecipe recipe;
  recipe.hashList = Pattern(45, 1);
  const TestImage image = BuildTestImage(recipe);
  testsupport::WriteFileBytes(dir / "image.xbi", image.bytes);
  std::vector<std::string> arguments = {"--link", (dir / "phone").string(), "--report", (dir / "report.json").string(),
                                        "--flash-out", (dir / "flash.json").string(), "--expect-image",
                                        (dir / "image.xbi").string(), "--signature", "unsupported"};
  arguments.insert(arguments.end(), kQuickSteps.begin(), kQuickSteps.end());
  Program program = Spawn(arguments);
  ASSERT_GT(program.pid, 0);
  ASSERT_EQ(FirstLine(program, 5000), (dir / "phone").string());
  {
    PtyLine line(dir / "phone");
    ToolDriver tool(line);
    UpdateOptions options;
    options.pauseAfterPingMs = 20;
    EXPECT_EQ(RunFullUpdate(tool, image, options).failedAt, "signature status");
    // The refused update leaves the loader running; the switch-off ends the session, and the
    // program then exits with 0 although the image was never written.
    EXPECT_TRUE(tool.SendCommand(0xF0));
  }
  EXPECT_EQ(WaitExit(program, 10000), 0);
  const nlohmann::json report = ReadJson(dir / "report.json");
  EXPECT_EQ(report["outcome"], "switched-off-in-loader");
  EXPECT_EQ(report["image_comparison"]["equal"], false);
  EXPECT_EQ(ReadJson(dir / "flash.json"), nlohmann::json::array());
}

// A broken phone started from the flash an earlier run wrote: its loader wakes when the tool opens the
// line at 115200, and the flash it did not erase comes out as it went in.
TEST(PhonesimProgram, StartsBrokenWithTheFlashOfAnEarlierRun) {
  testsupport::TempDir dir;
  // The first run covers 131072 to 131074 and the second starts at 131080. The gap of five bytes
  // must survive the round trip and not be filled or joined.
  const nlohmann::json flash = nlohmann::json::parse(R"([{"address": 131072, "bytes": "01 02 FE"}, {"address": 131080, "bytes": "AA"}])");
  std::ofstream(dir / "in.json") << flash.dump();
  std::vector<std::string> arguments = {"--link", (dir / "phone").string(), "--report", (dir / "report.json").string(),
                                        "--flash-in", (dir / "in.json").string(), "--flash-out",
                                        (dir / "out.json").string(), "--start-mode", "broken", "--linger", "100"};
  Program program = Spawn(arguments);
  ASSERT_GT(program.pid, 0);
  ASSERT_EQ(FirstLine(program, 5000), (dir / "phone").string());
  {
    PtyLine line(dir / "phone", 115200);
    ToolDriver tool(line);
    EXPECT_TRUE(tool.WaitFor(0x31, 5000));
    EXPECT_TRUE(tool.SendCommand(0xF0));
  }
  EXPECT_EQ(WaitExit(program, 10000), 0);
  const nlohmann::json report = ReadJson(dir / "report.json");
  EXPECT_EQ(report["outcome"], "switched-off-in-loader");
  // The phone started broken, but this session erased nothing and so broke off no update of its
  // own.
  EXPECT_EQ(report["update_broke_off"], false);
  EXPECT_EQ(report["steps"].front()["step"], "ready");
  EXPECT_EQ(ReadJson(dir / "out.json"), flash);
}

TEST(PhonesimProgram, RefusesBadOptions) {
  testsupport::TempDir dir;
  std::ofstream(dir / "not-runs.json") << R"({"address": 0, "bytes": "00"})";
  std::ofstream(dir / "bad-bytes.json") << R"([{"address": 0, "bytes": "0G 11"}])";
  std::ofstream(dir / "no-bytes.json") << R"([{"address": 0, "bytes": ""}])";
  // 16777215 is 0xFFFFFF, the highest address of 24 bits, so the first byte still fits and the
  // second falls outside.
  std::ofstream(dir / "far.json") << R"([{"address": 16777215, "bytes": "00 01"}])";
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--nak", "no-such-step"},
                                              std::vector<std::string>{"--imei", "123"},
                                              std::vector<std::string>{"--error-report", "erase"},
                                              std::vector<std::string>{"--signature", "key:xyz"},
                                              std::vector<std::string>{"--pull-cable-at", "erase#x"},
                                              std::vector<std::string>{"--flash-in", (dir / "not-runs.json").string()},
                                              std::vector<std::string>{"--flash-in", (dir / "bad-bytes.json").string()},
                                              std::vector<std::string>{"--flash-in", (dir / "no-bytes.json").string()},
                                              std::vector<std::string>{"--flash-in", (dir / "far.json").string()}}) {
    std::vector<std::string> arguments = {"--link", (dir / "phone").string()};
    arguments.insert(arguments.end(), bad.begin(), bad.end());
    Program program = Spawn(arguments);
    ASSERT_GT(program.pid, 0);
    EXPECT_EQ(WaitExit(program, 5000), 3) << bad[0] << " " << bad[1];
    // symlink_status looks at the link itself, so a link left behind is found even if what it
    // points to is gone. Refused options must leave no link at all.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "phone")));
  }
}

}  // namespace
}  // namespace simtest
