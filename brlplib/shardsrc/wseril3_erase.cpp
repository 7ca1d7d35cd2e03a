// The erase of the update area by the phone itself, with its progress blocks.

#include <atomic>

#include "brlplib/shardsrc/error_list.h"
#include "brlplib/shardsrc/wseril3.h"
#include "brlupser/wseril1.h"
#include "brlupser/wseril2.h"
#include "platform/clock.h"

namespace brl {
namespace {

constexpr char kModule[] = "wseril3";

// The instance whose progress an erase on a slot reports, and the one progress function of all slots.
std::atomic<std::uint16_t> g_eraseInstance[kComSlotCount];
std::atomic<EraseProgressCallback> g_eraseProgress{nullptr};
std::atomic<std::uint32_t> g_eraseTimeLimitMs{kEraseTimeLimitMs};

}  // namespace

int HandleEraseProgress(std::int32_t slot, std::uint8_t /*messageId*/, std::uint8_t count,
                        const std::uint8_t* payload) {
  const EraseProgressCallback progress = g_eraseProgress.load(std::memory_order_acquire);
  if (progress != nullptr && slot >= 0 && slot < kComSlotCount) {
    const std::uint8_t first = count > 0 ? payload[0] : 0;
    const std::uint8_t second = count > 1 ? payload[1] : 0;
    progress(g_eraseInstance[slot].load(std::memory_order_relaxed), first, second);
  }
  return 1;
}

int EraseFlashArea(std::int32_t slot, std::uint16_t instance, EraseProgressCallback progress) {
  if (slot >= 0 && slot < kComSlotCount) g_eraseInstance[slot].store(instance, std::memory_order_relaxed);
  g_eraseProgress.store(progress, std::memory_order_release);
  RegisterCmdBlockHandler(kMsgEraseProgress, HandleEraseProgress);

  // Each progress block restarts the waiting, but only up to the overall limit counted from the erase
  // command: a phone that reports progress without end is treated as one whose outcome never came.
  const std::int64_t deadlineMs =
      platform::CurrentClock().MonotonicMs() + g_eraseTimeLimitMs.load(std::memory_order_relaxed);
  (void)EraseFlashAreaNewConcept(slot);

  CmdBlockRecord answer;
  if (WaitForCmdBlock(slot, &answer, kMsgEraseReady, kEraseReadyTimeoutMs, deadlineMs) == 0) {
    SetErrorNumber(slot, kErrNumEraseReady, kModule, __LINE__);
    AddError(InstanceOfSlot(slot), kErrEraseReady, "");
    return 0;
  }
  const std::uint8_t outcome = answer.count > 0 ? answer.payload[0] : 0;
  return outcome != kEraseFailed ? 1 : 0;
}

void SetEraseTimeLimitForTesting(std::uint32_t milliseconds) {
  g_eraseTimeLimitMs.store(milliseconds, std::memory_order_relaxed);
}

void ResetEraseForTesting() {
  g_eraseTimeLimitMs.store(kEraseTimeLimitMs, std::memory_order_relaxed);
  g_eraseProgress.store(nullptr, std::memory_order_release);
  for (auto& instance : g_eraseInstance) instance.store(0, std::memory_order_relaxed);
}

}  // namespace brl
