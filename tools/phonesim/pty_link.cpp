#include "tools/phonesim/pty_link.h"

// The kernel's own terminal records, for speeds without a standard code. This file must not include
// <termios.h>, whose records of the same names differ.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "tools/phonesim/usb_adapter.h"

namespace phonesim {
namespace {

[[noreturn]] void Fail(const std::string& what) { throw LinkError(what + ": " + std::strerror(errno)); }

// Setting -1 makes a repeated call harmless, which Close relies on.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// A constructor that throws gets no destructor call, so each failure path closes the descriptors
// opened up to that point.
PtyLink::PtyLink(std::filesystem::path linkPath) : link_(std::move(linkPath)) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::symlink_status(link_, error);
  // symlink_status looks at the link itself and not its target. A leftover link is therefore
  // accepted, even a dangling one, and replaced below, while a real file at the path is refused.
  if (std::filesystem::exists(status) && !std::filesystem::is_symlink(status)) {
    throw LinkError(link_.string() + " exists and is no symbolic link");
  }

  masterFd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (masterFd_ < 0) Fail("posix_openpt");
  if (::grantpt(masterFd_) != 0 || ::unlockpt(masterFd_) != 0) {
    CloseFd(masterFd_);
    Fail("unlockpt");
  }
  char name[128] = {};
  if (::ptsname_r(masterFd_, name, sizeof name) != 0) {
    CloseFd(masterFd_);
    Fail("ptsname_r");
  }
  slavePath_ = name;
  // This end stays open along with the master: ToolSpeed reads the line settings through it, and
  // the master sees no hangup when the tool closes its own end.
  slaveFd_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (slaveFd_ < 0) {
    CloseFd(masterFd_);
    Fail("open " + slavePath_);
  }
  // Raw until the tool sets its own line: no echo, no line editing, bytes unchanged.
  termios2 settings{};
  if (::ioctl(slaveFd_, TCGETS2, &settings) == 0) {
    settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    settings.c_cflag |= CS8 | CREAD | CLOCAL;
    ::ioctl(slaveFd_, TCSETS2, &settings);
  }
  // Serve reads and writes on one thread, so neither call on the master may block.
  const int flags = ::fcntl(masterFd_, F_GETFL);
  ::fcntl(masterFd_, F_SETFL, flags | O_NONBLOCK);

