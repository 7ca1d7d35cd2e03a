#include "shell/startup.h"

#include <cstdio>
#include <cstdlib>

#include "platform/file_system.h"
#include "platform/format.h"
#include "platform/os_version.h"
#include "shell/language.h"
#include "shell/tool_log.h"
#include "shell/wizard_data.h"

namespace shell {

OsVersionReport QueryOsVersion() {
  OsVersionReport report;
  const std::optional<platform::OsVersion> version = platform::QueryOsVersion();
  if (!version) return report;
  report.major = version->major;
  report.minor = version->minor;
  report.platformId = version->platformId;
  report.csdVersion = version->csdVersion;
  return report;
}

std::string OsNameLine(const OsVersionReport& report) {
  switch (report.platformId) {
    case 0:
      return "OS: Win 3.1";
    case 1:
      if (report.minor == 0) return "OS: Win 95";
      // With platform 1, minor 10 gives Win 98, or Win 98SE if the text is exactly "A"; minor 90
      // gives Win ME.
      if (report.minor <= 89) return report.csdVersion == "A" ? "OS: Win 98SE" : "OS: Win 98";
      return "OS: Win ME";
    case 2:
      if (report.major == 5) return report.minor == 0 ? "OS: Win 2000" : "OS: Win XP";
      return "OS: Win NT";
    default:
      return {};
  }
}

void WriteOsReport(const OsVersionReport& report) {
  WriteLogLine(platform::Format("OS Version: \t%u.%u\r\n\t\tPlatformID: %u\r\n\t\tCSDVersion: %s", report.major,
                                report.minor, report.platformId, report.csdVersion.c_str()));
  const std::string name = OsNameLine(report);
  // An empty name would still log a bare line break.
  if (!name.empty()) WriteLogLine(name);
}

void RunShowStep(const std::string& programPath) {
  WriteLogHeader();  // decides `tool log enabled`
  const std::string path = programPath.substr(0, kProgramPathLimit);
  Wizard().programPath.Set(path);
  WriteLogLine(platform::PathAsAnsiText(path));  // the log is in the machine's code page
  WriteOsReport(QueryOsVersion());
  ChooseStartupLanguage();
  Wizard().progressPercent.store(0.0f);
}

}  // namespace shell
