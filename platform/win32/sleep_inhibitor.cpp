// The sleep inhibitor on Windows: the calling thread's execution state. "System required, continuously"
// keeps the machine from sleeping while the thread runs; "continuously" alone gives that back. The
// suspend query of the power broadcast goes to the window, which answers it itself.
#include "platform/sleep_inhibitor.h"

#include <windows.h>

#include <cstdio>

namespace platform {

class SleepInhibitor::Impl {
 public:
  ~Impl() { Release(); }

  void Hold() {
    if (held_ || refused_) return;
    if (::SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) == 0) {
      // The system keeps no such state for this thread: say so once and stop asking.
      refused_ = true;
      std::fprintf(stderr, "updatetool: the system refused to stay awake: the machine is not kept from "
                           "suspending during an update\n");
      return;
    }
    held_ = true;
  }

  void Release() {
    if (!held_) return;
    (void)::SetThreadExecutionState(ES_CONTINUOUS);
    held_ = false;
  }

  bool Held() const { return held_; }

 private:
  bool held_ = false;
  bool refused_ = false;
};

SleepInhibitor::SleepInhibitor(std::function<void()>) : impl_(std::make_unique<Impl>()) {}
SleepInhibitor::~SleepInhibitor() = default;

void SleepInhibitor::Hold() { impl_->Hold(); }
void SleepInhibitor::Release() { impl_->Release(); }
bool SleepInhibitor::Held() const { return impl_->Held(); }

}  // namespace platform
