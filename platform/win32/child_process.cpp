#include "platform/child_process.h"

#include <windows.h>

#include <cstdint>
#include <cwctype>
#include <mutex>

#include "platform/win32/wide_text.h"

namespace platform {
namespace {

// One argument as the child's C runtime splits its command line again: quoted when it holds a blank or a
// quote (or is empty), a quote escaped with a backslash, and the backslashes before a quote doubled.
std::wstring QuoteArgument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

bool SameName(std::wstring_view entry, const std::wstring& name) {
  if (entry.size() <= name.size() || entry[name.size()] != L'=') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::towupper(entry[i]) != std::towupper(name[i])) return false;
  }
  return true;
}

// The child's environment block: ours with the given variables replaced or added.
std::wstring EnvironmentBlock(const std::vector<std::pair<std::string, std::string>>& changes) {
  std::wstring block;
  wchar_t* const strings = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = strings; entry != nullptr && *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    bool replaced = false;
    for (const auto& change : changes) {
      if (SameName(entry, win32::Widen(change.first))) replaced = true;
    }
    if (!replaced) block.append(entry).push_back(L'\0');
  }
  if (strings != nullptr) ::FreeEnvironmentStringsW(strings);
  for (const auto& [name, value] : changes) block.append(win32::Widen(name + "=" + value)).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

std::string SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = length > 0 ? win32::Narrow(std::wstring_view(text, length)) : "error " + std::to_string(code);
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message;
}

// Inheritable handles exist only while one child is being started, so that no other child inherits the
// write end of a pipe that is not its own (which would keep that pipe open past its child's end).
std::mutex g_startMutex;

}  // namespace

struct ChildProcess::State {
  HANDLE process = nullptr;
  DWORD processId = 0;
  HANDLE output = nullptr;
  HANDLE interrupt = nullptr;  // a semaphore: each release one interrupt, none merged with another
  std::mutex mutex;
  bool ended = false;
  int status = 0;
};

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}

ChildProcess::~ChildProcess() {
  (void)Wait();
  if (state_->output != nullptr) ::CloseHandle(state_->output);
  if (state_->process != nullptr) ::CloseHandle(state_->process);
  if (state_->interrupt != nullptr) ::CloseHandle(state_->interrupt);
}

std::unique_ptr<ChildProcess> ChildProcess::Start(const ChildProcessStart& start, std::string& error) {
  std::wstring commandLine = QuoteArgument(win32::Widen(start.name.empty() ? start.program : start.name));
  for (const std::string& argument : start.arguments) commandLine += L" " + QuoteArgument(win32::Widen(argument));
  const std::wstring program = win32::Widen(start.program);
  const std::wstring directory = win32::Widen(start.workingDirectory);

  std::lock_guard lock(g_startMutex);
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE interrupt = ::CreateSemaphoreW(&inheritable, 0, 0x7FFFFFFF, nullptr);
  if (interrupt == nullptr) {
    error = SystemMessage(::GetLastError());
    return nullptr;
  }
  std::vector<std::pair<std::string, std::string>> variables = start.environment;
  variables.emplace_back(kChildInterruptVariable, std::to_string(reinterpret_cast<std::uintptr_t>(interrupt)));
  std::wstring environment = EnvironmentBlock(variables);
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (::CreatePipe(&readEnd, &writeEnd, &inheritable, 0) == 0) {
    error = SystemMessage(::GetLastError());
    ::CloseHandle(interrupt);
    return nullptr;
  }
  (void)::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  const HANDLE input = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                     OPEN_EXISTING, 0, nullptr);
  HANDLE errorOutput = nullptr;
  const HANDLE ourError = ::GetStdHandle(STD_ERROR_HANDLE);
  if (ourError != nullptr && ourError != INVALID_HANDLE_VALUE) {
    (void)::DuplicateHandle(::GetCurrentProcess(), ourError, ::GetCurrentProcess(), &errorOutput, 0, TRUE,
                            DUPLICATE_SAME_ACCESS);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = writeEnd;
  startup.hStdError = errorOutput;
  PROCESS_INFORMATION info{};
  const BOOL created = ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP, environment.data(),
                                        directory.empty() ? nullptr : directory.c_str(), &startup, &info);
  const DWORD createError = ::GetLastError();
  ::CloseHandle(writeEnd);
  if (input != INVALID_HANDLE_VALUE) ::CloseHandle(input);
  if (errorOutput != nullptr) ::CloseHandle(errorOutput);
  if (created == 0) {
    ::CloseHandle(readEnd);
    ::CloseHandle(interrupt);
    error = SystemMessage(createError);
    return nullptr;
  }
  ::CloseHandle(info.hThread);
  auto state = std::make_unique<State>();
  state->process = info.hProcess;
  state->processId = info.dwProcessId;
  state->output = readEnd;
  // Not inherited by the children started later: each one's semaphore is its own.
  (void)::SetHandleInformation(interrupt, HANDLE_FLAG_INHERIT, 0);
  state->interrupt = interrupt;
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(state)));
}

std::optional<std::string> ChildProcess::ReadOutput() {
  char buffer[4096];
  DWORD n = 0;
  if (::ReadFile(state_->output, buffer, sizeof buffer, &n, nullptr) == 0 || n == 0) return std::nullopt;
  return std::string(buffer, n);
}

void ChildProcess::Interrupt() {
  std::lock_guard lock(state_->mutex);
  if (!state_->ended) (void)::ReleaseSemaphore(state_->interrupt, 1, nullptr);
}

int ChildProcess::Wait() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->ended) return state_->status;
  }
  (void)::WaitForSingleObject(state_->process, INFINITE);
  DWORD code = 255;
  if (::GetExitCodeProcess(state_->process, &code) == 0) code = 255;
  std::lock_guard lock(state_->mutex);
  state_->ended = true;
  state_->status = static_cast<int>(code & 0xFF);
  return state_->status;
}

}  // namespace platform
