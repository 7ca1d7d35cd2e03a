// The wizard view: a fixed 440 x 429 window that paints the layout of the current state's screen
// (shell::Screen) with the drawing and control calls shell::ViewTracker::Paint makes, forwards the
// mouse, the Enter key, the list control and its timer to the controller, and carries out the
// controller's effects (timer, runs on threads, repaints, the list, the progress bar, the header
// picture, the close request).
#include "shell/gui/wizard_view.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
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
#include "shell/language.h"
#include "shell/picture_cache.h"
#include "shell/run_threads.h"
#include "shell/startup.h"
#include "shell/view_tracker.h"
#include "shell/wizard_data.h"

namespace gui {

namespace {

wxColour ToWx(const shell::Colour& colour) { return wxColour(colour.red, colour.green, colour.blue); }

const wxColour kPanelColour = ToWx(shell::kPanelColour);
const wxColour kButtonColour = ToWx(shell::kButtonColour);

wxPoint ToWx(const shell::Point& point) { return wxPoint(point.x, point.y); }

wxRect ToWx(const shell::Rect& rect) {
  return wxRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
}

wxString Display(const std::string& codePageText) { return wxString::FromUTF8(shell::ToDisplayText(codePageText)); }

wxFont WizardFont(int height, int weight) {
  const shell::WizardData& wizard = shell::Wizard();
  return MakeWizardFont(height, weight, wizard.characterSet.load(), wizard.fontFace.Get());
}

FontOfHeight WizardFontOf(int weight) {
  return [weight](int height) { return WizardFont(height, weight); };
}

FittedText FitItem(wxDC& dc, const shell::TextItem& item) {
  return FitText(dc, Display(item.text), ToWx(item.at), item.align, item.font.height, WizardFontOf(item.font.weight),
                 ToWx(shell::kDrawingArea));
}

// The box a text of the timer takes.
wxRect TextBox(wxDC& dc, const shell::ScreenText& text) { return FitItem(dc, shell::TickTextItem(text)).box; }

void DrawTextItem(wxDC& dc, const shell::TextItem& item) {
  const wxString shown = Display(item.text);
  if (shown.empty()) return;
  dc.SetTextForeground(ToWx(item.colour));
  if (item.background) {
    dc.SetTextBackground(ToWx(*item.background));
    dc.SetBackgroundMode(wxBRUSHSTYLE_SOLID);
  } else {
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  }
  DrawFittedText(dc, shown, ToWx(item.at), item.align, item.font.height, WizardFontOf(item.font.weight),
                 ToWx(shell::kDrawingArea));
}

void FillRect(wxDC& dc, int x, int y, int width, int height, const wxColour& colour) {
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(colour));
  dc.DrawRectangle(x, y, width, height);
}

void DrawFill(wxDC& dc, const shell::FillItem& fill) {
  const shell::Rect& r = fill.rect;
  FillRect(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, ToWx(fill.colour));
}

void DrawFrame(wxDC& dc, const shell::FrameItem& frame) {
  const int x = frame.rect.left;
  const int y = frame.rect.top;
  const int width = frame.rect.right - frame.rect.left;
  const int height = frame.rect.bottom - frame.rect.top;
  const wxColour topLeft = ToWx(frame.topLeft);
  const wxColour bottomRight = ToWx(frame.bottomRight);
  FillRect(dc, x, y, width - 1, 1, topLeft);
  FillRect(dc, x, y, 1, height - 1, topLeft);
  FillRect(dc, x + width - 1, y, 1, height, bottomRight);
  FillRect(dc, x, y + height - 1, width, 1, bottomRight);
}

void DrawButton(wxDC& dc, const shell::ButtonItem& button) {
  for (const shell::FrameItem& frame : button.frames) DrawFrame(dc, frame);
  DrawFill(dc, button.face);
  DrawTextItem(dc, button.label);
}

// The program's cursor over a button: the 32-bit cursor picture (hot spot at the fingertip), or the
// toolkit's hand when the program has none.
wxCursor MakeButtonCursor() {
  constexpr std::size_t kFileHeaderSize = 14;
  constexpr std::size_t kInfoHeaderSize = 40;
  const auto* header = static_cast<const std::uint8_t*>(BitmapResource(shell::kButtonCursor));
  if (header == nullptr) {
    const auto resource = shell::FindResource("CURSOR", shell::kButtonCursor);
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

}  // namespace

class CQ27View::Impl {
 public:
  // Reports come from the runs' threads; they are handled on the GUI thread.
  explicit Impl(CQ27View& owner)
      : view(owner), timer(&owner), runs([this](const shell::RunReport& report) {
          view.CallAfter([this, report] {
            view.controller_.OnRunReport(report);
            view.InvalidateAll();
          });
        }) {}

  // Draws a text of the timer over the screen: kept and painted until a repaint of its place.
  void DrawTickText(const shell::ScreenText& text);

  void DrawPicture(wxDC& dc, const shell::PictureItem& item);

  // A paint's calls on a device context, the view's controls and the frame's status bar.
  class Canvas final : public shell::ScreenCanvas {
   public:
    Canvas(Impl& impl, wxDC& dc) : impl_(impl), dc_(dc) {}
    void Background(const shell::Colour& colour) override {
      dc_.SetBackground(wxBrush(ToWx(colour)));
      dc_.Clear();
    }
    void Picture(const shell::PictureItem& picture) override { impl_.DrawPicture(dc_, picture); }
    void Fill(const shell::FillItem& fill) override { DrawFill(dc_, fill); }
    void Text(const shell::TextItem& text) override { DrawTextItem(dc_, text); }
    void Button(const shell::ButtonItem& button) override { DrawButton(dc_, button); }
    void ShowBar(bool shown) override { impl_.bar->Show(shown); }
    // The choice control keeps its own height.
    void PlaceList(const shell::Point& at, int width, int) override {
      impl_.view.list_->SetSize(at.x, at.y, width, -1);
    }
    void ShowList(bool shown) override { impl_.view.list_->Show(shown); }
    void SetBarPosition(int position) override { impl_.view.SetProgressPosition(position); }
    void WritePanes(const shell::StatusPanes& panes) override {
      const auto& setStatusText = impl_.view.services_.setStatusText;
      if (!setStatusText) return;
      setStatusText(0, wxString::FromUTF8(panes.softwareFor));
      setStatusText(1, wxString::FromUTF8(panes.version));
      setStatusText(2, wxString::FromUTF8(panes.dateTime));
    }

   private:
    Impl& impl_;
    wxDC& dc_;
  };

  CQ27View& view;

  FontconfigFontSystem fonts;
  // Each picture decoded once; an empty holder when the program has none or it could not be read
  // (nothing is drawn then).
  shell::PictureCache<CDib> pictures{[](int bitmapId) {
    auto picture = std::make_unique<CDib>();
    if (const void* resource = BitmapResource(bitmapId)) picture->AttachMemory(resource);
    return picture;
  }};
  ProgressBar* bar = nullptr;
  wxTimer timer;
  shell::RunThreads runs;
  wxCursor buttonCursor;
  bool buttonCursorShown = false;
  // The texts the timer drew, the repaint rule, the paint's order and where the list stands.
  shell::ViewTracker tracker;
};

CQ27View::CQ27View(wxWindow* parent, FrameServices services, const std::string& programPath)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxSize(kViewWidth, kViewHeight), wxBORDER_NONE | wxWANTS_CHARS),
      controller_(*this, this),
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
  impl_->pictures.Get(shell::kBackgroundBitmap);
  impl_->pictures.Get(shell::kCornerBitmap);
  impl_->buttonCursor = MakeButtonCursor();

