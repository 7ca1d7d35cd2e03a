// The two runs on threads of their own, as every front end starts and ends them: the initialisation
// run once at the start, the search run for the search and once more for a manual update after the
// first search ended in state 10. Reports go to the sink on the run's thread.
#pragma once

#include <thread>
#include <utility>

#include "shell/run_report.h"

namespace shell {

class RunThreads {
 public:
  explicit RunThreads(RunReportSink report) : report_(std::move(report)) {}
  ~RunThreads() { Join(); }
  RunThreads(const RunThreads&) = delete;
  RunThreads& operator=(const RunThreads&) = delete;

  void StartInitialisation();
  // Waits for a search run that ended before, then starts the next one.
  void StartSearch();
  // Waits for the initialisation run, which ends right after its report (its last log line).
  void JoinInitialisation();
  void Join();

 private:
  RunReportSink report_;
  std::thread initialisation_;
  std::thread search_;
};

}  // namespace shell
