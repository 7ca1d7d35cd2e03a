// A child process of this one whose standard output comes back through a pipe: started with its
// arguments, this process's environment with some variables set, and a working directory of its own;
// its output read as it comes, from one thread per child; interrupted as by Ctrl-C; its exit status
// collected.
//
// The contract on both systems:
// - the child's standard input is the null device, its standard error this process's;
// - the child is in a process group of its own: a Ctrl-C typed at the console reaches this process
//   only, and Interrupt is the one way it reaches the child (as one console interrupt, which
//   platform/console.h counts there once the child called CatchConsoleInterrupts; POSIX: SIGINT to the
//   child, Windows: an inherited semaphore named to the child in kChildInterruptVariable, since a console's
//   control events cannot be sent to one process alone);
// - ReadOutput blocks until the child wrote something or closed its output (ended); each call returns
//   what has come so far, in order, nothing lost and nothing twice;
// - Wait returns the child's exit status (0..255); a child ended by a signal (POSIX) gives 128 + the
//   signal's number. After Wait, Interrupt does nothing.
// A child is driven from any threads, but ReadOutput from one at a time and Wait from one at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

inline constexpr char kChildInterruptVariable[] = "UPDATETOOL_PARENT_INTERRUPT";

struct ChildProcessStart {
  std::string program;                                          // UTF-8 path of the program's file
  std::string name;                                             // its first argument; empty: `program`
  std::vector<std::string> arguments;                           // UTF-8, without the program
  std::vector<std::pair<std::string, std::string>> environment; // set (or replaced) in the child's
  std::string workingDirectory;                                 // UTF-8; empty: this process's
};

class ChildProcess {
 public:
  // Starts the child; nullptr when it cannot be started (then `error` says why).
  static std::unique_ptr<ChildProcess> Start(const ChildProcessStart& start, std::string& error);

  // Waits for the child if it still runs.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next part of the child's standard output; nothing once the output is closed.
  std::optional<std::string> ReadOutput();
  // Sends the child one interrupt (Ctrl-C); two calls are two interrupts, also in quick succession.
  void Interrupt();
  // Waits for the end of the child and returns its exit status.
  int Wait();

  struct State;

 private:
  explicit ChildProcess(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform
