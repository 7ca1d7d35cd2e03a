// The agreement dialog and the close-refusal dialog without a window: the option commands, the mouse
// areas and the pressed flags, what closing with Continue writes, and each dialog's drawing as data.
// Both windows forward their dialogs' events here and paint the layouts item by item.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "shell/screen_layout.h"
#include "shell/wizard.h"

namespace shell {

// Control ids of the agreement dialog's two option boxes.
inline constexpr int kAgreeControlId = 1002;
inline constexpr int kDisagreeControlId = 1003;

// Client sizes of the two dialogs.
inline constexpr int kAgreementWidth = 438;
inline constexpr int kAgreementHeight = 400;
inline constexpr int kCloseRefusalWidth = 360;
inline constexpr int kCloseRefusalHeight = 150;

// The option boxes are 15 x 15.
inline constexpr int kOptionBoxSize = 15;

// The strips invalidated so that the buttons are drawn raised or sunken again.
inline constexpr Rect kContinueStrip{170, 330, 250, 365};
inline constexpr Rect kCancelStrip{140, 85, 220, 115};

// What a dialog has to do after an event.
struct DialogEffects {
  bool invalidate = false;  // repaint the button strip
  bool close = false;       // close the dialog as confirmed
  friend bool operator==(const DialogEffects&, const DialogEffects&) = default;
};

class AgreementLogic {
 public:
  explicit AgreementLogic(std::uint8_t characterSet);

  bool RightToLeft() const { return rightToLeft_; }
  // Top-left corners of the two option boxes.
  Point AgreeBoxPosition() const;
  Point DisagreeBoxPosition() const;

  // The dialog is shown: both options unchecked.
  void OnShown();
  // The dialog has finished opening (its first pass of the event loop after being shown): from now on
  // every Agree notification is the user's.
  void OnOpened();

  // The option commands (from the option boxes or from a click on a label area).
  DialogEffects Agree();
  DialogEffects Disagree();

  DialogEffects OnLeftButtonDown(int x, int y);
  // On a confirmed close, writes the shared agreement-accepted flag (1 when Agree is checked).
  DialogEffects OnLeftButtonUp(int x, int y);

  bool AgreeChecked() const { return agreeChecked_; }
  bool DisagreeChecked() const { return disagreeChecked_; }
  bool ChoiceMade() const { return choiceMade_ != 0; }
  bool ContinuePressed() const { return continuePressed_; }
  // The dialog has opened: Agree notifications are the user's from now on.
  bool Opened() const { return opened_; }

 private:
  bool InAgreeArea(int x, int y) const;
  bool InDisagreeArea(int x, int y) const;
  static bool InContinueArea(int x, int y);

  bool rightToLeft_;
  bool agreeChecked_ = false;
  bool disagreeChecked_ = false;
  std::uint32_t choiceMade_ = 0;
  // An Agree notification while the dialog opens (some window systems send one when they show the
  // dialog) only clears this guard; the guard is cleared for good once the dialog has opened, so the
  // user's first click on Agree counts.
  std::uint32_t firstNotificationGuard_ = 1;
  bool opened_ = false;
  bool agreePressed_ = false;
  bool disagreePressed_ = false;
  bool continuePressed_ = false;
};

class CloseRefusalLogic {
 public:
  DialogEffects OnLeftButtonDown(int x, int y);
  DialogEffects OnLeftButtonUp(int x, int y);
  bool Pressed() const { return pressed_; }

 private:
  static bool InButtonArea(int x, int y);
  bool pressed_ = false;
};

// A dialog's drawing, painted in order over the system's dialog colour. Its texts are fitted into
// `area`, the dialog's client area.
using DialogItem = std::variant<FillItem, TextItem, FrameItem>;
struct DialogLayout {
  Rect area;
  std::vector<DialogItem> items;
};

// In the current language (Hebrew and Arabic right to left, by the logic's character set).
DialogLayout LayOutAgreement(const AgreementLogic& logic);
DialogLayout LayOutCloseRefusal(const CloseRefusalLogic& logic);

}  // namespace shell
