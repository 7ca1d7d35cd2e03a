#include "platform/os_version.h"

#include <sys/utsname.h>

#include <cstdio>

namespace platform {

// The kernel's release gives major and minor; "sysname release" stands for the service-pack text.
std::optional<OsVersion> QueryOsVersion() {
  utsname name{};
  if (::uname(&name) != 0) return std::nullopt;
  unsigned major = 0;
  unsigned minor = 0;
  if (std::sscanf(name.release, "%u.%u", &major, &minor) < 1) return std::nullopt;
  OsVersion version;
  version.major = major;
  version.minor = minor;
  version.platformId = kOtherPlatformId;
  version.csdVersion = std::string(name.sysname) + " " + name.release;
  return version;
}

}  // namespace platform
