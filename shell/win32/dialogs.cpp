/*
 * Shows two modal dialogs whose texts, frames and push buttons are painted by hand, while the
 * agreement's two option boxes are real controls. Each Show function keeps a logic object on its
 * stack and passes its address to the dialog procedure, which stores it in DWLP_USER and finds it
 * there for later messages. Clicks go to that object, which answers with DialogEffects; the
 * procedure then repaints a strip or ends the dialog. Painting reads the same object, so a change
 * of state shows at the next WM_PAINT.
 */
#include "shell/win32/dialogs.h"

#include <memory>
#include <string>

#include "shell/gui/dialog_logic.h"
#include "shell/language.h"
#include "shell/screen_layout.h"
#include "shell/win32/gdi.h"
#include "shell/win32/resource.h"
#include "shell/wizard_data.h"

namespace win32gui {

namespace {

// Posted to the agreement dialog once it is shown: from then on Agree notifications are the user's.
constexpr UINT kDialogOpened = WM_APP + 1;

// The button frames of the dialogs: an outer frame and one inside it, raised or sunken.
void DrawButtonFrames(HDC dc, int x, int y, int width, int height, bool pressed) {
  // Only the top and left edges change with the state; the bottom and right ones stay dark. The
  // button at 173, 340 with size 75 by 23 gets an outer frame 173..248 by 340..363 and an inner
  // one 174..247 by 341..362, right and bottom exclusive.
  const shell::Colour outerTopLeft = pressed ? shell::kBlack : shell::kWhite;
  const shell::Colour innerTopLeft = pressed ? shell::kFrameShadow : shell::kFrameLight;
  DrawFrame(dc, {{x, y, x + width, y + height}, outerTopLeft, shell::kBlack});
  DrawFrame(dc, {{x + 1, y + 1, x + width - 1, y + height - 1}, innerTopLeft, shell::kFrameShadow});
}

// The height is only the starting size: DrawTextItem takes a smaller font when the text does not
// fit.
void DrawLanguageText(HDC dc, int number, int x, int y, shell::TextAlign align, int height,
                      const shell::Colour& colour = shell::kBlack) {
  shell::TextItem item;
  item.text = shell::LanguageText(number);
  item.font = {height, 400};
  item.at = {x, y};
  item.align = align;
  item.colour = colour;
  DrawTextItem(dc, item);
}

// Sizes a dialog's client area, its position unchanged.
void SizeClient(HWND dialog, int width, int height) {
  // AdjustWindowRectEx moves left and top below zero, so the outer size is the difference of the
  // edges, not right and bottom alone.
  RECT rect{0, 0, width, height};
  ::AdjustWindowRectEx(&rect, static_cast<DWORD>(::GetWindowLongPtrA(dialog, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(::GetWindowLongPtrA(dialog, GWL_EXSTYLE)));
  ::SetWindowPos(dialog, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top, SWP_NOMOVE | SWP_NOZORDER);
}

void Invalidate(HWND dialog, const shell::Rect& strip) {
  const RECT rect{strip.left, strip.top, strip.right, strip.bottom};
  ::InvalidateRect(dialog, &rect, TRUE);
}

// Painting into a buffer first, so that the hand-drawn dialogs do not flicker.
template <typename Paint>
void PaintBuffered(HWND window, Paint paint) {
  PAINTSTRUCT ps;
  const HDC dc = ::BeginPaint(window, &ps);
  RECT client;
  ::GetClientRect(window, &client);
  const HDC buffer = ::CreateCompatibleDC(dc);
  // Made from the window's DC, not from the buffer: a new memory DC holds a monochrome bitmap, and
  // one compatible with it would lose the colours.
  const HBITMAP bitmap = ::CreateCompatibleBitmap(dc, client.right, client.bottom);
  // Kept to be selected again before DeleteObject, because a bitmap still selected into a DC
  // cannot be deleted.
  const HGDIOBJ old = ::SelectObject(buffer, bitmap);
  ::FillRect(buffer, &client, ::GetSysColorBrush(COLOR_BTNFACE));
  paint(buffer);
  ::BitBlt(dc, 0, 0, client.right, client.bottom, buffer, 0, 0, SRCCOPY);
  ::SelectObject(buffer, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(buffer);
  ::EndPaint(window, &ps);
}

void PaintAgreement(HDC dc, const gui::AgreementLogic& logic) {
  const bool rtl = logic.RightToLeft();
  DrawLanguageText(dc, 3, 215, 10, shell::TextAlign::kCentre, 16);
  FillSolid(dc, {11, 37, 11 + 408, 37 + 263}, shell::kWhite);
  // Right-to-left texts hang from their right edge and so need another x: the agreement lines end
  // at 418 instead of starting at 12.
  const shell::TextAlign labelAlign = rtl ? shell::TextAlign::kRight : shell::TextAlign::kLeft;
  DrawLanguageText(dc, 4, rtl ? 400 : 30, 312, labelAlign, 16);
  DrawLanguageText(dc, 5, rtl ? 205 : 230, 312, labelAlign, 16);
  DrawLanguageText(dc, 11, 210, 343, shell::TextAlign::kCentre, 16,
                   logic.ChoiceMade() ? shell::kBlack : shell::kFrameLight);
  DrawButtonFrames(dc, 173, 340, 75, 23, logic.ContinuePressed());
  // Fourteen lines, 18 pixels apart: text 66 stands at y = 37 and text 79 at 37 + 18 * 13 = 271,
  // inside the white field that ends at 300.
  for (int number = 66; number <= 79; ++number) {
    DrawLanguageText(dc, number, rtl ? 418 : 12, 37 + 18 * (number - 66), labelAlign, 14);
  }
  // The frames lie just outside the white field and are drawn after the texts, so a text that runs
  // over the edge cannot cover them.
  DrawFrame(dc, {{9, 35, 9 + 412, 35 + 267}, shell::kFrameShadow, shell::kWhite});
  DrawFrame(dc, {{10, 36, 10 + 410, 36 + 265}, shell::kBlack, shell::kFrameLight});
}

// The marks are set from the logic and not read back from the controls, so the logic alone decides
// which box is checked.
void ShowAgreementState(HWND dialog, const gui::AgreementLogic& logic) {
  ::CheckDlgButton(dialog, IDC_AGREE, logic.AgreeChecked() ? BST_CHECKED : BST_UNCHECKED);
  ::CheckDlgButton(dialog, IDC_DISAGREE, logic.DisagreeChecked() ? BST_CHECKED : BST_UNCHECKED);
}

// The marks are refreshed even when no effect is asked for, since a click may have changed them in
// the control itself.
void Apply(HWND dialog, gui::AgreementLogic& logic, const gui::DialogEffects& effects) {
  ShowAgreementState(dialog, logic);
  if (effects.invalidate) Invalidate(dialog, gui::kContinueStrip);
  if (effects.close) ::EndDialog(dialog, IDOK);
}

INT_PTR CALLBACK AgreementProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // Null until WM_INITDIALOG has stored the address. Messages such as WM_SETFONT arrive before
  // that, hence the null tests below.
  auto* logic = reinterpret_cast<gui::AgreementLogic*>(::GetWindowLongPtrA(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      logic = reinterpret_cast<gui::AgreementLogic*>(lParam);
      ::SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      SizeClient(dialog, gui::kAgreementWidth, gui::kAgreementHeight);
      const shell::Point agree = logic->AgreeBoxPosition();
      const shell::Point disagree = logic->DisagreeBoxPosition();
      const int box = gui::kOptionBoxSize;
      ::SetWindowPos(::GetDlgItem(dialog, IDC_AGREE), nullptr, agree.x, agree.y, box, box, SWP_NOZORDER);
      ::SetWindowPos(::GetDlgItem(dialog, IDC_DISAGREE), nullptr, disagree.x, disagree.y, box, box, SWP_NOZORDER);
      // Runs before the boxes are set, so that they show the state it leaves. The message posted
      // afterwards waits in the queue until the dialog manager has set the first focus, which can
      // itself make an option button report a click.
      logic->OnShown();
      ShowAgreementState(dialog, *logic);
      ::PostMessageA(dialog, kDialogOpened, 0, 0);
      return TRUE;
    }
    case kDialogOpened:
      if (logic != nullptr) logic->OnOpened();
      return TRUE;
    // Nothing is erased here, as PaintBuffered fills the whole client area itself.
    case WM_ERASEBKGND:
      return TRUE;
    case WM_PAINT:
      if (logic == nullptr) return FALSE;
      PaintBuffered(dialog, [logic](HDC dc) { PaintAgreement(dc, *logic); });
      return TRUE;
    case WM_COMMAND:
      if (logic == nullptr) return FALSE;
      if (LOWORD(wParam) == IDC_AGREE && HIWORD(wParam) == BN_CLICKED) Apply(dialog, *logic, logic->Agree());
      if (LOWORD(wParam) == IDC_DISAGREE && HIWORD(wParam) == BN_CLICKED) Apply(dialog, *logic, logic->Disagree());
      // Escape arrives as IDCANCEL and ends the dialog without a call to the logic. An IDOK
      // command has no effect here.
      if (LOWORD(wParam) == IDCANCEL) ::EndDialog(dialog, IDCANCEL);
      return TRUE;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:  // the dialog class reports a quick second click as a double click
      if (logic != nullptr) Apply(dialog, *logic, logic->OnLeftButtonDown(LOWORD(lParam), HIWORD(lParam)));
      return TRUE;
    case WM_LBUTTONUP:
      if (logic != nullptr) Apply(dialog, *logic, logic->OnLeftButtonUp(LOWORD(lParam), HIWORD(lParam)));
      return TRUE;
    default:
      return FALSE;
  }
}

INT_PTR CALLBACK CloseRefusalProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* logic = reinterpret_cast<gui::CloseRefusalLogic*>(::GetWindowLongPtrA(dialog, DWLP_USER));
  // Stays empty unless a mouse case fills it; those cases break out to the common end, the others
  // return at once.
  gui::DialogEffects effects;
  switch (message) {
    case WM_INITDIALOG:
      ::SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      SizeClient(dialog, gui::kCloseRefusalWidth, gui::kCloseRefusalHeight);
      return TRUE;
    case WM_ERASEBKGND:
      return TRUE;
    case WM_PAINT:
      if (logic == nullptr) return FALSE;
      PaintBuffered(dialog, [logic](HDC dc) {
        // Texts 6, 7 and 8 stand at y = 10, 30 and 50.
        for (int line = 0; line < 3; ++line) DrawLanguageText(dc, 6 + line, 180, 10 + 20 * line, shell::TextAlign::kCentre, 16);
        DrawLanguageText(dc, 13, 180, 93, shell::TextAlign::kCentre, 16);
        DrawButtonFrames(dc, 143, 90, 75, 23, logic->Pressed());
      });
      return TRUE;
    case WM_COMMAND:
      // Both commands end the dialog with the same result, which ShowCloseRefusalDialog does not
      // look at.
      if (LOWORD(wParam) == IDCANCEL || LOWORD(wParam) == IDOK) ::EndDialog(dialog, IDOK);
      return TRUE;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (logic != nullptr) effects = logic->OnLeftButtonDown(LOWORD(lParam), HIWORD(lParam));
      break;
    case WM_LBUTTONUP:
      if (logic != nullptr) effects = logic->OnLeftButtonUp(LOWORD(lParam), HIWORD(lParam));
      break;
    default:
      return FALSE;
  }
  if (effects.invalidate) Invalidate(dialog, gui::kCancelStrip);
  if (effects.close) ::EndDialog(dialog, IDOK);
  return TRUE;
}

}  // namespace

void ShowAgreementDialog(HWND owner) {
  // DialogBoxParamA returns only after the dialog has ended, so the address of this local object
  // stays valid for as long as the procedure uses it.
  gui::AgreementLogic logic(shell::Wizard().characterSet.load());
  ::DialogBoxParamA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_AGREEMENT), owner, AgreementProc,
                    reinterpret_cast<LPARAM>(&logic));
}

void ShowCloseRefusalDialog(HWND owner) {
  gui::CloseRefusalLogic logic;
  ::DialogBoxParamA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_CLOSE_REFUSAL), owner, CloseRefusalProc,
                    reinterpret_cast<LPARAM>(&logic));
}

}  // namespace win32gui
