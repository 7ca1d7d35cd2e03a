#include "cli/port_listing.h"

#include <nlohmann/json.hpp>

#include "platform/console.h"

namespace cli {
namespace {

// "FTDI FT232R USB UART, USB 0403:6001": the system's words for the device, where it has any.
std::string Known(const platform::PortDescription& port) {
  std::vector<std::string> parts;
  if (!port.friendlyName.empty()) parts.push_back(port.friendlyName);
  std::string texts = port.manufacturer;
  if (!port.product.empty()) texts += (texts.empty() ? "" : " ") + port.product;
  if (!texts.empty()) parts.push_back(texts);
  if (!port.usbVendor.empty()) parts.push_back("USB " + port.usbVendor + ":" + port.usbProduct);
  std::string known;
  for (const std::string& part : parts) known += (known.empty() ? "" : ", ") + part;
  return known;
}

std::string Label(const platform::PortDescription& port) { return port.name.empty() ? port.device : port.name; }

}  // namespace

std::vector<std::string> PortListingLines(const std::vector<platform::PortDescription>& ports) {
  std::vector<std::string> lines;
  bool searched = false;
  bool unsearched = false;
  for (const platform::PortDescription& port : ports) {
    if (port.searched && !searched) lines.push_back("Serial ports, in the order the tool searches them:");
    if (!port.searched && !unsearched) lines.push_back("Serial ports the tool does not search:");
    searched = searched || port.searched;
    unsearched = unsearched || !port.searched;
    std::string line = "  ";
    if (!port.name.empty())
      line += port.name + (port.name.size() < 5 ? std::string(5 - port.name.size(), ' ') : "") + " ";
    lines.push_back(line + port.device);
    if (const std::string known = Known(port); !known.empty()) lines.push_back("        " + known);
    if (!port.stableName.empty()) lines.push_back("        " + port.stableName);
  }
  if (!searched) {
    lines.push_back("No serial port the tool can search.");
    for (const std::string& cause : NoPortCauses()) lines.push_back(cause);
  }
  for (const std::string& hint : UnsearchedPortHints(ports)) lines.push_back(hint);
  return lines;
}

std::string PortListingJson(const std::vector<platform::PortDescription>& ports) {
  nlohmann::json list = nlohmann::json::array();
  bool searched = false;
  for (const platform::PortDescription& port : ports) {
    nlohmann::json entry = {{"name", port.name}, {"device", port.device}, {"searched", port.searched}};
    const std::pair<const char*, const std::string*> fields[] = {
        {"by-id", &port.stableName},        {"friendly-name", &port.friendlyName}, {"usb-vendor", &port.usbVendor},
        {"usb-product", &port.usbProduct},  {"manufacturer", &port.manufacturer},  {"product", &port.product},
        {"not-searched", &port.notSearched}};
    for (const auto& [key, value] : fields) {
      if (!value->empty()) entry[key] = *value;
    }
    list.push_back(entry);
    searched = searched || port.searched;
  }
  std::vector<std::string> hints = searched ? std::vector<std::string>{} : NoPortCauses();
  for (const std::string& hint : UnsearchedPortHints(ports)) hints.push_back(hint);
  const nlohmann::json object = {{"event", "ports"}, {"ports", list}, {"hints", hints}};
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<std::string> UnsearchedPortHints(const std::vector<platform::PortDescription>& ports) {
  std::vector<std::string> hints;
  for (const platform::PortDescription& port : ports) {
    if (!port.searched && !port.notSearched.empty())
      hints.push_back(Label(port) + " is not searched: " + port.notSearched + ".");
  }
  return hints;
}

std::vector<std::string> NoPortCauses() {
  return {"No serial port found: the tool looked for " + platform::PortsLookedFor() + ".",
          "Connect the phone's data cable (a USB adapter shows up as a new port), or name its port with --port DEVICE; "
          "--list-ports shows the ports the tool sees."};
}

int ListPorts(const Options& options, std::FILE* out) {
  if (options.device) {
    std::optional<std::string> problem = platform::PortArgumentProblem(*options.device);
    if (!problem && !platform::UseOnlyPort(*options.device))
      problem = "The serial device " + *options.device + " does not exist.";
    if (problem) {
      platform::WriteConsoleText(
          out, options.json ? nlohmann::json({{"event", "cause"}, {"text", *problem}}).dump() + "\n" : *problem + "\n");
      return kExitUsage;
    }
  }
  const std::vector<platform::PortDescription> ports = platform::DescribePorts();
  if (options.json) {
    platform::WriteConsoleText(out, PortListingJson(ports) + "\n");
  } else {
    std::string text;
    for (const std::string& line : PortListingLines(ports)) text += line + "\n";
    platform::WriteConsoleText(out, text);
  }
  return kExitSuccess;
}

}  // namespace cli
