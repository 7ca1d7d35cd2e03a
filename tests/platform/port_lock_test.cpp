// The lock of a serial device: the holders of one process pass, another process is refused (also when
// it opens the device under another name, runs as another user or after the device's permissions or
// times changed), and the device is free again when the holder goes. On Linux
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
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>

#include "platform/posix/port_lock_directories.h"
#include "tests/support/pty_peer.h"
#endif

namespace {

using platform::PortLock;
using platform::SerialError;
using platform::SerialPort;
using platform::ShareMode;

constexpr char kDeviceVariable[] = "PORT_LOCK_DEVICE";
// The lock directories a helper takes its locks in, when the test chose its own.
[[maybe_unused]] constexpr char kPrimaryVariable[] = "PORT_LOCK_PRIMARY";
[[maybe_unused]] constexpr char kFallbackVariable[] = "PORT_LOCK_FALLBACK";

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
#ifndef _WIN32
  const char* primary = std::getenv(kPrimaryVariable);
  const char* fallback = std::getenv(kFallbackVariable);
  if (primary != nullptr && fallback != nullptr) platform::posix::SetPortLockDirectories({primary, fallback});
#endif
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

#ifndef _WIN32
// The lock files of /run/lock: one per device name, for every user and every name of the device.

// A lock directory and its fallback of the test's own, for this process and its helpers.
class LockDirectories {
 public:
  explicit LockDirectories(bool primaryUsable = true) {
    std::filesystem::permissions(primary_.Path(), std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    std::filesystem::permissions(fallback_.Path(), std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    platform::posix::SetPortLockDirectories({Primary(primaryUsable), fallback_.Path()});
  }
  ~LockDirectories() { platform::posix::SetPortLockDirectories({}); }

  std::filesystem::path Primary(bool usable = true) const { return usable ? primary_.Path() : primary_ / "missing"; }
  const std::filesystem::path& Fallback() const { return fallback_.Path(); }
  // The helper's environment for the directories it is to use.
  std::vector<std::pair<std::string, std::string>> For(const std::string& device, bool primaryUsable = true) const {
    return {{kDeviceVariable, device}, {kPrimaryVariable, Primary(primaryUsable).string()},
            {kFallbackVariable, Fallback().string()}};
  }

 private:
  testsupport::TempDir primary_;
  testsupport::TempDir fallback_;
};

// The lock file's name for a pseudo-terminal "/dev/pts/3": "LCK..pts_3".
std::string LockFileName(const std::string& device) {
  std::string name = std::filesystem::canonical(device).string().substr(5);
  std::replace(name.begin(), name.end(), '/', '_');
  return "LCK.." + name;
}

std::string PidText(long pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10ld\n", pid);
  return text;
}

// What another serial program leaves: a lock file with a process id and no lock on it.
void WriteLockFile(const std::filesystem::path& path, long pid) {
  const std::string text = PidText(pid);
  testsupport::WriteFileBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Repeats a change of the device node until its change time differs from before (the kernel's clock
// for it moves in steps of some milliseconds): the change is then seen by whatever looks at the node.
bool ChangesTheNodesTime(const std::string& path, const std::function<bool()>& change) {
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < deadline) {
    struct stat after {};
    if (!change() || ::stat(path.c_str(), &after) != 0) return false;
    if (after.st_ctim.tv_sec != before.st_ctim.tv_sec || after.st_ctim.tv_nsec != before.st_ctim.tv_nsec) return true;
  }
  return false;
}

TEST(PortLockTest, TheSystemsLockFileNamesTheHolderAndGoesWithIt) {
  if (::access("/run/lock", W_OK) != 0) GTEST_SKIP() << "/run/lock is not writable here";
  testsupport::PtyPeer device("COM2");
  const std::filesystem::path file = std::filesystem::path("/run/lock") / LockFileName(device.SlavePath());
  PortLock lock;
  ASSERT_EQ(lock.AcquirePort("COM2"), SerialError::Ok);
  EXPECT_EQ(testsupport::ReadFileText(file), PidText(::getpid()));
  lock.Release();
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(PortLockTest, AnotherUsersCopyIsRefusedBothWays) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a copy as another user";
  if (::system("setpriv --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "setpriv is missing";
  if (::access("/run/lock", W_OK) != 0) GTEST_SKIP() << "/run/lock is not writable here";
  const std::vector<std::string> asNobody = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  testsupport::PtyPeer device("COM2");
  {
    PortLock lock;
    ASSERT_EQ(lock.AcquirePort("COM2"), SerialError::Ok);
    testsupport::HelperProcess other("PortLockHelper.DISABLED_HoldTheLock", {{kDeviceVariable, device.SlavePath()}},
                                     asNobody);
    EXPECT_EQ(other.Receive(), 'n');
  }
  testsupport::HelperProcess other("PortLockHelper.DISABLED_HoldTheLock", {{kDeviceVariable, device.SlavePath()}},
                                   asNobody);
  ASSERT_EQ(other.Receive(), 'y');
  PortLock lock;
  EXPECT_EQ(lock.AcquirePort("COM2"), SerialError::Busy);
  // The other user's copy ends without its release: its file is taken over and bears this process's id.
  other.Kill();
  EXPECT_EQ(lock.AcquirePort("COM2"), SerialError::Ok);
  EXPECT_EQ(testsupport::ReadFileText(std::filesystem::path("/run/lock") / LockFileName(device.SlavePath())),
            PidText(::getpid()));
  lock.Release();

  // The other way round: a file left by this user, which the other user may neither write nor remove,
  // is held by its lock, and refuses this user's copy meanwhile.
  testsupport::HelperProcess crashed("PortLockHelper.DISABLED_HoldTheLock", {{kDeviceVariable, device.SlavePath()}});
  ASSERT_EQ(crashed.Receive(), 'y');
  crashed.Kill();
  testsupport::HelperProcess taker("PortLockHelper.DISABLED_HoldTheLock", {{kDeviceVariable, device.SlavePath()}},
                                   asNobody);
  EXPECT_EQ(taker.Receive(), 'y');
  EXPECT_EQ(lock.AcquirePort("COM2"), SerialError::Busy);
  taker.Finish();
  EXPECT_EQ(lock.AcquirePort("COM2"), SerialError::Ok);
}

TEST(PortLockTest, ChangingTheDevicesPermissionsOrTimesFreesNothing) {
  const LockDirectories directories;
  testsupport::PtyPeer device("COM2");
  testsupport::HelperProcess holder("PortLockHelper.DISABLED_HoldTheLock", directories.For(device.SlavePath()));
  ASSERT_EQ(holder.Receive(), 'y');
  const std::string path = device.SlavePath();
  PortLock lock;
  ASSERT_TRUE(ChangesTheNodesTime(path, [&] { return ::chmod(path.c_str(), 0666) == 0; }));
  EXPECT_EQ(lock.AcquirePort("COM2"), SerialError::Busy);
  ASSERT_TRUE(ChangesTheNodesTime(path, [&] { return ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0) == 0; }));
  EXPECT_EQ(lock.AcquirePort("COM2"), SerialError::Busy);
  SerialPort serial;
  EXPECT_EQ(serial.Open("COM2", ShareMode::Shared), SerialError::Busy);
}

TEST(PortLockTest, ALockWhoseHolderIsGoneIsTakenOver) {
  const LockDirectories directories;
  testsupport::PtyPeer device("COM2");
  const std::filesystem::path file = directories.Primary() / LockFileName(device.SlavePath());
  testsupport::HelperProcess holder("PortLockHelper.DISABLED_HoldTheLock", directories.For(device.SlavePath()));
  ASSERT_EQ(holder.Receive(), 'y');
  holder.Kill();  // the file stays behind with the dead holder's id
  ASSERT_TRUE(std::filesystem::exists(file));
  PortLock lock;
  EXPECT_EQ(lock.AcquirePort("COM2"), SerialError::Ok);
  EXPECT_EQ(testsupport::ReadFileText(file), PidText(::getpid()));
  lock.Release();

  // Another program's lock file: honoured while its process lives, taken over after.
  WriteLockFile(file, 1);
  EXPECT_EQ(lock.AcquirePort("COM2"), SerialError::Busy);
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  WriteLockFile(file, child);
  EXPECT_EQ(lock.AcquirePort("COM2"), SerialError::Ok);
  EXPECT_EQ(testsupport::ReadFileText(file), PidText(::getpid()));
  lock.Release();

  // A holder that has ended but is not collected yet by its parent still answers to its id: gone too.
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(ended), &info, WEXITED | WNOWAIT), 0);  // ended, not collected
  WriteLockFile(file, ended);
  EXPECT_EQ(lock.AcquirePort("COM2"), SerialError::Ok);
  lock.Release();
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);

  // A living process that started after the file was written got the dead holder's id anew.
  const pid_t younger = ::fork();
  if (younger == 0) {
    ::pause();
    ::_exit(0);
  }
  WriteLockFile(file, younger);
  EXPECT_EQ(lock.AcquirePort("COM2"), SerialError::Busy);  // written after its start: it may hold it
  std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  EXPECT_EQ(lock.AcquirePort("COM2"), SerialError::Ok);
  ::kill(younger, SIGKILL);
  ::waitpid(younger, nullptr, 0);
}

TEST(PortLockTest, WithoutTheLockDirectoryTheFallbackHoldsAndEveryCopyLooksThere) {
  const LockDirectories directories(/*primaryUsable=*/false);
  testsupport::PtyPeer device("COM2");
  PortLock lock;
  ASSERT_EQ(lock.AcquirePort("COM2"), SerialError::Ok);
  EXPECT_EQ(testsupport::ReadFileText(directories.Fallback() / LockFileName(device.SlavePath())), PidText(::getpid()));
  // A copy for which the system's directory works takes its file there and still finds this one.
  testsupport::HelperProcess other("PortLockHelper.DISABLED_HoldTheLock", directories.For(device.SlavePath()));
  EXPECT_EQ(other.Receive(), 'n');
  EXPECT_FALSE(std::filesystem::exists(directories.Primary() / LockFileName(device.SlavePath())));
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
