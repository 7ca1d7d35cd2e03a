// A second process for the tests that need one (a lock held elsewhere, a holder that dies): this test
// program started again, a fresh program and not a fork (a fork would share this process's locks),
// running only one test case. That case is a DISABLED_ one, which ordinary runs leave out. The two
// processes talk over a pipe each way, one byte at a time. The same on Linux and on Windows.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class HelperProcess {
 public:
  // Starts "Suite.DISABLED_Case" with this process's environment and the variables given besides. A
  // launcher (POSIX only), e.g. {"setpriv", "--reuid=nobody", ...}, starts the program in its turn.
  explicit HelperProcess(const std::string& testCase,
                         const std::vector<std::pair<std::string, std::string>>& environment = {},
                         const std::vector<std::string>& launcher = {});
  ~HelperProcess();  // Finish()
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  bool Started() const { return started_; }
  // The next byte the helper sent; nothing when it ended (or never started).
  std::optional<char> Receive();
  bool Send(char byte);
  // Ends the helper at once, as a crash would, and waits until it is gone.
  void Kill();
  // Closes the helper's input (its ReceiveFromTest ends) and waits for its end: its exit status, -1
  // when it did not start or was killed.
  int Finish();

 private:
  bool started_ = false;
  bool ended_ = false;
  int status_ = -1;
  // The system's process and the two pipe ends of this side (descriptors, or handles on Windows).
  long long process_ = -1;
  long long input_ = -1;   // what the helper reads
  long long output_ = -1;  // what the helper writes
};

// In the helper's test case: whether this process is a helper, and its side of the two pipes.
bool IsHelperProcess();
std::optional<char> ReceiveFromTest();  // nothing when the test closed the pipe
bool SendToTest(char byte);

}  // namespace testsupport
