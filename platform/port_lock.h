// The lock of one serial device: held by the process that uses the device for an update, it refuses
// every open of that device by another process of this tool, also in the gaps between the update's
// steps, when the device itself is closed.
//
// The lock is one for the whole machine: every user's copy of the tool meets it, under whatever name
// the device is reached (a link, a second name of the same port), and changing the device's
// permissions or times does not free it. Only the holder's release or its end (also by a crash) frees
// it. Inside one process the lock counts its holders: the steps of one update (AT probe, port test,
// service link, loader) take it again and pass. Every open of a serial port takes it for as long as the
// port is open; a run holds it besides from the moment the phone is found until the update ends.
//
// Linux: the device's lock file "LCK..ttyUSB0" in /run/lock, as other serial programs keep and honour
// it (holder's process id; a file whose process has gone is taken over). Where /run/lock takes no file
// from this user, the lock file goes into /tmp, where every copy looks as well.
// Windows: a machine-wide named mutex per COM port.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/serial_error.h"

namespace platform {

class PortLock {
 public:
  PortLock() = default;
  ~PortLock();
  PortLock(PortLock&& other) noexcept;
  PortLock& operator=(PortLock&& other) noexcept;
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;

  // Takes the lock of the device at devicePath. Ok (also when this process holds it already); Busy
  // when another process holds it; NotFound when there is no such device; IoError when the lock file
  // cannot be used; AlreadyOpen when this object holds a lock already.
  SerialError Acquire(const std::string& devicePath);
  // The same for "COM1".."COM12" through the port map.
  SerialError AcquirePort(std::string_view portName);
  // Gives the lock back (the device stays locked while other holders of this process remain).
  void Release();
  bool Held() const { return !key_.empty(); }

 private:
  std::string key_;
};

// What posix/ and win32/ give the holder table (port_lock.cpp).
namespace port_lock_system {

// The system's hold on one device's lock; destroying it gives the lock back.
class SystemLock {
 public:
  virtual ~SystemLock() = default;
};

// The lock's key for the device at devicePath: NotFound when there is no such device.
SerialError KeyOf(const std::string& devicePath, std::string& key);
// Takes the system's lock named key without waiting: Busy when another process holds it, IoError
// when the lock cannot be used.
SerialError Take(const std::string& key, std::unique_ptr<SystemLock>& lock);

}  // namespace port_lock_system

}  // namespace platform
