// The lock of a serial device: the holders of one process pass, another process is refused (also when
// it opens the device under another name), and the device is free again when the holder goes.
#include "platform/port_lock.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/serial_port.h"
#include "tests/support/pty_peer.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::PortLock;
using platform::SerialError;
using platform::SerialPort;
using platform::ShareMode;

// A second process (this test program again, running only the helper below) that holds the lock of
// a device until the test lets it go. A fresh program, not a fork: a fork would share this process's
// locks.
class LockingProcess {
 public:
  explicit LockingProcess(const std::string& device) {
    if (::pipe(ready_) != 0 || ::pipe(release_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("PORT_LOCK_DEVICE", device.c_str(), 1);
      ::setenv("PORT_LOCK_READY_FD", std::to_string(ready_[1]).c_str(), 1);
      ::setenv("PORT_LOCK_RELEASE_FD", std::to_string(release_[0]).c_str(), 1);
      ::freopen("/dev/null", "w", stdout);
      char self[] = "port_lock_test";
      char filter[] = "--gtest_filter=PortLockHelper.DISABLED_HoldTheLock";
      char disabled[] = "--gtest_also_run_disabled_tests";
      char* argv[] = {self, filter, disabled, nullptr};
      ::execv("/proc/self/exe", argv);
      ::_exit(127);
    }
    char held = 0;
    holds_ = ::read(ready_[0], &held, 1) == 1 && held == 'y';
  }
  ~LockingProcess() { Release(); }

  bool Holds() const { return holds_; }
  void Release() {
    if (pid_ <= 0) return;
    const char byte = 0;
    (void)!::write(release_[1], &byte, 1);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    for (int fd : {ready_[0], ready_[1], release_[0], release_[1]}) ::close(fd);
  }

 private:
  int ready_[2] = {-1, -1};
  int release_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool holds_ = false;
};

// Run only as the second process of LockingProcess.
TEST(PortLockHelper, DISABLED_HoldTheLock) {
  const char* device = std::getenv("PORT_LOCK_DEVICE");
  if (device == nullptr) GTEST_SKIP();
  const int ready = std::atoi(std::getenv("PORT_LOCK_READY_FD"));
  const int release = std::atoi(std::getenv("PORT_LOCK_RELEASE_FD"));
  PortLock lock;
  const char held = lock.Acquire(device) == SerialError::Ok ? 'y' : 'n';
  (void)!::write(ready, &held, 1);
  char byte = 0;
  (void)!::read(release, &byte, 1);
}

TEST(PortLockTest, AnotherProcessIsRefusedOnEveryPathUntilTheHolderGoes) {
  testsupport::PtyPeer peer("COM2");
  testsupport::TempDir dir;
  // A second name of the same device meets the same lock.
  const std::filesystem::path alias = dir / "alias";
  std::filesystem::create_symlink(peer.SlavePath(), alias);

  LockingProcess other(alias.string());
  ASSERT_TRUE(other.Holds());
  PortLock lock;
  EXPECT_EQ(lock.AcquirePort("COM2"), SerialError::Busy);
  EXPECT_FALSE(lock.Held());
  for (ShareMode share : {ShareMode::Shared, ShareMode::Exclusive}) {
    SerialPort port;
    EXPECT_EQ(port.Open("COM2", share), SerialError::Busy);
    EXPECT_FALSE(port.IsOpen());
  }

  other.Release();
  EXPECT_EQ(lock.AcquirePort("COM2"), SerialError::Ok);
  SerialPort port;
  EXPECT_EQ(port.Open("COM2", ShareMode::Shared), SerialError::Ok);
}

TEST(PortLockTest, HoldersOfOneProcessPassAndTheLastOneFreesTheDevice) {
  testsupport::PtyPeer peer("COM2");
  PortLock run;
  ASSERT_EQ(run.AcquirePort("COM2"), SerialError::Ok);
  EXPECT_EQ(run.AcquirePort("COM2"), SerialError::AlreadyOpen);  // one lock per object
  {
    // The steps of the update open and close the port while the run holds the lock.
    SerialPort probe;
    EXPECT_EQ(probe.Open("COM2", ShareMode::Exclusive), SerialError::Ok);
    EXPECT_EQ(probe.Close(), SerialError::Ok);
    SerialPort loader;
    EXPECT_EQ(loader.Open("COM2", ShareMode::Shared), SerialError::Ok);
    LockingProcess blocked(peer.SlavePath());
    EXPECT_FALSE(blocked.Holds());
  }
  {
    LockingProcess blocked(peer.SlavePath());  // the gap between two steps is locked too
    EXPECT_FALSE(blocked.Holds());
  }
  PortLock moved = std::move(run);
  EXPECT_FALSE(run.Held());
  EXPECT_TRUE(moved.Held());
  moved.Release();
  LockingProcess free(peer.SlavePath());
  EXPECT_TRUE(free.Holds());
}

TEST(PortLockTest, AHolderOfAVanishedDeviceDoesNotRefuseTheNextOneWithItsNumber) {
  std::optional<testsupport::PtyPeer> first;
  first.emplace("COM2");
  LockingProcess holder(first->SlavePath());  // holds the lock, not the device
  ASSERT_TRUE(holder.Holds());
  const std::string firstPath = first->SlavePath();
  first.reset();  // the device goes; the next pseudo-terminal usually gets its number
  testsupport::PtyPeer next("COM2");
  PortLock lock;
  EXPECT_EQ(lock.AcquirePort("COM2"), SerialError::Ok) << firstPath << " then " << next.SlavePath();
}

TEST(PortLockTest, MissingDeviceIsNotFound) {
  testsupport::TempDir dir;
  PortLock lock;
  EXPECT_EQ(lock.Acquire((dir / "missing").string()), SerialError::NotFound);
  EXPECT_EQ(lock.AcquirePort("COM9"), SerialError::NotFound);
  EXPECT_FALSE(lock.Held());
}

}  // namespace
