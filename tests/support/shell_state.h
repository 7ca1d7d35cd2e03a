// The process-wide state of the shell and the library under it, back to the start between tests.
#pragma once

#include "bfb/bfb_service.h"
#include "shell/callbacks.h"
#include "shell/init_run.h"
#include "shell/wizard_data.h"
#include "tests/support/library_state.h"

namespace testsupport {

// The library's state, the shell's heap buffer, wizard data and callbacks, and the service link's status.
inline void ResetShellState() {
  ResetLibraryState();
  shell::FreeHeapBufferForTesting();
  shell::ResetWizardDataForTesting();
  shell::ResetCallbacksForTesting();
  bfb::WEesResetStatus();
}

}  // namespace testsupport
