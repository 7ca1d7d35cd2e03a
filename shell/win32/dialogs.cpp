#include "shell/win32/dialogs.h"

#include <memory>
#include <string>
#include <variant>

#include "shell/dialog_logic.h"
#include "shell/language.h"
#include "shell/screen_layout.h"
#include "shell/win32/gdi.h"
#include "shell/win32/resource.h"
#include "shell/wizard_data.h"

namespace win32gui {

namespace {

// Posted to the agreement dialog once it is shown: from then on Agree notifications are the user's.
constexpr UINT kDialogOpened = WM_APP + 1;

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

// Paints the dialog's layout item by item.
void PaintLayout(HDC dc, const shell::DialogLayout& layout) {
  for (const shell::DialogItem& item : layout.items) {
    if (const auto* fill = std::get_if<shell::FillItem>(&item)) FillSolid(dc, fill->rect, fill->colour);
    if (const auto* text = std::get_if<shell::TextItem>(&item)) DrawTextItem(dc, *text, layout.area);
    if (const auto* frame = std::get_if<shell::FrameItem>(&item)) DrawFrame(dc, *frame);
  }
}

void ShowAgreementState(HWND dialog, const shell::AgreementLogic& logic) {
  ::CheckDlgButton(dialog, IDC_AGREE, logic.AgreeChecked() ? BST_CHECKED : BST_UNCHECKED);
  ::CheckDlgButton(dialog, IDC_DISAGREE, logic.DisagreeChecked() ? BST_CHECKED : BST_UNCHECKED);
}

void Apply(HWND dialog, shell::AgreementLogic& logic, const shell::DialogEffects& effects) {
  ShowAgreementState(dialog, logic);
  if (effects.invalidate) Invalidate(dialog, shell::kContinueStrip);
  if (effects.close) ::EndDialog(dialog, IDOK);
}

INT_PTR CALLBACK AgreementProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* logic = reinterpret_cast<shell::AgreementLogic*>(::GetWindowLongPtrA(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      logic = reinterpret_cast<shell::AgreementLogic*>(lParam);
      ::SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      SizeClient(dialog, shell::kAgreementWidth, shell::kAgreementHeight);
      const shell::Point agree = logic->AgreeBoxPosition();
      const shell::Point disagree = logic->DisagreeBoxPosition();
      const int box = shell::kOptionBoxSize;
      ::SetWindowPos(::GetDlgItem(dialog, IDC_AGREE), nullptr, agree.x, agree.y, box, box, SWP_NOZORDER);
      ::SetWindowPos(::GetDlgItem(dialog, IDC_DISAGREE), nullptr, disagree.x, disagree.y, box, box, SWP_NOZORDER);
      logic->OnShown();
      ShowAgreementState(dialog, *logic);
      ::PostMessageA(dialog, kDialogOpened, 0, 0);
      return TRUE;
    }
    case kDialogOpened:
      if (logic != nullptr) logic->OnOpened();
      return TRUE;
    case WM_ERASEBKGND:
      return TRUE;
    case WM_PAINT:
      if (logic == nullptr) return FALSE;
      PaintBuffered(dialog, [logic](HDC dc) { PaintLayout(dc, shell::LayOutAgreement(*logic)); });
      return TRUE;
    case WM_COMMAND:
      if (logic == nullptr) return FALSE;
      if (LOWORD(wParam) == IDC_AGREE && HIWORD(wParam) == BN_CLICKED) Apply(dialog, *logic, logic->Agree());
      if (LOWORD(wParam) == IDC_DISAGREE && HIWORD(wParam) == BN_CLICKED) Apply(dialog, *logic, logic->Disagree());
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
  auto* logic = reinterpret_cast<shell::CloseRefusalLogic*>(::GetWindowLongPtrA(dialog, DWLP_USER));
  shell::DialogEffects effects;
  switch (message) {
    case WM_INITDIALOG:
      ::SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      SizeClient(dialog, shell::kCloseRefusalWidth, shell::kCloseRefusalHeight);
      return TRUE;
    case WM_ERASEBKGND:
      return TRUE;
    case WM_PAINT:
      if (logic == nullptr) return FALSE;
      PaintBuffered(dialog, [logic](HDC dc) { PaintLayout(dc, shell::LayOutCloseRefusal(*logic)); });
      return TRUE;
    case WM_COMMAND:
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
  if (effects.invalidate) Invalidate(dialog, shell::kCancelStrip);
  if (effects.close) ::EndDialog(dialog, IDOK);
  return TRUE;
}

}  // namespace

void ShowAgreementDialog(HWND owner) {
  shell::AgreementLogic logic(shell::Wizard().characterSet.load());
  ::DialogBoxParamA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_AGREEMENT), owner, AgreementProc,
                    reinterpret_cast<LPARAM>(&logic));
}

void ShowCloseRefusalDialog(HWND owner) {
  shell::CloseRefusalLogic logic;
  ::DialogBoxParamA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_CLOSE_REFUSAL), owner, CloseRefusalProc,
                    reinterpret_cast<LPARAM>(&logic));
}

}  // namespace win32gui
