#include "platform/latency_timer.h"

namespace platform {

std::optional<std::uint32_t> ConfiguredLatencyTimerMs(std::string_view) { return std::nullopt; }

std::string LatencyTimerAdvice(std::string_view, const std::string& device, const LowLatency& state) {
  const std::string name = device.substr(device.rfind('/') + 1);
  std::string why;
  if (state.request == LowLatency::Request::Refused) {
    why = "The driver of " + device + " refused the tool's low-latency request. ";
  } else if (state.request == LowLatency::Request::Granted) {
    why = "The driver of " + device + " took the tool's low-latency request, but the adapter keeps its timer. ";
  }
  // A USB adapter's sysfs name is its tty name; for another device the path shows the pattern.
  const std::string sysName = name.rfind("ttyUSB", 0) == 0 ? name : std::string("ttyUSBn");
  return why + "For the next update, set the adapter to low latency as root: `setserial " + device +
         " low_latency`, or `echo 1 > /sys/bus/usb-serial/devices/" + sysName + "/latency_timer`.";
}

}  // namespace platform
