#include "shell/win32/main_frame.h"

#include <commctrl.h>

#include <algorithm>
#include <array>

#include "shell/screen_layout.h"
#include "shell/win32/dialogs.h"
#include "shell/win32/gdi.h"
#include "shell/win32/resource.h"
#include "shell/wizard.h"
#include "shell/wizard_data.h"

namespace win32gui {

namespace {

// The frame's timer that lets the sleep lock follow the wizard state (the runs change it from their
// threads), and its period.
constexpr UINT_PTR kFollowTimerId = 2;
constexpr UINT kFollowPeriodMs = 250;

}  // namespace

RECT FramePlacement(int screenWidth, int screenHeight, int statusHeight, const RECT& adjusted) {
  const int width = shell::kViewWidth + (adjusted.right - adjusted.left);
  const int height = shell::kViewHeight + statusHeight + (adjusted.bottom - adjusted.top);
  const shell::Point view = shell::ViewPlacement(screenWidth, screenHeight);
  const int left = view.x + adjusted.left;
  const int top = view.y + adjusted.top;
  return RECT{left, top, left + width, top + height};
}

CMainFrame::~CMainFrame() {
  sleepGuard_.End();
  view_.reset();
  if (singleInstance_ != nullptr) ::CloseHandle(singleInstance_);
}

bool CMainFrame::Register(HINSTANCE instance) {
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = ::LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // the arrow
  // The program's icon (the menu entry's), in the caption and the task bar: the large and the small size.
  windowClass.hIcon = ::LoadIconA(instance, MAKEINTRESOURCEA(IDR_MAINFRAME));
  windowClass.hIconSm = static_cast<HICON>(::LoadImageA(instance, MAKEINTRESOURCEA(IDR_MAINFRAME), IMAGE_ICON,
                                                        ::GetSystemMetrics(SM_CXSMICON),
                                                        ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = kFrameClass;
  return ::RegisterClassExA(&windowClass) != 0;
}

bool CMainFrame::Create(const std::string& programPath, int showCommand) {
  window_ = ::CreateWindowExA(0, kFrameClass, kFrameTitle, kFrameStyle, CW_USEDEFAULT, CW_USEDEFAULT, 450, 500,
                              nullptr, nullptr, ::GetModuleHandleA(nullptr), this);
  if (window_ == nullptr) return false;
  // The initialisation (state 0) must not be interrupted: the lock is taken before the view starts it.
  FollowWizardState();
  ::SetTimer(window_, kFollowTimerId, kFollowPeriodMs, nullptr);
  CreateStatusBar();
  if (statusBar_ == nullptr) return false;
  view_ = std::make_unique<CQ27View>(window_, [this](int pane, const std::string& text) { SetStatusText(pane, text); });
  if (!view_->Create(programPath)) return false;
  Place(showCommand);
  return true;
}

void CMainFrame::FollowWizardState() { sleepGuard_.Follow(shell::GetWizardState()); }

void CMainFrame::CreateStatusBar() {
  statusBar_ = ::CreateWindowExA(0, STATUSCLASSNAMEA, "", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, window_, nullptr,
                                 ::GetModuleHandleA(nullptr), nullptr);
  if (statusBar_ == nullptr) return;
  for (int pane = 0; pane < 3; ++pane) {
    // Zeroed, so a string that cannot be loaded leaves an empty text.
    std::array<char, 128> spaces{};
    ::LoadStringA(::GetModuleHandleA(nullptr), static_cast<UINT>(shell::kStatusPaneIds[static_cast<std::size_t>(pane)]),
                  spaces.data(), static_cast<int>(spaces.size()));
    ::SendMessageA(statusBar_, SB_SETTEXTA, static_cast<WPARAM>(pane), reinterpret_cast<LPARAM>(spaces.data()));
  }
  FitStatusPanes();
}

// The panes' widths from their measured texts of spaces and texts (shell::StatusPaneWidths).
void CMainFrame::FitStatusPanes() {
  const HDC dc = ::GetDC(statusBar_);
  const HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageA(statusBar_, WM_GETFONT, 0, 0)));
  std::array<int, 3> spaceWidths{};
  std::array<int, 3> textWidths{};
  for (int pane = 0; pane < 3; ++pane) {
    const std::size_t index = static_cast<std::size_t>(pane);
    SIZE spaces{};
    const std::string blank(static_cast<std::size_t>(shell::kStatusPaneSpaces[index]), ' ');
    ::GetTextExtentPoint32A(dc, blank.c_str(), static_cast<int>(blank.size()), &spaces);
    const LRESULT length = ::SendMessageW(statusBar_, SB_GETTEXTLENGTHW, index, 0);
    std::wstring text(LOWORD(length) + 1U, L'\0');
    ::SendMessageW(statusBar_, SB_GETTEXTW, index, reinterpret_cast<LPARAM>(text.data()));
    SIZE extent{};
    ::GetTextExtentPoint32W(dc, text.c_str(), LOWORD(length), &extent);
    spaceWidths[index] = spaces.cx;
    textWidths[index] = extent.cx + shell::kStatusPaneTextMargin;
  }
  ::SelectObject(dc, old);
  ::ReleaseDC(statusBar_, dc);
  const std::array<int, 3> widths = shell::StatusPaneWidths(spaceWidths, textWidths, shell::kViewWidth);
  std::array<int, 3> rights{};
  int right = 0;
  for (std::size_t pane = 0; pane < widths.size(); ++pane) {
    right += widths[pane];
    rights[pane] = right;
  }
  ::SendMessageA(statusBar_, SB_SETPARTS, rights.size(), reinterpret_cast<LPARAM>(rights.data()));
}

// The widened text is a temporary, which is enough because SendMessageW returns only after the bar
// has handled it. Refitting starts from the blanks again, so a pane also shrinks after a long
// text.
void CMainFrame::SetStatusText(int pane, const std::string& utf8) {
  ::SendMessageW(statusBar_, SB_SETTEXTW, static_cast<WPARAM>(pane), reinterpret_cast<LPARAM>(Widen(utf8).c_str()));
  FitStatusPanes();
}

// The frame's size includes its borders and caption: it is computed from the client area that the
// view and the status bar need, so that the view's client area is exactly the drawing area.
void CMainFrame::Place(int showCommand) {
  RECT status{};
  ::GetWindowRect(statusBar_, &status);
  // Adjusting an empty rectangle leaves just the borders and caption, in the form FramePlacement
  // expects.
  RECT adjusted{0, 0, 0, 0};
  ::AdjustWindowRectEx(&adjusted, kFrameStyle, FALSE, 0);
  const RECT frame = FramePlacement(::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN),
                                    status.bottom - status.top, adjusted);
  ::SetWindowPos(window_, nullptr, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  ::SendMessageA(statusBar_, WM_SIZE, 0, 0);
  ::ShowWindow(window_, showCommand);
  ::UpdateWindow(window_);
}

LRESULT CALLBACK CMainFrame::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    ::SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* frame = reinterpret_cast<CMainFrame*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
  // Messages that come before WM_NCCREATE find no object yet and get the default handling.
  if (frame == nullptr || (frame->window_ != nullptr && frame->window_ != window)) {
    return ::DefWindowProcA(window, message, wParam, lParam);
  }
  // CreateWindowExA has not returned yet during the first messages, so window_ is filled in here;
  // Handle needs it for DefWindowProcA.
  if (frame->window_ == nullptr) frame->window_ = window;
  return frame->Handle(message, wParam, lParam);
}

