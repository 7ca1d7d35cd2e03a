// Which of the wizard's screens the console may show yet. The runs set the states 1, 8 and 10
// themselves, just before they post the report that leads there; the screen of such a state, and what
// the console does at it (the exit status at state 8), wait until every run started so far has
// reported. An earlier run's report does not count: when a manual update's search run has set state 8,
// the last report received may still be the first search's "no phone".
#pragma once

#include <cstdint>

namespace cli {

class ReportGate {
 public:
  void RunStarted() { ++started_; }
  void ReportReceived() { ++received_; }
  bool MayShow(std::int32_t state) const;

 private:
  int started_ = 0;
  int received_ = 0;
};

}  // namespace cli
