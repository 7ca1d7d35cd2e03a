// The named mutex, the same on Linux and on Windows: owned by its handle for the process (not by a
// thread), exclusion between handles of one process and between processes, timed waits, a holder
// process that dies, and the opening of a mutex that does not exist.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/named_mutex.h"
#include "tests/support/helper_process.h"

namespace platform {
// Failures name the result.
void PrintTo(NamedMutex::WaitResult result, std::ostream* out) {
  constexpr const char* kNames[] = {"Acquired", "TimedOut", "Failed"};
  *out << kNames[static_cast<int>(result)];
}
}  // namespace platform

namespace {

using platform::NamedMutex;
using WaitResult = NamedMutex::WaitResult;

constexpr char kNameVariable[] = "NAMED_MUTEX_TEST_NAME";

// A name of this test run's own, so that runs at the same time do not meet.
std::string UniqueName(const char* what) {
  static const unsigned long long run = std::random_device{}() ^
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  return std::string("named-mutex-test-") + what + "-" + std::to_string(run);
}

void RemoveLockFile(const std::string& name) {
  std::error_code error;
  std::filesystem::remove(platform::NamedMutexPath(name), error);
}

char Letter(WaitResult result) {
  switch (result) {
    case WaitResult::Acquired: return 'A';
    case WaitResult::TimedOut: return 'T';
    default: return 'F';
  }
}

// Run only as the second process of the test below: a handle of the name it is given; 'w' tries to
// acquire it without waiting, 'r' releases it; each answered with one letter.
TEST(NamedMutexHelper, DISABLED_Serve) {
  const char* name = std::getenv(kNameVariable);
  if (!testsupport::IsHelperProcess() || name == nullptr) GTEST_SKIP();
  const auto mutex = NamedMutex::Create(name);
  while (const std::optional<char> command = testsupport::ReceiveFromTest()) {
    char answer = 'F';
    if (mutex && *command == 'w') answer = Letter(mutex->Wait(0));
    if (mutex && *command == 'r') answer = mutex->Release() ? 'R' : 'F';
    if (!testsupport::SendToTest(answer)) break;
  }
}

TEST(NamedMutex, OpensOnlyWhatExistsAndRefusesUnusableNames) {
  const std::string name = UniqueName("open");
  EXPECT_EQ(NamedMutex::Open(name), nullptr);
  for (const char* unusable : {"", "a/b", "a\\b"}) {
    EXPECT_EQ(NamedMutex::Create(unusable), nullptr) << unusable;
    EXPECT_EQ(NamedMutex::Open(unusable), nullptr) << unusable;
  }
  EXPECT_EQ(NamedMutex::Create(std::string(201, 'x')), nullptr);

  const auto created = NamedMutex::Create(name);
  ASSERT_NE(created, nullptr);
  EXPECT_NE(NamedMutex::Open(name), nullptr);
  EXPECT_NE(NamedMutex::Create(name), nullptr) << "creating an existing mutex opens it";
  EXPECT_FALSE(created->Release()) << "not held";
  RemoveLockFile(name);
}

TEST(NamedMutex, ThreadsOfOneProcessExcludeEachOther) {
  const std::string name = UniqueName("threads");
  const auto keeper = NamedMutex::Create(name);
  ASSERT_NE(keeper, nullptr);

  // Each thread holds the mutex through its own handle while it bumps a counter in two steps; with
  // exclusion no step of another thread comes between.
  int inside = 0;  // guarded by the mutex under test
  std::atomic<int> overlaps{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      const auto mutex = NamedMutex::Open(name);
      ASSERT_NE(mutex, nullptr);
      for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(mutex->Wait(), WaitResult::Acquired);
        if (++inside != 1) ++overlaps;
        std::this_thread::yield();
        --inside;
        ASSERT_TRUE(mutex->Release());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(overlaps.load(), 0);
  RemoveLockFile(name);
}

TEST(NamedMutex, TimedWaitEndsWhileAnotherThreadHoldsItAndCountsRecursion) {
  const std::string name = UniqueName("timed");
  const auto holder = NamedMutex::Create(name);
  ASSERT_NE(holder, nullptr);
  ASSERT_EQ(holder->Wait(0), WaitResult::Acquired);
  ASSERT_EQ(holder->Wait(0), WaitResult::Acquired) << "the holder's handle counts up";

  std::thread other([&] {
    const auto mutex = NamedMutex::Open(name);
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(mutex->Wait(30), WaitResult::TimedOut);
  });
  other.join();

  EXPECT_TRUE(holder->Release());
  std::thread stillHeld([&] { EXPECT_EQ(NamedMutex::Open(name)->Wait(0), WaitResult::TimedOut); });
  stillHeld.join();
  EXPECT_TRUE(holder->Release());
  std::thread released([&] {
    const auto mutex = NamedMutex::Open(name);
    EXPECT_EQ(mutex->Wait(0), WaitResult::Acquired);
    EXPECT_TRUE(mutex->Release());
  });
  released.join();
  RemoveLockFile(name);
}

// A second handle is a holder of its own, also in the thread that holds the first.
TEST(NamedMutex, ASecondHandleInTheHoldersThreadWaits) {
  const std::string name = UniqueName("second");
  const auto first = NamedMutex::Create(name);
  const auto second = NamedMutex::Open(name);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(first->Wait(0), WaitResult::Acquired);
  EXPECT_EQ(second->Wait(0), WaitResult::TimedOut);
  EXPECT_EQ(second->Wait(20), WaitResult::TimedOut);
  EXPECT_FALSE(second->Release()) << "the second handle holds nothing";
  EXPECT_TRUE(first->Release());
  EXPECT_EQ(second->Wait(0), WaitResult::Acquired);
  EXPECT_EQ(first->Wait(0), WaitResult::TimedOut);
  EXPECT_TRUE(second->Release());
  RemoveLockFile(name);
}

// The handle holds the mutex for the process: the acquiring thread may end, another thread releases.
TEST(NamedMutex, TheAcquiringThreadEndingKeepsItHeldAndAnotherThreadReleasesIt) {
  const std::string name = UniqueName("thread-ends");
  const auto holder = NamedMutex::Create(name);
  const auto other = NamedMutex::Open(name);
  ASSERT_NE(holder, nullptr);
  ASSERT_NE(other, nullptr);
  std::thread([&] { EXPECT_EQ(holder->Wait(0), WaitResult::Acquired); }).join();

  EXPECT_EQ(other->Wait(0), WaitResult::TimedOut) << "the acquiring thread has ended; the mutex stays held";
  std::thread([&] { EXPECT_EQ(other->Wait(0), WaitResult::TimedOut); }).join();
  EXPECT_TRUE(holder->Release()) << "released by another thread than the one that acquired it";
  EXPECT_EQ(other->Wait(0), WaitResult::Acquired);
  EXPECT_TRUE(other->Release());
  RemoveLockFile(name);
}

TEST(NamedMutex, AnotherProcessIsRefusedWhileItIsHeldAndGetsItWhenTheHolderDies) {
  const std::string name = UniqueName("process");
  const auto mine = NamedMutex::Create(name);
  ASSERT_NE(mine, nullptr);
  // Held by this process through a thread that has ended.
  std::thread([&] { EXPECT_EQ(mine->Wait(0), WaitResult::Acquired); }).join();

  testsupport::HelperProcess other("NamedMutexHelper.DISABLED_Serve", {{kNameVariable, name}});
  ASSERT_TRUE(other.Started());
  const auto ask = [&](char command) {
    other.Send(command);
    return other.Receive().value_or('?');
  };
  EXPECT_EQ(ask('w'), 'T') << "held by this process";
  EXPECT_TRUE(mine->Release());
  EXPECT_EQ(ask('w'), 'A');
  EXPECT_EQ(mine->Wait(0), WaitResult::TimedOut) << "held by the other process";
  EXPECT_EQ(ask('r'), 'R');
  EXPECT_EQ(mine->Wait(0), WaitResult::Acquired) << "released by the other process";
  EXPECT_TRUE(mine->Release());

  // A holder that dies without releasing frees the mutex.
  EXPECT_EQ(ask('w'), 'A');
  other.Kill();
  EXPECT_EQ(mine->Wait(5000), WaitResult::Acquired);
  EXPECT_TRUE(mine->Release());
  RemoveLockFile(name);
}

}  // namespace
