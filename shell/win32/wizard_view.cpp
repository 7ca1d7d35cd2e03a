#include "shell/win32/wizard_view.h"

#include <commctrl.h>

#include <algorithm>
#include <utility>

#include "shell/language.h"
#include "shell/startup.h"
#include "shell/view_tracker.h"
#include "shell/win32/dialogs.h"
#include "shell/win32/resource.h"
#include "shell/wizard_data.h"

namespace win32gui {

namespace {

constexpr UINT_PTR kTimerId = 1;
// The own progress bar is made where the first screens would have it, then moved to its place.
constexpr int kBarMadeAtY = 300;

// The own bar drawn in the wizard's colours (the system's styles may ignore the colour messages): the
// filled part in the bar colour, the rest white.
LRESULT CALLBACK PaintBarInWizardColours(HWND bar, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
  if (message == WM_ERASEBKGND) return 1;
  if (message != WM_PAINT) return ::DefSubclassProc(bar, message, wParam, lParam);
  PAINTSTRUCT ps;
  const HDC dc = ::BeginPaint(bar, &ps);
  RECT client;
  ::GetClientRect(bar, &client);
  const int low = static_cast<int>(::SendMessageA(bar, PBM_GETRANGE, TRUE, 0));
  const int high = static_cast<int>(::SendMessageA(bar, PBM_GETRANGE, FALSE, 0));
  const int position = static_cast<int>(::SendMessageA(bar, PBM_GETPOS, 0, 0));
  const int span = high > low ? high - low : 1;
  const int filled = std::clamp(position - low, 0, span);
  const int split = client.left + static_cast<int>(static_cast<long long>(client.right - client.left) * filled / span);
  FillSolid(dc, {client.left, client.top, split, client.bottom}, shell::kButtonColour);
  FillSolid(dc, {split, client.top, client.right, client.bottom}, shell::kWhite);
  ::EndPaint(bar, &ps);
  return 0;
}

RECT ToRect(const shell::Rect& rect) { return RECT{rect.left, rect.top, rect.right, rect.bottom}; }

bool Covers(const RECT& paint, const RECT& whole) {
  return paint.left <= whole.left && paint.top <= whole.top && paint.right >= whole.right && paint.bottom >= whole.bottom;
}

}  // namespace

CQ27View::CQ27View(HWND frame, StatusWriter setStatusText)
    : frame_(frame),
      setStatusText_(std::move(setStatusText)),
      controller_(*this, this),
      runs_([this](const shell::RunReport& report) {
        const shell::RunReportMessage message = shell::EncodeRunReport(report);
        ::PostMessageA(window_, WM_RUN_REPORT, message.code, static_cast<LPARAM>(message.value));
      }) {}

CQ27View::~CQ27View() {
  if (window_ != nullptr) ::KillTimer(window_, kTimerId);
  JoinRuns();
  if (listFont_ != nullptr) ::DeleteObject(listFont_);
  shell::SetFontSystem(nullptr);
}

void CQ27View::JoinRuns() { runs_.Join(); }

bool CQ27View::Create(const std::string& programPath) {
  // Show step: the shell's font questions go to the installed fonts before the language is chosen.
  shell::SetFontSystem(&fonts_);
  shell::RunShowStep(programPath);

  window_ = ::CreateDialogParamA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_Q27_FORM), frame_, FormProc,
                                 reinterpret_cast<LPARAM>(this));
  if (window_ == nullptr) return false;
  ::SetWindowPos(window_, nullptr, 0, 0, shell::kViewWidth, shell::kViewHeight, SWP_NOZORDER);
  InitialUpdate();

  StartTimer(shell::kInitialisationTimerMs);
  runs_.StartInitialisation();
  return true;
}

