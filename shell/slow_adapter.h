// A USB-serial adapter that holds the phone's answers back. The boot-mode link has one block in flight
// and a one-byte answer per block, so an adapter's latency timer (16 ms on many), not the line, then
// sets the pace. The detector judges the first blocks of the transfer; the watch feeds it from the
// boot-mode link and publishes a SlowAdapterEvent once per transfer. The tool log gets nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace shell {

// What the detector found: typical figures of the blocks it judged.
struct SlowAdapterFinding {
  std::uint32_t turnaroundUs = 0;  // median time from a block's write to its answer
  std::uint32_t lineUs = 0;        // median time the line needs for a block and its answer
};

// Fed each acknowledged block's turnaround and the line's time for it, in order. After the first block
// (whose answer may wait for the phone's first write) it judges the next kJudgedBlocks: the adapter is
// slow when three in four of them took at least kExcessUs beyond the line time. A phone that is slow
// once (a long first answer, a block it took again) is not; an adapter's timer delays every block.
// It answers once: with the finding when slow, never again after its judgement.
class SlowAdapterDetector {
 public:
  static constexpr std::size_t kSkippedBlocks = 1;
  static constexpr std::size_t kJudgedBlocks = 32;
  static constexpr std::uint32_t kExcessUs = 4000;

  std::optional<SlowAdapterFinding> Add(std::uint32_t turnaroundUs, std::uint32_t lineUs);
  bool Judged() const { return judged_; }

 private:
  std::size_t seen_ = 0;
  bool judged_ = false;
  std::vector<std::uint32_t> turnarounds_;
  std::vector<std::uint32_t> lines_;
};

// The time a block of `blockBytes` and its one-byte answer take on an 8N1 line at `baudRate`, in µs.
std::uint32_t LineTimeUs(std::uint32_t blockBytes, std::uint32_t baudRate);

// Starts judging a new transfer of `totalBytes` on the boot-mode link (the transfer-size callback calls
// it) and installs the link's observer.
void WatchTransferPace(std::uint32_t totalBytes);

}  // namespace shell
