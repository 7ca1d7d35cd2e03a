// The boot-mode serial driver against the bare descriptor it wraps, over a pseudo-terminal:
//  - a one-byte request and its answer (an echo thread on the far end) through ComWriteByte and
//    ComReadByte, beside write() + poll() + read() of the same descriptor;
//  - one ComReadByte of a byte that is already waiting, beside poll() + read() of the same descriptor
//    (the "per_byte" counter is the time of one byte).
// Goal: the driver adds less than 50 us per byte read over the bare poll-and-read.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "brlupser/wseril1.h"
#include "platform/port_map.h"

namespace {

constexpr std::int32_t kSlot = 0;  // COM1
constexpr std::uint32_t kTimeoutMs = 1000;
constexpr std::size_t kBatch = 256;  // bytes put waiting per iteration of the waiting-byte benchmarks

// A pseudo-terminal whose near end is COM1 for the driver, opened through ComOpen at 115200.
class Line {
 public:
  Line() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("openpt");
    const char* slave = ::ptsname(master_);
    if (slave == nullptr) throw std::runtime_error("ptsname");
    ::setenv(platform::kPortsVariable, (std::string("COM1=") + slave).c_str(), 1);
    if (brl::ComOpen(kSlot, 115200, 0) != 1) throw std::runtime_error("ComOpen");
    fd_ = brl::ComNativeHandle(kSlot);
  }
  ~Line() {
    StopEcho();
    brl::ComClose(kSlot);
    ::close(master_);
  }
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  int NearFd() const { return fd_; }

  // The far end answers every byte with the same byte.
  void StartEcho() {
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    echo_ = std::thread([this] {
      pollfd fds[2] = {{master_, POLLIN, 0}, {wake_, POLLIN, 0}};
      std::uint8_t buffer[64];
      for (;;) {
        if (::poll(fds, 2, -1) < 0) continue;
        if ((fds[1].revents & POLLIN) != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        const ssize_t got = ::read(master_, buffer, sizeof buffer);
        if (got > 0 && ::write(master_, buffer, static_cast<std::size_t>(got)) != got) return;
      }
    });
  }

  void StopEcho() {
    if (!echo_.joinable()) return;
    const std::uint64_t one = 1;
    if (::write(wake_, &one, sizeof one) != sizeof one) std::abort();
    echo_.join();
    ::close(wake_);
  }

  // Puts `count` bytes waiting at the near end.
  void PutWaiting(std::size_t count) {
    std::vector<std::uint8_t> bytes(count, 0x5A);
    if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    int waiting = 0;
    while (::ioctl(fd_, FIONREAD, &waiting) == 0 && static_cast<std::size_t>(waiting) < count) {
      std::this_thread::yield();
    }
  }

 private:
  int master_ = -1;
  int fd_ = -1;
  int wake_ = -1;
  std::thread echo_;
};

bool BareReadByte(int fd, std::uint8_t& byte, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) != 1) return false;
  return ::read(fd, &byte, 1) == 1;
}

void SetPerByte(benchmark::State& state, std::size_t bytesPerIteration) {
  state.counters["per_byte"] = benchmark::Counter(static_cast<double>(state.iterations() * bytesPerIteration),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RoundTrip_Driver(benchmark::State& state) {
  Line line;
  line.StartEcho();
  std::uint8_t sent = 0;
  for (auto _ : state) {
    std::uint8_t answer = 0;
    if (brl::ComWriteByte(kSlot, sent) != 1 || brl::ComReadByte(kSlot, &answer, kTimeoutMs) != 1 || answer != sent) {
      state.SkipWithError("no echo");
      break;
    }
    ++sent;
  }
  SetPerByte(state, 1);
}
BENCHMARK(BM_RoundTrip_Driver)->UseRealTime();

void BM_RoundTrip_Bare(benchmark::State& state) {
  Line line;
  line.StartEcho();
  const int fd = line.NearFd();
  std::uint8_t sent = 0;
  for (auto _ : state) {
    std::uint8_t answer = 0;
    if (::write(fd, &sent, 1) != 1 || !BareReadByte(fd, answer, static_cast<int>(kTimeoutMs)) || answer != sent) {
      state.SkipWithError("no echo");
      break;
    }
    ++sent;
  }
  SetPerByte(state, 1);
}
BENCHMARK(BM_RoundTrip_Bare)->UseRealTime();

void BM_ReadWaitingByte_Driver(benchmark::State& state) {
  Line line;
  for (auto _ : state) {
    state.PauseTiming();
    line.PutWaiting(kBatch);
    state.ResumeTiming();
    for (std::size_t i = 0; i < kBatch; ++i) {
      std::uint8_t byte = 0;
      if (brl::ComReadByte(kSlot, &byte, kTimeoutMs) != 1) {
        state.SkipWithError("no byte");
        return;
      }
      benchmark::DoNotOptimize(byte);
    }
  }
  SetPerByte(state, kBatch);
}
BENCHMARK(BM_ReadWaitingByte_Driver);

void BM_ReadWaitingByte_Bare(benchmark::State& state) {
  Line line;
  const int fd = line.NearFd();
  for (auto _ : state) {
    state.PauseTiming();
    line.PutWaiting(kBatch);
    state.ResumeTiming();
    for (std::size_t i = 0; i < kBatch; ++i) {
      std::uint8_t byte = 0;
      if (!BareReadByte(fd, byte, static_cast<int>(kTimeoutMs))) {
        state.SkipWithError("no byte");
        return;
      }
      benchmark::DoNotOptimize(byte);
    }
  }
  SetPerByte(state, kBatch);
}
BENCHMARK(BM_ReadWaitingByte_Bare);

}  // namespace

BENCHMARK_MAIN();
