// The start-up lines of the tool log and the start-up choices that both front ends make when their
// wizard is first shown: the log header, the program's own path, the operating-system report, and the
// language, character set and font face.
#pragma once

#include <cstdint>
#include <string>

namespace shell {

inline constexpr std::size_t kProgramPathLimit = 1023;

// The operating-system report. Here it comes from uname: the kernel's major and minor numbers, a
// platform id outside the table of known platform ids (so no name line is written), and the system's
// name and release as the service-pack text.
struct OsVersionReport {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t platformId = 0;
  std::string csdVersion;
};

// The report of the running system; 0.0, platform 0 and an empty text when the query fails.
OsVersionReport QueryOsVersion();
// The name line for a report ("OS: Win 2000", ...); empty when the platform id has none.
std::string OsNameLine(const OsVersionReport& report);
// Writes the report and its name line to the tool log.
void WriteOsReport(const OsVersionReport& report);

// The show step up to the start of the initialisation run: WriteLogHeader (which decides `tool log
// enabled`), the program path (stored, at most 1023 characters, and logged), the operating-system
// report, the language and font choice, and ProgressPercent 0.
void RunShowStep(const std::string& programPath);

}  // namespace shell
