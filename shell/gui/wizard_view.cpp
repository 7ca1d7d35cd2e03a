// The wizard view: a fixed 440 x 429 window that paints the screen shell::WizardController composes
// for the current state, forwards the mouse, the Enter key, the list control and its timer to the
// controller, and carries out the controller's effects (timer, runs on threads, repaints, the list,
// the progress bar, the header picture, the close request).
#include "shell/gui/wizard_view.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <wx/brush.h>
#include <wx/cursor.h>
#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/image.h>
#include <wx/pen.h>

#include "shell/gui/dialogs.h"
#include "shell/gui/fonts.h"
#include "shell/init_run.h"
#include "shell/language.h"
#include "shell/search_run.h"
#include "shell/startup.h"
#include "shell/wizard_data.h"

namespace gui {

namespace {

const wxColour kPanelColour(218, 224, 224);
const wxColour kButtonColour(67, 85, 99);
const wxColour kFrameLight(223, 223, 223);
const wxColour kFrameShadow(128, 128, 128);

constexpr int kBackgroundBitmap = 178;
constexpr int kCornerBitmap = 179;
constexpr int kButtonCursor = 171;
const wxPoint kBackgroundAt(0, 0);
const wxPoint kCornerAt(350, 399);
const wxPoint kHeaderAt(150, 100);

// The own progress bar and the list control.
const wxPoint kBarAt(15, 400);
const wxSize kBarSize(300, 20);
const wxPoint kListAt(35, 350);
const wxPoint kListDownAt(35, 390);
constexpr int kListWidth = 150;

// The panel below the background picture and the strip left of the corner picture.
constexpr shell::Rect kPanelRects[] = {{0, 284, 440, 399}, {0, 399, 350, 429}};

constexpr int kTitleHeight = 20;
constexpr int kTitleWeight = 700;
constexpr int kBodyHeight = 16;
constexpr int kBodyWeight = 400;

constexpr int kOuterFrameWidth = 80;
constexpr int kOuterFrameHeight = 42;

wxString Display(const std::string& codePageText) { return wxString::FromUTF8(shell::ToDisplayText(codePageText)); }

wxFont WizardFont(int height, int weight) {
  const shell::WizardData& wizard = shell::Wizard();
  return MakeWizardFont(height, weight, wizard.characterSet.load(), wizard.fontFace.Get());
}

const wxRect kDrawingArea(0, 0, kViewWidth, kViewHeight);

FontOfHeight WizardFontOf(int weight) {
  return [weight](int height) { return WizardFont(height, weight); };
}

// The box a body text of the screen takes.
wxRect TextBox(wxDC& dc, const shell::ScreenText& text) {
  return CQ27View::FitScreenText(dc, text, kBodyHeight, kBodyWeight).box;
}

// Draws a text of the screen centred on its x, inside the drawing area.
void DrawScreenText(wxDC& dc, const shell::ScreenText& text, int fontHeight = kBodyHeight, int weight = kBodyWeight) {
  const wxString shown = Display(text.text);
  if (shown.empty()) return;
  DrawFittedText(dc, shown, wxPoint(text.at.x, text.at.y), TextAnchor::kCentre, fontHeight, WizardFontOf(weight),
                 kDrawingArea);
}

void FillRect(wxDC& dc, int x, int y, int width, int height, const wxColour& colour) {
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(colour));
  dc.DrawRectangle(x, y, width, height);
}

// A 3-D frame: the top and left edges in one colour, the bottom and right edges in the other (the
// top-right and bottom-left corner pixels belong to the bottom-right colour).
void Draw3dFrame(wxDC& dc, int x, int y, int width, int height, const wxColour& topLeft, const wxColour& bottomRight) {
  FillRect(dc, x, y, width - 1, 1, topLeft);
  FillRect(dc, x, y, 1, height - 1, topLeft);
  FillRect(dc, x + width - 1, y, 1, height, bottomRight);
  FillRect(dc, x, y + height - 1, width, 1, bottomRight);
}

void DrawButton(wxDC& dc, const shell::ScreenButton& button) {
  const int x = button.outerFrame.x;
  const int y = button.outerFrame.y;
  if (button.sunken) {
    Draw3dFrame(dc, x, y, kOuterFrameWidth, kOuterFrameHeight, *wxBLACK, *wxBLACK);
    Draw3dFrame(dc, x + 1, y + 1, kOuterFrameWidth - 2, kOuterFrameHeight - 2, kFrameShadow, kFrameShadow);
  } else {
    Draw3dFrame(dc, x, y, kOuterFrameWidth, kOuterFrameHeight, *wxWHITE, *wxBLACK);
    Draw3dFrame(dc, x + 1, y + 1, kOuterFrameWidth - 2, kOuterFrameHeight - 2, kFrameLight, kFrameShadow);
  }
  const shell::Rect& face = button.face;
  FillRect(dc, face.left, face.top, face.right - face.left, face.bottom - face.top, kButtonColour);
  DrawScreenText(dc, {button.labelAt, button.labelText});
}

// The program's cursor over a button: the 32-bit cursor picture (hot spot at the fingertip), or the
// toolkit's hand when the program has none.
wxCursor MakeButtonCursor() {
  constexpr std::size_t kFileHeaderSize = 14;
  constexpr std::size_t kInfoHeaderSize = 40;
  const auto* header = static_cast<const std::uint8_t*>(BitmapResource(kButtonCursor));
  if (header == nullptr) {
    const auto resource = shell::FindResource("CURSOR", kButtonCursor);
    if (resource && resource->size() >= kFileHeaderSize + kInfoHeaderSize) header = resource->data() + kFileHeaderSize;
  }
  if (header == nullptr) return wxCursor(wxCURSOR_HAND);
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint16_t bits = 0;
  std::memcpy(&width, header + 4, sizeof width);
  std::memcpy(&height, header + 8, sizeof height);
  std::memcpy(&bits, header + 14, sizeof bits);
  if (bits != 32 || width <= 0 || height == 0 || width > 256 || height > 256 || height < -256) {
    return wxCursor(wxCURSOR_HAND);
  }
  const int rows = height < 0 ? -height : height;
  const bool bottomUp = height > 0;
  wxImage image(width, rows, false);
  image.InitAlpha();
  const std::uint8_t* pixels = header + kInfoHeaderSize;
  for (int r = 0; r < rows; ++r) {
    const std::uint8_t* row = pixels + static_cast<std::size_t>(bottomUp ? rows - 1 - r : r) * static_cast<std::size_t>(width) * 4;
    for (int c = 0; c < width; ++c) {
      const std::uint8_t* p = row + static_cast<std::size_t>(c) * 4;  // blue, green, red, alpha
      image.SetRGB(c, r, p[2], p[1], p[0]);
      image.SetAlpha(c, r, p[3]);
    }
  }
  image.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_X, 11);
  image.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_Y, 1);
  wxCursor cursor(image);
  return cursor.IsOk() ? cursor : wxCursor(wxCURSOR_HAND);
}