  // The outcome of the removal does not matter: create_symlink sets the error code anew and fails
  // if the path is still taken.
  std::filesystem::remove(link_, error);
  std::filesystem::create_symlink(slavePath_, link_, error);
  if (error) {
    CloseFd(slaveFd_);
    CloseFd(masterFd_);
    throw LinkError("cannot create the link " + link_.string() + ": " + error.message());
  }
}

PtyLink::~PtyLink() {
  Close();
  CloseFd(slaveFd_);
}

void PtyLink::Close() {
  if (masterFd_ < 0) return;
  std::error_code error;
  // Only our own link: the path may have been taken over meanwhile.
  if (std::filesystem::is_symlink(link_, error) && std::filesystem::read_symlink(link_, error) == slavePath_) {
    std::filesystem::remove(link_, error);
  }
  // The master's end hangs the line up for every holder of the slave. Our own slave descriptor stays
  // until the link goes: it keeps the pseudo-terminal's number from being given to another one while the
  // tool that held this line may still hold the port's lock by that name.
  CloseFd(masterFd_);
}

// Returns the rate as a plain number, such as 921600, not as a terminal speed code. The result is
// 0 when the link is closed or the settings cannot be read.
std::uint32_t PtyLink::ToolSpeed() const {
  if (slaveFd_ < 0) return 0;
  termios2 settings{};
  if (::ioctl(slaveFd_, TCGETS2, &settings) != 0) return 0;
  return settings.c_ospeed;
}

// The steady clock does not jump when the system time is changed, so intervals stay right.
std::int64_t RealClock::MonotonicMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::int64_t RealClock::MonotonicNs() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void RealClock::SleepMs(std::uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

void Serve(Phone& phone, PtyLink& link, const platform::Clock& clock, const ServeOptions& options) {
  // The longest the loop sleeps: it also watches the speed on the slave and the stop flag.
  constexpr std::int64_t kTickMs = 20;
  constexpr std::int64_t kTickNs = kTickMs * 1'000'000;
  // This thread wakes when the phone's next byte is due, not up to the kernel's default slack later.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  const std::int64_t start = clock.MonotonicMs();
  std::optional<std::int64_t> finishedAt;
  std::uint32_t speed = 0;
  Bytes pending;
  std::vector<std::uint8_t> buffer(4096);
  std::optional<UsbAdapter> adapter;
  if (options.adapterLatency) {
    adapter.emplace(std::chrono::duration_cast<std::chrono::nanoseconds>(*options.adapterLatency).count(), phone.ClockNs());
  }

  const auto updateSpeed = [&] {
    const std::uint32_t now = link.ToolSpeed();
    if (now != speed) {
      speed = now;
      phone.SetToolSpeed(speed);
    }
  };

  unsigned presses = 0;
  // What the tool wrote before the stop still reaches the phone (an acknowledgement that ends the
  // update may be the last thing the tool sent).
  const auto drain = [&] {
    pollfd p{link.MasterFd(), POLLIN, 0};
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) {
      const ssize_t got = ::read(link.MasterFd(), buffer.data(), buffer.size());
      if (got <= 0) break;
      phone.FromTool(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
      phone.Poll();
    }
  };
  while (link.Open()) {
    if (options.stop != nullptr && options.stop->load()) {
      drain();
      break;
    }
    if (options.onOffPresses != nullptr && options.onOffPresses->load() != presses) {
      presses = options.onOffPresses->load();
      phone.PressOnOffKey();
    }
    const std::int64_t now = clock.MonotonicMs();
    if (options.timeLimit && now - start >= options.timeLimit->count()) {
      phone.EndByTimeLimit();
      break;
    }
    if (phone.Finished() && !finishedAt) finishedAt = now;
    if (finishedAt && pending.empty() && !phone.HasPendingOutput() && (!adapter || adapter->Empty()) &&
        now - *finishedAt >= options.linger.count()) {
      break;
    }

    updateSpeed();
    std::int64_t wait = kTickNs;
    if (const std::optional<std::int64_t> due = phone.NextDueNs()) wait = std::clamp<std::int64_t>(*due - phone.ClockNs(), 0, kTickNs);
    if (const std::optional<std::int64_t> due = adapter ? adapter->NextReleaseNs() : std::nullopt) {
      wait = std::clamp<std::int64_t>(*due - phone.ClockNs(), 0, wait);
    }
    pollfd p{link.MasterFd(), static_cast<short>(POLLIN | (pending.empty() ? 0 : POLLOUT)), 0};
    const timespec timeout{static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
    const int ready = ::ppoll(&p, 1, &timeout, nullptr);
    if (ready > 0 && (p.revents & POLLIN) != 0) {
      updateSpeed();  // the tool sets its speed before it writes
      const ssize_t got = ::read(link.MasterFd(), buffer.data(), buffer.size());
      if (got > 0) phone.FromTool(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
    } else if (ready > 0 && (p.revents & (POLLHUP | POLLERR)) != 0 && (p.revents & POLLOUT) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // no reader on the slave yet
    }

    phone.Poll();
    const std::optional<std::int64_t> outputDue = pending.empty() ? phone.OutputDueNs() : std::nullopt;
    Bytes out = phone.TakeOutput();
    if (adapter) {
      adapter->FromPhone(out, phone.ClockNs());
      out = adapter->ToTool(phone.ClockNs());
    }
    pending.insert(pending.end(), out.begin(), out.end());
    if (phone.CablePulled()) {
      link.Close();
      break;
    }
    if (!pending.empty()) {
      const ssize_t written = ::write(link.MasterFd(), pending.data(), pending.size());
      if (written > 0) pending.erase(pending.begin(), pending.begin() + written);
      if (options.lateness != nullptr && outputDue && !out.empty()) {
        options.lateness->ns.push_back(phone.ClockNs() - *outputDue);
      }
    }
  }
}

ServedPhone::ServedPhone(const std::filesystem::path& linkPath, PhoneConfig config,
                         std::optional<std::chrono::milliseconds> timeLimit, std::chrono::milliseconds linger,
                         std::optional<std::chrono::milliseconds> adapterLatency)
    : link_(linkPath), phone_(std::move(config), clock_) {
  options_.adapterLatency = adapterLatency;
  options_.stop = &stop_;
  options_.onOffPresses = &onOffPresses_;
  options_.timeLimit = timeLimit;
  options_.linger = linger;
  thread_ = std::thread([this] { Serve(phone_, link_, clock_, options_); });
}

// Joins the thread before the members it refers to are destroyed.
ServedPhone::~ServedPhone() { Stop(); }

Report ServedPhone::Stop() {
  stop_ = true;
  // The joinable test allows repeated calls, such as Stop followed by the destructor. After the
  // join no other thread runs Serve on the phone, so the report can be read without a lock.
  if (thread_.joinable()) thread_.join();
  return phone_.FinalReport();
}

Report ServedPhone::Join() {
  if (thread_.joinable()) thread_.join();
  return phone_.FinalReport();
}

PhoneConfig ServedPhone::NextSession() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  return phone_.NextSession();
}

}  // namespace phonesim
