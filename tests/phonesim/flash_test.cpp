// The phone's flash keeps the rules of NOR flash: erased bytes read FF, a write only clears bits, and
// an erase sets its range back to FF.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tools/phonesim/flash.h"

namespace {

using phonesim::FlashMemory;
using Bytes = std::vector<std::uint8_t>;

TEST(Flash, ErasedBytesReadFFAndWritesOnlyClearBits) {
  FlashMemory flash;
  EXPECT_EQ(flash.Value(0x123456), 0xFF);
  EXPECT_FALSE(flash.Write(0x001000, Bytes{0xF0, 0x0F}));
  EXPECT_EQ(flash.Value(0x001000), 0xF0);
  // Writing the same bytes again, or bytes that only clear more bits, is what NOR flash allows.
  EXPECT_FALSE(flash.Write(0x001000, Bytes{0xF0, 0x0F}));
  EXPECT_FALSE(flash.Write(0x001000, Bytes{0x30, 0x00}));
  EXPECT_EQ(flash.Value(0x001000), 0x30);
  EXPECT_EQ(flash.BytesWritten(), 2u);
}

TEST(Flash, AWriteThatNeedsAZeroBitToBecomeOneIsAConflictAtItsAddress) {
  FlashMemory flash;
  ASSERT_FALSE(flash.Write(0x020FFE, Bytes{0x00, 0x55, 0xAA, 0xFF}));  // across a page's end
  const auto conflict = flash.Write(0x020FFE, Bytes{0x00, 0x54, 0xAB, 0x0F});
  ASSERT_TRUE(conflict);
  EXPECT_EQ(conflict->address, 0x021000u);
  EXPECT_EQ(conflict->held, 0xAA);
  EXPECT_EQ(conflict->wanted, 0xAB);
  EXPECT_EQ(conflict->bytes, 1u);
  // The flash keeps old AND new.
  EXPECT_EQ(flash.Value(0x020FFF), 0x54);
  EXPECT_EQ(flash.Value(0x021000), 0xAA);
  EXPECT_EQ(flash.Value(0x021001), 0x0F);
}

TEST(Flash, TheEraseSetsItsRangeToFFAndNothingElse) {
  FlashMemory flash;
  ASSERT_FALSE(flash.Write(0x000FF0, Bytes(0x2020, 0x00)));  // 000FF0..00300F: four pages
  flash.Erase(0x001000, 0x002FFF);
  EXPECT_EQ(flash.Value(0x000FFF), 0x00);
  EXPECT_EQ(flash.Value(0x001000), 0xFF);
  EXPECT_EQ(flash.Value(0x002FFF), 0xFF);
  EXPECT_EQ(flash.Value(0x003000), 0x00);
  EXPECT_FALSE(flash.Read(0x001800));
  EXPECT_EQ(flash.BytesWritten(), 0x20u);
  ASSERT_EQ(flash.Runs().size(), 2u);
  EXPECT_EQ(flash.Runs()[1].address, 0x003000u);
  // Erased bytes take any value again.
  EXPECT_FALSE(flash.Write(0x001000, Bytes{0x5A}));
  flash.Erase(0x000000, 0xFFFFFF);
  EXPECT_TRUE(flash.Empty());
  EXPECT_EQ(flash.BytesWritten(), 0u);
}

}  // namespace
