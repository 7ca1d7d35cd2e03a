// The serial port on the Win32 communications functions. COM ports are opened exclusively by the
// system itself, so both share modes open the same way; the port lock keeps other processes of this
// tool off the port between the steps of an update as well. Within this process the open devices are
// listed too, so that a second open is refused also where the system lets it through (Wine does).
#include "platform/serial_port.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/latency_timer.h"
#include "platform/port_lock.h"
#include "platform/serial_port_internal.h"

namespace platform {
namespace {

// Handles have 32 significant bits, so the value fits the platform's handle type.
platform::NativeHandle FromHandle(HANDLE handle) {
  return static_cast<platform::NativeHandle>(reinterpret_cast<std::intptr_t>(handle));
}

// The devices this process has open, by handle; a device's name in capitals ("\\.\COM1").
std::mutex& OpenDevicesMutex() {
  static auto* mutex = new std::mutex;  // never destroyed: ports may close during static destruction
  return *mutex;
}
std::map<platform::NativeHandle, std::string>& OpenDevices() {
  static auto* devices = new std::map<platform::NativeHandle, std::string>;
  return *devices;
}
std::string DeviceKey(std::string path) {
  std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return path;
}
bool DeviceOpenHere(const std::string& key) {
  return std::any_of(OpenDevices().begin(), OpenDevices().end(), [&](const auto& entry) { return entry.second == key; });
}

// The errors that mean the device is no longer there (an adapter pulled out, the far end gone).
bool IsGoneError(DWORD error) {
  return error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_BAD_COMMAND || error == ERROR_GEN_FAILURE ||
         error == ERROR_FILE_NOT_FOUND || error == ERROR_BROKEN_PIPE || error == ERROR_DEVICE_REMOVED;
}

SerialError FromError(DWORD error) { return IsGoneError(error) ? SerialError::Gone : SerialError::IoError; }

// A device without modem lines reports the escape functions as not supported: nothing to set.
SerialError Escape(HANDLE handle, DWORD function) {
  if (::EscapeCommFunction(handle, function) != 0) return SerialError::Ok;
  const DWORD error = ::GetLastError();
  if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION || error == ERROR_INVALID_PARAMETER) {
    return SerialError::Ok;
  }
  return FromError(error);
}

// The driver's time-outs: a read returns when all bytes came or after readMs (0: at once with what is
// there); a write gives up after writeMs.
bool SetTimeouts(HANDLE handle, DWORD readMs, DWORD writeMs) {
  COMMTIMEOUTS timeouts{};
  if (readMs == 0) {
    timeouts.ReadIntervalTimeout = MAXDWORD;  // with both totals 0: only what has arrived
  } else {
    timeouts.ReadTotalTimeoutConstant = readMs;
  }
  timeouts.WriteTotalTimeoutConstant = writeMs;
  return ::SetCommTimeouts(handle, &timeouts) != 0;
}

// After a failed transfer: clears the port's error state; a port that cannot even be asked is gone.
SerialError TransferError(HANDLE handle) {
  const DWORD error = ::GetLastError();
  DWORD errors = 0;
  if (::ClearCommError(handle, &errors, nullptr) == 0) return SerialError::Gone;
  return FromError(error);
}

}  // namespace

// An open COM device, with its lock, the modem lines last set and the driver's time-outs.
struct SerialPort::Device {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::string key;  // its name in capitals, as OpenDevices() lists it
  PortLock lock;    // the device's lock, held while the device is open
  // The modem lines as SetDtr and SetRts left them: every line-state record written keeps them.
  std::optional<bool> dtr;
  std::optional<bool> rts;
  // The read and write time-outs last given to the driver, which keeps them with the handle.
  std::uint32_t readMs = 0;
  std::uint32_t writeMs = 0;
  bool timeoutsSet = false;

