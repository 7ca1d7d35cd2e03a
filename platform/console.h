// The console of the headless front end: interrupt requests (Ctrl-C), standard input with a time-out,
// and whether the output goes to a terminal.
#pragma once

namespace platform {

// From this call on, an interrupt request from the console no longer ends the process; each is
// counted instead.
void CatchConsoleInterrupts();
// The interrupt requests counted since CatchConsoleInterrupts.
int ConsoleInterruptCount();

enum class ConsoleRead {
  kChar,     // one character was read
  kNothing,  // nothing came within the time-out (or an interrupt request broke the wait)
  kEnd       // the input ended
};
// Waits at most `timeoutMs` for one character of standard input.
ConsoleRead ReadConsoleChar(int timeoutMs, char& c);

// Whether standard output is a terminal (then a progress bar can be redrawn in place).
bool StandardOutputIsTerminal();

}  // namespace platform
