/*
 * Turns mouse positions and option commands into state changes and a DialogEffects value that
 * tells the window what to repaint or close. In the agreement dialog a press sets a flag for the
 * area it hits, and a release acts when it falls in that same area, then clears the flags. Agree
 * and Disagree keep the two checks exclusive and record the choice that unlocks Continue, whose
 * release writes the answer to the shared wizard data.
 */
#include "shell/gui/dialog_logic.h"

#include "shell/wizard_data.h"

namespace gui {

namespace {

constexpr std::uint8_t kHebrew = 177;
constexpr std::uint8_t kArabic = 178;

// Label areas share their rows; the x bounds depend on the direction.
constexpr int kLabelTop = 311;
constexpr int kLabelBottom = 331;

}  // namespace

bool IsRightToLeft(std::uint8_t characterSet) {
  return characterSet == kHebrew || characterSet == kArabic;
}

AgreementLogic::AgreementLogic(std::uint8_t characterSet) : rightToLeft_(IsRightToLeft(characterSet)) {}

shell::Point AgreementLogic::AgreeBoxPosition() const {
  return rightToLeft_ ? shell::Point{405, 313} : shell::Point{10, 313};
}

// The box stays put in both directions; its label area runs right to 305, or left to 130 when
// right to left.
shell::Point AgreementLogic::DisagreeBoxPosition() const { return {210, 313}; }

void AgreementLogic::OnShown() {
  agreeChecked_ = false;
  disagreeChecked_ = false;
}

void AgreementLogic::OnOpened() {
  firstNotificationGuard_ = 0;
  opened_ = true;
}

DialogEffects AgreementLogic::Agree() {
  agreeChecked_ = true;
  disagreeChecked_ = false;
  // While the guard is set, the box is checked but no choice is recorded, so Continue stays
  // locked.
  if (firstNotificationGuard_ != 0) {
    firstNotificationGuard_ = 0;
  } else {
    choiceMade_ = 1;
  }
  return {.invalidate = true};
}

DialogEffects AgreementLogic::Disagree() {
  disagreeChecked_ = true;
  agreeChecked_ = false;
  choiceMade_ = 1;
  return {.invalidate = true};
}

bool AgreementLogic::InAgreeArea(int x, int y) const {
  if (y < kLabelTop || y > kLabelBottom) return false;
  return rightToLeft_ ? (x >= 325 && x <= 425) : (x >= 5 && x <= 105);
}

bool AgreementLogic::InDisagreeArea(int x, int y) const {
  if (y < kLabelTop || y > kLabelBottom) return false;
  return rightToLeft_ ? (x >= 130 && x <= 230) : (x >= 205 && x <= 305);
}

bool AgreementLogic::InContinueArea(int x, int y) { return x >= 173 && x <= 248 && y >= 340 && y <= 363; }

DialogEffects AgreementLogic::OnLeftButtonDown(int x, int y) {
  if (InAgreeArea(x, y)) {
    agreePressed_ = true;
    return Agree();
  }
  if (InDisagreeArea(x, y)) {
    disagreePressed_ = true;
    return Disagree();
  }
  if (InContinueArea(x, y) && ChoiceMade()) {
    continuePressed_ = true;
    return {.invalidate = true};
  }
  return {};
}

DialogEffects AgreementLogic::OnLeftButtonUp(int x, int y) {
  DialogEffects effects;
  // Repeating the command on release lets a full click count even if its press only cleared the
  // guard.
  if (InAgreeArea(x, y) && agreePressed_) {
    Agree();
  } else if (InDisagreeArea(x, y) && disagreePressed_) {
    Disagree();
  } else if (InContinueArea(x, y) && ChoiceMade() && continuePressed_) {
    shell::Wizard().agreementAccepted.store(agreeChecked_ ? 1U : 0U);
    effects.close = true;
  }
  agreePressed_ = false;
  disagreePressed_ = false;
  continuePressed_ = false;
  effects.invalidate = true;
  return effects;
}

bool CloseRefusalLogic::InButtonArea(int x, int y) { return x >= 143 && x <= 218 && y >= 90 && y <= 113; }

DialogEffects CloseRefusalLogic::OnLeftButtonDown(int x, int y) {
  if (!InButtonArea(x, y)) return {};
  pressed_ = true;
  return {.invalidate = true};
}

DialogEffects CloseRefusalLogic::OnLeftButtonUp(int x, int y) {
  pressed_ = false;
  return {.invalidate = true, .close = InButtonArea(x, y)};
}

}  // namespace gui
