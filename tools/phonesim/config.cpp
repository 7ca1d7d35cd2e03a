/*
 * Picks the delay of a phone's step: a configured time wins, even 0, otherwise the step's mode or
 * the step itself decides.
 */
#include "tools/phonesim/config.h"

namespace phonesim {

std::uint32_t StepTimeMs(const PhoneConfig& config, Step step) {
  if (const auto found = config.stepTimeMs.find(step); found != config.stepTimeMs.end()) return found->second;
  switch (ModeOfStep(step)) {
    case Mode::At: return 100;
    case Mode::Service: return step == Step::CustomerReboot ? 2000 : 5;
    // Steps of the remaining modes go on to the second switch.
    default: break;
  }
  switch (step) {
    case Step::SoftwareData: return 0;
    case Step::Erase: return 200;               // between progress blocks
    case Step::EndOfTransmission: return 1000;  // the final test before the end report
    case Step::SignatureOpening: return 10;
    default: return 2;
  }
}

}  // namespace phonesim
