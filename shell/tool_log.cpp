#include "shell/tool_log.h"

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/format.h"
#include "platform/named_mutex.h"

namespace shell {

std::atomic<std::uint32_t> g_toolLogEnabled{0};

namespace {

std::mutex g_pathMutex;
std::string g_path = kToolLogFileName;

std::string CurrentPath() {
  std::lock_guard<std::mutex> lock(g_pathMutex);
  return g_path;
}

// One open-write-close; a failed or short write is ignored. `create` only for the appending writer,
// which recreates a vanished file. The threads of this process append one at a time: an append is not
// atomic everywhere (under Wine it is a seek to the end and a write, so two at once lose a line).
std::mutex g_writeMutex;
void WriteToFile(std::string_view text, bool create) {
  const std::string path = CurrentPath();
  std::lock_guard<std::mutex> lock(g_writeMutex);
  (void)platform::AppendToFile(path, text, create);
}

// The log belongs to one copy of the tool at a time: a named mutex after the file's full path, held for
// the life of the process (or until this process writes another log file).
std::mutex g_claimMutex;
std::unique_ptr<platform::NamedMutex> g_claim;  // guarded by g_claimMutex
std::string g_claimName;                        // guarded by g_claimMutex
std::atomic<bool> g_heldElsewhere{false};

// False when another copy of the tool writes the file at `path` as its log.
bool ClaimLogFile(const std::string& path) {
  // The path is UTF-8 (a narrow path would be read in the ANSI code page on Windows).
  std::error_code error;
  const std::filesystem::path full =
      std::filesystem::canonical(std::filesystem::path(std::u8string(path.begin(), path.end())), error);
  if (error) return true;
  const std::u8string fullText = full.u8string();
  const std::string name =
      platform::Format("log-%016zx", std::hash<std::string>{}(std::string(fullText.begin(), fullText.end())));
  std::lock_guard<std::mutex> lock(g_claimMutex);
  if (g_claim && g_claimName == name) return true;
  std::unique_ptr<platform::NamedMutex> claim = platform::NamedMutex::Create(name);
  if (!claim) return true;  // no lock file to be had: write as before
  const platform::NamedMutex::WaitResult result = claim->Wait(0);
  if (result == platform::NamedMutex::WaitResult::TimedOut) return false;
  if (result != platform::NamedMutex::WaitResult::Acquired) return true;
  g_claim = std::move(claim);
  g_claimName = name;
  return true;
}

std::string FormatTime(const char* format, const std::tm& local) {
  char buffer[64];
  const std::size_t length = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, length);
}

}  // namespace

void SetToolLogPath(std::string path) {
  std::lock_guard<std::mutex> lock(g_pathMutex);
  g_path = std::move(path);
}

std::string ToolLogPath() { return CurrentPath(); }

std::string FormatLogHeaderTime(const std::tm& local) {
  static constexpr const char* kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                              "Thursday", "Friday", "Saturday"};
  static constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};
  const char* weekday = local.tm_wday >= 0 && local.tm_wday < 7 ? kWeekdays[local.tm_wday] : "";
  const char* month = local.tm_mon >= 0 && local.tm_mon < 12 ? kMonths[local.tm_mon] : "";
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%s, %s %02d,  %04d   %02d:%02d", weekday, month, local.tm_mday,
                local.tm_year + 1900, local.tm_hour, local.tm_min);
  return buffer;
}

bool WriteLogHeader() {
  const std::string path = CurrentPath();
  g_heldElsewhere.store(false);
  if (!ClaimLogFile(path)) {
    g_heldElsewhere.store(true);
    g_toolLogEnabled.store(0, std::memory_order_release);
    return false;
  }
  const std::tm local = platform::LocalTime(platform::CurrentClock().Now());
  if (!platform::RewriteExistingFile(path, FormatLogHeaderTime(local) + "\r\n" + kToolLogVersionLine)) {
    g_toolLogEnabled.store(0, std::memory_order_release);
    return false;
  }
  g_toolLogEnabled.store(1, std::memory_order_release);
  return true;
}

bool ToolLogHeldByAnotherCopy() { return g_heldElsewhere.load(); }

void WriteLogLine(std::string_view text) {
  if (!ToolLogEnabled()) return;
  std::string line(text);
  line += "\r\n";
  WriteToFile(line, false);
}

void WriteStampedLogLine(std::string_view text) {
  const std::tm local = platform::LocalTime(platform::CurrentClock().Now());
  std::string line = "\r\n" + FormatTime("%H:%M:%S ", local);
  line += text;
  line += "\r\n";
  WriteToFile(line, false);
}

void AppendLog(const char* format, ...) {
  if (!ToolLogEnabled()) return;
  va_list args;
  va_start(args, format);
  const std::string text = platform::FormatV(format, args);
  va_end(args);
  if (!text.empty()) WriteToFile(text, true);
}

void AppendLogText(std::string_view text) {
  if (!ToolLogEnabled() || text.empty()) return;
  WriteToFile(text, true);
}

}  // namespace shell
