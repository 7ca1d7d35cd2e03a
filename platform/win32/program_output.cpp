#include "platform/program_output.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include <string>

#include "platform/win32/wide_text.h"

namespace platform {

namespace {

// The text with Windows line ends, as a text file takes it (the console starts a new line at "\n").
std::string WithCarriageReturns(std::string_view text) {
  std::string lines;
  lines.reserve(text.size() + text.size() / 16);
  for (const char c : text) {
    if (c == '\n') lines += '\r';
    lines += c;
  }
  return lines;
}

bool WriteToConsole(HANDLE console, std::string_view text) {
  const std::wstring wide = win32::Widen(text);
  DWORD written = 0;
  return ::WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) != 0;
}

}  // namespace

bool WriteProgramText(OutputStream stream, std::string_view utf8) {
  const HANDLE handle = ::GetStdHandle(stream == OutputStream::kStandardOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) != FILE_TYPE_UNKNOWN) {
    DWORD mode = 0;
    if (::GetConsoleMode(handle, &mode)) return WriteToConsole(handle, utf8);
    // Redirected: a file, a pipe or a device such as NUL.
    const std::string text = WithCarriageReturns(utf8);
    DWORD written = 0;
    const BOOL wrote = ::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    if (wrote && written == text.size()) return true;
  }
  // A program of the window subsystem started from a console: that console, borrowed for the text.
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return false;
  const HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
  const bool written = console != INVALID_HANDLE_VALUE && WriteToConsole(console, utf8);
  if (console != INVALID_HANDLE_VALUE) ::CloseHandle(console);
  ::FreeConsole();
  return written;
}

void PassStandardOutputUnchanged() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace platform
