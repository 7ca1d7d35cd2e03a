// The main frame: fixed size, caption with system menu and close box, the wizard view as its client
// and a status bar of three panes. It guards the update: closing and ending the session are refused in
// the uninterruptible states, and a sleep lock is held while they last.
#include "shell/gui/main_frame.h"

#include <algorithm>

#include <wx/app.h>
#include <wx/display.h>
#include <wx/statusbr.h>
#include <wx/timer.h>

#include "shell/gui/dialogs.h"
#include "shell/gui/single_instance.h"
#include "shell/gui/sleep_inhibitor.h"
#include "shell/gui/wizard_view.h"
#include "shell/screen_layout.h"
#include "shell/wizard.h"
#include "shell/wizard_data.h"

namespace gui {

namespace {

constexpr long kFrameStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX;
// The panes' least widths are those of their initial texts of spaces.
constexpr const std::array<int, 3>& kPaneSpaces = shell::kStatusPaneSpaces;
constexpr int kPaneCount = 3;

// How often the sleep lock looks at the wizard state (the runs change it from their threads).
constexpr int kFollowPeriodMs = 250;

}  // namespace

class CMainFrame::Impl {
 public:
  explicit Impl(CMainFrame& frame) : frame_(frame), followTimer_(&frame) {}

  void Start() {
    inhibitor_.OnSuspendAttempt([] { shell::DenySuspend(); });
    Follow();
    frame_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Follow(); }, followTimer_.GetId());
    followTimer_.Start(kFollowPeriodMs);
  }

  void Follow() { inhibitor_.Follow(shell::Wizard().wizardState.load()); }

  void StopFollowing() {
    followTimer_.Stop();
    inhibitor_.End();
  }

  // The end-of-session query: refused (after the close-refusal dialog) while the update runs.
  void OnQueryEndSession(wxCloseEvent& event) {
    if (!shell::AllowEndSession(true, [this] { ShowCloseRefusalDialog(&frame_); }) && event.CanVeto()) {
      event.Veto();
    }
  }
  // The session ends whatever was answered: the frame closes without a veto.
  void OnEndSession(wxCloseEvent&) { frame_.Close(true); }

 private:
  CMainFrame& frame_;
  wxTimer followTimer_;
  SleepInhibitor inhibitor_;
};

CMainFrame::CMainFrame(const std::string& programPath)
    : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(kFrameTitle), wxDefaultPosition, wxDefaultSize, kFrameStyle),
      impl_(std::make_unique<Impl>(*this)) {
  wxStatusBar* statusBar = CreateStatusBar(kPaneCount, wxSTB_SHOW_TIPS | wxSTB_ELLIPSIZE_END | wxFULL_REPAINT_ON_RESIZE);
  for (int pane = 0; pane < kPaneCount; ++pane) {
    statusBar->SetStatusText(wxString(' ', static_cast<std::size_t>(kPaneSpaces[pane])), pane);
  }
  // Built around its content: the view's client area is exactly the drawing area, the status bar below.
  SetClientSize(kViewWidth, kViewHeight);
  FitStatusPanes();

  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
    if (!event.CanVeto()) {
      // A forced close (the session ends): logged, but nothing can keep the frame.
      shell::HandleCloseRequest({});
    } else if (!RequestClose()) {
      event.Veto();
      return;
    }
    if (auto* instance = static_cast<SingleInstance*>(GetClientData())) instance->Release();
    impl_->StopFollowing();
    Destroy();
  });
  // The session manager asks the application, some ports the frame: answer both the same way.
  Bind(wxEVT_QUERY_END_SESSION, &Impl::OnQueryEndSession, impl_.get());
  Bind(wxEVT_END_SESSION, &Impl::OnEndSession, impl_.get());
  if (wxTheApp != nullptr) {
    wxTheApp->Bind(wxEVT_QUERY_END_SESSION, &Impl::OnQueryEndSession, impl_.get());
    wxTheApp->Bind(wxEVT_END_SESSION, &Impl::OnEndSession, impl_.get());
  }

  FrameServices services;
  services.setStatusText = [this](int pane, const wxString& text) {
    SetStatusText(text, pane);
    FitStatusPanes();
  };
  services.postCloseRequest = [this] { CallAfter([this] { Close(); }); };
  view_ = new CQ27View(this, std::move(services), programPath);

  PlaceView();

  impl_->Start();
}

CMainFrame::~CMainFrame() {
  impl_->StopFollowing();
  if (wxTheApp != nullptr) {
    wxTheApp->Unbind(wxEVT_QUERY_END_SESSION, &Impl::OnQueryEndSession, impl_.get());
    wxTheApp->Unbind(wxEVT_END_SESSION, &Impl::OnEndSession, impl_.get());
  }
}

void CMainFrame::PlaceView() {
  // The view stands centred across the screen, its top 216 pixels above the centre. Where the window
  // system counts borders and caption in the frame's size (the frame is then 450 wide with its
  // borders), that is the rectangle W/2 - 225 .. W/2 + 225 across; where the decorations lie outside
  // the frame (X11), the frame is exactly the view and the status bar.
  const wxRect screen = wxDisplay(static_cast<unsigned>(0)).GetGeometry();
  const wxSize frame = GetSize();
  const wxSize client = GetClientSize();
  const int statusHeight = GetStatusBar() != nullptr ? GetStatusBar()->GetSize().GetHeight() : 0;
  const int border = std::max(0, (frame.GetWidth() - client.GetWidth()) / 2);
  const int captionAndBorder = std::max(0, frame.GetHeight() - client.GetHeight() - statusHeight - border);
  const shell::Point view = shell::ViewPlacement(screen.GetWidth(), screen.GetHeight());
  Move(screen.GetX() + view.x - border, screen.GetY() + view.y - captionAndBorder);
}

void CMainFrame::FitStatusPanes() {
  wxStatusBar* statusBar = GetStatusBar();
  if (statusBar == nullptr) return;
  std::array<int, 3> spaces{};
  std::array<int, 3> texts{};
  for (int pane = 0; pane < kPaneCount; ++pane) {
    spaces[pane] = statusBar->GetTextExtent(wxString(' ', static_cast<std::size_t>(kPaneSpaces[pane]))).GetWidth();
    texts[pane] = statusBar->GetTextExtent(statusBar->GetStatusText(pane)).GetWidth() + shell::kStatusPaneTextMargin;
  }
  const std::array<int, 3> widths = shell::StatusPaneWidths(spaces, texts, GetClientSize().GetWidth());
  statusBar->SetStatusWidths(kPaneCount, widths.data());
}

bool CMainFrame::RequestClose() {
  return shell::HandleCloseRequest([this] { ShowCloseRefusalDialog(this); });
}

}  // namespace gui
