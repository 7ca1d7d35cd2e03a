// The raise channel on a local socket beside the single-instance lock file: the running program
// listens there, and a later start connects and sends "raise".
#include "platform/raise_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include "platform/named_mutex.h"

namespace platform {
namespace {

constexpr char kRaiseRequest[] = "raise";
constexpr int kReadTimeoutMs = 1000;  // a sender that connects and then says nothing is dropped

// The socket file beside the lock file.
std::string SocketPath(const std::string& name) {
  // Listener and sender both derive the path from the name here, so they meet at the same file;
  // only the lock file's extension changes.
  std::filesystem::path path = NamedMutexPath(name);
  path.replace_extension(".sock");
  return path.string();
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // A path that fills sun_path leaves no room for the ending zero, so it is refused, not cut
  // short. The memset above supplies that zero.
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

// Resetting the caller's variable to -1 makes a second call harmless.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Owns the listening socket, both ends of the stop pipe and the thread that polls them. The pipe
// exists to wake a poll that has no time limit.
class SocketRaiseChannel final : public RaiseChannel {
 public:
  SocketRaiseChannel(std::string socketPath, int listenFd, int stopRead, int stopWrite, std::function<void()> onRequest)
      : socketPath_(std::move(socketPath)), listenFd_(listenFd), stopRead_(stopRead), stopWrite_(stopWrite) {
    // The thread starts in the body, once the descriptors it reads are set. The callback runs on
    // this thread, not on the caller's.
    listener_ = std::thread([this, onRequest = std::move(onRequest)] { Listen(onRequest); });
  }

  // The order matters: wake the thread, join it, and only then close the descriptors it polls.
  // Destroying the channel from inside the callback would make the thread join itself.
  ~SocketRaiseChannel() override {
    const char byte = 0;
    while (::write(stopWrite_, &byte, 1) < 0 && errno == EINTR) {
    }
    listener_.join();
    CloseFd(listenFd_);
    CloseFd(stopRead_);
    CloseFd(stopWrite_);
    ::unlink(socketPath_.c_str());
  }

 private:
  // The listener thread: each connection that says "raise" runs the request callback.
  void Listen(const std::function<void()>& onRequest) const {
    for (;;) {
      pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopRead_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Stop is looked at before the socket, so a connection still waiting is not served once the
      // destructor has written its byte.
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      char buffer[16] = {};
      std::size_t received = 0;
      pollfd clientFd{client, POLLIN, 0};
      // A stream may deliver the word in pieces, so reads add up until 5 bytes are there (sizeof
      // counts the ending zero, 6 - 1). A timeout, an early close or a read error leaves fewer,
      // and the check below drops the connection.
      while (received < sizeof kRaiseRequest - 1 && ::poll(&clientFd, 1, kReadTimeoutMs) > 0) {
        const ssize_t got = ::read(client, buffer + received, sizeof buffer - 1 - received);
        if (got <= 0) break;
        received += static_cast<std::size_t>(got);
      }
      CloseFd(client);
      // Only the first 5 bytes are compared, so "raise" followed by more text also counts.
      if (received < sizeof kRaiseRequest - 1 ||
          std::memcmp(buffer, kRaiseRequest, sizeof kRaiseRequest - 1) != 0) {
        continue;
      }
      if (onRequest) onRequest();
    }
  }

  std::string socketPath_;
  int listenFd_;
  int stopRead_;
  int stopWrite_;
  std::thread listener_;
};

}  // namespace

std::unique_ptr<RaiseChannel> RaiseChannel::Listen(const std::string& name, std::function<void()> onRequest) {
  const std::string socketPath = SocketPath(name);
  sockaddr_un address{};
  if (!FillAddress(socketPath, address)) return nullptr;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  ::unlink(socketPath.c_str());  // left behind by a holder that did not end cleanly
  // The socket listens before the thread exists; a sender that connects in between waits in the
  // queue.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
    CloseFd(fd);
    return nullptr;
  }
  int stop[2] = {-1, -1};
  // By now bind has made the socket file, so this failure has to remove it as well.
  if (::pipe2(stop, O_CLOEXEC) != 0) {
    CloseFd(fd);
    ::unlink(socketPath.c_str());
    return nullptr;
  }
  return std::make_unique<SocketRaiseChannel>(socketPath, fd, stop[0], stop[1], std::move(onRequest));
}

// True means the whole word was handed to the socket, not that the callback has run.
bool RaiseChannel::Send(const std::string& name) {
  sockaddr_un address{};
  if (!FillAddress(SocketPath(name), address)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool sent = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    // MSG_NOSIGNAL turns a connection closed by the other side into a failed send instead of a
    // SIGPIPE that would end the process.
    sent = ::send(fd, kRaiseRequest, sizeof kRaiseRequest - 1, MSG_NOSIGNAL) == sizeof kRaiseRequest - 1;
  }
  CloseFd(fd);
  return sent;
}

}  // namespace platform
