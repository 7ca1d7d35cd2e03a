// The search and update run: finds the phone with the AT probe (or takes the port the user chose for
// a manual update), prepares it through its service mode, checks its battery, starts the library's
// update, waits for its end, has the new software tested and reports the outcome with one report:
// kSearchEnded with kNoPhone, kBatteryLow or kPreparationFailed, kNotStarted, kUpdateFailed,
// kTestFailed (outcome 1 each), or kFinished (outcome 0) on success.
#pragma once

#include <cstdint>

#include "shell/run_report.h"
#include "shell/wizard_data.h"

namespace shell {

inline constexpr std::uint32_t kFastSpeed = 115200;
inline constexpr std::uint32_t kSlowSpeed = 57600;
inline constexpr std::uint16_t kLowestVoltageMv = 3650;
inline constexpr std::uint32_t kPollPeriodMs = 500;
inline constexpr std::uint32_t kInitialTransferTotal = 62000;
inline constexpr std::uint32_t kBeforeVoltageCheckMs = 1000;
inline constexpr std::uint32_t kBeforeOnOffKeyMs = 2000;
inline constexpr std::uint32_t kFinalStepMs = 3333;

// The outcomes of RunReportKind::kSearchEnded.
inline constexpr std::int32_t kNoPhone = 1;
inline constexpr std::int32_t kBatteryLow = 2;
inline constexpr std::int32_t kPreparationFailed = 3;

// The run's body, on the caller's thread (front ends start it on a thread of its own). Works in
// manual mode when the `manual-update flag` is set.
void SearchRun(const RunReportSink& report);

}  // namespace shell
