// What updatetool-cli prints: the texts of each wizard screen and a progress bar for people, or one
// JSON object per line for scripts. Calls may come from several threads; each line is written whole.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/events.h"

namespace cli {

class Output {
 public:
  virtual ~Output() = default;
  // A new wizard screen: its state and its texts (UTF-8), empty lines left out by the caller.
  virtual void Screen(std::int32_t state, const std::vector<std::string>& lines) = 0;
  // The progress shown in a state, in whole percent, and the bytes transferred so far.
  virtual void Progress(std::int32_t state, int percent, std::uint32_t bytes) = 0;
  virtual void Event(const shell::ShellEvent& event) = 0;
  // A remark of the front end itself (a port that cannot be opened, an interruption).
  virtual void Note(const std::string& text) = 0;
  // A plain line that names the cause of the end, or the way on (a hint, the way back); given just
  // before Result, so that people read it last.
  virtual void Cause(const std::string& text) { Note(text); }
  // A question to the user; the answer is read from standard input.
  virtual void Prompt(const std::string& text) = 0;
  // The input ended where a question waited for its answer.
  virtual void InputEnded() {}
  // The end: exit status, and the final screen's texts.
  virtual void Result(int exitStatus, const std::vector<std::string>& lines) = 0;
};

// Texts for people. On a terminal the progress is a bar redrawn in place; otherwise a line per
// change of the percentage. Within one screen the shown percentage never goes down: it holds at the
// highest value shown.
std::unique_ptr<Output> MakeTextOutput(std::FILE* out, bool terminal);
// One JSON object per line, with the exact percentages; the causes go into the result object.
std::unique_ptr<Output> MakeJsonOutput(std::FILE* out);

// What a slow adapter costs and how to fix it, in one paragraph for the user.
std::string SlowAdapterText(const shell::SlowAdapterEvent& event);

// The name of a wizard state ("looking-for-mobile", ...).
const char* StateName(std::int32_t state);

}  // namespace cli
