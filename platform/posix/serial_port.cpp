#include "platform/serial_port.h"

// The kernel's own terminal records, for speeds without a standard code. This file must not include
// <termios.h>, whose records of the same names differ.
#include <asm/termbits.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "platform/port_lock.h"
#include "platform/serial_port_internal.h"

namespace platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

struct SpeedCode {
  std::uint32_t baud;
  unsigned code;
};

constexpr SpeedCode kStandardSpeeds[] = {
    {50, B50},         {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},       {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},     {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},   {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000}, {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

unsigned StandardCode(std::uint32_t baud) {
  for (const SpeedCode& speed : kStandardSpeeds) {
    if (speed.baud == baud) return speed.code;
  }
  return 0;
}

// The errors that mean the device is no longer there.
bool IsGoneErrno(int error) { return error == EIO || error == ENODEV || error == ENXIO; }

SerialError FromErrno(int error) { return IsGoneErrno(error) ? SerialError::Gone : SerialError::IoError; }

// Milliseconds left until the deadline, rounded up so that a wait never ends early.
int RemainingMs(SteadyClock::time_point deadline) {
  const auto left = deadline - SteadyClock::now();
  if (left <= SteadyClock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

// A terminal that was hung up reports POLLHUP at once (with POLLIN, as its reads return at once).
bool HungUp(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP) != 0;
}

// Waits until fd is ready for `events` or the deadline passes. Ok: ready; TimedOut; Gone; IoError.
SerialError WaitReady(int fd, short events, SteadyClock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int result = ::poll(&p, 1, RemainingMs(deadline));
    if (result < 0) {
      if (errno == EINTR) continue;
      return SerialError::IoError;
    }
    if (result == 0) return SerialError::TimedOut;
    if ((p.revents & POLLNVAL) != 0) return SerialError::IoError;
    if ((p.revents & events) != 0) return SerialError::Ok;
    if ((p.revents & (POLLHUP | POLLERR)) != 0) return SerialError::Gone;
  }
}

SerialError SetModemLine(int fd, int line, bool asserted) {
  int bits = line;
  if (::ioctl(fd, asserted ? TIOCMBIS : TIOCMBIC, &bits) == 0) return SerialError::Ok;
  // No modem lines on this device (a pseudo-terminal): nothing to set.
  if (errno == ENOTTY || errno == EINVAL) return SerialError::Ok;
  return FromErrno(errno);
}

// The low-latency request of an open device: its outcome, and whether the close must clear the flag
// again (it was not set before the open).
struct LatencyRecord {
  LowLatency outcome;
  bool restore = false;
};

// A USB-serial adapter shows its timer at /sys/bus/usb-serial/devices/<tty name>/latency_timer.
std::optional<std::uint32_t> AdapterTimerMs(const std::string& devicePath) {
  char* resolved = ::realpath(devicePath.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string device(resolved);
  std::free(resolved);
  const std::string name = device.substr(device.rfind('/') + 1);
  std::FILE* file = std::fopen(("/sys/bus/usb-serial/devices/" + name + "/latency_timer").c_str(), "re");
  if (file == nullptr) return std::nullopt;
  unsigned value = 0;
  const bool read = std::fscanf(file, "%u", &value) == 1;
  std::fclose(file);
  if (!read) return std::nullopt;
  return value;
}

// Asks the driver for its low-latency mode (the USB-serial drivers then set their timer to 1 ms; no
// privilege is needed for this flag). A device without the setting (a pseudo-terminal) is left alone.
LatencyRecord RequestLowLatency(int fd, const std::string& devicePath) {
  LatencyRecord record;
  serial_struct before{};
  if (::ioctl(fd, TIOCGSERIAL, &before) != 0) return record;  // no such setting: NotApplicable
  if ((before.flags & ASYNC_LOW_LATENCY) != 0) {
    record.outcome.request = LowLatency::Request::Granted;
  } else {
    serial_struct wanted = before;
    wanted.flags |= ASYNC_LOW_LATENCY;
    serial_struct after{};
    const bool set = ::ioctl(fd, TIOCSSERIAL, &wanted) == 0 && ::ioctl(fd, TIOCGSERIAL, &after) == 0 &&
                     (after.flags & ASYNC_LOW_LATENCY) != 0;
    record.outcome.request = set ? LowLatency::Request::Granted : LowLatency::Request::Refused;
    record.restore = set;
  }
  record.outcome.timerMs = AdapterTimerMs(devicePath);
  return record;
}

// Clears the flag that the open set, leaving every other setting as the device has it now.
void RestoreLatency(int fd) {
  serial_struct settings{};
  if (::ioctl(fd, TIOCGSERIAL, &settings) != 0) return;
  settings.flags &= ~ASYNC_LOW_LATENCY;
  (void)::ioctl(fd, TIOCSSERIAL, &settings);
}

}  // namespace

// A terminal opened non-blocking, with its locks and what the open asked of its driver.
struct SerialPort::Device {
  int fd = -1;
  bool exclusive = false;
  PortLock lock;  // the device's lock, held while the device is open
  LatencyRecord latency;

  Device(int descriptor, bool exclusiveOpen, PortLock portLock, LatencyRecord record)
      : fd(descriptor), exclusive(exclusiveOpen), lock(std::move(portLock)), latency(record) {}
  ~Device() {
    // The exclusive flag belongs to the terminal, not to this descriptor: clear it, or the next open
    // by anyone else fails for as long as some other descriptor keeps the terminal alive.
    if (exclusive) ::ioctl(fd, TIOCNXCL);
    if (latency.restore) RestoreLatency(fd);
    ::close(fd);
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
};

SerialPort::SerialPort() = default;
SerialPort::~SerialPort() = default;
SerialPort::SerialPort(SerialPort&& other) noexcept = default;
SerialPort& SerialPort::operator=(SerialPort&& other) noexcept = default;

platform::NativeHandle SerialPort::NativeHandle() const { return IsOpen() ? device_->fd : kNoNativeHandle; }

LowLatency SerialPort::LowLatency() const { return IsOpen() ? device_->latency.outcome : platform::LowLatency{}; }

SerialError SerialPort::OpenDevice(const std::string& devicePath, ShareMode share) {
  if (IsOpen()) return SerialError::AlreadyOpen;
  // Non-blocking so that neither the open nor any transfer waits on the modem lines or the line.
  const int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    switch (errno) {
      case ENOENT:
      case ENOTDIR:
      case ENODEV:
      case ENXIO: return SerialError::NotFound;
      case EACCES:
      case EPERM: return SerialError::AccessDenied;
      case EBUSY: return SerialError::Busy;
      default: return SerialError::IoError;
    }
  }
  if (::isatty(fd) == 0) {
    ::close(fd);
    return SerialError::NotFound;
  }
  // A device that another process of this tool has locked for its update is refused, whatever the
  // share mode: its settings and bytes belong to that update. A lock file that cannot be used does not
  // stop the open; the lock on the open device below still keeps holders apart.
  PortLock lock;
  if (lock.Acquire(devicePath) == SerialError::Busy) {
    ::close(fd);
    return SerialError::Busy;
  }
  // The terminal's exclusive flag does not hold against a privileged user, so a lock on the open
  // file tells the holders apart as well: a shared lock for a shared open, an exclusive one else.
  const bool exclusive = share == ShareMode::Exclusive;
  if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? SerialError::Busy : SerialError::IoError;
  }
  if (exclusive && ::ioctl(fd, TIOCEXCL) != 0) {
    ::close(fd);
    return SerialError::IoError;
  }
  device_ = std::make_unique<Device>(fd, exclusive, std::move(lock), RequestLowLatency(fd, devicePath));
  return SerialError::Ok;
}

SerialError SerialPort::Configure(std::uint32_t baudRate, Parity parity) {
  if (!IsOpen()) return SerialError::NotOpen;
  if (baudRate == 0) return SerialError::SettingsRejected;  // speed 0 would hang up the line
  termios2 settings{};
  if (::ioctl(device_->fd, TCGETS2, &settings) != 0) return FromErrno(errno);

  // Raw: no input or output processing, no echo, no signals; bytes pass unchanged.
  settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                             IXOFF | IXANY | IUCLC | IMAXBEL | INPCK | IGNPAR);
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
  // 8 data bits, one stop bit, receiver on, modem status ignored, no hardware flow control.
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS | CBAUD | CIBAUD);
  settings.c_cflag |= CS8 | CREAD | CLOCAL;
  if (parity != Parity::None) {
    settings.c_cflag |= PARENB;
    if (parity == Parity::Odd) settings.c_cflag |= PARODD;
    settings.c_iflag |= INPCK;  // parity checking goes with a parity bit
  }
  // A read returns as soon as one byte is there; with the descriptor non-blocking, "nothing yet"
  // is then EAGAIN and a read of 0 bytes means the terminal was hung up.
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;

  const unsigned code = StandardCode(baudRate);
  settings.c_cflag |= code != 0 ? code : BOTHER;  // the input speed follows the output speed
  settings.c_ispeed = baudRate;
  settings.c_ospeed = baudRate;
  if (::ioctl(device_->fd, TCSETS2, &settings) != 0) {
    return IsGoneErrno(errno) ? SerialError::Gone : SerialError::SettingsRejected;
  }

  // A driver keeps only what its device can do: refuse a frame format it changed (a pseudo-terminal,
  // for one, has no parity bit and drops it) and a speed it rounded too far off to talk.
  termios2 applied{};
  if (::ioctl(device_->fd, TCGETS2, &applied) != 0) return FromErrno(errno);
  const tcflag_t format = CSIZE | CSTOPB | PARENB | CRTSCTS | (parity != Parity::None ? PARODD : 0);
  if ((applied.c_cflag & format) != (settings.c_cflag & format)) return SerialError::SettingsRejected;
  return SpeedCloseEnough(applied.c_ospeed, baudRate) ? SerialError::Ok : SerialError::SettingsRejected;
}

