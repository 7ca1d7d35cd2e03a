#include "shell/run_threads.h"

#include "shell/init_run.h"
#include "shell/search_run.h"

namespace shell {

void RunThreads::StartInitialisation() {
  JoinInitialisation();
  initialisation_ = std::thread([this] { InitialisationRun(report_); });
}

void RunThreads::StartSearch() {
  if (search_.joinable()) search_.join();
  search_ = std::thread([this] { SearchRun(report_); });
}

void RunThreads::JoinInitialisation() {
  if (initialisation_.joinable()) initialisation_.join();
}

void RunThreads::Join() {
  JoinInitialisation();
  if (search_.joinable()) search_.join();
}

}  // namespace shell
