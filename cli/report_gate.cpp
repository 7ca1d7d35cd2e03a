/*
 * Holds back three wizard states while no run has started or reports lag behind runs; others pass.
 */
#include "cli/report_gate.h"

#include "shell/wizard_data.h"

namespace cli {

bool ReportGate::MayShow(std::int32_t state) const {
  switch (state) {
    case shell::kStateLanguageChoice:
    case shell::kStateReady:
    case shell::kStateNoMobileFound:
      return started_ > 0 && received_ >= started_;
    default:
      return true;
  }
}

}  // namespace cli
