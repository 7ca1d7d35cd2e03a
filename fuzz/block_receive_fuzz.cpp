// Feeds what a phone's boot loader sends to the receiving side of the block protocol: ReceiveCmdBlock
// in either synchronisation mode, or WaitForCmdBlock with a wanted message id, with the handlers of the
// mobile error report and of the erase progress registered as an update registers them.
//
// Input: a selector byte (bit 0: 0 = ReceiveCmdBlock, 1 = WaitForCmdBlock; for ReceiveCmdBlock bit 1
// chooses two-0xFF synchronisation), for WaitForCmdBlock the wanted message id, then the line bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "brlplib/shardsrc/error_list.h"
#include "brlplib/shardsrc/trace.h"
#include "brlplib/shardsrc/wmob_err.h"
#include "brlplib/shardsrc/wseril3.h"
#include "brlupser/wseril1.h"
#include "brlupser/wseril2.h"
#include "fuzz/scripted_port.h"

namespace {

constexpr std::int32_t kSlot = 0;  // COM1

volatile std::uint32_t g_progressSeen = 0;
void OnEraseProgress(std::uint16_t instance, std::uint16_t total, std::uint16_t current) {
  g_progressSeen = g_progressSeen + instance + total + current;
}

void Initialise() {
  fuzzsupport::UseInstantClock();
  // The trace on, into nothing, so that its formatting of the received bytes runs too.
  static std::FILE* const sink = std::fopen("/dev/null", "w");
  if (sink != nullptr) {
    for (std::uint16_t instance = 0; instance < brl::kTraceInstanceCount; ++instance) brl::SetTraceFile(instance, sink);
    brl::SetFileTrace({true, 3, 0xFFFF});
  }
  // An erase on a slot that is not open fails at once, and leaves its progress function and handler
  // registered as during an update.
  brl::ComResetForTesting();
  (void)brl::EraseFlashArea(kSlot, 0, &OnEraseProgress);
  brl::RegisterCmdBlockHandler(brl::kMobileErrorMessageId, &brl::HandleMobileError);
}

// The record must be what the line carried: a count that fits the buffer.
void CheckRecord(const brl::CmdBlockRecord& record) {
  if (record.count > brl::kCmdBlockPayloadSize) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool initialised = (Initialise(), true);
  (void)initialised;
  if (size < 1) return 0;
  const std::uint8_t selector = data[0];
  const bool wait = (selector & 1) != 0;
  std::size_t head = 1;
  std::uint8_t wantedId = 0;
  if (wait) {
    if (size < 2) return 0;
    wantedId = data[1];
    head = 2;
  }

  brl::ResetErrorRecordingForTesting();
  fuzzsupport::ScriptedPort port("COM1");
  if (!port.Ok() || brl::ComOpen(kSlot, 115200, 0) != 1) {
    brl::ComResetForTesting();
    return 0;
  }
  port.Feed(data + head, size - head);
  port.HangUpWhenDrained();

  brl::CmdBlockRecord record;
  if (wait) {
    if (brl::WaitForCmdBlock(kSlot, &record, wantedId, brl::kCmdAnswerTimeoutMs) == 1) {
      if (record.messageId != wantedId) __builtin_trap();
      CheckRecord(record);
    }
  } else {
    const brl::SyncMode mode = (selector & 2) != 0 ? brl::SyncMode::TwoFF : brl::SyncMode::ThreeFF;
    if (brl::ReceiveCmdBlock(kSlot, &record, mode, brl::kCmdAnswerTimeoutMs) == brl::kCmdBlockReceived) {
      CheckRecord(record);
    }
  }
  brl::ComClose(kSlot);
  return 0;
}