void CQ27View::InitialUpdate() {
  pictures_.Get(shell::kBackgroundBitmap);
  pictures_.Get(shell::kCornerBitmap);
  buttonCursor_ = ::LoadCursorA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDC_BUTTON_CURSOR));

  const shell::Rect bar = shell::kBarRect;
  const int barWidth = bar.right - bar.left;
  const int barHeight = bar.bottom - bar.top;
  ownBar_ = ::CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD | WS_VISIBLE | PBS_SMOOTH, bar.left, kBarMadeAtY,
                              barWidth, barHeight, window_, nullptr, ::GetModuleHandleA(nullptr), nullptr);
  if (ownBar_ != nullptr) {
    ::SetWindowSubclass(ownBar_, PaintBarInWizardColours, 0, 0);
    ::SendMessageA(ownBar_, PBM_SETBARCOLOR, 0, static_cast<LPARAM>(ToColorRef(shell::kButtonColour)));
    ::SendMessageA(ownBar_, PBM_SETBKCOLOR, 0, static_cast<LPARAM>(ToColorRef(shell::kWhite)));
    ::SetWindowPos(ownBar_, nullptr, bar.left, bar.top, barWidth, barHeight, SWP_NOZORDER | SWP_HIDEWINDOW);
  }
  const HWND fallback = ::GetDlgItem(window_, IDC_FALLBACK_PROGRESS);
  ::SetWindowPos(fallback, nullptr, bar.left, bar.top, barWidth, barHeight, SWP_NOZORDER | SWP_HIDEWINDOW);

  list_ = ::CreateWindowExW(0, L"COMBOBOX", L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | CBS_DROPDOWNLIST,
                            shell::kListAt.x, shell::kListAt.y, shell::kListWidth, shell::kListDroppedHeight, window_,
                            nullptr, ::GetModuleHandleA(nullptr), nullptr);
  FillList();
  ::ShowWindow(::GetDlgItem(window_, IDC_DEFAULT_BUTTON), SW_HIDE);
}

HWND CQ27View::Bar() const {
  return ownBar_ != nullptr ? ownBar_ : ::GetDlgItem(window_, IDC_FALLBACK_PROGRESS);
}

INT_PTR CALLBACK CQ27View::FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    ::SetWindowLongPtrA(window, DWLP_USER, lParam);
    return FALSE;
  }
  auto* view = reinterpret_cast<CQ27View*>(::GetWindowLongPtrA(window, DWLP_USER));
  if (view == nullptr || view->window_ != window) return FALSE;
  return view->Handle(message, wParam, lParam);
}

INT_PTR CQ27View::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  const int x = static_cast<short>(LOWORD(lParam));
  const int y = static_cast<short>(HIWORD(lParam));
  switch (message) {
    case WM_RUN_REPORT:
      controller_.OnRunReport(shell::DecodeRunReport(static_cast<std::uint32_t>(wParam), static_cast<std::int32_t>(lParam)));
      InvalidateAll();
      return TRUE;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:  // the form's class reports a quick second click as a double click
      controller_.OnLeftButtonDown(x, y);
      return TRUE;
    case WM_LBUTTONUP:
      controller_.OnLeftButtonUp(x, y);
      return TRUE;
    case WM_SETCURSOR: {
      POINT point;
      ::GetCursorPos(&point);
      ::ScreenToClient(window_, &point);
      if (reinterpret_cast<HWND>(wParam) == window_ && buttonCursor_ != nullptr &&
          controller_.ShowsButtonCursor(point.x, point.y)) {
        ::SetCursor(buttonCursor_);
        ::SetWindowLongPtrA(window_, DWLP_MSGRESULT, TRUE);
        return TRUE;
      }
      return FALSE;
    }
    case WM_TIMER:
      if (wParam == kTimerId) OnTimer();
      return TRUE;
    case WM_COMMAND:
      if (reinterpret_cast<HWND>(lParam) == list_ && list_ != nullptr) {
        if (HIWORD(wParam) == CBN_SELCHANGE) controller_.OnListSelectionChanged();
        return TRUE;
      }
      if (LOWORD(wParam) == IDC_DEFAULT_BUTTON || LOWORD(wParam) == IDOK) controller_.OnDefaultButton();
      return TRUE;
    case WM_ERASEBKGND:
      // The paint covers the whole area it repaints.
      ::SetWindowLongPtrA(window_, DWLP_MSGRESULT, TRUE);
      return TRUE;
    case WM_PAINT:
      Paint();
      return TRUE;
    default:
      return FALSE;
  }
}

