#include "tests/support/pty_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/port_map.h"

namespace testsupport {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Rounds up, so 0.4 ms left gives 1 and a poll neither ends early nor spins on a zero time-out; a
// passed deadline gives 0, never a negative number, which poll takes as "wait for ever".
int RemainingMs(SteadyClock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Without raw mode the terminal layer would echo bytes, hold them until a line end and translate
// some control characters, which would spoil a binary protocol.
void MakeRaw(int fd) {
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) ThrowErrno("tcgetattr");
  ::cfmakeraw(&settings);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &settings) != 0) ThrowErrno("tcsetattr");
}

// The live peers' ports, written to UPDATETOOL_PORTS; the variable's earlier value is kept to be put
// back when the last peer goes.
class PortRegistry {
 public:
  static PortRegistry& Instance() {
    static PortRegistry registry;
    return registry;
  }

  void Add(const std::string& portName, const std::string& device) {
    std::lock_guard lock(mutex_);
    // Checked before anything changes, so a refused duplicate leaves the first peer's entry as it
    // was.
    if (live_.count(portName) != 0) throw std::logic_error("two pseudo-terminal peers for " + portName);
    // Only the first live peer saves the variable; later ones would save the list written here.
    if (live_.empty()) {
      const char* previous = std::getenv(platform::kPortsVariable);
      previous_ = previous ? std::optional<std::string>(previous) : std::nullopt;
    }
    live_[portName] = device;
    Publish();
  }

  void Remove(const std::string& portName) {
    std::lock_guard lock(mutex_);
    live_.erase(portName);
    if (!live_.empty()) {
      Publish();
    } else if (previous_) {
      ::setenv(platform::kPortsVariable, previous_->c_str(), 1);
    } else {
      ::unsetenv(platform::kPortsVariable);
    }
  }

 private:
  void Publish() {
    std::string list;
    // Rebuilds the whole list in name order: ports A and B give "A=/x;B=/y", with no separator at
    // the ends.
    for (const auto& [name, device] : live_) list += (list.empty() ? "" : ";") + name + "=" + device;
    ::setenv(platform::kPortsVariable, list.c_str(), 1);
  }

  std::mutex mutex_;
  std::map<std::string, std::string> live_;
  std::optional<std::string> previous_;
};

}  // namespace

PtyStep PtyStep::Expect(Bytes expected, int timeoutMs) {
  return {Kind::Expect, std::move(expected), timeoutMs};
}
PtyStep PtyStep::Expect(std::string_view expected, int timeoutMs) { return Expect(ToBytes(expected), timeoutMs); }
PtyStep PtyStep::Send(Bytes bytes) { return {Kind::Send, std::move(bytes), 0}; }
PtyStep PtyStep::Send(std::string_view bytes) { return Send(ToBytes(bytes)); }
PtyStep PtyStep::Silence(int milliseconds) { return {Kind::Silence, {}, milliseconds}; }
PtyStep PtyStep::CloseFarEnd() { return {Kind::CloseFarEnd, {}, 0}; }

PtyPeer::PtyPeer(std::string portName) : portName_(std::move(portName)), link_(dir_ / portName_) {
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) ThrowErrno("eventfd");
  try {
    OpenPair();
    PortRegistry::Instance().Add(portName_, link_.string());
  } catch (...) {
    // The destructor does not run when a constructor throws, so a half-opened pair is released
    // here.
    ClosePair();
    ::close(wakeFd_);
    throw;
  }
}

PtyPeer::~PtyPeer() {
  // Set before the wake-up is written, so a script woken from poll already sees it. The event is
  // never read back, so later waits end at once too.
  stopping_ = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
  if (script_.joinable()) script_.join();
  PortRegistry::Instance().Remove(portName_);
  ClosePair();
  ::close(wakeFd_);
}

