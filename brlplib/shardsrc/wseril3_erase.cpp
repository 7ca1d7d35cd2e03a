// The erase of the update area by the phone itself, with its progress blocks.

#include <atomic>

#include "brlplib/shardsrc/error_list.h"
#include "brlplib/shardsrc/wseril3.h"
#include "brlupser/wseril1.h"
#include "brlupser/wseril2.h"

namespace brl {
namespace {

constexpr char kModule[] = "wseril3";

// The instance whose progress an erase on a slot reports, and the one progress function of all slots.
std::atomic<std::uint16_t> g_eraseInstance[kComSlotCount];
std::atomic<EraseProgressCallback> g_eraseProgress{nullptr};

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

  (void)EraseFlashAreaNewConcept(slot);

  // Each progress block restarts the waiting: the erase may take as long as the phone keeps reporting.
  CmdBlockRecord answer;
  if (WaitForCmdBlock(slot, &answer, kMsgEraseReady, kEraseReadyTimeoutMs) == 0) {
    SetErrorNumber(slot, kErrNumEraseReady, kModule, __LINE__);
    AddError(InstanceOfSlot(slot), kErrEraseReady, "");
    return 0;
  }
  const std::uint8_t outcome = answer.count > 0 ? answer.payload[0] : 0;
  return outcome != kEraseFailed ? 1 : 0;
}

void ResetEraseForTesting() {
  g_eraseProgress.store(nullptr, std::memory_order_release);
  for (auto& instance : g_eraseInstance) instance.store(0, std::memory_order_relaxed);
}

}  // namespace brl
