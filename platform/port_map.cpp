// The port map's parsing and naming, the same on every system; the machine's ports are read in posix/
// and win32/.
#include "platform/port_map.h"

#include <algorithm>

namespace platform {
namespace {

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<int> PlainNumber(std::string_view digits) {
  // The five-digit limit keeps the value at 99999 or less, so the int below cannot overflow. A
  // lone "0" passes; only a longer number may not begin with one.
  if (digits.empty() || digits.size() > 5 || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
  int value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::optional<int> PortNumber(std::string_view portName) {
  if (portName.size() < 4) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i) {
    const char c = portName[i];
    // Each letter is tested on its own, so mixed case such as "Com3" passes too.
    if (c != "COM"[i] && c != "com"[i]) return std::nullopt;
  }
  const std::optional<int> number = PlainNumber(portName.substr(3));
  // PlainNumber lets "0" and "13" through; the range of the port map is enforced here.
  if (!number || *number < 1 || *number > kComPortCount) return std::nullopt;
  return number;
}

std::string PortName(int number) { return "COM" + std::to_string(number); }

PortMapParse ParsePortMap(std::string_view text) {
  PortMapParse result;
  for (;;) {
    const std::size_t end = text.find(';');
    // Without a further ';' end is npos, and substr takes the rest of the list.
    const std::string_view entry = Trim(text.substr(0, end));
    if (!entry.empty()) {
      const std::size_t equals = entry.find('=');
      const std::optional<int> number =
          equals == std::string_view::npos ? std::nullopt : PortNumber(Trim(entry.substr(0, equals)));
      const std::string_view device = equals == std::string_view::npos ? std::string_view{} : Trim(entry.substr(equals + 1));
      // Only accepted entries count as taken: in "COM1=;COM1=/dev/ttyS0" the first is rejected for
      // its missing device, and the second still gets COM1.
      const bool taken = number && std::any_of(result.ports.begin(), result.ports.end(),
                                               [&](const PortAssignment& port) { return port.number == *number; });
      if (!number || device.empty() || taken) {
        result.rejected.emplace_back(entry);
      } else {
        result.ports.push_back({*number, std::string(device)});
      }
    }
    // The loop must end before the prefix is removed: npos + 1 wraps to 0, so nothing would be
    // removed and the last entry would be parsed again forever.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  std::sort(result.ports.begin(), result.ports.end(),
            [](const PortAssignment& a, const PortAssignment& b) { return a.number < b.number; });
  return result;
}

std::vector<SerialCommEntry> SerialCommEntries(const std::vector<PortAssignment>& ports) {
  std::vector<SerialCommEntry> entries;
  entries.reserve(ports.size());
  for (const PortAssignment& port : ports) {
    // Device names count from 0, port names from 1: port 3 gives "\Device\Serial2" and "COM3".
    entries.push_back({"\\Device\\Serial" + std::to_string(port.number - 1), PortName(port.number)});
  }
  return entries;
}

}  // namespace platform
