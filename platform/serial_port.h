// A serial port on "COM1".."COM12" (the device the port map names). Raw 8 data bits, one stop bit, no
// flow control; millisecond time-outs; results are error codes, never exceptions, so that each caller
// maps them to its own failure codes. The modem lines are the caller's: each link sets the ones its
// cable wants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/serial_error.h"

namespace platform {

// Parity kinds 0, 1 and 2 of the callers.
enum class Parity : std::uint8_t { None = 0, Even = 1, Odd = 2 };

enum class ShareMode {
  Shared,     // refused only while another holder has the device exclusively
  Exclusive,  // refused while anyone else holds the device
};

// The operating system's handle of an open device: a file descriptor on POSIX systems, a handle's value
// on the desktop system (whose handles have 32 significant bits).
using NativeHandle = int;
inline constexpr NativeHandle kNoNativeHandle = -1;

enum class PurgeWhat { Input, Output, Both };

// Outcome of a transfer: the error and how many bytes were moved before it (also on failure).
struct IoResult {
  SerialError error = SerialError::Ok;
  std::size_t count = 0;
  bool Ok() const { return error == SerialError::Ok; }
};

// What the open asked of the driver's low-latency mode (a USB-serial adapter otherwise holds the bytes
// it receives until its latency timer runs out, 16 ms on many): NotApplicable where the device or the
// system has no such request (a pseudo-terminal; the desktop system keeps the adapter's timer as a
// setting of its own), Granted, or Refused by the driver. timerMs: the adapter's latency timer as the
// system shows it after the open, where it shows one.
struct LowLatency {
  enum class Request : std::uint8_t { NotApplicable, Granted, Refused };
  Request request = Request::NotApplicable;
  std::optional<std::uint32_t> timerMs;
};

// One open device. Used by one thread at a time; movable, not copyable; closes itself when destroyed.
// While it is open it holds the device's port lock (platform/port_lock.h), so that no other copy of the
// tool, of any user, opens the device in the middle of an update.
class SerialPort {
 public:
  SerialPort();
  ~SerialPort();
  SerialPort(SerialPort&& other) noexcept;
  SerialPort& operator=(SerialPort&& other) noexcept;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens the device that the port map gives for "COM1".."COM12" (case does not matter).
  SerialError Open(std::string_view portName, ShareMode share);
  // Opens a device by its path. The line settings are left as the device has them.
  SerialError OpenDevice(const std::string& devicePath, ShareMode share);
  // Releases the device; NotOpen when nothing was open.
  SerialError Close();
  bool IsOpen() const { return device_ != nullptr; }
  // The open asks the driver for its low-latency mode and the close gives the device back its earlier
  // mode; this is the outcome (NotApplicable while closed).
  platform::LowLatency LowLatency() const;

  // Raw mode, 8 data bits, the parity kind, one stop bit, no flow control, the speed in bit/s; the
  // modem lines stay as they are (as the last SetDtr and SetRts left them). Speeds without a standard
  // code are set as they are, when the device takes them. SettingsRejected when the device refuses the
  // settings, drops part of the frame format (a pseudo-terminal drops parity) or cannot come within 3 %
  // of the speed; the device then keeps whatever part of the settings it took.
  SerialError Configure(std::uint32_t baudRate, Parity parity = Parity::None);
  // The output speed the device currently has, in bit/s.
  SerialError Speed(std::uint32_t& baudRate) const;

  // Modem lines, kept through later Configure calls. A device without modem lines (a pseudo-terminal)
  // counts as success.
  SerialError SetRts(bool asserted);
  SerialError SetDtr(bool asserted);

  // One byte within timeoutMs milliseconds (0: only what has already arrived).
  SerialError ReadByte(std::uint8_t& byte, std::uint32_t timeoutMs);
  // Up to size bytes: returns when all have arrived (Ok) or when the total time-out has passed
  // (TimedOut, with the count of the bytes that did arrive). A test clock may shorten the real wait
  // (platform/clock.h).
  IoResult Read(std::uint8_t* buffer, std::size_t size, std::uint32_t timeoutMs);
  // All size bytes, waiting at most timeoutMs in total for the device to take them.
  IoResult Write(const std::uint8_t* data, std::size_t size, std::uint32_t timeoutMs);

  // Discards received bytes not yet read and/or bytes written but not yet sent.
  SerialError Purge(PurgeWhat what);
  // The number of received bytes waiting to be read.
  SerialError BytesWaiting(std::size_t& count) const;

  // The device's handle, for diagnostics and tests; kNoNativeHandle when closed.
  platform::NativeHandle NativeHandle() const;

 private:
  struct Device;  // the open device as this system keeps it (posix/ or win32/)

  // Read and Write on the open device (posix/ or win32/).
  IoResult ReadOpen(std::uint8_t* buffer, std::size_t size, std::uint32_t timeoutMs);
  IoResult WriteOpen(const std::uint8_t* data, std::size_t size, std::uint32_t timeoutMs);

  std::unique_ptr<Device> device_;
};

}  // namespace platform
