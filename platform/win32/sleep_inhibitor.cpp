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
    if (asked_) return;
    asked_ = true;
    granted_ = ::SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0;
    if (!granted_ && !told_) {
      told_ = true;
      std::fprintf(stderr, "updatetool: the system refused to stay awake: the machine is not kept from "
                           "suspending during an update\n");
    }
  }

  // Given back after every hold, also a refused one: a release where nothing was set changes nothing.
  void Release() {
    if (!asked_) return;
    (void)::SetThreadExecutionState(ES_CONTINUOUS);
    asked_ = false;
    granted_ = false;
  }

  bool Held() const { return granted_; }

 private:
  bool asked_ = false;
  bool granted_ = false;
  bool told_ = false;  // the refusal was reported
};

SleepInhibitor::SleepInhibitor(std::function<void()>) : impl_(std::make_unique<Impl>()) {}
SleepInhibitor::~SleepInhibitor() = default;

void SleepInhibitor::Hold() { impl_->Hold(); }
void SleepInhibitor::Release() { impl_->Release(); }
bool SleepInhibitor::Held() const { return impl_->Held(); }

}  // namespace platform
