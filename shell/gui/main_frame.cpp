// The main frame: fixed size, caption with system menu and close box, the wizard view as its client
// and a status bar of three panes. It guards the update: closing and ending the session are refused in
// the uninterruptible states, and a sleep lock is held while they last.
#include "shell/gui/main_frame.h"

#include <wx/app.h>
#include <wx/display.h>
#include <wx/statusbr.h>
#include <wx/timer.h>

#include "shell/gui/dialogs.h"
#include "shell/gui/single_instance.h"
#include "shell/gui/sleep_inhibitor.h"
#include "shell/gui/wizard_view.h"
#include "shell/wizard.h"
#include "shell/wizard_data.h"

namespace gui {

namespace {

constexpr long kFrameStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX;
// The panes' widths are those of their initial texts: 40, 19 and 70 spaces.
constexpr int kPaneSpaces[3] = {40, 19, 70};
// How often the sleep lock looks at the wizard state (the runs change it from their threads).
constexpr int kFollowPeriodMs = 250;

}  // namespace

class CMainFrame::Impl {
 public:
  explicit Impl(CMainFrame& frame) : frame_(frame), followTimer_(&frame) {}

  void Start() {
    inhibitor_.OnSuspendAttempt([] { shell::DenySuspendQuery(shell::kSuspendQuery); });
    Follow();
    frame_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Follow(); }, followTimer_.GetId());
    followTimer_.Start(kFollowPeriodMs);
  }

  void Follow() { inhibitor_.Follow(shell::Wizard().wizardState.load()); }

  void StopFollowing() { followTimer_.Stop(); }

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
  wxStatusBar* statusBar = CreateStatusBar(3, wxSTB_SHOW_TIPS | wxSTB_ELLIPSIZE_END | wxFULL_REPAINT_ON_RESIZE);
  int widths[3] = {};
  for (int pane = 0; pane < 3; ++pane) {
    const wxString spaces(' ', static_cast<std::size_t>(kPaneSpaces[pane]));
    widths[pane] = statusBar->GetTextExtent(spaces).GetWidth();
    statusBar->SetStatusText(spaces, pane);
  }
  statusBar->SetStatusWidths(3, widths);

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
  services.setStatusText = [this](int pane, const wxString& text) { SetStatusText(text, pane); };
  services.postCloseRequest = [this] { CallAfter([this] { Close(); }); };
  view_ = new CQ27View(this, std::move(services), programPath);

  // Placement: 450 pixels wide and centred; the view area is 433 pixels high.
  const wxRect screen = wxDisplay(static_cast<unsigned>(0)).GetGeometry();
  const int width = screen.GetWidth();
  const int height = screen.GetHeight();
  const int statusHeight = statusBar->GetSize().GetHeight();
  // The frame's client area excludes the status bar here; the caption and borders remain.
  const int decoration = GetSize().GetHeight() - GetClientSize().GetHeight() - statusHeight;
  const int left = width / 2 - 225;
  const int right = width / 2 + 225;
  const int top = height / 2 - decoration - 216;
  const int bottom = height / 2 + statusHeight + 217;
  SetSize(screen.GetX() + left, screen.GetY() + top, right - left, bottom - top);

  impl_->Start();
}

CMainFrame::~CMainFrame() {
  impl_->StopFollowing();
  if (wxTheApp != nullptr) {
    wxTheApp->Unbind(wxEVT_QUERY_END_SESSION, &Impl::OnQueryEndSession, impl_.get());
    wxTheApp->Unbind(wxEVT_END_SESSION, &Impl::OnEndSession, impl_.get());
  }
}

bool CMainFrame::RequestClose() {
  return shell::HandleCloseRequest([this] { ShowCloseRefusalDialog(this); });
}

}  // namespace gui