bool Intersects(const wxRect& a, const shell::Rect& b) {
  return a.GetLeft() < b.right && b.left <= a.GetRight() && a.GetTop() < b.bottom && b.top <= a.GetBottom();
}

}  // namespace

class CQ27View::Impl {
 public:
  explicit Impl(CQ27View& owner) : view(owner), timer(&owner) {}

  // Reports come from the runs' threads; they are handled on the GUI thread.
  shell::RunReportSink ReportSink() {
    return [this](std::uint32_t wParam, std::int32_t lParam) {
      view.CallAfter([this, wParam, lParam] {
        view.controller_.OnRunReport(wParam, lParam);
        view.InvalidateAll();
      });
    };
  }

  // Draws a text of the timer over the screen: kept and painted until a repaint of its place.
  void DrawTickText(const shell::ScreenText& text);

  CQ27View& view;

  FontconfigFontSystem fonts;
  CDib background;
  CDib corner;
  CDib header;
  ProgressBar* bar = nullptr;
  wxTimer timer;
  std::thread initRun;
  std::thread searchRun;
  wxCursor buttonCursor;
  bool buttonCursorShown = false;
  // Texts the timer drew over the screen (text cells in the panel colour), kept until a repaint of
  // their place wipes them.
  std::vector<shell::ScreenText> tickTexts;
  // The state in which they were drawn: a screen of another state has none of them.
  std::int32_t tickTextState = -1;
  // The state of the last paint, and of the last paint of the whole view.
  std::int32_t paintedState = -1;
  std::int32_t wholePaintState = -1;
  // The status bar panes as last written.
  std::optional<shell::StatusPanes> statusPanes;
};

