// The lock of a serial device: the holders of one process pass, another process is refused (also when
// it opens the device under another name), and the device is free again when the holder goes. On Linux
// against pseudo-terminals; on Windows against COM1, a pseudo-terminal that serial_port_test.sh maps.
#include "platform/port_lock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/serial_port.h"
#include "tests/support/helper_process.h"
#include "tests/support/temp_dir.h"
#ifndef _WIN32
#include "tests/support/pty_peer.h"
#endif

namespace {

using platform::PortLock;
using platform::SerialError;
using platform::SerialPort;
using platform::ShareMode;

constexpr char kDeviceVariable[] = "PORT_LOCK_DEVICE";

// The port the tests lock: its name, its device and a second name of the same device.
#ifdef _WIN32
class TestPort {
 public:
  std::string Name() const { return "COM1"; }
  std::string Device() const { return "\\\\.\\COM1"; }
  std::string Alias() const { return "com1"; }
};
#else
class TestPort {
 public:
  std::string Name() const { return "COM2"; }
  std::string Device() const { return peer_.SlavePath(); }
  std::string Alias() const {
    const std::filesystem::path alias = dir_ / "alias";
    std::error_code error;
    std::filesystem::create_symlink(peer_.SlavePath(), alias, error);
    return alias.string();
  }

 private:
  testsupport::PtyPeer peer_{"COM2"};
  testsupport::TempDir dir_;
};
#endif

// A second process that holds the lock of a device until the test lets it go.
class LockingProcess {
 public:
  explicit LockingProcess(const std::string& device)
      : process_("PortLockHelper.DISABLED_HoldTheLock", {{kDeviceVariable, device}}) {
    holds_ = process_.Receive() == 'y';
  }

  bool Holds() const { return holds_; }
  void Release() { process_.Finish(); }

 private:
  testsupport::HelperProcess process_;
  bool holds_ = false;
};

// Run only as the second process of LockingProcess.
TEST(PortLockHelper, DISABLED_HoldTheLock) {
  const char* device = std::getenv(kDeviceVariable);
  if (!testsupport::IsHelperProcess() || device == nullptr) GTEST_SKIP();
  PortLock lock;
  testsupport::SendToTest(lock.Acquire(device) == SerialError::Ok ? 'y' : 'n');
  (void)testsupport::ReceiveFromTest();  // until the test closes the pipe
}

TEST(PortLockTest, AnotherProcessIsRefusedOnEveryPathUntilTheHolderGoes) {
  const TestPort port;
  // A second name of the same device meets the same lock.
  LockingProcess other(port.Alias());
  ASSERT_TRUE(other.Holds());
  PortLock lock;
  EXPECT_EQ(lock.AcquirePort(port.Name()), SerialError::Busy);
  EXPECT_FALSE(lock.Held());
  for (ShareMode share : {ShareMode::Shared, ShareMode::Exclusive}) {
    SerialPort serial;
    EXPECT_EQ(serial.Open(port.Name(), share), SerialError::Busy);
    EXPECT_FALSE(serial.IsOpen());
  }

  other.Release();
  EXPECT_EQ(lock.AcquirePort(port.Name()), SerialError::Ok);
  SerialPort serial;
  EXPECT_EQ(serial.Open(port.Name(), ShareMode::Shared), SerialError::Ok);
}

TEST(PortLockTest, HoldersOfOneProcessPassAndTheLastOneFreesTheDevice) {
  const TestPort port;
  PortLock run;
  ASSERT_EQ(run.AcquirePort(port.Name()), SerialError::Ok);
  EXPECT_EQ(run.AcquirePort(port.Name()), SerialError::AlreadyOpen);  // one lock per object
  {
    // The steps of the update open and close the port while the run holds the lock.
    SerialPort probe;
    EXPECT_EQ(probe.Open(port.Name(), ShareMode::Exclusive), SerialError::Ok);
    EXPECT_EQ(probe.Close(), SerialError::Ok);
    SerialPort loader;
    EXPECT_EQ(loader.Open(port.Name(), ShareMode::Shared), SerialError::Ok);
    LockingProcess blocked(port.Device());
    EXPECT_FALSE(blocked.Holds());
  }
  {
    LockingProcess blocked(port.Device());  // the gap between two steps is locked too
    EXPECT_FALSE(blocked.Holds());
  }
  PortLock moved = std::move(run);
  EXPECT_FALSE(run.Held());
  EXPECT_TRUE(moved.Held());
  moved.Release();
  LockingProcess free(port.Device());
  EXPECT_TRUE(free.Holds());
}

#ifndef _WIN32  // device numbers: a Windows port is locked by its name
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
#endif

TEST(PortLockTest, MissingDeviceIsNotFound) {
  testsupport::TempDir dir;
  PortLock lock;
  EXPECT_EQ(lock.Acquire((dir / "missing").string()), SerialError::NotFound);
  EXPECT_EQ(lock.AcquirePort("COM9"), SerialError::NotFound);
  EXPECT_FALSE(lock.Held());
}

}  // namespace
