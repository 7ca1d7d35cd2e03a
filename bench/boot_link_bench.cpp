// The block protocol's stream transmission against the bare descriptor it runs on, over a
// pseudo-terminal whose far end (a thread) answers every block at once with 0x06:
//  - TransmitData of a 4 MiB stream of 69-byte blocks (64 data bytes each), as the software is sent;
//  - the same number of blocks with write() of 69 bytes + poll() + read() of the one-byte answer.
// Counters: blocks_per_s, and the sending thread's CPU time per MiB of stream (cpu_ms_per_MiB).
// Goal: TransmitData reaches at least 70 % of the bare loop's blocks per second.

#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "bench/com1_line.h"
#include "brlupser/wseril1.h"
#include "brlupser/wseril2.h"

namespace {

constexpr std::int32_t kSlot = bench::Com1Line::kSlot;
constexpr std::uint32_t kAnswerTimeoutMs = 5000;
constexpr std::size_t kBlockSize = 69;
constexpr std::size_t kStreamBytes = 4u << 20;
constexpr std::size_t kBlocks = kStreamBytes / kBlockSize;
constexpr double kMiB = static_cast<double>(kBlocks * kBlockSize) / (1u << 20);

// Prepared blocks for consecutive addresses, 64 data bytes each.
std::vector<std::uint8_t> MakeStream() {
  std::vector<std::uint8_t> stream;
  stream.reserve(kBlocks * kBlockSize);
  for (std::size_t i = 0; i < kBlocks; ++i) {
    const std::uint32_t address = 0x100000 + static_cast<std::uint32_t>(i * 64);
    const std::size_t start = stream.size();
    stream.push_back(static_cast<std::uint8_t>(address >> 16));
    stream.push_back(static_cast<std::uint8_t>(address >> 8));
    stream.push_back(static_cast<std::uint8_t>(address));
    stream.push_back(64);
    for (std::size_t j = 0; j < 64; ++j) stream.push_back(static_cast<std::uint8_t>(i + j * 7));
    stream.push_back(brl::BlockCheckByte(stream.data() + start, kBlockSize - 1));
  }
  return stream;
}

// COM1's far end answers every complete block with 0x06, following the blocks by their count bytes so
// that any block length is answered correctly.
class Line : public bench::Com1Line {
 public:
  Line() {
    StartFarEnd([this, position = std::size_t{0}, length = std::size_t{0}](const std::uint8_t* bytes,
                                                                         std::size_t count) mutable {
      for (std::size_t i = 0; i < count; ++i) {
        if (position == 3) length = std::size_t{bytes[i]} + brl::kBlockOverhead;
        if (++position == length) {
          const std::uint8_t ack = brl::kAnswerAck;
          if (::write(FarFd(), &ack, 1) != 1) return false;
          position = 0;
          length = 0;
        }
      }
      return true;
    });
  }
};

double ThreadCpuMs() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

void SetCounters(benchmark::State& state, double cpuMs) {
  const double iterations = static_cast<double>(state.iterations());
  state.counters["blocks_per_s"] = benchmark::Counter(iterations * kBlocks, benchmark::Counter::kIsRate);
  state.counters["cpu_ms_per_MiB"] = cpuMs / (iterations * kMiB);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kBlocks * kBlockSize));
}

std::uint32_t g_lastProgress = 0;
void Progress(std::uint16_t, std::uint32_t bytes) { g_lastProgress = bytes; }

void BM_TransmitData(benchmark::State& state) {
  const std::vector<std::uint8_t> stream = MakeStream();
  Line line;
  const double cpuStart = ThreadCpuMs();
  for (auto _ : state) {
    if (brl::TransmitData(kSlot, stream.data(), static_cast<std::uint32_t>(stream.size()), kAnswerTimeoutMs, 0,
                          Progress) != 1 ||
        g_lastProgress != stream.size()) {
      state.SkipWithError("transmission failed");
      break;
    }
  }
  SetCounters(state, ThreadCpuMs() - cpuStart);
}
BENCHMARK(BM_TransmitData)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

bool BareReadByte(int fd, std::uint8_t& byte, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) != 1) return false;
  return ::read(fd, &byte, 1) == 1;
}

void BM_BareLoop(benchmark::State& state) {
  const std::vector<std::uint8_t> stream = MakeStream();
  Line line;
  const int fd = line.NearFd();
  const double cpuStart = ThreadCpuMs();
  for (auto _ : state) {
    for (std::size_t offset = 0; offset < stream.size(); offset += kBlockSize) {
      std::uint8_t answer = 0;
      if (::write(fd, stream.data() + offset, kBlockSize) != static_cast<ssize_t>(kBlockSize) ||
          !BareReadByte(fd, answer, static_cast<int>(kAnswerTimeoutMs)) || answer != brl::kAnswerAck) {
        state.SkipWithError("no answer");
        return;
      }
    }
  }
  SetCounters(state, ThreadCpuMs() - cpuStart);
}
BENCHMARK(BM_BareLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

}  // namespace

BENCHMARK_MAIN();
