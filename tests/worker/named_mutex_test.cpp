// The named mutex: exclusion between threads of this process and between processes, timed waits, and
// the opening of a mutex that does not exist.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/named_mutex.h"

namespace {

using platform::NamedMutex;
using WaitResult = NamedMutex::WaitResult;

// A name of this test run's own, so that runs at the same time do not meet.
std::string UniqueName(const char* what) {
  return std::string("named-mutex-test-") + what + "-" + std::to_string(::getpid());
}

TEST(NamedMutex, OpensOnlyWhatExistsAndRefusesUnusableNames) {
  const std::string name = UniqueName("open");
  EXPECT_EQ(NamedMutex::Open(name), nullptr);
  EXPECT_EQ(NamedMutex::Create(""), nullptr);
  EXPECT_EQ(NamedMutex::Create("a/b"), nullptr);
  EXPECT_EQ(NamedMutex::Open("a/b"), nullptr);

  const auto created = NamedMutex::Create(name);
  ASSERT_NE(created, nullptr);
  EXPECT_NE(NamedMutex::Open(name), nullptr);
  EXPECT_NE(NamedMutex::Create(name), nullptr) << "creating an existing mutex opens it";
  EXPECT_FALSE(created->Release()) << "not held";
  std::error_code error;
  std::filesystem::remove(platform::NamedMutexPath(name), error);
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
  std::error_code error;
  std::filesystem::remove(platform::NamedMutexPath(name), error);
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
  std::error_code error;
  std::filesystem::remove(platform::NamedMutexPath(name), error);
}

TEST(NamedMutex, AnotherProcessHoldingItKeepsThisOneWaiting) {
  const std::string name = UniqueName("process");
  int toChild[2];
  int toParent[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(toParent), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The other process: takes the mutex, says so, and gives it up when told.
    const auto mutex = NamedMutex::Create(name);
    char byte = mutex != nullptr && mutex->Wait() == WaitResult::Acquired ? 'A' : 'F';
    if (::write(toParent[1], &byte, 1) != 1) ::_exit(2);
    if (::read(toChild[0], &byte, 1) != 1) ::_exit(3);
    mutex->Release();
    byte = 'R';
    if (::write(toParent[1], &byte, 1) != 1) ::_exit(4);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(toParent[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'A');

  const auto mutex = NamedMutex::Create(name);
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(mutex->Wait(50), WaitResult::TimedOut);

  byte = 'G';
  ASSERT_EQ(::write(toChild[1], &byte, 1), 1);
  ASSERT_EQ(::read(toParent[0], &byte, 1), 1);
  EXPECT_EQ(mutex->Wait(5000), WaitResult::Acquired);
  EXPECT_TRUE(mutex->Release());

  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) ::close(fd);
  std::error_code error;
  std::filesystem::remove(platform::NamedMutexPath(name), error);
}

}  // namespace
