// The main frame: fixed size, caption with system menu and close box, the wizard view as its client
// and a status bar of three panes. It guards the update: closing and ending the session are refused in
// the uninterruptible states, and a sleep lock is held while they last.
#include "shell/gui/main_frame.h"

#include <algorithm>
#include <numeric>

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
constexpr int kDateTimePane = 2;
// What a pane needs beside its text: the text's margins on both sides and the pane's border.
constexpr int kPaneTextMargin = 12;
// Where the view's top-left corner stands on the screen, from the screen's centre: the view is
// centred across and stands 216 pixels above the centre.
constexpr int kViewFromCentreX = -220;
constexpr int kViewFromCentreY = -216;

// Pixels shared out in proportion to weights (the last one takes the rounding).
std::array<int, 3> Share(int pixels, const std::array<int, 3>& weights) {
  std::array<int, 3> shares{};
  const long long total = std::accumulate(weights.begin(), weights.end(), 0LL);
  if (total <= 0 || pixels <= 0) return shares;
  int given = 0;
  for (int pane = 0; pane < kPaneCount - 1; ++pane) {
    shares[pane] = static_cast<int>(static_cast<long long>(pixels) * weights[pane] / total);
    given += shares[pane];
  }
  shares[kPaneCount - 1] = weights[kPaneCount - 1] > 0 ? pixels - given : 0;
  if (weights[kPaneCount - 1] == 0) shares[0] += pixels - given;
  return shares;
}
// How often the sleep lock looks at the wizard state (the runs change it from their threads).
constexpr int kFollowPeriodMs = 250;

}  // namespace

std::array<int, 3> StatusPaneWidths(const std::array<int, 3>& spaceWidths, const std::array<int, 3>& textWidths,
                                    int available) {
  std::array<int, 3> wanted{};
  std::array<int, 3> slack{};
  for (int pane = 0; pane < kPaneCount; ++pane) {
    wanted[pane] = std::max(spaceWidths[pane], textWidths[pane]);
    slack[pane] = wanted[pane] - textWidths[pane];
  }
  const int wantedTotal = std::accumulate(wanted.begin(), wanted.end(), 0);
  if (wantedTotal <= available) return wanted;
  const int textTotal = std::accumulate(textWidths.begin(), textWidths.end(), 0);
  std::array<int, 3> widths = textWidths;
  if (textTotal <= available) {
    // Every text fits: the room left is shared by what the spaces asked beyond the texts.
    const std::array<int, 3> extra = Share(available - textTotal, slack);
    for (int pane = 0; pane < kPaneCount; ++pane) widths[pane] += extra[pane];
    return widths;
  }
  widths[kDateTimePane] = std::min(textWidths[kDateTimePane], available);
  const std::array<int, 3> others{textWidths[0], textWidths[1], 0};
  const std::array<int, 3> rest = Share(available - widths[kDateTimePane], others);
  widths[0] = rest[0];
  widths[1] = rest[1];
  return widths;
}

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
  const int left = screen.GetWidth() / 2 + kViewFromCentreX - border;
  const int top = screen.GetHeight() / 2 + kViewFromCentreY - captionAndBorder;
  Move(screen.GetX() + left, screen.GetY() + top);
}

void CMainFrame::FitStatusPanes() {
  wxStatusBar* statusBar = GetStatusBar();
  if (statusBar == nullptr) return;
  std::array<int, 3> spaces{};
  std::array<int, 3> texts{};
  for (int pane = 0; pane < kPaneCount; ++pane) {
    spaces[pane] = statusBar->GetTextExtent(wxString(' ', static_cast<std::size_t>(kPaneSpaces[pane]))).GetWidth();
    texts[pane] = statusBar->GetTextExtent(statusBar->GetStatusText(pane)).GetWidth() + kPaneTextMargin;
  }
  const std::array<int, 3> widths = StatusPaneWidths(spaces, texts, GetClientSize().GetWidth());
  statusBar->SetStatusWidths(kPaneCount, widths.data());
}

bool CMainFrame::RequestClose() {
  return shell::HandleCloseRequest([this] { ShowCloseRefusalDialog(this); });
}

}  // namespace gui
