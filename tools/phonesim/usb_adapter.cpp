/*
 * Delays the phone's bytes as a latency timer does: they wait in held_ until a packet is full or a
 * tick passes, then move in order to released_, which ToTool empties.
 */
#include "tools/phonesim/usb_adapter.h"

namespace phonesim {

void UsbAdapter::RunTimer(std::int64_t nowNs) {
  if (nextTickNs_ > nowNs) return;
  // One or more ticks have passed: the held rest left at the first of them.
  if (!held_.empty()) {
    released_.insert(released_.end(), held_.begin(), held_.end());
    held_.clear();
  }
  // Skips all passed ticks and keeps the phase: period 16, next 16, now 40 gives 16 + 16 + 16 =
  // 48.
  nextTickNs_ += (nowNs - nextTickNs_) / periodNs_ * periodNs_ + periodNs_;
}

void UsbAdapter::FromPhone(std::span<const std::uint8_t> bytes, std::int64_t nowNs) {
  // Must run first, or new bytes would leave with a tick that passed before they came.
  RunTimer(nowNs);
  for (const std::uint8_t byte : bytes) {
    held_.push_back(byte);
    if (held_.size() == kPacketBytes) {
      released_.insert(released_.end(), held_.begin(), held_.end());
      held_.clear();
    }
  }
}

std::vector<std::uint8_t> UsbAdapter::ToTool(std::int64_t nowNs) {
  RunTimer(nowNs);
  std::vector<std::uint8_t> out;
  out.swap(released_);
  return out;
}

std::optional<std::int64_t> UsbAdapter::NextReleaseNs() const {
  if (!released_.empty()) return nextTickNs_ - periodNs_;  // already due
  if (!held_.empty()) return nextTickNs_;
  return std::nullopt;
}

}  // namespace phonesim
