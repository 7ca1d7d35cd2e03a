// The wizard without a window: drives the wizard's state machine from a terminal or a script, with
// the same runs, callbacks, texts and tool log as the window program.
#pragma once

#include "cli/options.h"
#include "cli/output.h"

namespace cli {

// Runs the whole wizard and returns the exit status.
int RunWizard(const Options& options, Output& output);

}  // namespace cli
