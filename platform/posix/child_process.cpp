#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

extern char** environ;

namespace platform {

struct ChildProcess::State {
  pid_t pid = -1;
  int output = -1;
  std::mutex mutex;  // guards ended/status against Interrupt racing Wait
  bool ended = false;
  int status = 0;
};

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}

ChildProcess::~ChildProcess() {
  (void)Wait();
  if (state_->output >= 0) ::close(state_->output);
}

std::unique_ptr<ChildProcess> ChildProcess::Start(const ChildProcessStart& start, std::string& error) {
  // The child's environment: ours with the given variables replaced or added.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    bool replaced = false;
    for (const auto& [name, value] : start.environment) {
      if (text.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
    }
    if (!replaced) environment.push_back(text);
  }
  for (const auto& [name, value] : start.environment) environment.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> arguments = start.arguments;
  arguments.insert(arguments.begin(), start.name.empty() ? start.program : start.name);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (!start.workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, start.workingDirectory.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A group of its own, so that the terminal's Ctrl-C reaches the parent only; SIGINT as the default
  // action (a shell may have started us with it ignored, which the child would inherit).
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, start.program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    error = std::strerror(spawned);
    return nullptr;
  }
  auto state = std::make_unique<State>();
  state->pid = pid;
  state->output = pipeFds[0];
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(state)));
}

std::optional<std::string> ChildProcess::ReadOutput() {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(state_->output, buffer, sizeof buffer);
    if (n > 0) return std::string(buffer, static_cast<std::size_t>(n));
    if (n < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

namespace {

// Whether SIGINT still waits to be taken by the process (its pending sets in /proc; false where there is
// no such file).
bool InterruptPending(pid_t pid) {
  std::FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (status == nullptr) return false;
  bool pending = false;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "SigPnd:", 7) == 0 || std::strncmp(line, "ShdPnd:", 7) == 0) {
      pending |= (std::strtoull(line + 7, nullptr, 16) & (1ull << (SIGINT - 1))) != 0;
    }
  }
  std::fclose(status);
  return pending;
}

}  // namespace

// A signal sent while the one before still waits would merge with it: each interrupt is let in alone.
void ChildProcess::Interrupt() {
  std::lock_guard lock(state_->mutex);
  if (state_->ended) return;
  ::kill(state_->pid, SIGINT);
  for (int i = 0; i < 1000 && InterruptPending(state_->pid); ++i) ::usleep(1000);
}

int ChildProcess::Wait() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->ended) return state_->status;
  }
  // Waited for without reaping first: the id stays the child's until Interrupt can no longer use it.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  std::lock_guard lock(state_->mutex);
  int status = 0;
  pid_t ended;
  do {
    ended = ::waitpid(state_->pid, &status, 0);
  } while (ended < 0 && errno == EINTR);
  state_->ended = true;
  if (ended < 0) {
    state_->status = 255;
  } else {
    state_->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return state_->status;
}

}  // namespace platform
