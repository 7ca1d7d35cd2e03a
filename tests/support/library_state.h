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

}  // namespace testsupport
