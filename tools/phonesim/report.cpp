/*
 * Turns a run's Report into JSON for output. ToJson walks the report section by section, taking
 * step and mode names from the table behind StepName and ModeOfStep, and calls OutcomeName and
 * HexText for values JSON has no form of its own for. Nothing here changes the report or the flash
 * memory, and no state is kept between calls.
 */
#include "tools/phonesim/report.h"

#include <cstdio>

namespace phonesim {

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// new Outcome; "?" is left for values outside the enumeration.
const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Running: return "running";
    case Outcome::SwitchedOff: return "switched-off";
    case Outcome::SwitchedOffInLoader: return "switched-off-in-loader";
    case Outcome::CablePulled: return "cable-pulled";
    case Outcome::TimeLimit: return "time-limit";
  }
  return "?";
}

// Two upper-case digits per byte with single spaces between: {0x0A, 0xFF} gives "0A FF", and an
// empty vector gives an empty string.
std::string HexText(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  text.reserve(bytes.size() * 3);
  char two[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(two, sizeof two, "%02X", bytes[i]);
    if (i != 0) text.push_back(' ');
    text += two;
  }
  return text;
}

// An optional value that is absent is written as null, so its key is still there to look up.
// "flash" differs: without a flash pointer the key is left out.
nlohmann::json ToJson(const Report& report, const FlashMemory* flash) {
  using nlohmann::json;
  json out;
  out["outcome"] = OutcomeName(report.outcome);
  out["update_done"] = report.updateDone;
  out["update_broke_off"] = report.updateBrokeOff;

  json steps = json::array();
  for (const StepRecord& step : report.steps) {
    json entry = {{"step", StepName(step.step)}, {"mode", ModeName(ModeOfStep(step.step))}, {"t_ms", step.atMs}};
    // A missing "count" therefore means 1.
    if (step.count != 1) entry["count"] = step.count;
    if (!step.detail.empty()) entry["detail"] = step.detail;
    steps.push_back(std::move(entry));
  }
  out["steps"] = std::move(steps);
  out["settings"] = report.settings;

  const Counts& c = report.counts;
  out["counts"] = {{"bytes_received", c.bytesReceived}, {"bytes_sent", c.bytesSent},
                   {"at_commands", c.atCommands},       {"frames_received", c.framesReceived},
                   {"frames_sent", c.framesSent},       {"blocks_received", c.blocksReceived},
                   {"blocks_sent", c.blocksSent},       {"data_blocks", c.dataBlocks},
                   {"data_bytes", c.dataBytes},         {"acks_sent", c.acksSent},
                   {"acks_received", c.acksReceived},   {"naks", c.naks},
                   {"retries", c.retries},              {"wait_bytes", c.waitBytes},
                   {"garbage_bytes", c.garbageBytes},   {"error_reports", c.errorReports},
                   {"ignored_bytes", c.ignoredBytes}};

  json violations = json::array();
  for (const Violation& violation : report.violations) {
    violations.push_back({{"t_ms", violation.atMs}, {"step", StepName(violation.step)}, {"description", violation.description}});
  }
  out["violations"] = std::move(violations);
  // The list is capped, so the total adds what was dropped: 100 listed and 5 dropped give 105.
  out["violation_count"] = report.violations.size() + report.violationsDropped;

  // Both branches are wrapped in json because the conditional operator needs one common type.
  out["held_record"] = report.heldRecord ? json(HexText(*report.heldRecord)) : json(nullptr);
  out["update_concept_record"] = report.recordWritten ? json(HexText(*report.recordWritten)) : json(nullptr);
  out["bgj_write_address"] = report.bgjWriteAddress ? json(*report.bgjWriteAddress) : json(nullptr);

  if (flash != nullptr) {
    json runs = json::array();
    for (const FlashMemory::Run& run : flash->Runs()) {
      runs.push_back({{"address", run.address}, {"length", run.bytes.size()}});
    }
    out["flash"] = {{"bytes_written", flash->BytesWritten()}, {"runs", std::move(runs)}};
  }
  if (report.imageComparison) {
    const FlashComparison& k = *report.imageComparison;
    out["image_comparison"] = {{"equal", k.equal},       {"expected_bytes", k.expectedBytes}, {"missing", k.missing},
                               {"different", k.different}, {"extra", k.extra},
                               {"first_difference", k.firstDifference ? json(*k.firstDifference) : json(nullptr)}};
  } else {
    out["image_comparison"] = nullptr;
  }
  out["faults"] = report.faults;
  return out;
}

}  // namespace phonesim
