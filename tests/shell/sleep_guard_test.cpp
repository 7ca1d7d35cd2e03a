/*
 * Feeds SleepGuard sequences of wizard states and checks when it holds and releases its lock. The
 * guard owns the RecordingLock, while the string the lock writes to belongs to the test, so the
 * record can still be read once the guard is gone. The sequences cover complete, manual, failed
 * and interrupted updates; further tests cover destruction, the replacement of the system's lock
 * and, on Windows, the real one.
 */
#include "shell/sleep_guard.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shell/wizard_data.h"

namespace shell {
namespace {

// Writes "H" for each hold and "R" for each release into the test's record.
class RecordingLock final : public SleepLock {
 public:
  explicit RecordingLock(std::string& calls) : calls_(calls) {}
  void Hold() override {
    calls_ += 'H';
    held_ = true;
  }
  void Release() override {
    calls_ += 'R';
    held_ = false;
  }
  bool Held() const override { return held_; }

 private:
  std::string& calls_;
  bool held_ = false;
};

// In a sequence: the program ends (SleepGuard::End).
constexpr std::int32_t kEnd = INT32_MIN;

struct GuardCase {
  const char* name;
  std::vector<std::int32_t> steps;  // states followed, and kEnd
  const char* calls;                // what the lock was told, in order
};

// In the whole update, state 0 holds, 1 releases, 4 holds again, 5 to 7 add nothing, and 8
// releases. The final kEnd adds no second "R", because nothing is held by then.
TEST(SleepGuardTest, HoldsExactlyWhileTheUpdateMustNotBeInterrupted) {
  const std::vector<GuardCase> cases = {
      {"whole update", {0, 1, 2, 3, 4, 5, 6, 7, 8, kEnd}, "HRHR"},
      {"each state seen many times", {0, 0, 0, 1, 1, 3, 3, 4, 4, 5, 5, 5, 6, 6, 7, 7, 8, 8}, "HRHR"},
      {"initialisation fails", {0, 8, kEnd}, "HR"},
      {"no phone, the user exits", {0, 1, 2, 3, 10, kEnd}, "HR"},
      {"manual update", {0, 1, 2, 3, 10, 11, 12, 13, 5, 6, 7, 8}, "HRHR"},
      {"manual update without an erase", {12, 13, 6, 7, 8}, "HR"},
      {"failure during the erase", {0, 1, 2, 3, 4, 5, 8}, "HRHR"},
      {"states seen only in part", {0, 3, 6, 8}, "HRHR"},
      {"interrupted during the transfer", {0, 1, 2, 3, 4, 5, 6, kEnd}, "HRHR"},
      {"nothing after the end", {4, kEnd, 5, 6, 0}, "HR"},
      {"ended twice", {5, kEnd, kEnd}, "HR"},
      {"ended while released", {0, 1, kEnd}, "HR"},
      {"never uninterruptible", {1, 2, 3, 10, 11, 12, 13, 8, kEnd}, ""},
  };
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string calls;
    SleepGuard guard(std::make_unique<RecordingLock>(calls));
    for (const std::int32_t step : c.steps) {
      if (step == kEnd) {
        guard.End();
      } else {
        guard.Follow(step);
        // Holds and releases alternate, starting with a hold, so an odd record length means held:
        // "H" and "HRH" are held, "" and "HR" are not.
        EXPECT_EQ(guard.Holding(), calls.size() % 2 == 1);
        EXPECT_EQ(guard.LockHeld(), guard.Holding());
      }
    }
    EXPECT_EQ(calls, c.calls);
  }
}

TEST(SleepGuardTest, ADestroyedGuardGivesTheLockBack) {
  std::string calls;
  {
    SleepGuard guard(std::make_unique<RecordingLock>(calls));
    guard.Follow(kStateTransferring);
  }
  // The inner scope has destroyed the guard without a call to End, so the "R" comes from the
  // destructor.
  EXPECT_EQ(calls, "HR");
}

TEST(SleepGuardTest, TheTestsLockReplacesTheSystemsAndIsGivenTheSuspendHandler) {
  std::string calls;
  int suspendCalls = 0;
  UseSleepLockForTesting([&calls](std::function<void()> onSuspendAttempt) {
    // Running the handler at once proves that it was passed on. An empty std::function would throw
    // when called, hence the check.
    if (onSuspendAttempt) onSuspendAttempt();
    return std::make_unique<RecordingLock>(calls);
  });
  {
    SleepGuard guard(MakeSystemSleepLock([&suspendCalls] { ++suspendCalls; }));
    guard.Follow(kStateInitialisation);
  }
  // The replacement refers to the local string, so it is taken out before that string goes away.
  UseSleepLockForTesting({});
  EXPECT_EQ(calls, "HR");
  EXPECT_EQ(suspendCalls, 1);
}

#ifdef _WIN32
// The thread's execution state: the system answers the hold, and the lock is given back.
TEST(SleepGuardTest, TheSystemsLockIsHeldAndReleased) {
  SleepGuard guard(MakeSystemSleepLock());
  guard.Follow(kStateEraseFlash);
  EXPECT_TRUE(guard.LockHeld());
  guard.Follow(kStateReady);
  EXPECT_FALSE(guard.LockHeld());
}
#endif

}  // namespace
}  // namespace shell
