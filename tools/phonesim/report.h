// What the phone saw of one run: the steps in order, the settings the tool asked for, counts, the
// violations of the protocol, the update concept record written and the flash content.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/phonesim/flash.h"
#include "tools/phonesim/steps.h"

namespace phonesim {

struct StepRecord {
  Step step = Step::Ping;
  std::int64_t atMs = 0;     // first arrival, from the phone's start
  std::uint32_t count = 1;   // consecutive arrivals of the same step (software data, streams)
  std::string detail;
};

struct Violation {
  std::int64_t atMs = 0;
  Step step = Step::Ping;
  std::string description;
};

struct Counts {
  std::uint64_t bytesReceived = 0;
  std::uint64_t bytesSent = 0;
  std::uint64_t atCommands = 0;
  std::uint64_t framesReceived = 0;
  std::uint64_t framesSent = 0;
  std::uint64_t blocksReceived = 0;   // every arrival, repeats included
  std::uint64_t blocksSent = 0;       // the phone's own command blocks
  std::uint64_t dataBlocks = 0;       // software data blocks taken
  std::uint64_t dataBytes = 0;        // their bytes on the line
  std::uint64_t acksSent = 0;
  std::uint64_t acksReceived = 0;     // the tool's acknowledgements of the phone's blocks
  std::uint64_t naks = 0;
  std::uint64_t retries = 0;          // a block sent again after a NAK or no answer
  std::uint64_t waitBytes = 0;
  std::uint64_t garbageBytes = 0;
  std::uint64_t errorReports = 0;
  std::uint64_t ignoredBytes = 0;     // bytes the phone could not take (wrong speed, restarting, off)
};

enum class Outcome : std::uint8_t {
  Running,
  SwitchedOff,          // by the service link, after the new software answered
  SwitchedOffInLoader,  // by the loader's switch-off command
  CablePulled,
  TimeLimit,
};

const char* OutcomeName(Outcome outcome);

struct Report {
  Outcome outcome = Outcome::Running;
  std::vector<StepRecord> steps;
  nlohmann::json settings = nlohmann::json::object();
  Counts counts;
  std::vector<Violation> violations;
  std::uint64_t violationsDropped = 0;  // beyond the list's limit
  std::optional<std::vector<std::uint8_t>> heldRecord;
  std::optional<std::vector<std::uint8_t>> recordWritten;
  bool updateDone = false;  // the end report was sent
  bool updateBrokeOff = false;  // (final report) erase begun, end report never reached: a broken phone
  std::optional<std::uint32_t> bgjWriteAddress;
  std::optional<FlashComparison> imageComparison;
  nlohmann::json faults = nlohmann::json::object();
};

// The report as JSON; the flash content as runs when `flash` is given.
nlohmann::json ToJson(const Report& report, const FlashMemory* flash = nullptr);

std::string HexText(const std::vector<std::uint8_t>& bytes);

}  // namespace phonesim
