// Whole updates through StartUpdate against the simulated phone (phonesim) on a pseudo-terminal, with
// the real clock:
//  - FullUpdateUnpaced: a 4 MiB image, the phone answering as fast as the line carries bytes;
//  - TransferPaced115200: the phone paces both directions as an 8N1 line at 115200 bit/s;
//  - MinimalLoopPaced115200: against the same paced phone, after the ready block and the erase, the
//    smallest loop that can carry the same data blocks (write a block, read its one-byte answer);
//  - TransferPacedAdapter/MS and MinimalLoopPacedAdapter/MS: the same two, paced, with the phone behind
//    a modelled USB adapter whose latency timer has MS ms (packets of 62 bytes, a shorter rest at the
//    timer's tick), at 1, 4 and 16 ms.
// Counters: payload_Bps (software bytes of the data blocks per second of transfer), blocks_per_s,
// transfer_s, worker_cpu_ms_per_MiB (CPU time of the worker's thread per MiB of software data) and
// update_s (StartUpdate to OnUpdateDone). The paced runs use a smaller image so that a run takes seconds,
// not minutes. Goal: the worker's paced payload rate is at least 98 % of the minimal loop's; the line's
// bound is 64 of every 70 byte times (69-byte block, 1-byte answer) of 11520 bytes/s: 10532 bytes/s.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/scratch_dir.h"
#include "brlplib/shardsrc/swupwork.h"
#include "brlplib/shardsrc/update_worker.h"
#include "brlplib/shardsrc/wseril3.h"
#include "brlupser/wseril1.h"
#include "brlupser/wseril2.h"
#include "image/heaplib.h"
#include "platform/port_map.h"
#include "tools/phonesim/expected_image.h"
#include "tools/phonesim/pty_link.h"
#include "tools/updatepack/xbi_builder.h"

namespace {

constexpr std::int32_t kSlot = 0;  // COM1
constexpr std::size_t kFullImageBytes = 4u << 20;
constexpr std::size_t kPacedImageBytes = 128u << 10;
constexpr std::size_t kAdapterImageBytes = 64u << 10;
constexpr double kMiB = 1024.0 * 1024.0;

using Steady = std::chrono::steady_clock;

double ThreadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double Seconds(Steady::time_point from, Steady::time_point to) { return std::chrono::duration<double>(to - from).count(); }

// The image: `size` bytes of generated software at 0x100000 in blocks of 64, led by two command blocks;
// read as the initialisation run reads it. The buffer stays alive while the library uses it.
struct Image {
  std::vector<std::uint8_t> bytes;
  std::size_t softwareBytes = 0;
  std::size_t blocks = 0;
};

Image BuildAndRead(std::size_t size) {
  nlohmann::json manifest = {
      {"format_version", "1.00"},
      {"required_library_version", "2.30"},
      {"compile", {{"date", "05.03.02"}, {"time", "10:20:30"}}},
      {"project_name", "BENCH"},
      {"svn", 26},
      {"product_type", "Q83-MAIN"},
      {"software_size", "auto"},
      {"project_kind", 3},
      {"data",
       {{"base_address", "0x100000"},
        {"source", {{"generate", {{"size", size}, {"seed", 83}}}}},
        {"command_blocks", {{{"message_id", "0x43"}, {"hex", "01 02 03 04 05 06 07 08"}}}}}}};
  const updatepack::XbiBuildResult built = updatepack::BuildXbiImage(manifest, ".");
  Image image;
  image.bytes = built.image;
  image.softwareBytes = size;
  image.blocks = built.dataBlocks - 1;
  image::ResetImageForTesting();
  image::SoftwareIdentity identity{};
  if (image::ReadFileFromHeap(&identity, image.bytes.data(), image.bytes.size()) != 1) {
    throw std::runtime_error("the bench image was not read");
  }
  return image;
}

// The phone, already in its loader at 115200, on a link that COM1 names, served by a thread.
class Phone : public phonesim::ServedPhone {
 public:
  Phone(const std::filesystem::path& link, const Image& image, bool paced, std::uint32_t adapterMs = 0)
      : ServedPhone(NamedAsCom1(link), Config(image, paced), std::nullopt, std::chrono::milliseconds(20),
                    adapterMs == 0 ? std::nullopt : std::optional(std::chrono::milliseconds(adapterMs))) {}

