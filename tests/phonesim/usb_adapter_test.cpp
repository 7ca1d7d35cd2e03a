// The cable's USB adapter model: packets of 62 bytes at once, a shorter rest at the next tick of a
// free-running timer.

#include "tools/phonesim/usb_adapter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using phonesim::UsbAdapter;

constexpr std::int64_t kMs = 1'000'000;

std::vector<std::uint8_t> Bytes(std::size_t count) { return std::vector<std::uint8_t>(count, 0x06); }

TEST(UsbAdapterTest, AShortRestWaitsForTheFreeRunningTimer) {
  UsbAdapter adapter(16 * kMs, 0);
  adapter.FromPhone(Bytes(1), 3 * kMs);
  EXPECT_TRUE(adapter.ToTool(15 * kMs).empty());
  EXPECT_EQ(adapter.NextReleaseNs(), 16 * kMs);
  EXPECT_EQ(adapter.ToTool(16 * kMs).size(), 1u);
  EXPECT_FALSE(adapter.NextReleaseNs().has_value());
  // The timer does not start again with a byte: one that comes 1 ms after a tick leaves 15 ms later,
  // also when ticks passed without bytes.
  adapter.FromPhone(Bytes(1), 49 * kMs);
  EXPECT_TRUE(adapter.ToTool(63 * kMs).empty());
  EXPECT_EQ(adapter.ToTool(64 * kMs).size(), 1u);
  EXPECT_TRUE(adapter.Empty());
}

TEST(UsbAdapterTest, AFullPacketLeavesAtOnceAndTheRestAtTheTick) {
  UsbAdapter adapter(16 * kMs, 0);
  adapter.FromPhone(Bytes(30), 1 * kMs);
  adapter.FromPhone(Bytes(40), 2 * kMs);
  EXPECT_EQ(adapter.ToTool(2 * kMs).size(), UsbAdapter::kPacketBytes);
  EXPECT_EQ(adapter.ToTool(16 * kMs).size(), 8u);
}

}  // namespace