  Device(HANDLE opened, std::string name, PortLock portLock)
      : handle(opened), key(std::move(name)), lock(std::move(portLock)) {}
  ~Device() {
    std::lock_guard<std::mutex> devicesLock(OpenDevicesMutex());
    OpenDevices().erase(FromHandle(handle));
    ::CloseHandle(handle);
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Gives the driver these time-outs unless it has them already: a change is a call into the driver,
  // and the protocol asks for the same ones block after block.
  bool UseTimeouts(std::uint32_t read, std::uint32_t write) {
    if (timeoutsSet && read == readMs && write == writeMs) return true;
    timeoutsSet = SetTimeouts(handle, read, write);
    readMs = read;
    writeMs = write;
    return timeoutsSet;
  }
};

SerialPort::SerialPort() = default;
SerialPort::~SerialPort() = default;
SerialPort::SerialPort(SerialPort&& other) noexcept = default;
SerialPort& SerialPort::operator=(SerialPort&& other) noexcept = default;

platform::NativeHandle SerialPort::NativeHandle() const {
  return IsOpen() ? FromHandle(device_->handle) : kNoNativeHandle;
}

// The system makes no low-latency request; the adapter's timer is the setting its driver keeps.
LowLatency SerialPort::LowLatency() const {
  platform::LowLatency state;
  if (!IsOpen()) return state;
  std::string device = device_->key;
  if (device.rfind("\\\\.\\", 0) == 0) device = device.substr(4);
  state.timerMs = ConfiguredLatencyTimerMs(device);
  return state;
}

SerialError SerialPort::OpenDevice(const std::string& devicePath, ShareMode share) {
  if (IsOpen()) return SerialError::AlreadyOpen;
  (void)share;  // the system opens COM ports exclusively in any case
  PortLock lock;
  const SerialError locked = lock.Acquire(devicePath);
  if (locked == SerialError::Busy || locked == SerialError::NotFound) return locked;
  const std::string key = DeviceKey(devicePath);
  std::lock_guard<std::mutex> devicesLock(OpenDevicesMutex());
  if (DeviceOpenHere(key)) return SerialError::Busy;
  const HANDLE handle =
      ::CreateFileA(devicePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    switch (::GetLastError()) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_INVALID_NAME: return SerialError::NotFound;
      // The system refuses a COM port that someone else holds open with "access denied".
      case ERROR_ACCESS_DENIED:
      case ERROR_SHARING_VIOLATION: return SerialError::Busy;
      default: return SerialError::IoError;
    }
  }
  // Only a communications device has a line state.
  DCB state{};
  state.DCBlength = sizeof state;
  if (::GetCommState(handle, &state) == 0) {
    ::CloseHandle(handle);
    return SerialError::NotFound;
  }
  OpenDevices()[FromHandle(handle)] = key;
  device_ = std::make_unique<Device>(handle, key, std::move(lock));
  return SerialError::Ok;
}

SerialError SerialPort::Configure(std::uint32_t baudRate, Parity parity) {
  if (!IsOpen()) return SerialError::NotOpen;
  if (baudRate == 0) return SerialError::SettingsRejected;
  const HANDLE handle = device_->handle;
  DCB state{};
  state.DCBlength = sizeof state;
  if (::GetCommState(handle, &state) == 0) return FromError(::GetLastError());
  state.BaudRate = baudRate;
  state.ByteSize = 8;
  state.StopBits = ONESTOPBIT;
  state.Parity = parity == Parity::Even ? EVENPARITY : parity == Parity::Odd ? ODDPARITY : NOPARITY;
  state.fBinary = TRUE;
  state.fParity = parity != Parity::None ? TRUE : FALSE;
  // No flow control of either kind; bytes pass unchanged. The modem lines stay as the last SetDtr and
  // SetRts left them (the record written holds them too); a line the driver handshook is held asserted.
  state.fOutxCtsFlow = FALSE;
  state.fOutxDsrFlow = FALSE;
  state.fDsrSensitivity = FALSE;
  if (device_->dtr) {
    state.fDtrControl = *device_->dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
  } else if (state.fDtrControl == DTR_CONTROL_HANDSHAKE) {
    state.fDtrControl = DTR_CONTROL_ENABLE;
  }
  if (device_->rts) {
    state.fRtsControl = *device_->rts ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
  } else if (state.fRtsControl != RTS_CONTROL_DISABLE) {
    state.fRtsControl = RTS_CONTROL_ENABLE;
  }
  state.fOutX = FALSE;
  state.fInX = FALSE;
  state.fErrorChar = FALSE;
  state.fNull = FALSE;
  state.fAbortOnError = FALSE;
  if (::SetCommState(handle, &state) == 0) {
    const DWORD error = ::GetLastError();
    return IsGoneError(error) ? SerialError::Gone : SerialError::SettingsRejected;
  }
  // Refuse a frame format the driver changed, and a speed it rounded too far off to talk.
  DCB applied{};
  applied.DCBlength = sizeof applied;
  if (::GetCommState(handle, &applied) == 0) return FromError(::GetLastError());
  if (applied.ByteSize != 8 || applied.StopBits != ONESTOPBIT || applied.Parity != state.Parity) {
    return SerialError::SettingsRejected;
  }
  return SpeedCloseEnough(applied.BaudRate, baudRate) ? SerialError::Ok : SerialError::SettingsRejected;
}

