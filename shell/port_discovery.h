// Where the phone is: the `port test`, which judges one entry of the machine's serial-port map and
// marks which of COM1 to COM12 exist, and the `AT probe`, which asks a port in AT command mode whether
// a phone of the supported models answers.
#pragma once

#include <cstdint>
#include <string_view>

namespace shell {

inline constexpr std::uint32_t kProbeSpeed = 57600;
inline constexpr std::uint32_t kProbeCommandWaitMs = 2000;
inline constexpr std::uint32_t kProbeOpenFailWaitMs = 1000;
inline constexpr std::size_t kProbeAnswerLimit = 200;

// `port test` (value name, value data): true when the entry names a serial device and its data is one
// of "COM1" to "COM12" whose `port-present flag` was not yet set; then sets that flag and logs
// "COMn identified\r\n".
bool PortTest(std::string_view name, std::string_view data);

// `AT probe` (port index 0..11, speed): true when a phone of the supported models answered. Sets
// `current port` and `current speed` first; the port is closed again in every case. Waits through the
// current clock.
bool AtProbe(std::int32_t port, std::uint32_t speed);

}  // namespace shell
