// The simulated phone's paced line against the smallest tool there is: after the loader's ready block,
// the identification, the time-outs, the erase and the update parameter, write a 69-byte data block
// (64 payload bytes), wait for its one-byte answer, and on, at 115200 bit/s on raw descriptors.
//  - ProgramPacedLoop115200: against the phonesim program with --pace-line;
//  - InProcessPacedLoop115200: against the same serving loop in a thread, which also records how late
//    it handed each answer to the line (the phone's own turnaround beyond the line time).
// Counters: payload_Bps and bound_pct (of the line's 10,533 payload bytes/s: 64 of every 70 byte times
// of 11,520 bytes/s); beyond_line_us_median and _p99 (a block's write-to-answer time minus its 70 byte
// times, as the tool sees it); phone_own_us_median, _p99 and _max (in process). Goals: the loop
// reaches at least 93 % of the bound; the phone's own turnaround is at most 0.1 ms a block.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/scratch_dir.h"
#include "tools/phonesim/pty_link.h"

extern char** environ;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Steady = std::chrono::steady_clock;

constexpr std::uint32_t kBaud = 115200;
constexpr std::size_t kBlocks = 1000;  // 64,000 payload bytes: about 6 s at the line's bound
constexpr double kByteSeconds = 10.0 / kBaud;
constexpr double kLineBound = kBaud / 10.0 * 64 / 70;
constexpr int kAnswerTimeoutMs = 5000;

std::uint8_t XorOf(const Bytes& bytes) {
  std::uint8_t check = 0;
  for (const std::uint8_t byte : bytes) check = static_cast<std::uint8_t>(check ^ byte);
  return check;
}

Bytes Block(std::uint32_t address, const Bytes& payload) {
  Bytes block;
  block.reserve(payload.size() + 5);
  block.push_back(static_cast<std::uint8_t>(address >> 16));
  block.push_back(static_cast<std::uint8_t>(address >> 8));
  block.push_back(static_cast<std::uint8_t>(address));
  block.push_back(static_cast<std::uint8_t>(payload.size()));
  for (const std::uint8_t byte : payload) block.push_back(byte);
  block.push_back(XorOf(block));
  return block;
}

Bytes Command(std::uint8_t id, const Bytes& data = {}) {
  Bytes payload = {id};
  for (const std::uint8_t byte : data) payload.push_back(byte);
  return Block(0xFFFFFF, payload);
}

// The tool's end of the line: the link opened raw at 115200 bit/s.
class ToolEnd {
 public:
  explicit ToolEnd(const std::filesystem::path& link) {
    fd_ = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open " + link.string());
    termios settings{};
    ::tcgetattr(fd_, &settings);
    ::cfmakeraw(&settings);
    ::cfsetispeed(&settings, B115200);
    ::cfsetospeed(&settings, B115200);
    ::tcsetattr(fd_, TCSANOW, &settings);
  }
  ~ToolEnd() { ::close(fd_); }
  ToolEnd(const ToolEnd&) = delete;
  ToolEnd& operator=(const ToolEnd&) = delete;

  void Write(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) throw std::runtime_error("write");
      done += static_cast<std::size_t>(n);
    }
  }
  std::uint8_t ReadByte() {
    pollfd p{fd_, POLLIN, 0};
    std::uint8_t byte = 0;
    if (::poll(&p, 1, kAnswerTimeoutMs) != 1 || ::read(fd_, &byte, 1) != 1) throw std::runtime_error("no answer");
    return byte;
  }
  // A command block of the phone (FF FF FF, count, id, data, check), acknowledged; its id.
  std::uint8_t ReadPhoneBlock() {
    Bytes block;
    while (block.size() < 4 || block.size() < block[3] + 5u) {
      const std::uint8_t byte = ReadByte();
      if (block.size() < 3 && byte != 0xFF) throw std::runtime_error("no block of the phone");
      block.push_back(byte);
    }
    if (XorOf(Bytes(block.begin(), block.end() - 1)) != block.back()) throw std::runtime_error("bad block of the phone");
    Write({0x06});
    return block[4];
  }
  // Sends a command, takes its acknowledgement and the phone's answer blocks up to `last` (0: none).
  void Exchange(const Bytes& command, std::uint8_t last = 0) {
    Write(command);
    if (ReadByte() != 0x06) throw std::runtime_error("command not acknowledged");
    if (last == 0) return;
    while (ReadPhoneBlock() != last) {
    }
  }

 private:
  int fd_ = -1;
};

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

