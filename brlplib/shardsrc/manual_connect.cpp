/*
 * Opens a slot's serial port at a fixed speed for an instance in manual mode, recording failures
 * by slot and, when the open itself fails, also in the instance's error list.
 */
#include "brlplib/shardsrc/manual_connect.h"

#include "brlplib/shardsrc/error_list.h"
#include "brlplib/shardsrc/trace.h"
#include "brlupser/wseril1.h"

namespace brl {
namespace {

constexpr char kModule[] = "swupwork";

}  // namespace

int OpenManualUpdatePort(std::int32_t* outcome, std::uint16_t instance, std::int32_t slot,
                         std::uint32_t /*speed*/, ConnectProgressCallback /*progress*/) {
  if (GetInstanceMode(instance) != kInstanceModeManual) {
    SetErrorNumber(slot, 1, kModule, __LINE__);
    SetAdditionalErrorInfo(slot, "Cannot init manual update mode, precheck condition failed");
    return 0;
  }
  // Written before the open is tried, so it holds 3 even when that fails; the return value
  // decides.
  if (outcome != nullptr) *outcome = kManualConnectOutcome;
  // Ports count from 1: slot 0 is port 1. The unsigned addition avoids signed overflow.
  const int port = static_cast<int>(static_cast<std::uint32_t>(slot) + 1u);
  TraceOut(instance, 2, 4, "Opening Comport %d with Speed %ld\n", port, static_cast<long>(kManualUpdateSpeed));
  if (ComOpen(slot, kManualUpdateSpeed, 0) != 0) return 1;

  TraceOut(instance, 2, 4, "Not possible to open Comport\n");
  SetErrorNumber(slot, 1, kModule, __LINE__);
  SetAdditionalErrorInfo(slot, "Opening Comport %d with Speed %d Baud not possible", port,
                         static_cast<int>(kManualUpdateSpeed));
  AddError(instance, kErrManualOpen, "dd", port, static_cast<int>(kManualUpdateSpeed));
  return 0;
}

}  // namespace brl
