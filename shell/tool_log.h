// The tool log "TavoTest.txt": a plain text file in the current directory that records one run of
// the program. It is switched on by its presence at start-up and never created by the header writer.
// Every write opens, writes and closes the file; failures are ignored.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/compiler.h"

namespace shell {

inline constexpr char kToolLogFileName[] = "TavoTest.txt";
inline constexpr char kToolLogVersionLine[] = "Q83/Q84/Q83C UpdateTool Version Nr. 1.04\r\n";

// `tool log enabled`: decided once by WriteLogHeader, read by every writer.
extern std::atomic<std::uint32_t> g_toolLogEnabled;

inline bool ToolLogEnabled() { return g_toolLogEnabled.load(std::memory_order_acquire) != 0; }

// Where the log lives; the file name in the current directory unless changed (tests, tools).
void SetToolLogPath(std::string path);
std::string ToolLogPath();

// Truncates the existing file and writes the header; false (log stays off) if the file cannot be
// opened, or if another copy of the tool writes it now (its record of an update must stay whole). Sets
// `tool log enabled` to the result.
bool WriteLogHeader();
// True when the last WriteLogHeader left the log off because another copy of the tool writes it.
bool ToolLogHeldByAnotherCopy();
// When enabled: appends the text and CR LF to the existing file.
void WriteLogLine(std::string_view text);
// Appends CR LF, the local time "%H:%M:%S ", the text and CR LF to the existing file. Its callers test
// whether the log is enabled.
void WriteStampedLogLine(std::string_view text);
// When enabled: appends the formatted text (formats carry their own line ends), creating the file if
// it vanished.
void AppendLog(const char* format, ...) PRINTF_FORMAT(1, 2);
// The same for text that is already formatted.
void AppendLogText(std::string_view text);

// The header's first line: "%A, %B %d,  %Y   %H:%M" in English names, whatever the locale.
std::string FormatLogHeaderTime(const std::tm& local);

}  // namespace shell
