// The sleep inhibitor on logind: a "block" lock for sleep taken over the system bus (its file
// descriptor is the lock; closing it releases it), and a watcher thread on a second connection that
// listens for PrepareForSleep and reports a suspend that starts while the lock is held. Where logind is
// absent the inhibitor says so once and does nothing.
#include "platform/sleep_inhibitor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

namespace platform {

namespace {

constexpr char kLogindService[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kLogindManager[] = "org.freedesktop.login1.Manager";
constexpr std::uint64_t kCallTimeoutUs = 2'000'000;  // a bus that does not answer must not hang the program

// Shared by the owner and the watcher thread.
struct SuspendWatch {
  std::atomic<bool> held{false};
  std::function<void()> handler;  // set before the watcher starts, never changed
};

int OnPrepareForSleep(sd_bus_message* message, void* userdata, sd_bus_error*) {
  int starting = 0;
  if (sd_bus_message_read(message, "b", &starting) < 0 || starting == 0) return 0;
  const auto* watch = static_cast<const SuspendWatch*>(userdata);
  if (watch->held.load() && watch->handler) watch->handler();
  return 0;
}

// Milliseconds until sd-bus's next deadline (absolute, CLOCK_MONOTONIC), -1 for none.
int PollTimeoutMs(sd_bus* bus) {
  std::uint64_t until = 0;
  if (sd_bus_get_timeout(bus, &until) < 0 || until == UINT64_MAX) return -1;
  // The steady clock is CLOCK_MONOTONIC here.
  const auto nowUs = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
  if (until <= nowUs) return 0;
  const std::uint64_t ms = (until - nowUs + 999) / 1000;
  return ms > 60'000 ? 60'000 : static_cast<int>(ms);
}

}  // namespace

class SleepInhibitor::Impl {
 public:
  explicit Impl(std::function<void()> onSuspendAttempt) {
    watch_->handler = std::move(onSuspendAttempt);
    int result = sd_bus_open_system(&bus_);
    if (result < 0) {
      bus_ = nullptr;
      Unavailable("no system bus (" + std::string(std::strerror(-result)) + ")");
      return;
    }
    sd_bus_set_method_call_timeout(bus_, kCallTimeoutUs);
    int owned = 0;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    result = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "NameHasOwner", &error, &reply, "s", kLogindService);
    if (result >= 0) result = sd_bus_message_read(reply, "b", &owned);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    if (result < 0 || owned == 0) {
      Unavailable("no login manager on the system bus");
      return;
    }
    stopFd_ = eventfd(0, EFD_CLOEXEC);
    if (stopFd_ >= 0) watcher_ = std::thread([this] { Watch(); });
  }

  ~Impl() {
    if (watcher_.joinable()) {
      const std::uint64_t one = 1;
      while (::write(stopFd_, &one, sizeof one) < 0 && errno == EINTR) {
      }
      watcher_.join();
    }
    if (stopFd_ >= 0) ::close(stopFd_);
    ReleaseLock();
    if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
  }

  void Hold() {
    if (bus_ != nullptr && lockFd_ < 0) TakeLock();
  }

  bool Held() const { return lockFd_ >= 0; }

  void ReleaseLock() {
    if (lockFd_ < 0) return;
    watch_->held.store(false);
    ::close(lockFd_);
    lockFd_ = -1;
  }

 private:
  void TakeLock() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int fd = -1;
    int result = sd_bus_call_method(bus_, kLogindService, kLogindPath, kLogindManager, "Inhibit", &error, &reply,
                                    "ssss", "sleep", "UpdateTool", "A phone update is running", "block");
    if (result >= 0) result = sd_bus_message_read(reply, "h", &fd);
    // The reply owns the descriptor it carries: keep a copy of our own.
    if (result >= 0) lockFd_ = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const std::string reason = error.message != nullptr ? error.message : std::strerror(result < 0 ? -result : EBADF);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    if (lockFd_ >= 0) {
      watch_->held.store(true);
      return;
    }
    // Not permitted or no login manager after all: stop asking.
    Unavailable("the login manager refused the sleep lock (" + reason + ")");
    sd_bus_flush_close_unref(bus_);
    bus_ = nullptr;
  }

  static void Unavailable(const std::string& why) {
    std::fprintf(stderr, "updatetool: %s: the machine is not kept from suspending during an update\n",
                 why.c_str());
  }

  // The watcher thread: its own connection, used by this thread alone.
  void Watch() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return;
    sd_bus_slot* slot = nullptr;
    if (sd_bus_match_signal(bus, &slot, kLogindService, kLogindPath, kLogindManager, "PrepareForSleep",
                            OnPrepareForSleep, watch_.get()) >= 0) {
      for (;;) {
        const int processed = sd_bus_process(bus, nullptr);
        if (processed < 0) break;
        if (processed > 0) continue;
        pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                         {stopFd_, POLLIN, 0}};
        if (::poll(fds, 2, PollTimeoutMs(bus)) < 0 && errno != EINTR) break;
        if (fds[1].revents != 0) break;
      }
    }
    sd_bus_slot_unref(slot);
    sd_bus_flush_close_unref(bus);
  }

  sd_bus* bus_ = nullptr;  // the owner thread's connection; null when the inhibitor does nothing
  int lockFd_ = -1;
  int stopFd_ = -1;
  std::shared_ptr<SuspendWatch> watch_ = std::make_shared<SuspendWatch>();
  std::thread watcher_;
};

SleepInhibitor::SleepInhibitor(std::function<void()> onSuspendAttempt)
    : impl_(std::make_unique<Impl>(std::move(onSuspendAttempt))) {}
SleepInhibitor::~SleepInhibitor() = default;

void SleepInhibitor::Hold() { impl_->Hold(); }
void SleepInhibitor::Release() { impl_->ReleaseLock(); }
bool SleepInhibitor::Held() const { return impl_->Held(); }

}  // namespace platform
