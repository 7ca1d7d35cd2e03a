// The slow-adapter detector: fed the turnarounds of a transfer's first blocks and the line's time for
// each, it names an adapter whose latency timer delays every answer, and only that, once.

#include "shell/slow_adapter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using shell::SlowAdapterDetector;
using shell::SlowAdapterFinding;

// A 69-byte block and its answer at 115200 bit/s.
const std::uint32_t kLineUs = shell::LineTimeUs(69, 115200);

// The turnaround in µs of block i (counted from 0).
using Pace = std::function<std::uint32_t(std::size_t)>;

// A free-running timer of `periodMs`: the answer leaves the adapter at the first tick after the line
// and the phone are done, and the tool writes the next block right after that tick.
Pace Timer(std::uint32_t periodMs) {
  return [periodMs](std::size_t i) {
    const std::uint32_t period = periodMs * 1000;
    const std::uint32_t ready = kLineUs + 300 + static_cast<std::uint32_t>(i % 3) * 100;  // the phone's own need
    return (ready + period - 1) / period * period;
  };
}

struct Case {
  std::string name;
  Pace pace;
  bool said;
};

// Feeds blocks until the detector answers or has judged; the finding and the blocks it took.
std::optional<SlowAdapterFinding> Feed(SlowAdapterDetector& detector, const Pace& pace, std::size_t& blocks) {
  for (blocks = 0; blocks < 200 && !detector.Judged(); ++blocks) {
    if (auto finding = detector.Add(pace(blocks), kLineUs)) {
      ++blocks;
      return finding;
    }
  }
  return std::nullopt;
}

TEST(SlowAdapterDetectorTest, NamesALatencyTimerAndNothingElse) {
  const std::vector<Case> cases = {
      {"16 ms timer", Timer(16), true},
      {"32 ms timer", Timer(32), true},
      {"1 ms timer", Timer(1), false},
      {"4 ms timer (2 ms beyond the line)", Timer(4), false},
      {"no adapter", [](std::size_t) { return kLineUs + 200; }, false},
      // The phone's first answer waits for its first write; the others come at the line's pace.
      {"long first answer", [](std::size_t i) { return i == 0 ? 900000u : kLineUs + 300; }, false},
      // A block now and then taken again after a NAK or waited for with wait bytes.
      {"some long answers", [](std::size_t i) { return i % 5 == 2 ? kLineUs + 40000 : kLineUs + 300; }, false},
      // A slow start of the 16 ms adapter's transfer is still the adapter's.
      {"16 ms timer after a long first answer",
       [](std::size_t i) { return i == 0 ? 900000u : Timer(16)(i); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlowAdapterDetector detector;
    std::size_t blocks = 0;
    const std::optional<SlowAdapterFinding> finding = Feed(detector, c.pace, blocks);
    EXPECT_EQ(finding.has_value(), c.said);
    EXPECT_TRUE(detector.Judged());
    EXPECT_EQ(blocks, SlowAdapterDetector::kSkippedBlocks + SlowAdapterDetector::kJudgedBlocks);
    if (finding) {
      EXPECT_EQ(finding->lineUs, kLineUs);
      EXPECT_GE(finding->turnaroundUs, kLineUs + SlowAdapterDetector::kExcessUs);
    }
  }
}

TEST(SlowAdapterDetectorTest, SaysItOnceAndThenNothingMore) {
  SlowAdapterDetector detector;
  std::size_t blocks = 0;
  const std::optional<SlowAdapterFinding> finding = Feed(detector, Timer(16), blocks);
  ASSERT_TRUE(finding.has_value());
  EXPECT_EQ(finding->turnaroundUs, 16000u);
  for (std::size_t i = 0; i < 100; ++i) EXPECT_FALSE(detector.Add(20000, kLineUs).has_value());
}

TEST(SlowAdapterDetectorTest, TheLineTimeCountsTheBlockAndItsAnswerAt10BitsAByte) {
  EXPECT_EQ(shell::LineTimeUs(69, 115200), 6076u);
  EXPECT_EQ(shell::LineTimeUs(6, 57600), 1215u);
  EXPECT_EQ(shell::LineTimeUs(69, 0), 0u);
}

}  // namespace
