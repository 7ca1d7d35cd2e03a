// The latency timer of a USB-serial adapter: such an adapter holds the bytes it receives until a packet
// fills or its timer runs out (16 ms on many), which sets the pace of a protocol that waits for a
// one-byte answer per block. How this system sets the timer, and what it keeps of it.
//
// Linux: the driver keeps no stored setting; the port's open asks for the low-latency mode instead
// (SerialPort::LowLatency tells the outcome), and root can set it for good (setserial, or the adapter's
// latency_timer in sysfs). Windows: the adapter's driver keeps the timer among the port's device
// parameters in the registry, set in the Device Manager, and applies it when the port opens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/serial_port.h"

namespace platform {

// The timer in milliseconds that the system's settings give the adapter behind the port ("COM1" ..
// "COM12"); nothing where the system keeps none for it (always on Linux) or none can be found. Windows:
// the value "LatencyTimer" of the "Device Parameters" key under HKLM\SYSTEM\CurrentControlSet\Enum
// whose value "PortName" is the port's name.
std::optional<std::uint32_t> ConfiguredLatencyTimerMs(std::string_view portName);

// How to give the adapter behind the port (its device as the port map names it) a 1 ms timer on this
// system, as sentences for the user: why the tool's own request did not help where it makes one
// (`state` is what the open achieved), and the fix.
std::string LatencyTimerAdvice(std::string_view portName, const std::string& device, const LowLatency& state);

}  // namespace platform
