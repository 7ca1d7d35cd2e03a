// The update library's trace log: `TraceOut` and its two sinks, the debugger output
// (standard error here) and a trace file per update instance.
//
// Both sinks start switched off and nothing in the system switches them on, so every TraceOut call
// returns before any formatting. The one switch for developers and support is the environment variable
// UPDATETOOL_TRACE, read by InitTraceFromEnvironment() (see there). The setters below exist for tests
// and tools.
//
// Threads: TraceOut takes no lock. The settings, the per-instance trace files and the shared
// last-character memory are atomics; each call's output goes to its sink with one stdio write, so lines
// of different threads interleave call by call, never inside a call.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/compiler.h"

namespace brl {

// Number of update instances; TraceOut's instance is 0 to 3.
inline constexpr std::uint16_t kTraceInstanceCount = 4;
// Size of the format buffer: a line holds at most 199 characters, longer output is cut.
inline constexpr std::size_t kTraceBufferSize = 200;

// Levels and categories the library uses.
inline constexpr std::int32_t kTraceLevelStep = 1;      // steps and requests
inline constexpr std::int32_t kTraceLevelAnswer = 2;    // answers, decisions, error recording
inline constexpr std::int32_t kTraceLevelDetail = 3;    // start of transfer, block-protocol details
inline constexpr std::uint16_t kTraceCatUpdate = 1;     // error recording, update sequence, boot-loader commands
inline constexpr std::uint16_t kTraceCatImage = 2;      // reading the image records
inline constexpr std::uint16_t kTraceCatSerial = 4;     // serial port and block protocol
inline constexpr std::uint16_t kTraceCatService = 8;    // service-mode preparation

// The environment variable of the developer switch.
inline constexpr char kTraceEnvironmentVariable[] = "UPDATETOOL_TRACE";

// Writes one trace text. The format carries its own "\n" where a line ends.
void TraceOut(std::uint16_t instance, std::int32_t level, std::uint16_t category, const char* format, ...)
    PRINTF_FORMAT(4, 5);
// The same with a prepared argument list.
void TraceOutV(std::uint16_t instance, std::int32_t level, std::uint16_t category, const char* format,
               std::va_list args) PRINTF_FORMAT(4, 0);

// The developer switch. When the environment variable UPDATETOOL_TRACE is set to a non-empty file name,
// opens that file for appending (creating it), makes it the trace file of all four instances and sets
// the file switch to 1, the file level limit to 3 and the file category mask to 0xFFFF; the debugger
// sink is left as it is (off). Returns true when the trace file is open. If the variable is unset or
// empty nothing changes (false). If the file cannot be opened, one line saying so goes to standard error
// and nothing else changes (false). Once the file is open, later calls change nothing and return true;
// the file stays open for the life of the process. `InitLibrary` calls this.
bool InitTraceFromEnvironment();

// --- Settings, for tests and tools -------------------------------------------------------------------

struct TraceSinkSettings {
  bool on = false;                  // the switch
  std::int32_t levelLimit = 0;      // a line goes out only if its level is at most this
  std::uint16_t categoryMask = 0;   // ... and all bits of its category are set here
};

void SetDebuggerTrace(const TraceSinkSettings& settings);
void SetFileTrace(const TraceSinkSettings& settings);
TraceSinkSettings DebuggerTrace();
TraceSinkSettings FileTrace();

// The trace file of one instance (nullptr: none). The caller keeps the stream open while it is set and
// owns it. Instances outside 0 to 3 are ignored.
void SetTraceFile(std::uint16_t instance, std::FILE* file);
std::FILE* TraceFile(std::uint16_t instance);  // nullptr for none or an instance outside 0 to 3

// Where the debugger sink writes: standard error unless a test installs another stream (nullptr
// restores standard error).
void SetDebuggerStream(std::FILE* stream);

// The shared last-character memory (starts as line feed).
char TraceLastCharacter();

// Number of TraceOut calls that formatted their text; lets tests check that a call with the sinks off
// (or filtered out) costs no formatting.
std::uint64_t TraceFormatCount();

// Back to the initial state: both sinks off, limits and masks 0, no trace files (closing the file
// opened by InitTraceFromEnvironment), debugger stream standard error, last character line feed.
// For tests only; call it while no other thread traces.
void ResetTraceForTesting();

}  // namespace brl
