// The running operating system's version report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct OsVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t platformId = 0;  // the desktop system's platform ids 0 to 2; 3 for any other system
  std::string csdVersion;        // service-pack text; elsewhere the system's name and release
};

inline constexpr std::uint32_t kOtherPlatformId = 3;

// The report, or nothing when the system cannot be asked.
std::optional<OsVersion> QueryOsVersion();

}  // namespace platform