CQ27View::CQ27View(wxWindow* parent, FrameServices services, const std::string& programPath)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxSize(kViewWidth, kViewHeight), wxBORDER_NONE | wxWANTS_CHARS),
      controller_(*this),
      services_(std::move(services)),
      impl_(std::make_unique<Impl>(*this)) {
  SetClientSize(kViewWidth, kViewHeight);
  SetMinClientSize(wxSize(kViewWidth, kViewHeight));
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetBackgroundColour(kPanelColour);

  // Show step: the shell's font questions go to the installed fonts before the language is chosen.
  shell::SetFontSystem(&impl_->fonts);
  shell::RunShowStep(programPath);

  // Initial update: pictures, the progress bar, the list.
  impl_->background.AttachMemory(BitmapResource(kBackgroundBitmap));
  impl_->corner.AttachMemory(BitmapResource(kCornerBitmap));
  impl_->buttonCursor = MakeButtonCursor();

  impl_->bar = new ProgressBar(this, kBarAt, kBarSize, kButtonColour);
  impl_->bar->Hide();

  list_ = new wxChoice(this, wxID_ANY, kListAt, wxSize(kListWidth, -1), 0, nullptr, wxCB_SORT);
  list_->Bind(wxEVT_CHOICE, [this](wxCommandEvent& event) {
    controller_.OnListSelectionChanged();
    event.Skip();
  });
  FillList();

  Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
    const bool whole = GetUpdateRegion().Contains(GetClientRect()) == wxInRegion;
    const bool repaintAsked = shell::Wizard().repaintNeeded.load() != 0;
    {
      wxAutoBufferedPaintDC dc(this);
      PaintTo(dc);
    }
    // Every paint clears the repaint-needed flag, also one of a text of the timer only. When such a
    // partial paint took a repaint that was asked for, or the state differs from the last whole paint,
    // the whole view is painted again, so that no text of an earlier state stays on screen.
    if (whole) {
      impl_->wholePaintState = impl_->paintedState;
    } else if (repaintAsked || impl_->paintedState != impl_->wholePaintState) {
      InvalidateAll();
    }
  });
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
    const shell::TickResult tick = controller_.OnTimer();
    if (tick.invalidateAll) {
      // The whole view is painted anew, over whatever this tick would draw.
      InvalidateAll();
    } else {
      for (const auto& text : {tick.percentText, tick.portLine}) {
        if (text) impl_->DrawTickText(*text);
      }
    }
    if (tick.barPosition) SetProgressPosition(*tick.barPosition);
    if (tick.waitLine == shell::WaitLineAction::kErase) InvalidateRect(shell::kWaitLineStrip);
    if (tick.waitLine == shell::WaitLineAction::kDraw && tick.waitLineText && !tick.invalidateAll) {
      impl_->DrawTickText(*tick.waitLineText);
    }
  });
  Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& event) {
    controller_.OnLeftButtonDown(event.GetX(), event.GetY());
    event.Skip();
  });
  Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& event) {
    controller_.OnLeftButtonUp(event.GetX(), event.GetY());
    event.Skip();
  });
  Bind(wxEVT_MOTION, [this](wxMouseEvent& event) {
    const bool inside = controller_.ShowsButtonCursor(event.GetX(), event.GetY());
    if (inside != impl_->buttonCursorShown) {
      impl_->buttonCursorShown = inside;
      SetCursor(inside ? impl_->buttonCursor : wxNullCursor);
    }
    event.Skip();
  });
  // Enter anywhere in the view (also while the list has the focus) is the form's default button.
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_RETURN || event.GetKeyCode() == WXK_NUMPAD_ENTER) {
      controller_.OnDefaultButton();
      return;
    }
    event.Skip();
  });

  StartTimer(shell::kInitialisationTimerMs);
  impl_->initRun = std::thread([this] { shell::InitialisationRun(impl_->ReportSink()); });
}

