// The single-instance rule on a named mutex (a lock file) with a local socket beside it: the holder
// listens there, and a later start that finds the mutex taken sends "raise" and ends.
#include "shell/gui/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

#include <wx/app.h>

#include "platform/named_mutex.h"

namespace gui {

namespace {

constexpr char kRaiseRequest[] = "raise";
constexpr int kReadTimeoutMs = 1000;  // a sender that connects and then says nothing is dropped

// The socket file beside the lock file.
std::string SocketPath(const std::string& name) {
  std::filesystem::path path = platform::NamedMutexPath(name);
  path.replace_extension(".sock");
  return path.string();
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// What the listener thread and the calls it posts to the GUI thread share; it outlives the instance
// while a posted call is still queued.
struct RaiseTarget {
  std::mutex mutex;
  std::function<void()> raise;

  void Run() {
    std::function<void()> call;
    {
      std::lock_guard<std::mutex> lock(mutex);
      call = raise;
    }
    if (call) call();
  }
};

}  // namespace

class SingleInstance::Impl {
 public:
  explicit Impl(const std::string& name) : socketPath_(SocketPath(name)) {
    mutex_ = platform::NamedMutex::Create(name);
    if (!mutex_) return;  // no mutex: the start goes on as the only instance
    switch (mutex_->Wait(0)) {
      case platform::NamedMutex::WaitResult::Acquired:
        owned_ = true;
        StartListening();
        break;
      case platform::NamedMutex::WaitResult::TimedOut:
        another_ = true;
        break;
      case platform::NamedMutex::WaitResult::Failed:
        break;
    }
  }

  ~Impl() { Release(); }

  bool AnotherInstance() const { return another_; }

  void RaiseOther() const {
    sockaddr_un address{};
    if (!FillAddress(socketPath_, address)) return;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      const ssize_t sent = ::send(fd, kRaiseRequest, sizeof kRaiseRequest - 1, MSG_NOSIGNAL);
      static_cast<void>(sent);  // nobody to tell: the first instance stays where it is
    }
    CloseFd(fd);
  }

  void OnRaiseRequest(std::function<void()> raise) {
    std::lock_guard<std::mutex> lock(target_->mutex);
    target_->raise = std::move(raise);
  }

  void Release() {
    // The socket goes before the mutex, so that a later holder's socket is never removed by us.
    StopListening();
    if (owned_) {
      mutex_->Release();
      owned_ = false;
    }
    mutex_.reset();
  }

 private:
  void StartListening() {
    sockaddr_un address{};
    if (!FillAddress(socketPath_, address)) return;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    ::unlink(socketPath_.c_str());  // left behind by a holder that did not end cleanly
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
      CloseFd(fd);
      return;
    }
    int stop[2] = {-1, -1};
    if (::pipe2(stop, O_CLOEXEC) != 0) {
      CloseFd(fd);
      ::unlink(socketPath_.c_str());
      return;
    }
    listenFd_ = fd;
    stopRead_ = stop[0];
    stopWrite_ = stop[1];
    listener_ = std::thread([this, target = target_] { Listen(target); });
  }

  void StopListening() {
    if (!listener_.joinable()) return;
    const char byte = 0;
    while (::write(stopWrite_, &byte, 1) < 0 && errno == EINTR) {
    }
    listener_.join();
    CloseFd(listenFd_);
    CloseFd(stopRead_);
    CloseFd(stopWrite_);
    ::unlink(socketPath_.c_str());
  }

  // The listener thread: each connection that says "raise" posts the raise callback to the GUI thread.
  void Listen(const std::shared_ptr<RaiseTarget>& target) const {
    for (;;) {
      pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopRead_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      char buffer[16] = {};
      std::size_t received = 0;
      pollfd clientFd{client, POLLIN, 0};
      while (received < sizeof kRaiseRequest - 1 && ::poll(&clientFd, 1, kReadTimeoutMs) > 0) {
        const ssize_t got = ::read(client, buffer + received, sizeof buffer - 1 - received);
        if (got <= 0) break;
        received += static_cast<std::size_t>(got);
      }
      CloseFd(client);
      if (received < sizeof kRaiseRequest - 1 ||
          std::memcmp(buffer, kRaiseRequest, sizeof kRaiseRequest - 1) != 0) {
        continue;
      }
      if (wxTheApp != nullptr) wxTheApp->CallAfter([target] { target->Run(); });
    }
  }

  std::string socketPath_;
  std::unique_ptr<platform::NamedMutex> mutex_;
  bool owned_ = false;
  bool another_ = false;
  std::shared_ptr<RaiseTarget> target_ = std::make_shared<RaiseTarget>();
  int listenFd_ = -1;
  int stopRead_ = -1;
  int stopWrite_ = -1;
  std::thread listener_;
};

SingleInstance::SingleInstance(const std::string& name) : impl_(std::make_unique<Impl>(name)) {}
SingleInstance::~SingleInstance() = default;

bool SingleInstance::AnotherInstance() const { return impl_->AnotherInstance(); }
void SingleInstance::RaiseOther() const { impl_->RaiseOther(); }
void SingleInstance::OnRaiseRequest(std::function<void()> raise) { impl_->OnRaiseRequest(std::move(raise)); }
void SingleInstance::Release() { impl_->Release(); }

}  // namespace gui
