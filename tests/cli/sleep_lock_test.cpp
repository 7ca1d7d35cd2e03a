// The sleep lock on Linux against a login manager of the test's own: a private bus (dbus-daemon) on
// which the test owns the login manager's name and answers Inhibit with one end of a pipe, the lock
// (the lock is given back when the other end closes): updatetool-cli takes the lock while the update
// must not be interrupted (here: its initialisation) and gives it back.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/test_image.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(10);

template <typename Predicate>
bool WaitFor(Predicate done) {
  const Clock::time_point until = Clock::now() + kPatience;
  while (!done()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Runs a program with the environment given, its standard error into `errorFile` and then `errors`;
// its exit status, or -1.
int RunProgram(std::vector<std::string> args, std::vector<std::string> env, std::string* errors = nullptr,
             const std::filesystem::path& errorFile = {}) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (!errorFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (errors != nullptr && !errorFile.empty()) {
    std::ifstream in(errorFile);
    *errors = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A message bus of the test's own, at a socket in a temporary directory.
class PrivateBus {
 public:
  PrivateBus() {
    const std::filesystem::path config = dir_ / "bus.conf";
    std::ofstream(config) << "<busconfig><type>system</type><listen>unix:path=" << Socket().string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
                             "<allow own=\"*\"/><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                             "</policy></busconfig>\n";
    std::vector<std::string> args = {"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + config.string()};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    if (pid_ > 0) WaitFor([this] { return std::filesystem::exists(Socket()); });
  }
  ~PrivateBus() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool Up() const { return pid_ > 0 && std::filesystem::exists(Socket()); }
  std::string Address() const { return "unix:path=" + Socket().string(); }

 private:
  std::filesystem::path Socket() const { return dir_ / "bus"; }
  testsupport::TempDir dir_;
  pid_t pid_ = -1;
};

// The login manager's part: Inhibit answers with a pipe's write end and keeps the read end, whose
// hang-up tells that the lock was given back.
class FakeLoginManager {
 public:
  explicit FakeLoginManager(const std::string& address) {
    if (sd_bus_new(&bus_) < 0) return;
    sd_bus_set_address(bus_, address.c_str());
    sd_bus_set_bus_client(bus_, 1);
    sd_bus_negotiate_fds(bus_, 1);
    if (sd_bus_start(bus_) < 0 ||
        sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                 kVtable, this) < 0 ||
        sd_bus_request_name(bus_, "org.freedesktop.login1", 0) < 0) {
      return;
    }
    ready_ = true;
    server_ = std::thread([this] { Serve(); });
  }
  ~FakeLoginManager() {
    stop_.store(true);
    if (server_.joinable()) server_.join();
    for (const int fd : locks_) ::close(fd);
    if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
  }

  bool Ready() const { return ready_; }
  // Every Inhibit call as "what who mode".
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The locks not given back yet.
  int Held() const {
    std::lock_guard lock(mutex_);
    int held = 0;
    for (const int fd : locks_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 0) == 0) ++held;
    }
    return held;
  }

 private:
  static int Inhibit(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<FakeLoginManager*>(userdata);
    const char* what = nullptr;
    const char* who = nullptr;
    const char* why = nullptr;
    const char* mode = nullptr;
    if (sd_bus_message_read(message, "ssss", &what, &who, &why, &mode) < 0) return -EINVAL;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -errno;
    {
      std::lock_guard lock(self->mutex_);
      self->calls_.push_back(std::string(what) + " " + who + " " + mode);
      self->locks_.push_back(fds[0]);
    }
    const int result = sd_bus_reply_method_return(message, "h", fds[1]);
    ::close(fds[1]);
    return result;
  }

  void Serve() {
    while (!stop_.load()) {
      if (sd_bus_process(bus_, nullptr) > 0) continue;
      sd_bus_wait(bus_, 10'000);
    }
  }

  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Inhibit", "ssss", "h", Inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };

  sd_bus* bus_ = nullptr;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<int> locks_;
  std::thread server_;
};

class SleepLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/dbus-daemon")) GTEST_SKIP() << "no dbus-daemon";
    ASSERT_TRUE(bus_.Up());
    login_.emplace(bus_.Address());
    ASSERT_TRUE(login_->Ready());
  }

  PrivateBus bus_;
  std::optional<FakeLoginManager> login_;
};

// At the agreement's question (state 1) the initialisation is over: the lock was taken for it and is
// given back while the program still runs.
TEST_F(SleepLockTest, TheHeadlessToolHoldsTheLockForTheInitialisationAndGivesItBackAfterIt) {
  testsupport::TempDir dir;
  testsupport::TestImageOptions options;
  options.size = 2000;
  testsupport::WriteToolFile(dir / "updatetool-cli", testsupport::BuildTestImage(options),
                             testsupport::ReadFileBytes(UPDATETOOL_CLI));
  int input[2];
  int output[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  std::vector<std::string> args = {(dir / "updatetool-cli").string()};
  std::vector<std::string> env = {"DBUS_SYSTEM_BUS_ADDRESS=" + bus_.Address(), "LC_ALL=C", "UPDATETOOL_PORTS=COM1=/dev/null"};
  std::vector<char*> argv = {args[0].data(), nullptr};
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);

  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(output[0], buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.find("[y/n]") != std::string::npos) break;
  }
  ASSERT_NE(out.find("[y/n]"), std::string::npos) << out;
  EXPECT_EQ(login_->Calls(), std::vector<std::string>{"sleep UpdateTool block"});
  EXPECT_TRUE(WaitFor([&] { return login_->Held() == 0; }));

  // No answer: the agreement is declined and the program ends.
  ::close(input[1]);
  while (::read(output[0], buffer, sizeof buffer) > 0) {
  }
  ::close(output[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << status;
  EXPECT_EQ(login_->Calls().size(), 1u);
}

TEST_F(SleepLockTest, TheHeadlessToolTakesTheLockDuringItsInitialisation) {
  testsupport::TempDir dir;
  std::string errors;
  // Without an update container the initialisation (state 0) fails: the lock is taken and given back.
  const int status = RunProgram({UPDATETOOL_CLI, "--accept"}, {"DBUS_SYSTEM_BUS_ADDRESS=" + bus_.Address(), "LC_ALL=C"},
                         &errors, dir / "stderr.txt");
  EXPECT_EQ(status, 2);
  EXPECT_EQ(login_->Calls(), std::vector<std::string>{"sleep UpdateTool block"});
  EXPECT_TRUE(WaitFor([&] { return login_->Held() == 0; }));
  EXPECT_EQ(errors.find("not kept from suspending"), std::string::npos) << errors;
}

}  // namespace
