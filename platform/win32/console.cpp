#include "platform/console.h"

#include <windows.h>

#include <io.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/child_process.h"
#include "platform/environment.h"
#include "platform/win32/wide_text.h"

namespace platform {
namespace {

std::atomic<int> g_interrupts{0};

// Runs on a thread of the system's own: Ctrl-C and Ctrl-Break are counted and handled here.
BOOL WINAPI OnConsoleControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  g_interrupts.fetch_add(1);
  return TRUE;
}

// A parent that started this process as its child (platform/child_process.h) passes an inherited
// semaphore whose every release is one interrupt: a console's control events cannot be sent to one child
// alone.
void WatchParentInterrupts() {
  const std::optional<std::string> value = EnvironmentVariable(kChildInterruptVariable);
  if (!value || value->empty()) return;
  const HANDLE event = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(*value)));
  std::thread([event] {
    while (::WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0) g_interrupts.fetch_add(1);
  }).detach();
}

}  // namespace

void CatchConsoleInterrupts() {
  (void)::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  static std::once_flag watching;
  std::call_once(watching, WatchParentInterrupts);
}

int ConsoleInterruptCount() { return g_interrupts.load(); }

namespace {

// Standard input is the process's: one splitter keeps what came after the last line given.
ConsoleLineSplitter g_splitter;
bool g_ended = false;
bool g_lineUnfinished = false;  // the console's line was longer than one read: the rest waits there

DWORD Remaining(ULONGLONG deadline) {
  const ULONGLONG now = ::GetTickCount64();
  return now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
}

// A console: waits until a key is pressed (other input events are dropped), then reads the line in the
// console's own line mode, which echoes it and lets the user edit it until Enter.
ConsoleRead ReadFromConsole(HANDLE in, DWORD mode, ULONGLONG deadline) {
  while (!g_lineUnfinished) {
    if (::WaitForSingleObject(in, Remaining(deadline)) != WAIT_OBJECT_0) return ConsoleRead::kNothing;
    INPUT_RECORD record{};
    DWORD count = 0;
    if (::PeekConsoleInputW(in, &record, 1, &count) == 0) return ConsoleRead::kEnd;
    if (count == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown != 0) break;
    if (count == 1) {
      (void)::ReadConsoleInputW(in, &record, 1, &count);
    } else if (Remaining(deadline) == 0) {
      return ConsoleRead::kNothing;
    }
  }
  (void)::SetConsoleMode(in, mode | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
  const int interrupts = g_interrupts.load();
  wchar_t buffer[1024];
  DWORD read = 0;
  if (::ReadConsoleW(in, buffer, static_cast<DWORD>(std::size(buffer)), &read, nullptr) == 0) {
    // Ctrl-C breaks the read off: the caller sees the interrupt.
    if (::GetLastError() == ERROR_OPERATION_ABORTED || g_interrupts.load() != interrupts) return ConsoleRead::kNothing;
    return ConsoleRead::kEnd;
  }
  g_lineUnfinished = read == std::size(buffer) && buffer[read - 1] != L'\n';
  g_splitter.Feed(win32::Narrow(std::wstring_view(buffer, read)));
  return ConsoleRead::kNothing;
}

// A pipe or a file: the bytes that are there (from a pipe only once some are, or its writer is gone).
void ReadBytes(HANDLE in, ULONGLONG deadline) {
  DWORD wanted = 512;
  if (::GetFileType(in) == FILE_TYPE_PIPE) {
    for (;;) {
      DWORD available = 0;
      if (::PeekNamedPipe(in, nullptr, 0, nullptr, &available, nullptr) == 0) {
        g_ended = true;
        return;
      }
      if (available > 0) {
        wanted = available < wanted ? available : wanted;
        break;
      }
      if (::GetTickCount64() >= deadline) return;
      ::Sleep(10);
    }
  }
  char buffer[512];
  DWORD read = 0;
  if (::ReadFile(in, buffer, wanted, &read, nullptr) == 0 || read == 0) {
    g_ended = true;
    return;
  }
  g_splitter.Feed(std::string_view(buffer, read));
}

}  // namespace

ConsoleRead ReadConsoleLine(int timeoutMs, std::string& line) {
  std::optional<std::string> next = g_splitter.NextLine();
  if (!next && !g_ended) {
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(timeoutMs < 0 ? 0 : timeoutMs);
    DWORD mode = 0;
    if (in == nullptr || in == INVALID_HANDLE_VALUE) {
      g_ended = true;
    } else if (::GetConsoleMode(in, &mode) != 0) {
      if (ReadFromConsole(in, mode, deadline) == ConsoleRead::kEnd) g_ended = true;
    } else {
      ReadBytes(in, deadline);
    }
    next = g_splitter.NextLine();
  }
  if (!next && g_ended) next = g_splitter.Finish();
  if (next) {
    line = std::move(*next);
    return ConsoleRead::kLine;
  }
  return g_ended ? ConsoleRead::kEnd : ConsoleRead::kNothing;
}

bool StandardOutputIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool StandardOutputTakesCursorMoves() {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (::GetConsoleMode(out, &mode) == 0) return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         ::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

void WriteConsoleText(std::FILE* stream, std::string_view utf8) {
  // The C runtime would hand the bytes to the console in its code page (an OEM one, as a rule), which
  // garbles every character outside ASCII: a console gets the characters themselves.
  std::fflush(stream);
  const auto console = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
  DWORD mode = 0;
  if (console == INVALID_HANDLE_VALUE || ::GetConsoleMode(console, &mode) == 0) {
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    std::fflush(stream);
    return;
  }
  const std::wstring wide = win32::Widen(utf8);
  std::wstring_view rest = wide;
  while (!rest.empty()) {
    const DWORD chunk = rest.size() > 8192 ? 8192 : static_cast<DWORD>(rest.size());
    DWORD written = 0;
    if (::WriteConsoleW(console, rest.data(), chunk, &written, nullptr) == 0 || written == 0) return;
    rest.remove_prefix(written);
  }
}

}  // namespace platform
