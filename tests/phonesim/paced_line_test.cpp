// The paced line to the nanosecond: a byte reaches the other end one byte time (10 bits) after the one
// before it, and a data block's acknowledgement follows its last byte by one byte time, not by the
// millisecond the phone's clock might otherwise round to.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/clock.h"
#include "tools/phonesim/phone.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A clock that moves only when told, in nanoseconds.
class NanosecondManualClock final : public platform::Clock, public phonesim::NanosecondClock {
 public:
  std::chrono::system_clock::time_point Now() const override { return {}; }
  std::int64_t MonotonicMs() const override { return ns / 1'000'000; }
  void SleepMs(std::uint32_t milliseconds) override { ns += std::int64_t{milliseconds} * 1'000'000; }
  std::int64_t MonotonicNs() const override { return ns; }
  std::int64_t ns = 5'000'000'123;  // not on a millisecond
};

TEST(PacedLine, AcknowledgesADataBlockOneByteTimeAfterItsLastByte) {
  constexpr std::int64_t kByteNs = 10'000'000'000LL / 115200;
  NanosecondManualClock clock;
  phonesim::PhoneConfig config;
  config.startMode = phonesim::Mode::Loader;
  config.paceLine = true;
  phonesim::Phone phone(config, clock);
  phone.SetToolSpeed(115200);

  // The ready block: six bytes, one byte time apart.
  const std::int64_t start = clock.ns;
  phone.Poll();
  EXPECT_EQ(phone.OutputDueNs(), start + kByteNs);
  clock.ns = start + 6 * kByteNs - 1;
  EXPECT_EQ(phone.TakeOutput().size(), 5u);
  clock.ns += 1;
  EXPECT_EQ(phone.TakeOutput(), Bytes{0xCF});  // FF FF FF 01 31, then its check byte
  phone.FromTool(Bytes{0x06});
  clock.ns += kByteNs;
  phone.Poll();

  Bytes block = {0x02, 0x00, 0x00, 64};
  for (std::uint8_t i = 0; i < 64; ++i) block.push_back(i);
  std::uint8_t check = 0;
  for (const std::uint8_t byte : block) check = static_cast<std::uint8_t>(check ^ byte);
  block.push_back(check);
  const std::int64_t sent = clock.ns;
  phone.FromTool(block);
  clock.ns = sent + 69 * kByteNs;
  phone.Poll();
  ASSERT_EQ(phone.OutputDueNs(), sent + 70 * kByteNs);
  clock.ns = sent + 70 * kByteNs - 1;
  EXPECT_TRUE(phone.TakeOutput().empty());
  clock.ns += 1;
  EXPECT_EQ(phone.TakeOutput(), Bytes{0x06});
}

}  // namespace
