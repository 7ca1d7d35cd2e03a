#include "platform/latency_timer.h"

namespace platform {

std::optional<std::uint32_t> ConfiguredLatencyTimerMs(std::string_view) { return std::nullopt; }

std::string LatencyTimerAdvice(std::string_view, const std::string& device, const LowLatency& state) {
  const std::string name = device.substr(device.rfind('/') + 1);
  std::string why;
  switch (state.request) {
    case LowLatency::Request::Refused: why = "The driver of " + device + " refused the tool's low-latency request. "; break;
    case LowLatency::Request::Granted:
      if (state.timerMs) why = "The adapter's latency timer stays at " + std::to_string(*state.timerMs) + " ms. ";
      break;
    case LowLatency::Request::NotApplicable: break;
  }
  // A USB adapter's sysfs name is its tty name; for another device the path shows the pattern.
  const std::string sysName = name.rfind("ttyUSB", 0) == 0 ? name : std::string("ttyUSBn");
  return why + "For the next update, set the adapter to low latency as root: `setserial " + device +
         " low_latency`, or `echo 1 > /sys/bus/usb-serial/devices/" + sysName + "/latency_timer`.";
}

}  // namespace platform
