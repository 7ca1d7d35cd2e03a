// Feeds arbitrary serial-port map entries to the port test.
//
// Input: the entry's name, a line feed, then its data (without a line feed: the name, empty data).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/port_map.h"
#include "shell/port_discovery.h"
#include "shell/wizard_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\n');
  const std::string_view name = input.substr(0, split);
  const std::string_view value = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  shell::WizardData& wizard = shell::Wizard();
  for (auto& flag : wizard.portPresent) flag.store(0);
  if (!shell::PortTest(name, value)) return 0;

  // Accepted: the data names one of the twelve ports, that port alone is marked, and only once.
  const auto number = platform::PortNumber(value);
  if (!number || value != platform::PortName(*number)) __builtin_trap();
  for (int port = 1; port <= static_cast<int>(wizard.portPresent.size()); ++port) {
    if ((wizard.portPresent[static_cast<std::size_t>(port - 1)].load() != 0) != (port == *number)) __builtin_trap();
  }
  if (shell::PortTest(name, value)) __builtin_trap();
  return 0;
}