 private:
  static const std::filesystem::path& NamedAsCom1(const std::filesystem::path& link) {
    ::setenv(platform::kPortsVariable, ("COM1=" + link.string()).c_str(), 1);
    return link;
  }
  static phonesim::PhoneConfig Config(const Image& image, bool paced) {
    phonesim::PhoneConfig config;
    config.image = phonesim::LoadExpectedImage(image.bytes);
    config.startMode = phonesim::Mode::Loader;
    config.loaderSpeed = 115200;
    config.paceLine = paced;
    config.stepTimeMs = {{phonesim::Step::Erase, 5}, {phonesim::Step::EndOfTransmission, 20}};
    return config;
  }
};

// What the callbacks saw of one update, on the worker's thread.
struct Observed {
  std::mutex mutex;
  Steady::time_point transferStart{};
  Steady::time_point transferEnd{};
  Steady::time_point end{};
  double cpuAtTransferStart = 0;
  double cpuAtTransferEnd = 0;
  std::uint32_t transferBytes = 0;
  bool done = false;
};
Observed* g_observed = nullptr;

void OnConnect(std::uint16_t, std::uint16_t, std::uint16_t) {}
void OnLoaderStart(std::uint16_t) {}
void OnLoaderProgress(std::uint16_t, std::uint32_t) {}
void OnFlashCode(std::uint16_t, std::uint16_t, const char*) {}
void OnErase(std::uint16_t, std::uint16_t, std::uint16_t) {}
void OnTransferSize(std::uint16_t, std::uint32_t total) {
  std::lock_guard lock(g_observed->mutex);
  g_observed->transferBytes = total;
  g_observed->cpuAtTransferStart = ThreadCpuSeconds();
  g_observed->transferStart = Steady::now();
}
void OnTransferProgress(std::uint16_t, std::uint32_t sent) {
  std::lock_guard lock(g_observed->mutex);
  if (sent != g_observed->transferBytes) return;
  g_observed->transferEnd = Steady::now();
  g_observed->cpuAtTransferEnd = ThreadCpuSeconds();
}
void OnDone(std::uint16_t) {
  std::lock_guard lock(g_observed->mutex);
  g_observed->done = true;
  g_observed->end = Steady::now();
}
void OnError(std::uint16_t) {
  std::lock_guard lock(g_observed->mutex);
  g_observed->end = Steady::now();
}
int OnQuery(std::uint16_t, const image::SoftwareIdentity*, const image::SoftwareIdentity*, std::uint16_t) { return 1; }

void InitLibrary() {
  brl::ResetLibraryForTesting();
  brl::InitLibrary(1, 29);
  brl::SetLibraryMode(1);
  brl::RegisterUpdateCallbacks(OnConnect, OnLoaderStart, OnLoaderProgress, OnFlashCode, OnErase, OnTransferSize,
                               OnTransferProgress, OnDone, OnError, OnQuery);
  brl::SetInstanceMode(0, brl::kInstanceModeLoaderRestart);
}

void RunWorker(benchmark::State& state, std::size_t size, bool paced, std::uint32_t adapterMs = 0) {
  InitLibrary();
  const Image image = BuildAndRead(size);
  for (auto _ : state) {
    bench::ScratchDir dir;
    Phone phone(dir.Path() / "phone", image, paced, adapterMs);
    Observed observed;
    g_observed = &observed;
    const Steady::time_point start = Steady::now();
    if (brl::StartUpdate(0, kSlot, 115200) != 1 || !brl::WaitForUpdateWorkers(3600000)) {
      state.SkipWithError("the update did not run");
      break;
    }
    const phonesim::Report report = phone.Stop();
    std::lock_guard lock(observed.mutex);
    if (!observed.done || !report.imageComparison || !report.imageComparison->equal) {
      state.SkipWithError("the update failed");
      break;
    }
    const double transfer = Seconds(observed.transferStart, observed.transferEnd);
    state.SetIterationTime(Seconds(start, observed.end));
    state.counters["update_s"] = Seconds(start, observed.end);
    state.counters["transfer_s"] = transfer;
    state.counters["payload_Bps"] = static_cast<double>(image.softwareBytes) / transfer;
    state.counters["blocks_per_s"] = static_cast<double>(image.blocks) / transfer;
    state.counters["worker_cpu_ms_per_MiB"] =
        (observed.cpuAtTransferEnd - observed.cpuAtTransferStart) * 1000.0 / (observed.transferBytes / kMiB);
    g_observed = nullptr;
  }
}

void FullUpdateUnpaced(benchmark::State& state) { RunWorker(state, kFullImageBytes, false); }
void TransferPaced115200(benchmark::State& state) { RunWorker(state, kPacedImageBytes, true); }
void TransferPacedAdapter(benchmark::State& state) {
  RunWorker(state, kAdapterImageBytes, true, static_cast<std::uint32_t>(state.range(0)));
}

// The smallest loop over the same data blocks: write the block, read its answer byte.
void MinimalLoop(benchmark::State& state, std::size_t size, std::uint32_t adapterMs) {
  InitLibrary();
  const Image image = BuildAndRead(size);
  const image::HeapLibState& heap = image::GetHeapLibState();
  const std::uint8_t* data = image::GetDataStart();
  std::size_t length = heap.checkedBytes;
  while (length > 0 && data[0] == 0xFF && data[1] == 0xFF && data[2] == 0xFF) {  // the erase did that part
    const std::size_t block = std::size_t{data[3]} + 5;
    data += block;
    length -= block;
  }
  for (auto _ : state) {
    bench::ScratchDir dir;
    Phone phone(dir.Path() / "phone", image, true, adapterMs);
    brl::CmdBlockRecord answer;
    if (brl::ComOpen(kSlot, 115200, 0) != 1 || brl::WaitForCmdBlock(kSlot, &answer, 0x31, 30000) != 1 ||
        brl::EraseFlashArea(kSlot, 0, nullptr) != 1) {
      state.SkipWithError("no loader");
      break;
    }
    const Steady::time_point start = Steady::now();
    const double cpuStart = ThreadCpuSeconds();
    bool ok = true;
    for (std::size_t at = 0; at < length && ok;) {
      const std::uint32_t block = std::uint32_t{data[at + 3]} + 5;
      std::uint8_t byte = 0;
      ok = brl::ComWriteBuffer(kSlot, data + at, block) == 1 && brl::ComReadByte(kSlot, &byte, 5000) == 1 && byte == 0x06;
      at += block;
    }
    const double transfer = Seconds(start, Steady::now());
    const double cpu = ThreadCpuSeconds() - cpuStart;
    brl::ComClose(kSlot);
    phone.Stop();
    if (!ok) {
      state.SkipWithError("a block was not acknowledged");
      break;
    }
    state.SetIterationTime(transfer);
    state.counters["transfer_s"] = transfer;
    state.counters["payload_Bps"] = static_cast<double>(image.softwareBytes) / transfer;
    state.counters["blocks_per_s"] = static_cast<double>(image.blocks) / transfer;
    state.counters["worker_cpu_ms_per_MiB"] = cpu * 1000.0 / (static_cast<double>(length) / kMiB);
  }
}

void MinimalLoopPaced115200(benchmark::State& state) { MinimalLoop(state, kPacedImageBytes, 0); }
void MinimalLoopPacedAdapter(benchmark::State& state) {
  MinimalLoop(state, kAdapterImageBytes, static_cast<std::uint32_t>(state.range(0)));
}

BENCHMARK(FullUpdateUnpaced)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(TransferPaced115200)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MinimalLoopPaced115200)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(TransferPacedAdapter)->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MinimalLoopPacedAdapter)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
