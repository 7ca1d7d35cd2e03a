// Station mode: one update per port, all at once. The station runs each update as a child process of
// this same program file (`--accept --json` on that one port), so that each phone has the whole
// single-phone tool, its own tool log and its own exit status, and nothing one update does reaches
// another: a child holds its port through the port lock, and the library's named mutex lets one update at
// a time through the connection phase, across the processes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"

namespace cli {

// One phone's update as the station saw it, from its child's JSON lines.
struct StationPhone {
  std::string port;   // "COM3"
  std::string model;  // from the AT probe's answer
  std::string imei;
  std::string oldSoftware;  // the phone's software before, and the update file's
  std::string newSoftware;
  std::int32_t state = -1;
  std::string stateText;  // the state screen's first text, in the user's language
  int percent = 0;
  std::uint32_t bytes = 0;          // transferred so far
  double seconds = 0;               // the whole update, start to end
  double transferSeconds = 0;       // the transfer state, from its start to the test (so far, while in it)
  double transferStart = -1;        // when the transfer state began
  std::optional<int> exitStatus;    // set at the end
  std::string errorCode;            // the last library error's user-level code ("0x60A"), or its code
  std::string errorMessage;
  std::vector<std::string> resultTexts;
  std::vector<std::string> causes;
  bool Updated() const { return exitStatus && *exitStatus == 0; }
  double Rate() const { return transferSeconds > 0 ? bytes / transferSeconds : 0; }
};

// Takes one JSON line of a child into the phone's record; `now` is seconds since the update began.
// Returns false for a line that is not one of the child's events.
bool TakeChildEvent(StationPhone& phone, const std::string& line, double now);

// The station's final table and its "N of M phones updated" line.
std::string SummaryTable(const std::vector<StationPhone>& phones);
// The summary as the report file holds it.
std::string SummaryJson(const std::vector<StationPhone>& phones, int exitStatus);
std::string SummaryCsv(const std::vector<StationPhone>& phones);
// 0 when every phone was updated (and at least `expect`), else the highest single-phone status.
int StationExitStatus(const std::vector<StationPhone>& phones, std::optional<unsigned> expect);

int RunStation(const Options& options, std::FILE* out);

}  // namespace cli