SerialError SerialPort::Speed(std::uint32_t& baudRate) const {
  if (!IsOpen()) return SerialError::NotOpen;
  termios2 settings{};
  if (::ioctl(device_->fd, TCGETS2, &settings) != 0) return FromErrno(errno);
  baudRate = settings.c_ospeed;
  return SerialError::Ok;
}

SerialError SerialPort::SetRts(bool asserted) {
  if (!IsOpen()) return SerialError::NotOpen;
  return SetModemLine(device_->fd, TIOCM_RTS, asserted);
}

SerialError SerialPort::SetDtr(bool asserted) {
  if (!IsOpen()) return SerialError::NotOpen;
  return SetModemLine(device_->fd, TIOCM_DTR, asserted);
}

IoResult SerialPort::ReadOpen(std::uint8_t* buffer, std::size_t size, std::uint32_t timeoutMs) {
  IoResult result;
  const InputWait wait(timeoutMs);
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(wait.realMs);
  while (result.count < size) {
    const ssize_t got = ::read(device_->fd, buffer + result.count, size - result.count);
    if (got > 0) {
      result.count += static_cast<std::size_t>(got);
      continue;
    }
    if (got == 0) {
      // End of file: the terminal was hung up. (A terminal still in a mode where a read may
      // return 0 with nothing to read does not report POLLHUP, and is simply waited on.)
      if (HungUp(device_->fd)) {
        result.error = SerialError::Gone;
        return result;
      }
    } else if (errno == EINTR) {
      continue;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      result.error = FromErrno(errno);
      return result;
    }
    const SerialError ready = WaitReady(device_->fd, POLLIN, deadline);
    if (ready != SerialError::Ok) {
      if (ready == SerialError::TimedOut) wait.TimedOut();
      result.error = ready;
      return result;
    }
  }
  return result;
}

