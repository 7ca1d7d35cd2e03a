#include "shell/slow_adapter.h"

#include <algorithm>
#include <mutex>

#include "brlupser/wseril1.h"
#include "brlupser/wseril2.h"
#include "platform/latency_timer.h"
#include "platform/port_map.h"
#include "shell/events.h"

namespace shell {
namespace {

std::uint32_t Median(std::vector<std::uint32_t> values) {
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
  return values[values.size() / 2];
}

struct Watch {
  std::mutex mutex;
  SlowAdapterDetector detector;
  std::uint32_t totalBytes = 0;
  std::uint64_t blockBytes = 0;  // of the blocks seen, for the size of a typical block
  std::uint32_t blocks = 0;
};
Watch& TheWatch() {
  static Watch watch;
  return watch;
}

void OnBlockTurnaround(std::int32_t slot, std::uint32_t blockBytes, std::uint32_t turnaroundMs) {
  Watch& watch = TheWatch();
  std::optional<SlowAdapterFinding> finding;
  std::uint32_t totalBytes = 0;
  std::uint64_t bytesSeen = 0;
  std::uint32_t blocksSeen = 0;
  {
    std::lock_guard lock(watch.mutex);
    if (watch.detector.Judged()) return;
    watch.blockBytes += blockBytes;
    ++watch.blocks;
    finding = watch.detector.Add(turnaroundMs * 1000, LineTimeUs(blockBytes, brl::ComLineSettingsOf(slot).baudRate));
    totalBytes = watch.totalBytes;
    bytesSeen = watch.blockBytes;
    blocksSeen = watch.blocks;
  }
  if (!finding) return;
  SlowAdapterEvent event;
  event.source = SlowAdapterEvent::Source::Transfer;
  event.port = slot;
  const std::string portName = platform::PortName(slot + 1);
  event.device = platform::DeviceForPort(portName).value_or(portName);
  event.turnaroundUs = finding->turnaroundUs;
  event.lineUs = finding->lineUs;
  // The whole transfer in blocks of the size seen so far, at this pace and at the line's.
  const double blocks = static_cast<double>(totalBytes) * blocksSeen / static_cast<double>(bytesSeen);
  event.transferSeconds = static_cast<std::uint32_t>(blocks * finding->turnaroundUs / 1e6 + 0.5);
  event.lineSeconds = static_cast<std::uint32_t>(blocks * finding->lineUs / 1e6 + 0.5);
  const platform::LowLatency state = brl::ComLowLatency(slot);
  event.timerMs = state.timerMs;
  event.advice = platform::LatencyTimerAdvice(portName, event.device, state);
  PublishShellEvent(event);
}

}  // namespace

std::optional<SlowAdapterFinding> SlowAdapterDetector::Add(std::uint32_t turnaroundUs, std::uint32_t lineUs) {
  if (judged_) return std::nullopt;
  if (seen_++ < kSkippedBlocks) return std::nullopt;
  turnarounds_.push_back(turnaroundUs);
  lines_.push_back(lineUs);
  if (turnarounds_.size() < kJudgedBlocks) return std::nullopt;
  judged_ = true;
  std::size_t late = 0;
  for (std::size_t i = 0; i < turnarounds_.size(); ++i) {
    if (turnarounds_[i] >= lines_[i] + kExcessUs) ++late;
  }
  if (late * 4 < turnarounds_.size() * 3) return std::nullopt;
  return SlowAdapterFinding{Median(turnarounds_), Median(lines_)};
}

std::uint32_t LineTimeUs(std::uint32_t blockBytes, std::uint32_t baudRate) {
  if (baudRate == 0) return 0;
  return static_cast<std::uint32_t>((std::uint64_t{blockBytes} + 1) * 10 * 1000000 / baudRate);
}

void WatchTransferPace(std::uint32_t totalBytes) {
  Watch& watch = TheWatch();
  {
    std::lock_guard lock(watch.mutex);
    watch.detector = SlowAdapterDetector{};
    watch.totalBytes = totalBytes;
    watch.blockBytes = 0;
    watch.blocks = 0;
  }
  brl::SetBlockTurnaroundObserver(&OnBlockTurnaround);
}

}  // namespace shell