  const wxRect barRect = ToWx(shell::kBarRect);
  impl_->bar = new ProgressBar(this, barRect.GetPosition(), barRect.GetSize(), kButtonColour);
  impl_->bar->Hide();

  list_ = new wxChoice(this, wxID_ANY, ToWx(shell::kListAt), wxSize(shell::kListWidth, -1), 0, nullptr);
  list_->Bind(wxEVT_CHOICE, [this](wxCommandEvent& event) {
    controller_.OnListSelectionChanged();
    event.Skip();
  });
  FillList();

  Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
    const bool whole = GetUpdateRegion().Contains(GetClientRect()) == wxInRegion;
    impl_->tracker.BeginPaint();
    {
      wxAutoBufferedPaintDC dc(this);
      PaintTo(dc);
    }
    if (impl_->tracker.EndPaint(whole)) InvalidateAll();
  });
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
    shell::ApplyTickEffects(controller_.OnTimer(), *this,
                            [this](const shell::ScreenText& text) { impl_->DrawTickText(text); });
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
  impl_->runs.StartInitialisation();
}

CQ27View::~CQ27View() {
  impl_->timer.Stop();
  impl_->runs.Join();
  shell::SetFontSystem(nullptr);
}

void CQ27View::Impl::DrawTickText(const shell::ScreenText& text) {
  wxClientDC dc(&view);
  const wxRect box = TextBox(dc, text);
  tracker.KeepTickText(text, {box.GetLeft(), box.GetTop(), box.GetRight() + 1, box.GetBottom() + 1},
                       shell::GetWizardState());
  view.RefreshRect(box, false);
}

