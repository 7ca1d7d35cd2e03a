#include "shell/dialog_logic.h"

#include "shell/language.h"
#include "shell/wizard_data.h"

namespace shell {

namespace {

// Label areas share their rows; the x bounds depend on the direction.
constexpr int kLabelTop = 311;
constexpr int kLabelBottom = 331;

}  // namespace

AgreementLogic::AgreementLogic(std::uint8_t characterSet) : rightToLeft_(IsRightToLeft(characterSet)) {}

Point AgreementLogic::AgreeBoxPosition() const {
  return rightToLeft_ ? Point{405, 313} : Point{10, 313};
}

Point AgreementLogic::DisagreeBoxPosition() const { return {210, 313}; }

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
  if (InAgreeArea(x, y) && agreePressed_) {
    Agree();
  } else if (InDisagreeArea(x, y) && disagreePressed_) {
    Disagree();
  } else if (InContinueArea(x, y) && ChoiceMade() && continuePressed_) {
    Wizard().agreementAccepted.store(agreeChecked_ ? 1U : 0U);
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

namespace {

TextItem DialogText(int number, Point at, TextAlign align, int height, const Colour& colour = kBlack) {
  TextItem item;
  item.text = LanguageText(number);
  item.font = {height, 400};
  item.at = at;
  item.align = align;
  item.colour = colour;
  return item;
}

// A drawn button's two frames, raised or sunken, without a face fill.
void AddButtonFrames(std::vector<DialogItem>& items, Rect rect, bool pressed) {
  items.push_back(FrameItem{rect, pressed ? kBlack : kWhite, kBlack});
  const Rect inner{rect.left + 1, rect.top + 1, rect.right - 1, rect.bottom - 1};
  items.push_back(FrameItem{inner, pressed ? kFrameShadow : kFrameLight, kFrameShadow});
}

}  // namespace

DialogLayout LayOutAgreement(const AgreementLogic& logic) {
  const bool rtl = logic.RightToLeft();
  const TextAlign labelAlign = rtl ? TextAlign::kRight : TextAlign::kLeft;
  DialogLayout layout{{0, 0, kAgreementWidth, kAgreementHeight}, {}};
  std::vector<DialogItem>& items = layout.items;
  items.push_back(DialogText(3, {215, 10}, TextAlign::kCentre, 16));
  items.push_back(FillItem{{11, 37, 11 + 408, 37 + 263}, kWhite});
  items.push_back(DialogText(4, {rtl ? 400 : 30, 312}, labelAlign, 16));
  items.push_back(DialogText(5, {rtl ? 205 : 230, 312}, labelAlign, 16));
  // Continue stays grey until an option was chosen.
  items.push_back(DialogText(11, {210, 343}, TextAlign::kCentre, 16, logic.ChoiceMade() ? kBlack : kFrameLight));
  AddButtonFrames(items, {173, 340, 173 + 75, 340 + 23}, logic.ContinuePressed());
  for (int number = 66; number <= 79; ++number) {
    items.push_back(DialogText(number, {rtl ? 418 : 12, 37 + 18 * (number - 66)}, labelAlign, 14));
  }
  items.push_back(FrameItem{{9, 35, 9 + 412, 35 + 267}, kFrameShadow, kWhite});
  items.push_back(FrameItem{{10, 36, 10 + 410, 36 + 265}, kBlack, kFrameLight});
  return layout;
}

DialogLayout LayOutCloseRefusal(const CloseRefusalLogic& logic) {
  DialogLayout layout{{0, 0, kCloseRefusalWidth, kCloseRefusalHeight}, {}};
  for (int line = 0; line < 3; ++line) {
    layout.items.push_back(DialogText(6 + line, {180, 10 + 20 * line}, TextAlign::kCentre, 16));
  }
  layout.items.push_back(DialogText(13, {180, 93}, TextAlign::kCentre, 16));
  AddButtonFrames(layout.items, {143, 90, 143 + 75, 90 + 23}, logic.Pressed());
  return layout;
}

}  // namespace shell
