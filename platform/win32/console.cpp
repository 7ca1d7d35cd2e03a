#include "platform/console.h"

#include <windows.h>

#include <atomic>

namespace platform {
namespace {

std::atomic<int> g_interrupts{0};

// Runs on a thread of the system's own: Ctrl-C and Ctrl-Break are counted and handled here.
BOOL WINAPI OnConsoleControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  g_interrupts.fetch_add(1);
  return TRUE;
}

}  // namespace

void CatchConsoleInterrupts() { (void)::SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

int ConsoleInterruptCount() { return g_interrupts.load(); }

ConsoleRead ReadConsoleChar(int timeoutMs, char& c) {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return ConsoleRead::kEnd;
  DWORD mode = 0;
  if (::GetConsoleMode(in, &mode) != 0) {
    // A console: wait for a key press and take its character; other input events are skipped.
    const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
      const ULONGLONG now = ::GetTickCount64();
      const DWORD wait = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
      if (::WaitForSingleObject(in, wait) != WAIT_OBJECT_0) return ConsoleRead::kNothing;
      INPUT_RECORD record{};
      DWORD count = 0;
      if (::ReadConsoleInputA(in, &record, 1, &count) == 0) return ConsoleRead::kEnd;
      if (count == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown != 0 &&
          record.Event.KeyEvent.uChar.AsciiChar != 0) {
        c = record.Event.KeyEvent.uChar.AsciiChar;
        return ConsoleRead::kChar;
      }
      if (g_interrupts.load() != 0 && wait == 0) return ConsoleRead::kNothing;
    }
  }
  if (::GetFileType(in) == FILE_TYPE_PIPE) {
    // A pipe: wait until a byte is there (or the writer is gone), then read it.
    const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
      DWORD available = 0;
      if (::PeekNamedPipe(in, nullptr, 0, nullptr, &available, nullptr) == 0) return ConsoleRead::kEnd;
      if (available > 0) break;
      if (::GetTickCount64() >= deadline) return ConsoleRead::kNothing;
      ::Sleep(10);
    }
  }
  DWORD read = 0;
  if (::ReadFile(in, &c, 1, &read, nullptr) == 0 || read != 1) return ConsoleRead::kEnd;
  return ConsoleRead::kChar;
}

bool StandardOutputIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

}  // namespace platform