CQ27View::~CQ27View() {
  impl_->timer.Stop();
  for (std::thread* run : {&impl_->initRun, &impl_->searchRun}) {
    if (run->joinable()) run->join();
  }
  shell::SetFontSystem(nullptr);
}

void CQ27View::Impl::DrawTickText(const shell::ScreenText& text) {
  tickTexts.erase(std::remove_if(tickTexts.begin(), tickTexts.end(), [&](const shell::ScreenText& t) { return t.at == text.at; }),
                  tickTexts.end());
  tickTexts.push_back(text);
  tickTextState = shell::GetWizardState();
  wxClientDC dc(&view);
  view.RefreshRect(TextBox(dc, text), false);
}

void CQ27View::PaintTo(wxDC& dc) {
  const shell::WizardScreen screen = controller_.Paint();
  impl_->paintedState = screen.state;

  dc.SetBackground(wxBrush(kPanelColour));
  dc.Clear();
  impl_->background.RealizeDibPalette(dc, false);
  impl_->background.DrawDib(dc, kBackgroundAt.x, kBackgroundAt.y, impl_->background.DibSize().GetWidth(),
                            impl_->background.DibSize().GetHeight());
  impl_->corner.RealizeDibPalette(dc, false);
  impl_->corner.DrawDib(dc, kCornerAt.x, kCornerAt.y, impl_->corner.DibSize().GetWidth(),
                        impl_->corner.DibSize().GetHeight());
  if (!impl_->header.Empty()) {
    impl_->header.RealizeDibPalette(dc, false);
    impl_->header.DrawDib(dc, kHeaderAt.x, kHeaderAt.y, impl_->header.DibSize().GetWidth(),
                          impl_->header.DibSize().GetHeight());
  }
  for (const shell::Rect& panel : kPanelRects) {
    FillRect(dc, panel.left, panel.top, panel.right - panel.left, panel.bottom - panel.top, kPanelColour);
  }

  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  dc.SetTextForeground(*wxBLACK);
  DrawScreenText(dc, screen.title, kTitleHeight, kTitleWeight);

  for (const shell::ScreenText& text : screen.texts) DrawScreenText(dc, text);
  if (screen.percentText) DrawScreenText(dc, *screen.percentText);

  dc.SetTextForeground(*wxWHITE);
  for (const shell::ScreenButton& button : screen.buttons) DrawButton(dc, button);

  // What the timer drew and no repaint has wiped yet, in black on the panel colour.
  if (impl_->tickTextState != screen.state) impl_->tickTexts.clear();
  if (!impl_->tickTexts.empty()) {
    dc.SetTextForeground(*wxBLACK);
    dc.SetTextBackground(kPanelColour);
    dc.SetBackgroundMode(wxBRUSHSTYLE_SOLID);
    for (const shell::ScreenText& text : impl_->tickTexts) DrawScreenText(dc, text);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  }

  if (screen.bar != shell::ControlVisibility::kUnchanged) impl_->bar->Show(screen.bar == shell::ControlVisibility::kShown);
  if (screen.list != shell::ControlVisibility::kUnchanged) list_->Show(screen.list == shell::ControlVisibility::kShown);
  if (screen.barPosition) SetProgressPosition(*screen.barPosition);

  if (screen.statusPanes && services_.setStatusText) {
    const shell::StatusPanes& panes = *screen.statusPanes;
    const bool changed = !impl_->statusPanes || impl_->statusPanes->softwareFor != panes.softwareFor ||
                         impl_->statusPanes->version != panes.version || impl_->statusPanes->dateTime != panes.dateTime;
    if (changed) {
      services_.setStatusText(0, wxString::FromUTF8(panes.softwareFor));
      services_.setStatusText(1, wxString::FromUTF8(panes.version));
      services_.setStatusText(2, wxString::FromUTF8(panes.dateTime));
      impl_->statusPanes = panes;
    }
  }
}

