// Standard input line by line: CR, CR LF and LF each end one line, also when the input comes in pieces,
// and the reader itself over redirected input.

#include "platform/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// Every line the pieces give, then the rest at the end of the input (marked "end:").
std::vector<std::string> Split(const std::vector<std::string>& pieces) {
  platform::ConsoleLineSplitter splitter;
  std::vector<std::string> lines;
  for (const std::string& piece : pieces) {
    splitter.Feed(piece);
    while (auto line = splitter.NextLine()) lines.push_back(*line);
  }
  if (auto rest = splitter.Finish()) lines.push_back("end:" + *rest);
  EXPECT_FALSE(splitter.Finish().has_value());
  return lines;
}

TEST(ConsoleLineSplitterTest, EveryLineEndEndsOneLine) {
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{"y\r"}, {"y"}},
      {{"y\r\n"}, {"y"}},
      {{"y\n"}, {"y"}},
      {{"a\r\r\nb"}, {"a", "", "end:b"}},
      {{"y\r", "\n", "n\r\n"}, {"y", "n"}},           // the LF of a CR LF in the next piece
      {{"y\r", "\r\n"}, {"y", ""}},                   // a second CR is a line end of its own
      {{"y\n", "\n"}, {"y", ""}},                     // LF LF: two lines
      {{"y\n\r"}, {"y", ""}},                         // LF CR: two lines
      {{"Дми", "трий\r\nCOM3"}, {"Дмитрий", "end:COM3"}},
      {{"", "\r\n"}, {""}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& piece : c.pieces) shown += "[" + piece + "]";
    SCOPED_TRACE(shown);
    EXPECT_EQ(Split(c.pieces), c.lines);
  }
}

// The reader over a pipe as standard input: what has come is given at once, a CR LF split over two
// writes is one line end, and an unfinished last line comes before the end.
TEST(ConsoleReadTest, RedirectedInputIsReadLineByLine) {
#ifdef _WIN32
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_NE(::CreatePipe(&readEnd, &writeEnd, nullptr, 0), 0);
  ASSERT_NE(::SetStdHandle(STD_INPUT_HANDLE, readEnd), 0);
  const auto write = [&](const std::string& text) {
    DWORD written = 0;
    ASSERT_NE(::WriteFile(writeEnd, text.data(), static_cast<DWORD>(text.size()), &written, nullptr), 0);
  };
  const auto close = [&] { ::CloseHandle(writeEnd); };
#else
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
  ::close(fds[0]);
  const auto write = [&](const std::string& text) {
    ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  };
  const auto close = [&] { ::close(fds[1]); };
#endif
  std::string line = "old";
  EXPECT_EQ(platform::ReadConsoleLine(0, line), platform::ConsoleRead::kNothing);
  write("y\r");
  ASSERT_EQ(platform::ReadConsoleLine(1000, line), platform::ConsoleRead::kLine);
  EXPECT_EQ(line, "y");
  EXPECT_EQ(platform::ReadConsoleLine(0, line), platform::ConsoleRead::kNothing);
  write("\nCOM3\r\nCO");
  ASSERT_EQ(platform::ReadConsoleLine(1000, line), platform::ConsoleRead::kLine);
  EXPECT_EQ(line, "COM3");
  EXPECT_EQ(platform::ReadConsoleLine(0, line), platform::ConsoleRead::kNothing);
  write("M1");
  close();
  for (int i = 0; i < 3 && platform::ReadConsoleLine(1000, line) != platform::ConsoleRead::kLine; ++i) {
  }
  EXPECT_EQ(line, "COM1");
  EXPECT_EQ(platform::ReadConsoleLine(1000, line), platform::ConsoleRead::kEnd);
  EXPECT_EQ(platform::ReadConsoleLine(0, line), platform::ConsoleRead::kEnd);
}

}  // namespace
