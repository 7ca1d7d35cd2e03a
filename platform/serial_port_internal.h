// What the serial port's system parts (posix/, win32/) share; not for the port's users.
#pragma once

#include <cstdint>

namespace platform {

// A speed the driver rounded more than 3 % off the wanted one cannot talk to the phone.
bool SpeedCloseEnough(std::uint64_t appliedBaudRate, std::uint32_t wantedBaudRate);

// The real time a read of timeoutMs waits: as long as the clock in force lets it (tests shorten it);
// TimedOut tells that clock when the wait ran out with nothing (more) come.
struct InputWait {
  explicit InputWait(std::uint32_t timeoutMs);
  void TimedOut() const;
  std::uint32_t timeoutMs;
  std::uint32_t realMs;
};

}  // namespace platform