// --- WizardHost ---

void CQ27View::ShowAgreementDialog() { gui::ShowAgreementDialog(this); }

void CQ27View::StartTimer(int periodMs) { impl_->timer.Start(periodMs); }

void CQ27View::StopTimer() { impl_->timer.Stop(); }

void CQ27View::StartSearchRun() {
  // A manual update runs the search a second time, after the first run ended in state 10.
  if (impl_->searchRun.joinable()) impl_->searchRun.join();
  impl_->searchRun = std::thread([this] { shell::SearchRun(impl_->ReportSink()); });
}

void CQ27View::PostCloseRequest() {
  if (services_.postCloseRequest) services_.postCloseRequest();
}

void CQ27View::InvalidateAll() {
  impl_->tickTexts.clear();
  Refresh(true);
}

void CQ27View::InvalidateRect(const shell::Rect& rect) {
  auto& texts = impl_->tickTexts;
  if (!texts.empty()) {
    wxClientDC dc(this);
    texts.erase(std::remove_if(texts.begin(), texts.end(),
                               [&](const shell::ScreenText& t) { return Intersects(TextBox(dc, t), rect); }),
                texts.end());
  }
  RefreshRect(wxRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top), true);
}

int CQ27View::ListSelection() {
  const int selection = list_->GetSelection();
  return selection == wxNOT_FOUND ? shell::kNoListSelection : selection;
}

std::string CQ27View::ListText(int index) {
  if (index < 0 || static_cast<unsigned>(index) >= list_->GetCount()) return {};
  return list_->GetString(static_cast<unsigned>(index)).ToStdString(wxConvUTF8);
}

void CQ27View::FillList() {
  list_->SetFont(WizardFont(kBodyHeight, kBodyWeight));
  list_->Clear();
  const std::vector<std::string> entries = shell::ListEntries();
  for (const std::string& entry : entries) list_->Append(wxString::FromUTF8(entry));
  // The control sorts by its own rules: the entry is found by its text.
  const std::optional<std::size_t> initial = shell::InitialListSelection(entries);
  if (initial) {
    const int index = list_->FindString(wxString::FromUTF8(entries[*initial]), true);
    if (index != wxNOT_FOUND) list_->SetSelection(index);
  }
}

void CQ27View::MoveListDownAndShow() {
  list_->SetSize(kListDownAt.x, kListDownAt.y, kListWidth, -1);
  list_->Lower();
  list_->Show();
}

int CQ27View::SelectLanguageByName(const std::optional<std::string>& entry) {
  return shell::SelectLanguageByName(entry, [this] { InvalidateAll(); });
}

void CQ27View::SetProgressRange(int low, int high) { impl_->bar->SetRange(std::max(1, high - low)); }

void CQ27View::SetProgressPosition(int position) { impl_->bar->SetValue(position); }

ProgressBar* CQ27View::Bar() { return impl_->bar; }

FittedText CQ27View::FitScreenText(wxDC& dc, const shell::ScreenText& text, int fontHeight, int weight) {
  return FitText(dc, Display(text.text), wxPoint(text.at.x, text.at.y), TextAnchor::kCentre, fontHeight,
                 WizardFontOf(weight), kDrawingArea);
}

void CQ27View::LoadHeaderPicture(int bitmapId) {
  const void* picture = BitmapResource(bitmapId);
  if (picture != nullptr) impl_->header.AttachMemory(picture);
}

}  // namespace gui