void PtyPeer::OpenPair() {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) ThrowErrno("posix_openpt");
  // Stored at once, so ClosePair can release it if a later step throws.
  masterFd_ = master;
  char name[128];
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
    ThrowErrno("pseudo-terminal set-up");
  }
  const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (slave < 0) ThrowErrno(std::string("open ") + name);
  // The slave stays open here as well: on Linux, reading a master whose slave has no open
  // descriptor fails with EIO, so the near end may close and reopen its port without breaking the
  // peer.
  slaveFd_ = slave;
  MakeRaw(slave);
  MakeRaw(master);
  if (::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK) != 0) ThrowErrno("fcntl");
  std::filesystem::create_symlink(name, link_);
}

// May run twice, and on the script thread: each exchange with -1 hands a descriptor to one caller
// only, and a link already gone is ignored.
void PtyPeer::ClosePair() {
  std::error_code ignored;
  std::filesystem::remove(link_, ignored);
  if (const int slave = slaveFd_.exchange(-1); slave >= 0) ::close(slave);
  if (const int master = masterFd_.exchange(-1); master >= 0) ::close(master);
}

void PtyPeer::RequireIdle(const char* what) const {
  if (scriptRunning_) throw std::logic_error(std::string(what) + " while a script runs");
}

std::string PtyPeer::SlavePath() const {
  char name[128];
  const int master = MasterFd();
  if (master < 0 || ::ptsname_r(master, name, sizeof name) != 0) return {};
  return name;
}

std::string PtyPeer::SendOn(int fd, const Bytes& bytes) {
  if (fd < 0) return "the far end is closed";
  std::size_t sent = 0;
  // One limit of 2 seconds for the whole send, not for each partial write.
  const auto deadline = SteadyClock::now() + std::chrono::seconds(2);
  while (sent < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + sent, bytes.size() - sent);
    if (put > 0) {
      sent += static_cast<std::size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno != EAGAIN) return "write to the far end failed: " + std::string(std::strerror(errno));
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, RemainingMs(deadline)) <= 0) return "the near end takes no more bytes";
  }
  return {};
}

// Waits for input or the wake-up event. With a negative `fd` only the event is watched, so the
// call is a sleep that destruction can cut short, and the result is false. Any event on `fd`
// counts, errors included, so that the next read reports them.
bool PtyPeer::WaitReadable(int fd, int timeoutMs) {
  pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {fd, POLLIN, 0}};
  const nfds_t count = fd >= 0 ? 2 : 1;
  for (;;) {
    const int result = ::poll(fds, count, timeoutMs);
    if (result < 0 && errno == EINTR) continue;
    return result > 0 && !stopping_ && count == 2 && fds[1].revents != 0;
  }
}

std::string PtyPeer::ExpectOn(int fd, const Bytes& expected, int timeoutMs) {
  if (fd < 0) return "the far end is closed";
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  Bytes got;
  while (got.size() < expected.size()) {
    std::uint8_t buffer[256];
    // Never reads past the expected bytes; what follows stays queued for the next call. For 300
    // expected bytes the reads ask for at most 256, then 44.
    const std::size_t want = std::min(sizeof buffer, expected.size() - got.size());
    const ssize_t read = ::read(fd, buffer, want);
    if (read > 0) {
      got.insert(got.end(), buffer, buffer + read);
      // Only the new bytes are compared, and a wrong one fails at once instead of waiting for the
      // time-out.
      for (std::size_t i = got.size() - static_cast<std::size_t>(read); i < got.size(); ++i) {
        if (got[i] != expected[i]) return "expected " + HexText(expected) + ", got " + HexText(got);
      }
      continue;
    }
    if (read < 0 && errno == EINTR) continue;
    if (read < 0 && errno != EAGAIN) {
      return "reading the far end failed (" + std::string(std::strerror(errno)) + ") after " + HexText(got) +
             ", expected " + HexText(expected);
    }
    if (stopping_) return "stopped";
    const int remaining = RemainingMs(deadline);
    if (remaining == 0 || !WaitReadable(fd, remaining)) {
      if (stopping_) return "stopped";
      // A wait that ended without input before the deadline is tried again.
      if (RemainingMs(deadline) > 0) continue;
      return "timed out: expected " + HexText(expected) + ", got " + HexText(got);
    }
  }
  return {};
}