void CQ27View::Paint() {
  tracker_.BeginPaint();
  PAINTSTRUCT ps;
  const HDC dc = ::BeginPaint(window_, &ps);
  const RECT whole{0, 0, shell::kViewWidth, shell::kViewHeight};
  // Painted off screen first, so that the screen shows no half-drawn state.
  const HDC buffer = ::CreateCompatibleDC(dc);
  const HBITMAP bitmap = ::CreateCompatibleBitmap(dc, shell::kViewWidth, shell::kViewHeight);
  const HGDIOBJ old = ::SelectObject(buffer, bitmap);
  PaintTo(buffer);
  ::BitBlt(dc, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left, ps.rcPaint.bottom - ps.rcPaint.top,
           buffer, ps.rcPaint.left, ps.rcPaint.top, SRCCOPY);
  ::SelectObject(buffer, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(buffer);
  ::EndPaint(window_, &ps);
  if (tracker_.EndPaint(Covers(ps.rcPaint, whole))) InvalidateAll();
}

class CQ27View::Canvas final : public shell::ScreenCanvas {
 public:
  Canvas(CQ27View& view, HDC dc) : view_(view), dc_(dc) {}
  void Background(const shell::Colour& colour) override { FillSolid(dc_, shell::kDrawingArea, colour); }
  void Picture(const shell::PictureItem& item) override {
    CDib& picture = view_.pictures_.Get(item.bitmapId);
    if (picture.Empty()) return;
    picture.RealizeDibPalette(dc_, false);
    const SIZE size = picture.DibSize();
    picture.DrawDib(dc_, item.at.x, item.at.y, size.cx, size.cy);
  }
  void Fill(const shell::FillItem& fill) override { FillSolid(dc_, fill.rect, fill.colour); }
  void Text(const shell::TextItem& text) override { DrawTextItem(dc_, text); }
  void Button(const shell::ButtonItem& button) override { DrawButton(dc_, button); }
  void ShowBar(bool shown) override { ::ShowWindow(view_.Bar(), shown ? SW_SHOWNA : SW_HIDE); }
  // A combo box's height is its height when dropped.
  void PlaceList(const shell::Point& at, int width, int droppedHeight) override {
    ::SetWindowPos(view_.list_, nullptr, at.x, at.y, width, droppedHeight, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  void ShowList(bool shown) override { ::ShowWindow(view_.list_, shown ? SW_SHOWNA : SW_HIDE); }
  void SetBarPosition(int position) override { view_.SetProgressPosition(position); }
  void WritePanes(const shell::StatusPanes& panes) override {
    if (!view_.setStatusText_) return;
    view_.setStatusText_(0, panes.softwareFor);
    view_.setStatusText_(1, panes.version);
    view_.setStatusText_(2, panes.dateTime);
  }

 private:
  CQ27View& view_;
  HDC dc_;
};

void CQ27View::PaintTo(HDC dc) {
  const shell::Screen screen = shell::PaintScreen(controller_, pictures_.Header());
  Canvas canvas(*this, dc);
  tracker_.Paint(screen, canvas);
}

void CQ27View::OnTimer() {
  shell::ApplyTickEffects(controller_.OnTimer(), *this, [this](const shell::ScreenText& text) { DrawTickText(text); });
}

// The text is kept and painted over the screen, here and at every later paint of its place, until a
// repaint of its place wipes it.
void CQ27View::DrawTickText(const shell::ScreenText& text) {
  const HDC dc = ::GetDC(window_);
  const RECT box = TextItemBox(dc, shell::TickTextItem(text));
  ::ReleaseDC(window_, dc);
  tracker_.KeepTickText(text, {box.left, box.top, box.right, box.bottom}, shell::GetWizardState());
  ::InvalidateRect(window_, &box, FALSE);
}

// --- WizardHost and WizardSurface ---

// The view is drawn again at once where the dialog stood: when the dialog leaves the wizard in its
// state (declined), nothing else draws, and under Wine the closed dialog stayed on the X screen until
// the program drew again.
void CQ27View::ShowAgreementDialog() {
  win32gui::ShowAgreementDialog(frame_);
  ::RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

void CQ27View::StartTimer(int periodMs) { ::SetTimer(window_, kTimerId, static_cast<UINT>(periodMs), nullptr); }

void CQ27View::StopTimer() { ::KillTimer(window_, kTimerId); }

// A manual update runs the search a second time, after the first run ended in state 10.
void CQ27View::StartSearchRun() { runs_.StartSearch(); }

void CQ27View::PostCloseRequest() { ::PostMessageA(frame_, WM_CLOSE, 0, 0); }

void CQ27View::InvalidateAll() {
  tracker_.InvalidatedAll();
  ::InvalidateRect(window_, nullptr, TRUE);
}

void CQ27View::InvalidateRect(const shell::Rect& rect) {
  tracker_.InvalidatedRect(rect);
  const RECT r = ToRect(rect);
  ::InvalidateRect(window_, &r, TRUE);
}

int CQ27View::ListSelection() {
  const LRESULT selection = ::SendMessageW(list_, CB_GETCURSEL, 0, 0);
  return selection == CB_ERR ? shell::kNoListSelection : static_cast<int>(selection);
}

std::string CQ27View::ListText(int index) {
  const LRESULT length = ::SendMessageW(list_, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  if (index < 0 || length == CB_ERR) return {};
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  ::SendMessageW(list_, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(length));
  return Narrow(text);
}

void CQ27View::FillList() {
  if (listFont_ != nullptr) ::DeleteObject(listFont_);
  listFont_ = WizardFont(shell::kBodyFont.height, shell::kBodyFont.weight).Release();
  ::SendMessageW(list_, WM_SETFONT, reinterpret_cast<WPARAM>(listFont_), TRUE);
  ::SendMessageW(list_, CB_RESETCONTENT, 0, 0);
  const std::vector<std::string> entries = shell::ListEntries();
  // In the shell's order (the list is sorted there), so that every front end shows the same.
  for (const std::string& entry : entries) {
    ::SendMessageW(list_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(entry).c_str()));
  }
  if (const std::optional<std::size_t> initial = shell::InitialListSelection(entries)) {
    ::SendMessageW(list_, CB_SETCURSEL, static_cast<WPARAM>(*initial), 0);
  }
}

void CQ27View::MoveListDownAndShow() {
  ::SetWindowPos(list_, HWND_BOTTOM, shell::kListDownAt.x, shell::kListDownAt.y, shell::kListWidth,
                 shell::kListDroppedHeight, SWP_SHOWWINDOW | SWP_NOACTIVATE);
  tracker_.ListPlaced(shell::kListDownAt);
}

int CQ27View::SelectLanguageByName(const std::optional<std::string>& entry) {
  return shell::SelectLanguageByName(entry, [this] { InvalidateAll(); });
}

void CQ27View::SetProgressRange(int low, int high) { ::SendMessageA(Bar(), PBM_SETRANGE32, static_cast<WPARAM>(low), high); }

void CQ27View::SetProgressPosition(int position) { ::SendMessageA(Bar(), PBM_SETPOS, static_cast<WPARAM>(position), 0); }

void CQ27View::LoadHeaderPicture(int bitmapId) { pictures_.LoadHeader(bitmapId); }

}  // namespace win32gui
