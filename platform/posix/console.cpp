#include "platform/console.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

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

ConsoleRead ReadConsoleChar(int timeoutMs, char& c) {
  pollfd in{STDIN_FILENO, POLLIN, 0};
  const int ready = ::poll(&in, 1, timeoutMs);
  if (ready <= 0) return ConsoleRead::kNothing;  // time-out, or a signal broke the wait
  const ssize_t n = ::read(STDIN_FILENO, &c, 1);
  if (n < 0 && errno == EINTR) return ConsoleRead::kNothing;
  return n == 1 ? ConsoleRead::kChar : ConsoleRead::kEnd;
}

bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) != 0; }

}  // namespace platform
