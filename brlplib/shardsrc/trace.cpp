#include "brlplib/shardsrc/trace.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/file_system.h"

namespace brl {
namespace {

// Library-wide trace settings, all starting at zero.
std::atomic<bool> g_debuggerOn{false};
std::atomic<std::int32_t> g_debuggerLevelLimit{0};
std::atomic<std::uint16_t> g_debuggerMask{0};
std::atomic<bool> g_fileOn{false};
std::atomic<std::int32_t> g_fileLevelLimit{0};
std::atomic<std::uint16_t> g_fileMask{0};

// The trace file per instance. It lives here, not beside the slot binding of the error list, so that
// the trace depends on nothing of the error list.
std::array<std::atomic<std::FILE*>, kTraceInstanceCount> g_traceFiles{};

// Last character written to any trace file, shared by all instances.
std::atomic<char> g_lastCharacter{'\n'};

std::atomic<std::FILE*> g_debuggerStream{nullptr};  // nullptr: standard error
std::atomic<std::uint64_t> g_formatCount{0};

// The file opened by the developer switch (owned here), guarded by the init mutex.
std::mutex g_environmentMutex;
std::FILE* g_environmentFile = nullptr;

bool Passes(std::int32_t level, std::uint16_t category, std::int32_t limit, std::uint16_t mask) {
  return level <= limit && static_cast<std::uint16_t>(category & mask) == category;
}

// "%02d:%02d:%02d:%03d : " of the local time of the clock in force; returns its length.
int FormatTimeStamp(char* out, std::size_t size) {
  const auto now = platform::CurrentClock().Now();
  const std::tm local = platform::LocalTime(now);
  const auto sinceEpoch = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const int millisecond = static_cast<int>(((sinceEpoch % 1000) + 1000) % 1000);
  return std::snprintf(out, size, "%02d:%02d:%02d:%03d : ", local.tm_hour, local.tm_min, local.tm_sec,
                       millisecond);
}

}  // namespace

void TraceOut(std::uint16_t instance, std::int32_t level, std::uint16_t category, const char* format, ...) {
  // Step 1 before anything else: with both switches off a call costs two loads.
  if (!g_debuggerOn.load(std::memory_order_relaxed) && !g_fileOn.load(std::memory_order_relaxed)) return;
  std::va_list args;
  va_start(args, format);
  TraceOutV(instance, level, category, format, args);
  va_end(args);
}

void TraceOutV(std::uint16_t instance, std::int32_t level, std::uint16_t category, const char* format,
               std::va_list args) {
  const bool debuggerOn = g_debuggerOn.load(std::memory_order_relaxed);
  const bool fileOn = g_fileOn.load(std::memory_order_relaxed);
  if (!debuggerOn && !fileOn) return;

  // The filters of steps 3 and 4 decided before formatting: a line that no sink takes costs nothing.
  // (The output is the same as formatting first.)
  const bool toDebugger = debuggerOn && Passes(level, category, g_debuggerLevelLimit.load(std::memory_order_relaxed),
                                               g_debuggerMask.load(std::memory_order_relaxed));
  std::FILE* file = nullptr;
  if (fileOn && Passes(level, category, g_fileLevelLimit.load(std::memory_order_relaxed),
                       g_fileMask.load(std::memory_order_relaxed)) &&
      instance < kTraceInstanceCount) {
    file = g_traceFiles[instance].load(std::memory_order_acquire);
  }
  if (!toDebugger && file == nullptr) return;
  if (format == nullptr) return;

  // Step 2: format into the 200-byte buffer (longer output is cut at 199 characters).
  char text[kTraceBufferSize];
  const int written = std::vsnprintf(text, sizeof text, format, args);
  g_formatCount.fetch_add(1, std::memory_order_relaxed);
  if (written < 0) return;
  const std::size_t length = std::strlen(text);

  // Step 3: the debugger output, unchanged.
  if (toDebugger) {
    std::FILE* stream = g_debuggerStream.load(std::memory_order_acquire);
    std::fputs(text, stream != nullptr ? stream : stderr);
  }

  // Step 4: the instance's trace file, with the time stamp when the last character written to any trace
  // file ended a line. The stamp and the text go out in one write.
  // An empty text (possible only through its arguments) writes nothing and leaves the memory as it is.
  if (file != nullptr && length > 0) {
    constexpr std::size_t kStampSize = 32;
    char line[kStampSize + kTraceBufferSize];
    std::size_t lineLength = 0;
    const char previous = g_lastCharacter.exchange(text[length - 1], std::memory_order_relaxed);
    if (previous == '\r' || previous == '\n') {
      const int stamp = FormatTimeStamp(line, kStampSize);
      if (stamp > 0) lineLength = static_cast<std::size_t>(stamp) < kStampSize ? static_cast<std::size_t>(stamp) : kStampSize - 1;
    }
    std::memcpy(line + lineLength, text, length);
    lineLength += length;
    std::fwrite(line, 1, lineLength, file);
  }
}

bool InitTraceFromEnvironment() {
  std::lock_guard<std::mutex> lock(g_environmentMutex);
  if (g_environmentFile != nullptr) return true;
  const std::optional<std::string> path = platform::EnvironmentVariable(kTraceEnvironmentVariable);
  if (!path || path->empty()) return false;
  std::FILE* file = platform::OpenFile(*path, "a");
  if (file == nullptr) {
    std::fprintf(stderr, "%s: cannot open trace file \"%s\"\n", kTraceEnvironmentVariable, path->c_str());
    return false;
  }
  // Line buffered, so that the trace of a run that ends abruptly is complete up to its last line.
  std::setvbuf(file, nullptr, _IOLBF, BUFSIZ);
  g_environmentFile = file;
  for (auto& slot : g_traceFiles) slot.store(file, std::memory_order_release);
  SetFileTrace({true, 3, 0xFFFF});
  return true;
}

void SetDebuggerTrace(const TraceSinkSettings& settings) {
  g_debuggerLevelLimit.store(settings.levelLimit, std::memory_order_relaxed);
  g_debuggerMask.store(settings.categoryMask, std::memory_order_relaxed);
  g_debuggerOn.store(settings.on, std::memory_order_relaxed);
}

void SetFileTrace(const TraceSinkSettings& settings) {
  g_fileLevelLimit.store(settings.levelLimit, std::memory_order_relaxed);
  g_fileMask.store(settings.categoryMask, std::memory_order_relaxed);
  g_fileOn.store(settings.on, std::memory_order_relaxed);
}

TraceSinkSettings DebuggerTrace() {
  return {g_debuggerOn.load(std::memory_order_relaxed), g_debuggerLevelLimit.load(std::memory_order_relaxed),
          g_debuggerMask.load(std::memory_order_relaxed)};
}

TraceSinkSettings FileTrace() {
  return {g_fileOn.load(std::memory_order_relaxed), g_fileLevelLimit.load(std::memory_order_relaxed),
          g_fileMask.load(std::memory_order_relaxed)};
}

void SetTraceFile(std::uint16_t instance, std::FILE* file) {
  if (instance >= kTraceInstanceCount) return;
  g_traceFiles[instance].store(file, std::memory_order_release);
}

std::FILE* TraceFile(std::uint16_t instance) {
  if (instance >= kTraceInstanceCount) return nullptr;
  return g_traceFiles[instance].load(std::memory_order_acquire);
}

void SetDebuggerStream(std::FILE* stream) { g_debuggerStream.store(stream, std::memory_order_release); }

char TraceLastCharacter() { return g_lastCharacter.load(std::memory_order_relaxed); }

std::uint64_t TraceFormatCount() { return g_formatCount.load(std::memory_order_relaxed); }

void ResetTraceForTesting() {
  SetDebuggerTrace({});
  SetFileTrace({});
  for (auto& slot : g_traceFiles) slot.store(nullptr, std::memory_order_release);
  g_debuggerStream.store(nullptr, std::memory_order_release);
  g_lastCharacter.store('\n', std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(g_environmentMutex);
  if (g_environmentFile != nullptr) {
    std::fclose(g_environmentFile);
    g_environmentFile = nullptr;
  }
}

}  // namespace brl