LRESULT CMainFrame::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  const auto showCloseRefusal = [this] { ShowCloseRefusalDialog(window_); };
  switch (message) {
    case WM_SIZE:
      if (statusBar_ != nullptr) ::SendMessageA(statusBar_, WM_SIZE, 0, 0);
      return 0;
    case WM_SETFOCUS:
      if (View() != nullptr) ::SetFocus(View());
      return 0;
    case WM_TIMER:
      if (wParam == kFollowTimerId) FollowWizardState();
      return 0;
    case WM_CLOSE:
      if (shell::HandleCloseRequest(showCloseRefusal)) {
        ::KillTimer(window_, kFollowTimerId);
        sleepGuard_.End();
        if (singleInstance_ != nullptr) ::CloseHandle(singleInstance_);
        singleInstance_ = nullptr;
        ::DestroyWindow(window_);
      }
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    case WM_POWERBROADCAST:
      if (wParam == PBT_APMQUERYSUSPEND && shell::DenySuspend()) return BROADCAST_QUERY_DENY;
      break;
    case WM_QUERYENDSESSION:
      return shell::AllowEndSession(true, showCloseRefusal) ? TRUE : FALSE;
    default:
      break;
  }
  return ::DefWindowProcA(window_, message, wParam, lParam);
}

}  // namespace win32gui
