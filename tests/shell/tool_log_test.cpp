/*
 * Checks the tool's log file: when it is written, what the header and the line writers put into
 * it, and how it behaves under several threads. Logging is switched on by an existing file:
 * WriteLogHeader empties that file, writes the header and sets the enabled flag that the other
 * writers depend on. The tests therefore create the file, write the header and then call the
 * writers. Path, flag and clock are process-wide, so the fixture sets them before and restores
 * them after each test.
 */
#include "shell/tool_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "tests/support/temp_dir.h"
#include "tests/support/scoped_env.h"

namespace {

using testsupport::ReadFileText;

// Tuesday, 15 December 2026, 06:30:05 local time (the tests run in UTC).
constexpr std::chrono::seconds kSomeMorning{1797316205};

class ToolLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::SetEnv("TZ", "UTC");
    // The C library takes over a changed TZ value for local time here. The expected times in the
    // log are UTC.
    tzset();
    clock_.Set(std::chrono::system_clock::time_point(kSomeMorning));
    platform::SetClock(&clock_);
    shell::SetToolLogPath((dir_ / shell::kToolLogFileName).string());
    shell::g_toolLogEnabled = 0;
  }
  void TearDown() override {
    platform::SetClock(nullptr);
    shell::SetToolLogPath(shell::kToolLogFileName);
    shell::g_toolLogEnabled = 0;
  }
  std::filesystem::path LogFile() const { return dir_ / shell::kToolLogFileName; }
  void CreateLogFile(const std::string& content) const { testsupport::WriteFileBytes(LogFile(), {content.begin(), content.end()}); }

  testsupport::TempDir dir_;
  platform::ManualClock clock_;
};

TEST_F(ToolLogTest, WithoutTheFileNothingIsCreatedAndNothingWritten) {
  EXPECT_FALSE(shell::WriteLogHeader());
  EXPECT_FALSE(shell::ToolLogEnabled());
  shell::WriteLogLine("line");
  // The writers are called although the header failed, to show that none of them creates the file
  // on its own while logging is off.
  shell::AppendLog("Found %d COM-Port(s).\r\n", 2);
  shell::AppendLogText("text");
  shell::WriteStampedLogLine("READY!!!");
  EXPECT_FALSE(std::filesystem::exists(LogFile()));
}

TEST_F(ToolLogTest, HeaderReplacesOldContentAndTheWritersAppendTheirFormats) {
  // Longer than the header on purpose: if the file were overwritten without being emptied, part of
  // the old text would remain behind the header.
  CreateLogFile("an older run's log that is longer than the header\r\n" + std::string(500, 'x'));
  ASSERT_TRUE(shell::WriteLogHeader());
  EXPECT_TRUE(shell::ToolLogEnabled());

  shell::WriteLogLine("/opt/updatetool");
  shell::AppendLog("Found %d COM-Port(s).\r\n", 3);
  shell::AppendLogText("Erase Sector 1");
  shell::AppendLogText(".");
  clock_.Advance(1000);
  shell::WriteStampedLogLine("READY!!!");

  // AppendLogText adds no line end, so the dot lands directly behind the sector text. A stamped
  // line brings its own line break in front and therefore closes that open line. The clock was
  // advanced by 1000 ms, which turns 06:30:05 into 06:30:06.
  EXPECT_EQ(ReadFileText(LogFile()),
            "Tuesday, December 15,  2026   06:30\r\n"
            "Q83/Q84/Q83C UpdateTool Version Nr. 1.04\r\n"
            "/opt/updatetool\r\n"
            "Found 3 COM-Port(s).\r\n"
            "Erase Sector 1."
            "\r\n06:30:06 READY!!!\r\n");
}

TEST_F(ToolLogTest, HeaderTimeUsesEnglishNamesAndPadding) {
  std::tm local{};
  local.tm_wday = 0;
  local.tm_mon = 4;
  local.tm_mday = 3;
  // The field counts years from 1900.
  local.tm_year = 2027 - 1900;
  local.tm_hour = 9;
  local.tm_min = 5;
  EXPECT_EQ(shell::FormatLogHeaderTime(local), "Sunday, May 03,  2027   09:05");
  // The 42 characters are 40 of text and the two of the line end.
  EXPECT_EQ(std::string(shell::kToolLogVersionLine).size(), 42u);
}

TEST_F(ToolLogTest, AVanishedFileIsRecreatedOnlyByTheAppendingWriter) {
  CreateLogFile("");
  ASSERT_TRUE(shell::WriteLogHeader());
  std::filesystem::remove(LogFile());

  shell::WriteLogLine("lost");
  shell::WriteStampedLogLine("lost too");
  EXPECT_FALSE(std::filesystem::exists(LogFile()));

  // Logging is still enabled, so this writer opens the file for appending and creates it anew,
  // without a header. The two line writers above need an existing file.
  shell::AppendLog("Looking for mobile.\r\n");
  EXPECT_EQ(ReadFileText(LogFile()), "Looking for mobile.\r\n");
}

TEST_F(ToolLogTest, WritesFromSeveralThreadsNeverSplitALine) {
  CreateLogFile("");
  ASSERT_TRUE(shell::WriteLogHeader());
  const std::string header = ReadFileText(LogFile());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      // Each thread writes its own letter 100 times, so text from another thread inside a line
      // would show up as a foreign letter or a wrong length.
      for (int i = 0; i < 50; ++i) shell::AppendLog("thread %d line %02d %s\r\n", t, i, std::string(100, static_cast<char>('a' + t)).c_str());
    });
  }
  for (auto& thread : threads) thread.join();

  const std::string body = ReadFileText(LogFile()).substr(header.size());
  std::size_t lines = 0;
  for (std::size_t start = 0; start < body.size(); ++lines) {
    const std::size_t end = body.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = body.substr(start, end - start);
    ASSERT_EQ(line.size(), 117u) << line;
    EXPECT_EQ(line.substr(17), std::string(100, line[17]));
    start = end + 2;
  }
  // Four threads with 50 lines each, so no line was lost either.
  EXPECT_EQ(lines, 200u);
}

}  // namespace
