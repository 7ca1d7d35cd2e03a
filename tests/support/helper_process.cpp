#include "tests/support/helper_process.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>

#include "tests/support/scoped_env.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace testsupport {
namespace {

// The helper finds its pipe ends in these variables.
constexpr char kInputVariable[] = "UPDATETOOL_TEST_HELPER_IN";
constexpr char kOutputVariable[] = "UPDATETOOL_TEST_HELPER_OUT";

std::optional<long long> HelperEnd(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::strtoll(value, nullptr, 10);
}

#ifdef _WIN32

HANDLE AsHandle(long long value) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(value)); }
long long FromHandle(HANDLE handle) { return static_cast<long long>(reinterpret_cast<intptr_t>(handle)); }

bool ReadByte(long long end, char& byte) {
  DWORD read = 0;
  return ::ReadFile(AsHandle(end), &byte, 1, &read, nullptr) != 0 && read == 1;
}
bool WriteByte(long long end, char byte) {
  DWORD written = 0;
  return ::WriteFile(AsHandle(end), &byte, 1, &written, nullptr) != 0 && written == 1;
}
void CloseEnd(long long& end) {
  if (end != -1) ::CloseHandle(AsHandle(end));
  end = -1;
}

#else

bool ReadByte(long long end, char& byte) {
  ssize_t result = 0;
  do {
    result = ::read(static_cast<int>(end), &byte, 1);
  } while (result < 0 && errno == EINTR);
  return result == 1;
}
bool WriteByte(long long end, char byte) { return ::write(static_cast<int>(end), &byte, 1) == 1; }
void CloseEnd(long long& end) {
  if (end != -1) ::close(static_cast<int>(end));
  end = -1;
}

#endif

}  // namespace

HelperProcess::HelperProcess(const std::string& testCase,
                             const std::vector<std::pair<std::string, std::string>>& environment,
                             [[maybe_unused]] const std::vector<std::string>& launcher) {
  const std::string filter = "--gtest_filter=" + testCase;
  const std::string disabled = "--gtest_also_run_disabled_tests";
#ifdef _WIN32
  // The helper's ends are inherited; this side's are not.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE inputRead = nullptr;
  HANDLE inputWrite = nullptr;
  HANDLE outputRead = nullptr;
  HANDLE outputWrite = nullptr;
  if (::CreatePipe(&inputRead, &inputWrite, &inherit, 0) == 0) return;
  if (::CreatePipe(&outputRead, &outputWrite, &inherit, 0) == 0) {
    ::CloseHandle(inputRead);
    ::CloseHandle(inputWrite);
    return;
  }
  ::SetHandleInformation(inputWrite, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(outputRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);

  wchar_t self[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring commandLine = L"\"" + std::wstring(self, length) + L"\" ";
  commandLine += std::wstring(filter.begin(), filter.end()) + L" " + std::wstring(disabled.begin(), disabled.end());

  std::deque<ScopedEnvironmentVariable> variables;  // while the helper starts
  variables.emplace_back(kInputVariable, std::to_string(FromHandle(inputRead)));
  variables.emplace_back(kOutputVariable, std::to_string(FromHandle(outputWrite)));
  for (const auto& [name, value] : environment) variables.emplace_back(name, value);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;  // the helper's own test output goes nowhere
  startup.hStdInput = nul;
  startup.hStdOutput = nul;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  const bool created = ::CreateProcessW(self, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &process) != 0;
  ::CloseHandle(inputRead);
  ::CloseHandle(outputWrite);
  if (nul != INVALID_HANDLE_VALUE) ::CloseHandle(nul);
  input_ = FromHandle(inputWrite);
  output_ = FromHandle(outputRead);
  if (!created) return;
  ::CloseHandle(process.hThread);
  process_ = FromHandle(process.hProcess);
  started_ = true;
#else
  int input[2];
  int output[2];
  if (::pipe2(input, O_CLOEXEC) != 0) return;
  if (::pipe2(output, O_CLOEXEC) != 0) {
    ::close(input[0]);
    ::close(input[1]);
    return;
  }
  std::deque<ScopedEnvironmentVariable> variables;  // while the helper starts
  variables.emplace_back(kInputVariable, std::to_string(input[0]));
  variables.emplace_back(kOutputVariable, std::to_string(output[1]));
  for (const auto& [name, value] : environment) variables.emplace_back(name, value);

  // The launcher starts this program by its path, so the path is taken here.
  char self[4096];
  const ssize_t selfLength = ::readlink("/proc/self/exe", self, sizeof self - 1);
  self[selfLength < 0 ? 0 : selfLength] = '\0';
  std::vector<char*> argv;
  for (const std::string& word : launcher) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(launcher.empty() ? const_cast<char*>("helper") : self);
  argv.push_back(const_cast<char*>(filter.c_str()));
  argv.push_back(const_cast<char*>(disabled.c_str()));
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    // The helper's ends stay open across exec; its own test output goes nowhere.
    ::fcntl(input[0], F_SETFD, 0);
    ::fcntl(output[1], F_SETFD, 0);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDOUT_FILENO);
    if (launcher.empty()) {
      ::execv("/proc/self/exe", argv.data());
    } else {
      ::execvp(argv[0], argv.data());
    }
    ::_exit(127);
  }
  ::close(input[0]);
  ::close(output[1]);
  input_ = input[1];
  output_ = output[0];
  if (pid < 0) return;
  process_ = pid;
  started_ = true;
#endif
}

HelperProcess::~HelperProcess() { Finish(); }

std::optional<char> HelperProcess::Receive() {
  char byte = 0;
  if (output_ == -1 || !ReadByte(output_, byte)) return std::nullopt;
  return byte;
}

bool HelperProcess::Send(char byte) { return input_ != -1 && WriteByte(input_, byte); }

void HelperProcess::Kill() {
  if (started_ && !ended_) {
#ifdef _WIN32
    ::TerminateProcess(AsHandle(process_), 1);
    ::WaitForSingleObject(AsHandle(process_), INFINITE);
    ::CloseHandle(AsHandle(process_));
#else
    ::kill(static_cast<pid_t>(process_), SIGKILL);
    ::waitpid(static_cast<pid_t>(process_), nullptr, 0);
#endif
    ended_ = true;
    status_ = -1;
  }
  CloseEnd(input_);
  CloseEnd(output_);
}

int HelperProcess::Finish() {
  CloseEnd(input_);
  if (started_ && !ended_) {
#ifdef _WIN32
    ::WaitForSingleObject(AsHandle(process_), INFINITE);
    DWORD code = 0;
    status_ = ::GetExitCodeProcess(AsHandle(process_), &code) != 0 ? static_cast<int>(code) : -1;
    ::CloseHandle(AsHandle(process_));
#else
    int status = 0;
    const bool waited = ::waitpid(static_cast<pid_t>(process_), &status, 0) == static_cast<pid_t>(process_);
    status_ = waited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    ended_ = true;
  }
  CloseEnd(output_);
  return status_;
}

bool IsHelperProcess() { return HelperEnd(kInputVariable).has_value() && HelperEnd(kOutputVariable).has_value(); }

std::optional<char> ReceiveFromTest() {
  const std::optional<long long> end = HelperEnd(kInputVariable);
  char byte = 0;
  if (!end || !ReadByte(*end, byte)) return std::nullopt;
  return byte;
}

bool SendToTest(char byte) {
  const std::optional<long long> end = HelperEnd(kOutputVariable);
  return end && WriteByte(*end, byte);
}

}  // namespace testsupport
