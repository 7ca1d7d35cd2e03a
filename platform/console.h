// The console of the headless front end: interrupt requests (Ctrl-C), standard input line by line with
// a time-out, and whether the output goes to a terminal.
#pragma once

#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// From this call on, an interrupt request from the console no longer ends the process; each is
// counted instead.
void CatchConsoleInterrupts();
// The interrupt requests counted since CatchConsoleInterrupts.
int ConsoleInterruptCount();

enum class ConsoleRead {
  kLine,     // one line was read
  kNothing,  // no whole line came within the time-out (or an interrupt request broke the wait)
  kEnd       // the input ended
};
// Waits at most `timeoutMs` for a line of standard input and gives it as UTF-8, without its line end.
// From a console the system's line input with echo is read (the line can be edited before Enter);
// from a terminal, a pipe or a file the bytes, in which CR, CR LF and LF each end a line. At the end of
// the input an unfinished last line still comes as a line; kEnd follows.
ConsoleRead ReadConsoleLine(int timeoutMs, std::string& line);

// Whether standard output is a terminal (then a progress bar can be redrawn in place).
bool StandardOutputIsTerminal();
// Whether standard output is a terminal that takes the cursor movements of the VT escape sequences (to
// redraw several lines in place); on Windows the console is switched to take them, where it can.
bool StandardOutputTakesCursorMoves();

// Writes UTF-8 text to the stream and flushes it. A console gets the text's characters (Windows:
// WriteConsoleW, whatever the console's code page); a terminal, a file or a pipe gets the bytes.
void WriteConsoleText(std::FILE* stream, std::string_view utf8);

// Splits input that arrives in pieces into lines: CR, CR LF and LF each end one line; a CR LF is one
// line end also when its LF comes in a later piece.
class ConsoleLineSplitter {
 public:
  void Feed(std::string_view bytes);
  // The next whole line, if one has come.
  std::optional<std::string> NextLine();
  // At the end of the input: the unfinished rest, if there is one, as the last line.
  std::optional<std::string> Finish();

 private:
  std::deque<std::string> lines_;
  std::string pending_;
  bool afterCr_ = false;  // the last byte fed ended a line with CR: an LF next is part of that line end
};

}  // namespace platform