void CQ27View::Impl::DrawPicture(wxDC& dc, const shell::PictureItem& item) {
  CDib& picture = pictures.Get(item.bitmapId);
  if (picture.Empty()) return;
  picture.RealizeDibPalette(dc, false);
  picture.DrawDib(dc, item.at.x, item.at.y, picture.DibSize().GetWidth(), picture.DibSize().GetHeight());
}

void CQ27View::PaintTo(wxDC& dc) {
  const shell::Screen screen = shell::PaintScreen(controller_, impl_->pictures.Header());
  Impl::Canvas canvas(*impl_, dc);
  impl_->tracker.Paint(screen, canvas);
  // A text with a background cell leaves the device context in solid mode.
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
}

// --- WizardHost and WizardSurface ---

void CQ27View::ShowAgreementDialog() { gui::ShowAgreementDialog(this); }

void CQ27View::StartTimer(int periodMs) { impl_->timer.Start(periodMs); }

void CQ27View::StopTimer() { impl_->timer.Stop(); }

// A manual update runs the search a second time, after the first run ended in state 10.
void CQ27View::StartSearchRun() { impl_->runs.StartSearch(); }

void CQ27View::PostCloseRequest() {
  if (services_.postCloseRequest) services_.postCloseRequest();
}

void CQ27View::InvalidateAll() {
  impl_->tracker.InvalidatedAll();
  Refresh(true);
}

void CQ27View::InvalidateRect(const shell::Rect& rect) {
  impl_->tracker.InvalidatedRect(rect);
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
  list_->SetFont(WizardFont(shell::kBodyFont.height, shell::kBodyFont.weight));
  list_->Clear();
  const std::vector<std::string> entries = shell::ListEntries();
  // In the shell's order (the list is sorted there), so that every front end shows the same.
  for (const std::string& entry : entries) list_->Append(wxString::FromUTF8(entry));
  const std::optional<std::size_t> initial = shell::InitialListSelection(entries);
  if (initial) list_->SetSelection(static_cast<int>(*initial));
}

void CQ27View::MoveListDownAndShow() {
  list_->SetSize(shell::kListDownAt.x, shell::kListDownAt.y, shell::kListWidth, -1);
  impl_->tracker.ListPlaced(shell::kListDownAt);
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
  shell::TextItem item;
  item.text = text.text;
  item.at = text.at;
  item.font = {fontHeight, weight};
  return FitItem(dc, item);
}

void CQ27View::LoadHeaderPicture(int bitmapId) { impl_->pictures.LoadHeader(bitmapId); }

}  // namespace gui
