// The boot-mode serial driver against the bare descriptor it wraps, over a pseudo-terminal:
//  - a one-byte request and its answer (an echo thread on the far end) through ComWriteByte and
//    ComReadByte, beside write() + poll() + read() of the same descriptor;
//  - one ComReadByte of a byte that is already waiting, beside poll() + read() of the same descriptor
//    (the "per_byte" counter is the time of one byte).
// Goal: the driver adds less than 50 us per byte read over the bare poll-and-read.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench/com1_line.h"
#include "brlupser/wseril1.h"

namespace {

constexpr std::int32_t kSlot = bench::Com1Line::kSlot;
constexpr std::uint32_t kTimeoutMs = 1000;
constexpr std::size_t kBatch = 256;  // bytes put waiting per iteration of the waiting-byte benchmarks

class Line : public bench::Com1Line {
 public:
  // The far end answers every byte with the same byte.
  void StartEcho() {
    StartFarEnd([this](const std::uint8_t* bytes, std::size_t count) {
      return ::write(FarFd(), bytes, count) == static_cast<ssize_t>(count);
    });
  }

  // Puts `count` bytes waiting at the near end.
  void PutWaiting(std::size_t count) {
    std::vector<std::uint8_t> bytes(count, 0x5A);
    if (::write(FarFd(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    int waiting = 0;
    while (::ioctl(NearFd(), FIONREAD, &waiting) == 0 && static_cast<std::size_t>(waiting) < count) {
      std::this_thread::yield();
    }
  }
};

bool BareReadByte(int fd, std::uint8_t& byte, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) != 1) return false;
  return ::read(fd, &byte, 1) == 1;
}

bool DriverWriteByte(int, std::uint8_t byte) { return brl::ComWriteByte(kSlot, byte) == 1; }
bool DriverReadByte(int, std::uint8_t& byte) { return brl::ComReadByte(kSlot, &byte, kTimeoutMs) == 1; }
bool BareWrite(int fd, std::uint8_t byte) { return ::write(fd, &byte, 1) == 1; }
bool BareRead(int fd, std::uint8_t& byte) { return BareReadByte(fd, byte, static_cast<int>(kTimeoutMs)); }

void SetPerByte(benchmark::State& state, std::size_t bytesPerIteration) {
  state.counters["per_byte"] = benchmark::Counter(static_cast<double>(state.iterations() * bytesPerIteration),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One byte out and its echo back, through Write and Read (the driver's or the bare descriptor's).
template <bool (*Write)(int, std::uint8_t), bool (*Read)(int, std::uint8_t&)>
void RoundTrip(benchmark::State& state) {
  Line line;
  line.StartEcho();
  const int fd = line.NearFd();
  std::uint8_t sent = 0;
  for (auto _ : state) {
    std::uint8_t answer = 0;
    if (!Write(fd, sent) || !Read(fd, answer) || answer != sent) {
      state.SkipWithError("no echo");
      break;
    }
    ++sent;
  }
  SetPerByte(state, 1);
}

void BM_RoundTrip_Driver(benchmark::State& state) { RoundTrip<DriverWriteByte, DriverReadByte>(state); }
BENCHMARK(BM_RoundTrip_Driver)->UseRealTime();

void BM_RoundTrip_Bare(benchmark::State& state) { RoundTrip<BareWrite, BareRead>(state); }
BENCHMARK(BM_RoundTrip_Bare)->UseRealTime();

// Bytes that are already waiting, read one by one through Read.
template <bool (*Read)(int, std::uint8_t&)>
void ReadWaitingBytes(benchmark::State& state) {
  Line line;
  const int fd = line.NearFd();
  for (auto _ : state) {
    state.PauseTiming();
    line.PutWaiting(kBatch);
    state.ResumeTiming();
    for (std::size_t i = 0; i < kBatch; ++i) {
      std::uint8_t byte = 0;
      if (!Read(fd, byte)) {
        state.SkipWithError("no byte");
        return;
      }
      benchmark::DoNotOptimize(byte);
    }
  }
  SetPerByte(state, kBatch);
}

void BM_ReadWaitingByte_Driver(benchmark::State& state) { ReadWaitingBytes<DriverReadByte>(state); }
BENCHMARK(BM_ReadWaitingByte_Driver);

void BM_ReadWaitingByte_Bare(benchmark::State& state) { ReadWaitingBytes<BareRead>(state); }
BENCHMARK(BM_ReadWaitingByte_Bare);

}  // namespace

BENCHMARK_MAIN();
