#include "shell/sleep_guard.h"

#include <mutex>
#include <utility>

#include "platform/sleep_inhibitor.h"
#include "shell/wizard.h"

namespace shell {

namespace {

class SystemSleepLock final : public SleepLock {
 public:
  explicit SystemSleepLock(std::function<void()> onSuspendAttempt) : inhibitor_(std::move(onSuspendAttempt)) {}
  void Hold() override { inhibitor_.Hold(); }
  void Release() override { inhibitor_.Release(); }
  bool Held() const override { return inhibitor_.Held(); }

 private:
  platform::SleepInhibitor inhibitor_;
};

std::mutex g_makerMutex;
SleepLockMaker g_maker;

}  // namespace

std::unique_ptr<SleepLock> MakeSystemSleepLock(std::function<void()> onSuspendAttempt) {
  SleepLockMaker maker;
  {
    std::lock_guard lock(g_makerMutex);
    maker = g_maker;
  }
  if (maker) return maker(std::move(onSuspendAttempt));
  return std::make_unique<SystemSleepLock>(std::move(onSuspendAttempt));
}

void UseSleepLockForTesting(SleepLockMaker maker) {
  std::lock_guard lock(g_makerMutex);
  g_maker = std::move(maker);
}

SleepGuard::SleepGuard(std::unique_ptr<SleepLock> lock) : lock_(std::move(lock)) {}

SleepGuard::~SleepGuard() { End(); }

void SleepGuard::Follow(std::int32_t state) {
  if (ended_ || lock_ == nullptr) return;
  const bool hold = IsUninterruptible(state);
  if (hold == holding_) return;
  holding_ = hold;
  if (hold) {
    lock_->Hold();
  } else {
    lock_->Release();
  }
}

void SleepGuard::End() {
  if (ended_) return;
  ended_ = true;
  if (holding_ && lock_ != nullptr) lock_->Release();
  holding_ = false;
}

}  // namespace shell
