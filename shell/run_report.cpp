#include "shell/run_report.h"

#include "shell/search_run.h"

namespace shell {

RunResult ResultOf(const RunReport& report) {
  switch (report.kind) {
    case RunReportKind::kInitialisationFailed:
      return RunResult::kInitialisationFailed;
    case RunReportKind::kInitialised:
      return RunResult::kInitialised;
    case RunReportKind::kSearchEnded:
      if (report.outcome == kNoPhone) return RunResult::kNoPhone;
      if (report.outcome == kBatteryLow) return RunResult::kBatteryLow;
      return RunResult::kPreparationFailed;
    case RunReportKind::kNotStarted:
      return RunResult::kNotStarted;
    case RunReportKind::kTestFailed:
      return RunResult::kTestFailed;
    case RunReportKind::kFinished:
      return RunResult::kFinished;
    default:
      return RunResult::kUpdateFailed;
  }
}

RunReportMessage EncodeRunReport(const RunReport& report) {
  return {static_cast<std::uint32_t>(report.kind), report.outcome};
}

RunReport DecodeRunReport(std::uint32_t code, std::int32_t value) {
  const auto last = static_cast<std::uint32_t>(RunReportKind::kUnknown);
  return {static_cast<RunReportKind>(code < last ? code : last), value};
}

}  // namespace shell
