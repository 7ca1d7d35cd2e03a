#include "platform/os_version.h"

#include <windows.h>

extern "C" NTSYSAPI LONG NTAPI RtlGetVersion(PRTL_OSVERSIONINFOW versionInformation);

namespace platform {

// RtlGetVersion reports the true version (GetVersionExA reports what the program's manifest admits).
std::optional<OsVersion> QueryOsVersion() {
  RTL_OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (::RtlGetVersion(&info) != 0) return std::nullopt;
  OsVersion version;
  version.major = info.dwMajorVersion;
  version.minor = info.dwMinorVersion;
  version.platformId = info.dwPlatformId;
  // The service-pack text, narrowed: it is plain ASCII ("Service Pack 3") or empty.
  for (const WCHAR* c = info.szCSDVersion; *c != 0; ++c) {
    version.csdVersion += *c < 0x80 ? static_cast<char>(*c) : '?';
  }
  return version;
}

}  // namespace platform
