// The search and update run: finds the phone with the AT probe (or takes the port the user chose for
// a manual update), prepares it through its service mode, checks its battery, starts the library's
// update, waits for its end, has the new software tested and reports the outcome with one report:
// (3, 1) no phone, (3, 2) battery too low, (3, 3) preparation failed, (4, 1) update not started,
// (6, 1) update failed, (7, 1) test of the new software failed, (8, 0) success.
#pragma once

#include <cstdint>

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

// Report values.
inline constexpr std::uint32_t kReportSearchEnded = 3;
inline constexpr std::int32_t kNoPhone = 1;
inline constexpr std::int32_t kBatteryLow = 2;
inline constexpr std::int32_t kPreparationFailed = 3;
inline constexpr std::uint32_t kReportNotStarted = 4;
inline constexpr std::uint32_t kReportUpdateError = 6;
inline constexpr std::uint32_t kReportTestFailed = 7;
inline constexpr std::uint32_t kReportFinished = 8;

// The run's body, on the caller's thread (front ends start it on a thread of its own). Works in
// manual mode when the `manual-update flag` is set.
void SearchRun(const RunReportSink& report);

}  // namespace shell