void PtyPeer::Send(const Bytes& bytes) {
  RequireIdle("Send");
  if (const std::string error = SendOn(MasterFd(), bytes); !error.empty()) throw std::runtime_error(error);
}

void PtyPeer::Send(std::string_view bytes) { Send(ToBytes(bytes)); }

::testing::AssertionResult PtyPeer::Expect(const Bytes& expected, int timeoutMs) {
  RequireIdle("Expect");
  const std::string error = ExpectOn(MasterFd(), expected, timeoutMs);
  if (error.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << error;
}

::testing::AssertionResult PtyPeer::Expect(std::string_view expected, int timeoutMs) {
  return Expect(ToBytes(expected), timeoutMs);
}

// Returns what has come when `maxBytes` are reached, time runs out or reading fails; a short
// result is no error. Reading comes before the time check, so a time-out of 0 still takes bytes
// already queued.
Bytes PtyPeer::Receive(std::size_t maxBytes, int timeoutMs) {
  RequireIdle("Receive");
  const int fd = MasterFd();
  Bytes got;
  if (fd < 0) return got;
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  while (got.size() < maxBytes) {
    std::uint8_t buffer[256];
    const ssize_t read = ::read(fd, buffer, std::min(sizeof buffer, maxBytes - got.size()));
    if (read > 0) {
      got.insert(got.end(), buffer, buffer + read);
      continue;
    }
    if (read < 0 && errno == EINTR) continue;
    if (read < 0 && errno != EAGAIN) break;
    const int remaining = RemainingMs(deadline);
    if (remaining == 0 || (!WaitReadable(fd, remaining) && RemainingMs(deadline) == 0)) break;
  }
  return got;
}

void PtyPeer::CloseFarEnd() {
  RequireIdle("CloseFarEnd");
  ClosePair();
}

// The new slave may have another device name, but the link keeps its path, so the published port
// stays valid.
void PtyPeer::Reopen() {
  RequireIdle("Reopen");
  ClosePair();
  OpenPair();
}

void PtyPeer::Start(std::vector<PtyStep> steps) {
  RequireIdle("Start");
  if (script_.joinable()) script_.join();
  {
    std::lock_guard lock(failuresMutex_);
    failures_.clear();
  }
  // Set before the thread starts, and cleared only by Finish: a script that has run to its end
  // still blocks direct calls until then.
  scriptRunning_ = true;
  script_ = std::thread([this, steps = std::move(steps)]() mutable { RunScript(std::move(steps)); });
}

// Waits for the script to end by itself; only the destructor stops it early. A second call returns
// the same failures.
std::vector<std::string> PtyPeer::Finish() {
  if (script_.joinable()) script_.join();
  scriptRunning_ = false;
  std::lock_guard lock(failuresMutex_);
  return failures_;
}

// Calls the helpers directly, because the public methods would throw while a script runs. The
// first failing step ends the script, since later steps rely on it; a failure in the second step
// reads "step 2: ...".
void PtyPeer::RunScript(std::vector<PtyStep> steps) {
  for (std::size_t i = 0; i < steps.size() && !stopping_; ++i) {
    const PtyStep& step = steps[i];
    std::string error;
    switch (step.kind) {
      case PtyStep::Kind::Expect: error = ExpectOn(MasterFd(), step.bytes, step.milliseconds); break;
      case PtyStep::Kind::Send: error = SendOn(MasterFd(), step.bytes); break;
      // Bytes that arrive during a silence are not read, so a later Expect step meets them first.
      case PtyStep::Kind::Silence: WaitReadable(-1, step.milliseconds); break;
      case PtyStep::Kind::CloseFarEnd: ClosePair(); break;
    }
    if (!error.empty()) {
      std::lock_guard lock(failuresMutex_);
      failures_.push_back("step " + std::to_string(i + 1) + ": " + error);
      return;
    }
  }
}

}  // namespace testsupport
