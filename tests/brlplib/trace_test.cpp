#include "brlplib/shardsrc/trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "tests/brlplib/trace_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/scoped_env.h"

namespace {

using brltest::CapturedStream;
using brltest::LocalTimePoint;
using brltest::ScopedManualClock;

class TraceTest : public ::testing::Test {
 protected:
  // Clears the environment variable too, so that a value inherited from the developer's shell or
  // left by an earlier test cannot switch the trace on.
  void SetUp() override {
    brl::ResetTraceForTesting();
    testsupport::UnsetEnv(brl::kTraceEnvironmentVariable);
  }
  // Runs after the locals of the test body are destroyed, so streams given to the trace are closed
  // by then; nothing may trace before this reset drops them.
  void TearDown() override {
    brl::ResetTraceForTesting();
    testsupport::UnsetEnv(brl::kTraceEnvironmentVariable);
  }
};

TEST_F(TraceTest, OffByDefaultWritesNothingAndFormatsNothing) {
  const brl::TraceSinkSettings debugger = brl::DebuggerTrace();
  const brl::TraceSinkSettings file = brl::FileTrace();
  EXPECT_FALSE(debugger.on);
  EXPECT_EQ(debugger.levelLimit, 0);
  EXPECT_EQ(debugger.categoryMask, 0);
  EXPECT_FALSE(file.on);
  EXPECT_EQ(file.levelLimit, 0);
  EXPECT_EQ(file.categoryMask, 0);
  EXPECT_EQ(brl::TraceLastCharacter(), '\n');

  CapturedStream debuggerOut;
  CapturedStream fileOut;
  brl::SetDebuggerStream(debuggerOut.get());
  brl::SetTraceFile(0, fileOut.get());
  const std::uint64_t before = brl::TraceFormatCount();
  brl::TraceOut(0, 1, 1, "Setting Error Number %d\n", 5);
  // Level 0 and category 0 would pass a limit of 0 and a mask of 0, since 0 <= 0 and (0 & 0) == 0,
  // so only the on flag can hold this call back.
  brl::TraceOut(0, 0, 0, "%s", "nothing");
  EXPECT_EQ(brl::TraceFormatCount(), before);
  EXPECT_EQ(debuggerOut.Text(), "");
  EXPECT_EQ(fileOut.Text(), "");
}

TEST_F(TraceTest, FileLevelLimit) {
  ScopedManualClock clock(LocalTimePoint(10, 20, 30, 123));
  CapturedStream out;
  brl::SetTraceFile(0, out.get());
  brl::SetFileTrace({true, 2, 0xFFFF});
  const std::uint64_t before = brl::TraceFormatCount();
  brl::TraceOut(0, 3, 1, "level three\n");
  EXPECT_EQ(brl::TraceFormatCount(), before);  // filtered out before formatting
  brl::TraceOut(0, 2, 1, "level %d\n", 2);
  EXPECT_EQ(out.Text(), "10:20:30:123 : level 2\n");
}

TEST_F(TraceTest, CategoryMustBeFullyInMask) {
  ScopedManualClock clock(LocalTimePoint(1, 2, 3, 4));
  CapturedStream out;
  brl::SetTraceFile(1, out.get());
  // A category may have several bits, and the mask must hold them all. Category 5 is bits 4 and 1:
  // mask 5 gives 5 & 5 = 5 and passes, while mask 4 gives 5 & 4 = 4 and is dropped although one
  // bit matches. Category 4 still passes mask 4.
  brl::SetFileTrace({true, 3, 0x0005});
  brl::TraceOut(1, 1, 5, "five\n");
  brl::SetFileTrace({true, 3, 0x0004});
  brl::TraceOut(1, 1, 5, "five again\n");
  brl::TraceOut(1, 1, 4, "four\n");
  EXPECT_EQ(out.Text(), "01:02:03:004 : five\n01:02:03:004 : four\n");
}

TEST_F(TraceTest, StampOpensEachLineNotEachCall) {
  ScopedManualClock clock(LocalTimePoint(23, 59, 58, 7));
  CapturedStream out;
  brl::SetTraceFile(0, out.get());
  brl::SetFileTrace({true, 3, 0xFFFF});
  brl::TraceOut(0, 1, 1, "Sending %s", "block");
  // This advance falls inside an open line and shows up only in the next stamp: 58.007 s plus 5 ms
  // plus 1000 ms is 59.012 s.
  clock.clock().Advance(5);
  brl::TraceOut(0, 1, 1, " ok %d\n", 1);
  EXPECT_EQ(brl::TraceLastCharacter(), '\n');
  clock.clock().Advance(1000);
  brl::TraceOut(0, 1, 1, "next\n");
  EXPECT_EQ(out.Text(), "23:59:58:007 : Sending block ok 1\n23:59:59:012 : next\n");
}

TEST_F(TraceTest, CarriageReturnAlsoEndsALine) {
  ScopedManualClock clock(LocalTimePoint(0, 0, 0, 0));
  CapturedStream out;
  brl::SetTraceFile(0, out.get());
  brl::SetFileTrace({true, 3, 0xFFFF});
  brl::TraceOut(0, 1, 1, "a\r");
  brl::TraceOut(0, 1, 1, "b");
  EXPECT_EQ(brl::TraceLastCharacter(), 'b');
  EXPECT_EQ(out.Text(), "00:00:00:000 : a\r00:00:00:000 : b");
}

TEST_F(TraceTest, LastCharacterIsSharedByAllInstances) {
  ScopedManualClock clock(LocalTimePoint(12, 0, 0, 500));
  CapturedStream out0;
  CapturedStream out1;
  brl::SetTraceFile(0, out0.get());
  brl::SetTraceFile(1, out1.get());
  brl::SetFileTrace({true, 3, 0xFFFF});
  // One remembered character serves both files. Instance 0 leaves its line open with '0', so the
  // first text of instance 1 goes out bare; that text ends in a newline, so the second one is
  // stamped.
  brl::TraceOut(0, 1, 1, "open line of instance 0");
  brl::TraceOut(1, 1, 1, "instance 1\n");  // not stamped: instance 0's last character
  brl::TraceOut(1, 1, 1, "instance 1 again\n");
  EXPECT_EQ(out0.Text(), "12:00:00:500 : open line of instance 0");
  EXPECT_EQ(out1.Text(), "instance 1\n12:00:00:500 : instance 1 again\n");
}

TEST_F(TraceTest, DebuggerSinkGetsTheTextUnchanged) {
  CapturedStream out;
  brl::SetDebuggerStream(out.get());
  brl::SetDebuggerTrace({true, 1, 0x0001});
  brl::TraceOut(3, 1, 1, "Setting Error Number %d\n", 12);
  brl::TraceOut(3, 2, 1, "too detailed\n");
  brl::TraceOut(3, 1, 2, "other category\n");
  brl::TraceOut(9, 1, 1, "any instance %s", "works");  // the debugger sink does not use the instance
  EXPECT_EQ(out.Text(), "Setting Error Number 12\nany instance works");
  EXPECT_EQ(brl::TraceLastCharacter(), '\n');  // only the file sink moves the memory
}

TEST_F(TraceTest, BothSinksWithTheirOwnFilters) {
  ScopedManualClock clock(LocalTimePoint(8, 9, 10, 11));
  CapturedStream debuggerOut;
  CapturedStream fileOut;
  brl::SetDebuggerStream(debuggerOut.get());
  brl::SetTraceFile(2, fileOut.get());
  brl::SetDebuggerTrace({true, 1, 0xFFFF});
  brl::SetFileTrace({true, 3, 0x0004});
  brl::TraceOut(2, 1, 1, "to the debugger\n");
  brl::TraceOut(2, 3, 4, "to the file\n");
  brl::TraceOut(2, 1, 4, "to both\n");
  EXPECT_EQ(debuggerOut.Text(), "to the debugger\nto both\n");
  EXPECT_EQ(fileOut.Text(), "08:09:10:011 : to the file\n08:09:10:011 : to both\n");
}

TEST_F(TraceTest, InstanceWithoutFileOrOutOfRangeWritesNothing) {
  CapturedStream out;
  brl::SetTraceFile(0, out.get());
  brl::SetFileTrace({true, 3, 0xFFFF});
  // The filter is open, so what stops these calls is the stream lookup: instance 1 is valid but
  // has no stream, while 4 and 0xFFFF lie beyond instances 0 to 3 and must not index anything.
  brl::TraceOut(1, 1, 1, "instance 1 has no file\n");
  brl::TraceOut(4, 1, 1, "no instance 4\n");
  brl::TraceOut(0xFFFF, 1, 1, "no instance 65535\n");
  brl::SetTraceFile(4, out.get());  // ignored
  EXPECT_EQ(brl::TraceFile(4), nullptr);
  EXPECT_EQ(out.Text(), "");
}

TEST_F(TraceTest, TextIsCutAt199Characters) {
  CapturedStream out;
  brl::SetDebuggerStream(out.get());
  brl::SetDebuggerTrace({true, 3, 0xFFFF});
  const std::string longText(300, 'x');
  // 300 characters and the newline make 301; the cut keeps 199 of them, so the newline is lost as
  // well and the line stays open.
  brl::TraceOut(0, 1, 1, "%s\n", longText.c_str());
  EXPECT_EQ(out.Text(), std::string(199, 'x'));
}

TEST_F(TraceTest, EmptyFormattedTextWritesNothing) {
  ScopedManualClock clock(LocalTimePoint(1, 1, 1, 1));
  CapturedStream out;
  brl::SetTraceFile(0, out.get());
  brl::SetFileTrace({true, 3, 0xFFFF});
  // An empty text has no last character to remember. The newline state must survive it, or the
  // following line would lose its stamp.
  brl::TraceOut(0, 1, 1, "%s", "");
  brl::TraceOut(0, 1, 1, "line\n");
  EXPECT_EQ(out.Text(), "01:01:01:001 : line\n");
}

TEST_F(TraceTest, EnvironmentSwitchUnsetChangesNothing) {
  EXPECT_FALSE(brl::InitTraceFromEnvironment());
  testsupport::SetEnv(brl::kTraceEnvironmentVariable, "");
  EXPECT_FALSE(brl::InitTraceFromEnvironment());
  EXPECT_FALSE(brl::FileTrace().on);
  EXPECT_EQ(brl::TraceFile(0), nullptr);
}

TEST_F(TraceTest, EnvironmentSwitchOpensOneFileForAllInstances) {
  testsupport::TempDir dir;
  const std::string path = (dir / "trace.txt").string();
  {
    // Seeds the file and closes it again, so that the final comparison shows that the trace
    // appends instead of truncating.
    std::FILE* existing = std::fopen(path.c_str(), "w");
    ASSERT_NE(existing, nullptr);
    std::fputs("earlier run\n", existing);
    std::fclose(existing);
  }
  testsupport::SetEnv(brl::kTraceEnvironmentVariable, path.c_str());
  ScopedManualClock clock(LocalTimePoint(14, 15, 16, 170));
  ASSERT_TRUE(brl::InitTraceFromEnvironment());

  const brl::TraceSinkSettings file = brl::FileTrace();
  EXPECT_TRUE(file.on);
  EXPECT_EQ(file.levelLimit, 3);
  EXPECT_EQ(file.categoryMask, 0xFFFF);
  EXPECT_FALSE(brl::DebuggerTrace().on);
  std::FILE* shared = brl::TraceFile(0);
  ASSERT_NE(shared, nullptr);
  for (std::uint16_t instance = 1; instance < 4; ++instance) EXPECT_EQ(brl::TraceFile(instance), shared);

  // A second call (a later InitLibrary) keeps the open file.
  EXPECT_TRUE(brl::InitTraceFromEnvironment());
  EXPECT_EQ(brl::TraceFile(0), shared);

  brl::TraceOut(0, 3, 4, "instance %d\n", 0);
  brl::TraceOut(3, 1, 8, "instance %d\n", 3);
  brl::TraceOut(2, 4, 1, "level 4 is not written\n");
  std::fflush(shared);
  // A text file: CR LF line ends on Windows.
  std::string expected = "earlier run\n14:15:16:170 : instance 0\n14:15:16:170 : instance 3\n";
#ifdef _WIN32
  // The step of 2 passes the inserted carriage return and the newline behind it; a step of 1 would
  // find the same newline again and never finish.
  for (std::size_t at = 0; (at = expected.find('\n', at)) != std::string::npos; at += 2) expected.insert(at, "\r");
#endif
  EXPECT_EQ(testsupport::ReadFileText(path), expected);
}

// The variable's path is UTF-8: a folder named outside the ANSI code page is found on Windows too.
TEST_F(TraceTest, EnvironmentSwitchTakesAPathOutsideTheCodePage) {
  testsupport::TempDir dir;
  const std::filesystem::path folder = dir.Path() / std::u8string(u8"Дмитрий 更新工具");
  std::filesystem::create_directory(folder);
  const std::u8string path = (folder / "trace.txt").u8string();
  platform::SetEnvironmentVariable(brl::kTraceEnvironmentVariable, reinterpret_cast<const char*>(path.c_str()));
  ASSERT_TRUE(brl::InitTraceFromEnvironment());
  EXPECT_TRUE(std::filesystem::exists(folder / "trace.txt"));
}

TEST_F(TraceTest, EnvironmentSwitchWithUnopenableFile) {
  testsupport::TempDir dir;
  const std::string path = (dir / "missing-directory" / "trace.txt").string();
  testsupport::SetEnv(brl::kTraceEnvironmentVariable, path.c_str());
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(brl::InitTraceFromEnvironment());
  const std::string message = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(message.find("UPDATETOOL_TRACE"), std::string::npos);
  EXPECT_FALSE(brl::FileTrace().on);
  EXPECT_EQ(brl::TraceFile(0), nullptr);
}

TEST_F(TraceTest, ThreadsOfDifferentInstancesTraceAtTheSameTime) {
  ScopedManualClock clock(LocalTimePoint(9, 0, 0, 0));
  CapturedStream outs[4];
  // Streams and filters are set before the threads start, and the output is read after the join,
  // so the concurrent part is TraceOut alone.
  for (std::uint16_t instance = 0; instance < 4; ++instance) brl::SetTraceFile(instance, outs[instance].get());
  CapturedStream debuggerOut;
  brl::SetDebuggerStream(debuggerOut.get());
  brl::SetDebuggerTrace({true, 3, 0xFFFF});
  brl::SetFileTrace({true, 3, 0xFFFF});
  constexpr int kLines = 200;
  std::vector<std::thread> workers;
  for (std::uint16_t instance = 0; instance < 4; ++instance) {
    workers.emplace_back([instance] {
      for (int i = 0; i < kLines; ++i) brl::TraceOut(instance, 1, 1, "instance %u line %d\n", instance, i);
    });
  }
  for (auto& worker : workers) worker.join();
  for (std::uint16_t instance = 0; instance < 4; ++instance) {
    const std::string text = outs[instance].Text();
    for (int i = 0; i < kLines; ++i) {
      const std::string line = "instance " + std::to_string(instance) + " line " + std::to_string(i) + "\n";
      EXPECT_NE(text.find(line), std::string::npos) << line;
    }
  }
  const std::string all = debuggerOut.Text();
  // 4 * 200 = 800 newlines show that no debugger line was lost; their order across instances is
  // left open.
  EXPECT_EQ(static_cast<int>(std::count(all.begin(), all.end(), '\n')), 4 * kLines);
}

}  // namespace
