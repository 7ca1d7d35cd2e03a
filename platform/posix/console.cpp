#include "platform/console.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace platform {
namespace {

// Counted by the signal handler: only a lock-free atomic may be touched there.
std::atomic<int> g_interrupts{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnInterrupt(int) { g_interrupts.fetch_add(1); }

}  // namespace

void CatchConsoleInterrupts() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
}

int ConsoleInterruptCount() { return g_interrupts.load(); }

ConsoleRead ReadConsoleLine(int timeoutMs, std::string& line) {
  // Standard input is the process's: one splitter keeps what came after the last line given.
  static ConsoleLineSplitter splitter;
  static bool ended = false;
  std::optional<std::string> next = splitter.NextLine();
  if (!next && !ended) {
    // A terminal in its usual (canonical) mode edits and echoes the line itself and gives it whole.
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&in, 1, timeoutMs);
    if (ready <= 0) return ConsoleRead::kNothing;  // time-out, or a signal broke the wait
    char buffer[512];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) return ConsoleRead::kNothing;
    if (n > 0) {
      splitter.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
      next = splitter.NextLine();
    } else {
      ended = true;
    }
  }
  if (!next && ended) next = splitter.Finish();
  if (next) {
    line = std::move(*next);
    return ConsoleRead::kLine;
  }
  return ended ? ConsoleRead::kEnd : ConsoleRead::kNothing;
}

bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) != 0; }

bool StandardOutputTakesCursorMoves() { return StandardOutputIsTerminal(); }

void WriteConsoleText(std::FILE* stream, std::string_view utf8) {
  std::fwrite(utf8.data(), 1, utf8.size(), stream);
  std::fflush(stream);
}

}  // namespace platform