IoResult SerialPort::WriteOpen(const std::uint8_t* data, std::size_t size, std::uint32_t timeoutMs) {
  IoResult result;
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  while (result.count < size) {
    const ssize_t put = ::write(device_->fd, data + result.count, size - result.count);
    if (put > 0) {
      result.count += static_cast<std::size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      result.error = FromErrno(errno);
      return result;
    }
    const SerialError wait = WaitReady(device_->fd, POLLOUT, deadline);
    if (wait != SerialError::Ok) {
      result.error = wait;
      return result;
    }
  }
  return result;
}

SerialError SerialPort::Purge(PurgeWhat what) {
  if (!IsOpen()) return SerialError::NotOpen;
  const int queue = what == PurgeWhat::Input ? TCIFLUSH : what == PurgeWhat::Output ? TCOFLUSH : TCIOFLUSH;
  if (::ioctl(device_->fd, TCFLSH, queue) != 0) return FromErrno(errno);
  return SerialError::Ok;
}

SerialError SerialPort::BytesWaiting(std::size_t& count) const {
  if (!IsOpen()) return SerialError::NotOpen;
  int waiting = 0;
  if (::ioctl(device_->fd, FIONREAD, &waiting) != 0) return FromErrno(errno);
  count = waiting > 0 ? static_cast<std::size_t>(waiting) : 0;
  return SerialError::Ok;
}

}  // namespace platform
