// The window's sleep lock over the shell's guard, and a suspend attempt reported on the GUI thread.
#include "shell/gui/sleep_inhibitor.h"

#include <mutex>
#include <utility>

#include <wx/app.h>

#include "shell/sleep_guard.h"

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
      : guard_(shell::MakeSystemSleepLock([target = target_] {
          if (wxTheApp != nullptr) wxTheApp->CallAfter([target] { target->Run(); });
        })) {}

  void Follow(std::int32_t wizardState) { guard_.Follow(wizardState); }
  void End() { guard_.End(); }
  bool Held() const { return guard_.LockHeld(); }

  void OnSuspendAttempt(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(target_->mutex);
    target_->handler = std::move(handler);
  }

 private:
  std::shared_ptr<SuspendTarget> target_ = std::make_shared<SuspendTarget>();
  shell::SleepGuard guard_;
};

SleepInhibitor::SleepInhibitor() : impl_(std::make_unique<Impl>()) {}
SleepInhibitor::~SleepInhibitor() = default;

void SleepInhibitor::Follow(std::int32_t wizardState) { impl_->Follow(wizardState); }
void SleepInhibitor::End() { impl_->End(); }
bool SleepInhibitor::Held() const { return impl_->Held(); }
void SleepInhibitor::OnSuspendAttempt(std::function<void()> handler) {
  impl_->OnSuspendAttempt(std::move(handler));
}

}  // namespace gui
