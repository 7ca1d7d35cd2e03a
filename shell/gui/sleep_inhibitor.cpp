// The window's sleep inhibitor over the platform's: held in the states an update must not be
// interrupted in, and a suspend attempt reported on the GUI thread.
#include "shell/gui/sleep_inhibitor.h"

#include <mutex>
#include <utility>

#include <wx/app.h>

#include "platform/sleep_inhibitor.h"
#include "shell/wizard.h"

namespace gui {

namespace {

// Shared by the inhibitor's thread and the calls it posts to the GUI thread.
struct SuspendTarget {
  std::mutex mutex;
  std::function<void()> handler;

  void Run() {
    std::function<void()> call;
    {
      std::lock_guard<std::mutex> lock(mutex);
      call = handler;
    }
    if (call) call();
  }
};

}  // namespace

class SleepInhibitor::Impl {
 public:
  Impl()
      : inhibitor_([target = target_] {
          if (wxTheApp != nullptr) wxTheApp->CallAfter([target] { target->Run(); });
        }) {}

  void Follow(std::int32_t wizardState) {
    if (shell::IsUninterruptible(wizardState)) {
      inhibitor_.Hold();
    } else {
      inhibitor_.Release();
    }
  }

  bool Held() const { return inhibitor_.Held(); }

  void OnSuspendAttempt(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(target_->mutex);
    target_->handler = std::move(handler);
  }

 private:
  std::shared_ptr<SuspendTarget> target_ = std::make_shared<SuspendTarget>();
  platform::SleepInhibitor inhibitor_;
};

SleepInhibitor::SleepInhibitor() : impl_(std::make_unique<Impl>()) {}
SleepInhibitor::~SleepInhibitor() = default;

void SleepInhibitor::Follow(std::int32_t wizardState) { impl_->Follow(wizardState); }
bool SleepInhibitor::Held() const { return impl_->Held(); }
void SleepInhibitor::OnSuspendAttempt(std::function<void()> handler) {
  impl_->OnSuspendAttempt(std::move(handler));
}

}  // namespace gui
