// A USB-serial adapter between the phone and the tool: it holds the bytes the phone sends and passes
// them on in packets of 62 bytes as soon as one fills, a shorter rest only when its latency timer runs
// out. The timer runs freely with its period from the adapter's start, as the common chips' do; the
// direction from the tool to the phone passes at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace phonesim {

class UsbAdapter {
 public:
  static constexpr std::size_t kPacketBytes = 62;

  // The timer's period, and the moment (ns, any monotonic clock) at which it starts.
  UsbAdapter(std::int64_t periodNs, std::int64_t startNs) : periodNs_(periodNs), nextTickNs_(startNs + periodNs) {}

  // Bytes from the phone that reached the adapter at nowNs.
  void FromPhone(std::span<const std::uint8_t> bytes, std::int64_t nowNs);
  // The bytes that have left the adapter for the tool by nowNs, in order.
  std::vector<std::uint8_t> ToTool(std::int64_t nowNs);
  // When bytes next leave (nothing while the adapter holds none).
  std::optional<std::int64_t> NextReleaseNs() const;
  bool Empty() const { return held_.empty() && released_.empty(); }

 private:
  // The timer's ticks up to nowNs: at each, whatever is held leaves.
  void RunTimer(std::int64_t nowNs);

  std::int64_t periodNs_;
  std::int64_t nextTickNs_;
  std::vector<std::uint8_t> held_;
  std::vector<std::uint8_t> released_;
};

}  // namespace phonesim
