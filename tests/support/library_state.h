// The process-wide state of the update library, back to the start between tests.
#pragma once

#include "brlplib/shardsrc/error_list.h"
#include "brlplib/shardsrc/swupwork.h"
#include "brlplib/shardsrc/trace.h"
#include "brlplib/shardsrc/update_worker.h"
#include "brlplib/shardsrc/wseril3.h"
#include "brlupser/wseril1.h"
#include "brlupser/wseril2.h"
#include "image/heaplib.h"

namespace testsupport {

// Ports, trace, error lists, block protocol, erase, update workers, library settings and the image read.
inline void ResetLibraryState() {
  brl::ComResetForTesting();
  brl::ResetTraceForTesting();
  brl::ResetErrorRecordingForTesting();
  brl::ResetBlockProtocolForTesting();
  brl::ResetEraseForTesting();
  brl::ResetUpdateWorkerForTesting();
  brl::ResetLibraryForTesting();
  image::ResetImageForTesting();
}

// Library settings, error lists, trace and the image read fresh, and the library started as the tool
// starts it: InitLibrary(1, 29), mode 1. False when InitLibrary refuses.
[[nodiscard]] inline bool StartFreshLibrary() {
  brl::ResetLibraryForTesting();
  brl::ResetErrorRecordingForTesting();
  brl::ResetTraceForTesting();
  image::ResetImageForTesting();
  if (brl::InitLibrary(1, 29) != 1) return false;
  brl::SetLibraryMode(1);
  return true;
}

}  // namespace testsupport