// The loader's steps before the software data, then the data loop; the per-block times beyond the line.
std::vector<double> RunLoop(const std::filesystem::path& link, double& transferSeconds) {
  ToolEnd tool(link);
  if (tool.ReadPhoneBlock() != 0x31) throw std::runtime_error("no ready block");
  tool.Exchange(Command(0x32, {0x00}), 0x33);
  tool.Exchange(Command(0x21), 0x22);
  tool.Exchange(Command(0xC2), 0xC3);
  tool.Exchange(Command(0xD0, {200}));
  tool.Exchange(Command(0xD2, {30}));
  tool.Exchange(Command(0x59), 0x5B);
  tool.Exchange(Command(0xA0, {0x01, 0x00}));

  std::vector<Bytes> blocks;
  for (std::size_t i = 0; i < kBlocks; ++i) {
    Bytes payload(64);
    for (std::size_t k = 0; k < payload.size(); ++k) payload[k] = static_cast<std::uint8_t>(i * 7 + k * 13);
    blocks.push_back(Block(0x100000 + static_cast<std::uint32_t>(i * 64), payload));
  }
  std::vector<double> beyondLine;
  beyondLine.reserve(kBlocks);
  const Steady::time_point start = Steady::now();
  for (const Bytes& block : blocks) {
    const Steady::time_point sent = Steady::now();
    tool.Write(block);
    if (tool.ReadByte() != 0x06) throw std::runtime_error("data block not acknowledged");
    const double seconds = std::chrono::duration<double>(Steady::now() - sent).count();
    beyondLine.push_back(seconds - static_cast<double>(block.size() + 1) * kByteSeconds);
  }
  transferSeconds = std::chrono::duration<double>(Steady::now() - start).count();
  return beyondLine;
}

void SetLoopCounters(benchmark::State& state, const std::vector<double>& beyondLine, double transferSeconds) {
  const double payload = static_cast<double>(kBlocks * 64);
  state.SetIterationTime(transferSeconds);
  state.counters["payload_Bps"] = payload / transferSeconds;
  state.counters["bound_pct"] = payload / transferSeconds / kLineBound * 100.0;
  state.counters["beyond_line_us_median"] = Percentile(beyondLine, 0.5) * 1e6;
  state.counters["beyond_line_us_p99"] = Percentile(beyondLine, 0.99) * 1e6;
}

bool WaitForLink(const std::filesystem::path& link) {
  for (int i = 0; i < 500; ++i) {
    std::error_code error;
    if (std::filesystem::is_symlink(link, error)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void ProgramPacedLoop115200(benchmark::State& state) {
  for (auto _ : state) {
    bench::ScratchDir dir;
    const std::string link = (dir.Path() / "phone").string();
    std::vector<std::string> args = {PHONESIM_EXECUTABLE, "--link", link, "--start-mode", "loader", "--pace-line",
                                     "--step-time", "erase=1", "--time-limit", "120", "--linger", "0"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0 || !WaitForLink(link)) {
      state.SkipWithError("phonesim did not start");
      break;
    }
    double transfer = 0;
    std::vector<double> beyondLine;
    std::string failure;
    try {
      beyondLine = RunLoop(link, transfer);
    } catch (const std::exception& error) {
      failure = error.what();
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Ended by the signal: 2; with violations of the protocol: 1.
    if (failure.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 2)) failure = "phonesim saw violations";
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      break;
    }
    SetLoopCounters(state, beyondLine, transfer);
  }
}

void InProcessPacedLoop115200(benchmark::State& state) {
  for (auto _ : state) {
    bench::ScratchDir dir;
    phonesim::PhoneConfig config;
    config.startMode = phonesim::Mode::Loader;
    config.paceLine = true;
    config.stepTimeMs = {{phonesim::Step::Erase, 1}};
    phonesim::RealClock clock;
    phonesim::PtyLink link(dir.Path() / "phone");
    phonesim::Phone phone(config, clock);
    phonesim::OutputLateness lateness;
    std::atomic<bool> stop{false};
    phonesim::ServeOptions options;
    options.stop = &stop;
    options.linger = std::chrono::milliseconds(0);
    options.lateness = &lateness;
    std::thread serving([&] { phonesim::Serve(phone, link, clock, options); });
    double transfer = 0;
    std::vector<double> beyondLine;
    std::string failure;
    try {
      beyondLine = RunLoop(link.LinkPath(), transfer);
    } catch (const std::exception& error) {
      failure = error.what();
    }
    stop = true;
    serving.join();
    if (failure.empty() && !phone.CurrentReport().violations.empty()) failure = "the phone saw violations";
    if (!failure.empty() || lateness.ns.size() < kBlocks) {
      state.SkipWithError(failure.empty() ? "answers missing" : failure.c_str());
      break;
    }
    SetLoopCounters(state, beyondLine, transfer);
    // The data blocks' answers are the last writes.
    std::vector<double> own;
    for (auto it = lateness.ns.end() - static_cast<std::ptrdiff_t>(kBlocks); it != lateness.ns.end(); ++it) {
      own.push_back(static_cast<double>(*it) * 1e-3);
    }
    state.counters["phone_own_us_median"] = Percentile(own, 0.5);
    state.counters["phone_own_us_p99"] = Percentile(own, 0.99);
    state.counters["phone_own_us_max"] = Percentile(own, 1.0);
  }
}

BENCHMARK(ProgramPacedLoop115200)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(InProcessPacedLoop115200)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
