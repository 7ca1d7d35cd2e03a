// A pseudo-terminal whose far end (the master) a test scripts, with the near end (the slave) reachable
// as a COM port through the port map: a symlink named after the port in a temporary directory, entered
// in UPDATETOOL_PORTS for as long as the peer lives (several peers may live at once; the variable's
// earlier value comes back when the last one goes).
//
// Two ways to drive the far end:
// - synchronously from the test thread: Send, Expect, Receive, CloseFarEnd, Reopen;
// - from a background thread running a list of steps: Start({PtyStep::Expect(..), PtyStep::Send(..),
//   PtyStep::Silence(ms), PtyStep::CloseFarEnd()}), then Finish() for the failures (empty: all went
//   as scripted). The first failing step ends the script. While a script runs, the synchronous calls
//   throw std::logic_error.
//
// The peer keeps a descriptor of the near end open itself, so the code under test may close and
// reopen the port without the pseudo-terminal going away. Both ends are raw: bytes pass unchanged.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/temp_dir.h"

namespace testsupport {

struct PtyStep {
  enum class Kind { Expect, Send, Silence, CloseFarEnd };
  Kind kind = Kind::Silence;
  Bytes bytes;
  int milliseconds = 0;  // time-out of Expect, length of Silence

  // Wait at most timeoutMs for exactly these bytes (a differing byte fails at once).
  static PtyStep Expect(Bytes expected, int timeoutMs = 1000);
  static PtyStep Expect(std::string_view expected, int timeoutMs = 1000);
  static PtyStep Send(Bytes bytes);
  static PtyStep Send(std::string_view bytes);
  // Answer nothing for this long; bytes arriving meanwhile stay for the next step.
  static PtyStep Silence(int milliseconds);
  // Close the far end, as a pulled cable.
  static PtyStep CloseFarEnd();
};

class PtyPeer {
 public:
  explicit PtyPeer(std::string portName = "COM1");
  ~PtyPeer();
  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;

  const std::string& PortName() const { return portName_; }
  // The symlink that the port map names; it exists only while the far end is open.
  const std::filesystem::path& DevicePath() const { return link_; }
  // The pseudo-terminal's own device name.
  std::string SlavePath() const;
  // The far end, and the peer's own descriptor of the near end (for tcgetattr checks); -1 when closed.
  int MasterFd() const { return masterFd_.load(); }
  int SlaveFd() const { return slaveFd_.load(); }
  bool FarEndOpen() const { return MasterFd() >= 0; }

  // Synchronous use of the far end.
  void Send(const Bytes& bytes);
  void Send(std::string_view bytes);
  ::testing::AssertionResult Expect(const Bytes& expected, int timeoutMs = 1000);
  ::testing::AssertionResult Expect(std::string_view expected, int timeoutMs = 1000);
  // The bytes that arrive within timeoutMs, up to maxBytes (returns early when maxBytes are there).
  Bytes Receive(std::size_t maxBytes, int timeoutMs);
  // Closes the far end and the peer's near-end descriptor, and removes the symlink.
  void CloseFarEnd();
  // A fresh pseudo-terminal behind the same port name and symlink.
  void Reopen();

  // Scripted use of the far end.
  void Start(std::vector<PtyStep> steps);
  // Waits for the script to end; the failures, empty when every step went as scripted.
  std::vector<std::string> Finish();

 private:
  void OpenPair();
  void ClosePair();
  void RequireIdle(const char* what) const;
  // Both return an empty text on success, else what went wrong.
  std::string SendOn(int fd, const Bytes& bytes);
  std::string ExpectOn(int fd, const Bytes& expected, int timeoutMs);
  // Waits for fd to be readable (or wakes early when the peer is being destroyed).
  bool WaitReadable(int fd, int timeoutMs);
  void RunScript(std::vector<PtyStep> steps);

  std::string portName_;
  TempDir dir_;
  std::filesystem::path link_;
  std::atomic<int> masterFd_{-1};
  std::atomic<int> slaveFd_{-1};
  int wakeFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> scriptRunning_{false};
  std::thread script_;
  std::mutex failuresMutex_;
  std::vector<std::string> failures_;
};

}  // namespace testsupport