SerialError SerialPort::Speed(std::uint32_t& baudRate) const {
  if (!IsOpen()) return SerialError::NotOpen;
  DCB state{};
  state.DCBlength = sizeof state;
  if (::GetCommState(device_->handle, &state) == 0) return FromError(::GetLastError());
  baudRate = state.BaudRate;
  return SerialError::Ok;
}

SerialError SerialPort::SetRts(bool asserted) {
  if (!IsOpen()) return SerialError::NotOpen;
  device_->rts = asserted;
  return Escape(device_->handle, asserted ? SETRTS : CLRRTS);
}

SerialError SerialPort::SetDtr(bool asserted) {
  if (!IsOpen()) return SerialError::NotOpen;
  device_->dtr = asserted;
  return Escape(device_->handle, asserted ? SETDTR : CLRDTR);
}

IoResult SerialPort::ReadOpen(std::uint8_t* buffer, std::size_t size, std::uint32_t timeoutMs) {
  IoResult result;
  const HANDLE handle = device_->handle;
  const InputWait wait(timeoutMs);
  const ULONGLONG deadline = ::GetTickCount64() + wait.realMs;
  DWORD left = wait.realMs;
  for (;;) {
    if (!device_->UseTimeouts(left, device_->writeMs)) {
      result.error = TransferError(handle);
      return result;
    }
    const std::size_t wanted = size - result.count;
    DWORD got = 0;
    if (::ReadFile(handle, buffer + result.count, wanted > MAXDWORD ? MAXDWORD : static_cast<DWORD>(wanted), &got,
                   nullptr) == 0) {
      result.error = TransferError(handle);
      return result;
    }
    result.count += got;
    if (result.count == size) return result;
    const ULONGLONG now = ::GetTickCount64();
    if (left == 0 || now >= deadline) break;
    left = static_cast<DWORD>(deadline - now);
    if (got == 0) ::Sleep(1);  // the driver returned early with nothing: do not spin
  }
  wait.TimedOut();
  result.error = SerialError::TimedOut;
  return result;
}

IoResult SerialPort::WriteOpen(const std::uint8_t* data, std::size_t size, std::uint32_t timeoutMs) {
  IoResult result;
  const HANDLE handle = device_->handle;
  // A write time-out of 0 would mean "no limit" to the driver.
  if (!device_->UseTimeouts(device_->readMs, timeoutMs == 0 ? 1 : timeoutMs)) {
    result.error = TransferError(handle);
    return result;
  }
  while (result.count < size) {
    const std::size_t wanted = size - result.count;
    DWORD put = 0;
    if (::WriteFile(handle, data + result.count, wanted > MAXDWORD ? MAXDWORD : static_cast<DWORD>(wanted), &put,
                    nullptr) == 0) {
      result.error = TransferError(handle);
      return result;
    }
    if (put == 0) {
      result.error = SerialError::TimedOut;
      return result;
    }
    result.count += put;
  }
  return result;
}

SerialError SerialPort::Purge(PurgeWhat what) {
  if (!IsOpen()) return SerialError::NotOpen;
  const DWORD input = PURGE_RXABORT | PURGE_RXCLEAR;
  const DWORD output = PURGE_TXABORT | PURGE_TXCLEAR;
  const DWORD flags = what == PurgeWhat::Input ? input : what == PurgeWhat::Output ? output : input | output;
  if (::PurgeComm(device_->handle, flags) == 0) return FromError(::GetLastError());
  return SerialError::Ok;
}

SerialError SerialPort::BytesWaiting(std::size_t& count) const {
  if (!IsOpen()) return SerialError::NotOpen;
  DWORD errors = 0;
  COMSTAT status{};
  if (::ClearCommError(device_->handle, &errors, &status) == 0) return FromError(::GetLastError());
  count = status.cbInQue;
  return SerialError::Ok;
}

}  // namespace platform
