// The one report with which each run ends, as the wizard view receives it. The runs send it from their
// own thread; the front end hands it to its GUI thread, where WizardController::OnRunReport acts on it.
// A window that carries the report in a message translates it at its edge with EncodeRunReport and
// DecodeRunReport.
#pragma once

#include <cstdint>
#include <functional>

namespace shell {

// What the report says, in the order of its numbers in a window message (0..8; kUnknown: any number
// above 8, which no run sends).
enum class RunReportKind : std::uint8_t {
  kInitialisationFailed,  // outcome: the InitFailure
  kInitialised,           // outcome 0
  kProgressReset,         // (no run sends it) the bar goes back to 0
  kSearchEnded,           // outcome kNoPhone, kBatteryLow or kPreparationFailed
  kNotStarted,            // outcome 1
  kUnassigned,            // (no run sends it)
  kUpdateFailed,          // outcome 1
  kTestFailed,            // outcome 1
  kFinished,              // outcome 0
  kUnknown,
};

struct RunReport {
  RunReportKind kind = RunReportKind::kUnknown;
  std::int32_t outcome = 0;
  friend bool operator==(const RunReport&, const RunReport&) = default;
};

using RunReportSink = std::function<void(const RunReport& report)>;

// How a run ended, for a front end that tells the user or the caller: a report that no run sends counts
// as a failed update.
enum class RunResult {
  kInitialised,
  kInitialisationFailed,
  kNoPhone,
  kBatteryLow,
  kPreparationFailed,
  kNotStarted,
  kUpdateFailed,
  kTestFailed,
  kFinished,
};
RunResult ResultOf(const RunReport& report);

// The report as the two numbers of the window message (wParam, lParam), and back.
struct RunReportMessage {
  std::uint32_t code = 0;
  std::int32_t value = 0;
};
RunReportMessage EncodeRunReport(const RunReport& report);
RunReport DecodeRunReport(std::uint32_t code, std::int32_t value);

}  // namespace shell
