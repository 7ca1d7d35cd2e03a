// The agreement dialog and the close-refusal dialog. Both are drawn by hand in the wizard's style; the
// rules (option commands, mouse areas, pressed flags, the agreement result) live in dialog_logic.h, and
// the dialogs here only paint and forward their events.
#include "shell/gui/dialogs.h"

#include <string>

#include <wx/brush.h>
#include <wx/dcclient.h>
#include <wx/pen.h>

#include "shell/gui/fonts.h"
#include "shell/language.h"
#include "shell/wizard_data.h"

namespace gui {

namespace {

const wxColour kWhite(255, 255, 255);
const wxColour kBlack(0, 0, 0);
const wxColour kLightGrey(223, 223, 223);
const wxColour kDarkGrey(128, 128, 128);

constexpr char kProgramTitle[] = "Q83/Q84/Q83C UpdateTool";

wxString Text(int n) { return wxString::FromUTF8(shell::DisplayText(n)); }

wxFont DialogFont(int pixelHeight) {
  return MakeWizardFont(pixelHeight, 400, shell::Wizard().characterSet.load(), shell::Wizard().fontFace.Get());
}

void FillRect(wxDC& dc, int x, int y, int width, int height, const wxColour& colour) {
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(colour));
  dc.DrawRectangle(x, y, width, height);
}

// A 3-D rectangle: top and left edges in one colour, bottom and right edges in the other (the
// bottom-right pair drawn last, so it owns the two far corners).
void Draw3dRect(wxDC& dc, int x, int y, int width, int height, const wxColour& topLeft,
                const wxColour& bottomRight) {
  FillRect(dc, x, y, width - 1, 1, topLeft);
  FillRect(dc, x, y, 1, height - 1, topLeft);
  FillRect(dc, x + width - 1, y, 1, height, bottomRight);
  FillRect(dc, x, y + height - 1, width, 1, bottomRight);
}

// A drawn button's two frames at (x, y) of width x height, raised or sunken, without a face fill.
void DrawButtonFrames(wxDC& dc, int x, int y, int width, int height, bool pressed) {
  if (pressed) {
    Draw3dRect(dc, x, y, width, height, kBlack, kBlack);
    Draw3dRect(dc, x + 1, y + 1, width - 2, height - 2, kDarkGrey, kDarkGrey);
  } else {
    Draw3dRect(dc, x, y, width, height, kWhite, kBlack);
    Draw3dRect(dc, x + 1, y + 1, width - 2, height - 2, kLightGrey, kDarkGrey);
  }
}

// Texts have their top edge at y; x is their centre, left edge or right edge.
void DrawCentred(wxDC& dc, const wxString& text, int x, int y) {
  dc.DrawText(text, x - dc.GetTextExtent(text).GetWidth() / 2, y);
}

void DrawRightAligned(wxDC& dc, const wxString& text, int x, int y) {
  dc.DrawText(text, x - dc.GetTextExtent(text).GetWidth(), y);
}

// A 15 x 15 option box without a label. The theme's indicator with its padding and spacing would not
// fit into that size (the toolkit then complains on every layout), so the box sheds the padding and
// draws a smaller indicator.
class OptionBox final : public wxRadioButton {
 public:
  OptionBox(wxWindow* parent, wxWindowID id, long style)
      : wxRadioButton(parent, id, wxString(), wxDefaultPosition, wxSize(kOptionBoxSize, kOptionBoxSize), style) {
#ifdef __WXGTK3__
    GTKApplyCssStyle("radiobutton { padding: 0; margin: 0; min-width: 0; min-height: 0; }"
                     " radiobutton radio { margin: 0; padding: 0; min-width: 9px; min-height: 9px; }");
#endif
  }
};

wxRect ToWxRect(const shell::Rect& rect) {
  return {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace

// ---------------------------------------------------------------------------------------------------

AgreementDialog::AgreementDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, Text(3)), logic_(shell::Wizard().characterSet.load()) {
  SetClientSize(kAgreementWidth, kAgreementHeight);
  // Option boxes without labels, in one group; the dialog sets their state from its logic. A group
  // always has one member checked, so "neither option" is the hidden third member.
  agree_ = new OptionBox(this, kAgreeControlId, wxRB_GROUP);
  disagree_ = new OptionBox(this, kDisagreeControlId, 0);
  none_ = new OptionBox(this, wxID_ANY, 0);
  none_->Hide();
  PlaceOptionBoxes();
  Bind(wxEVT_SHOW, &AgreementDialog::OnShow, this);
  Bind(wxEVT_PAINT, &AgreementDialog::OnPaint, this);
  Bind(wxEVT_LEFT_DOWN, &AgreementDialog::OnLeftDown, this);
  Bind(wxEVT_LEFT_UP, &AgreementDialog::OnLeftUp, this);
  Bind(wxEVT_RADIOBUTTON, &AgreementDialog::OnOption, this, kAgreeControlId);
  Bind(wxEVT_RADIOBUTTON, &AgreementDialog::OnOption, this, kDisagreeControlId);
}

void AgreementDialog::OnShow(wxShowEvent& event) {
  event.Skip();
  if (!event.IsShown()) return;
  PlaceOptionBoxes();
  logic_.OnShown();
  SyncOptionBoxes();
  // Notifications the showing itself causes are queued before this; the user's clicks come after.
  CallAfter([this] { logic_.OnOpened(); });
}

void AgreementDialog::PlaceOptionBoxes() {
  const shell::Point agree = logic_.AgreeBoxPosition();
  const shell::Point disagree = logic_.DisagreeBoxPosition();
  agree_->SetSize(agree.x, agree.y, kOptionBoxSize, kOptionBoxSize);
  disagree_->SetSize(disagree.x, disagree.y, kOptionBoxSize, kOptionBoxSize);
}

void AgreementDialog::SyncOptionBoxes() {
  if (logic_.AgreeChecked()) {
    agree_->SetValue(true);
  } else if (logic_.DisagreeChecked()) {
    disagree_->SetValue(true);
  } else {
    none_->SetValue(true);
  }
}

void AgreementDialog::Apply(const DialogEffects& effects) {
  SyncOptionBoxes();
  if (effects.invalidate) RefreshRect(ToWxRect(kContinueStrip));
  if (effects.close) EndModal(wxID_OK);
}

void AgreementDialog::OnOption(wxCommandEvent& event) {
  Apply(event.GetId() == kAgreeControlId ? logic_.Agree() : logic_.Disagree());
}

void AgreementDialog::OnLeftDown(wxMouseEvent& event) {
  event.Skip();
  Apply(logic_.OnLeftButtonDown(event.GetX(), event.GetY()));
}

void AgreementDialog::OnLeftUp(wxMouseEvent& event) {
  event.Skip();
  Apply(logic_.OnLeftButtonUp(event.GetX(), event.GetY()));
}

void AgreementDialog::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  PaintTo(dc);
}

void AgreementDialog::PaintTo(wxDC& dc) const {
  FillRect(dc, 0, 0, kAgreementWidth, kAgreementHeight, GetBackgroundColour());
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);

  dc.SetFont(DialogFont(16));
  dc.SetTextForeground(kBlack);
  DrawCentred(dc, Text(3), 215, 10);

  FillRect(dc, 11, 37, 408, 263, kWhite);

  if (logic_.RightToLeft()) {
    DrawRightAligned(dc, Text(4), 400, 312);
    DrawRightAligned(dc, Text(5), 205, 312);
  } else {
    dc.DrawText(Text(4), 30, 312);
    dc.DrawText(Text(5), 230, 312);
  }

  // Continue stays grey until an option was chosen.
  dc.SetTextForeground(logic_.ChoiceMade() ? kBlack : kLightGrey);
  DrawCentred(dc, Text(11), 210, 343);
  DrawButtonFrames(dc, 173, 340, 75, 23, logic_.ContinuePressed());

  dc.SetFont(DialogFont(14));
  dc.SetTextForeground(kBlack);
  for (int n = 66; n <= 79; ++n) {
    const int y = 37 + (n - 66) * 18;
    if (logic_.RightToLeft()) {
      DrawRightAligned(dc, Text(n), 418, y);
    } else {
      dc.DrawText(Text(n), 12, y);
    }
  }

  Draw3dRect(dc, 9, 35, 412, 267, kDarkGrey, kWhite);
  Draw3dRect(dc, 10, 36, 410, 265, kBlack, kLightGrey);
}

// ---------------------------------------------------------------------------------------------------

CloseRefusalDialog::CloseRefusalDialog(wxWindow* parent) : wxDialog(parent, wxID_ANY, kProgramTitle) {
  SetClientSize(kCloseRefusalWidth, kCloseRefusalHeight);
  Bind(wxEVT_PAINT, &CloseRefusalDialog::OnPaint, this);
  Bind(wxEVT_LEFT_DOWN, &CloseRefusalDialog::OnLeftDown, this);
  Bind(wxEVT_LEFT_UP, &CloseRefusalDialog::OnLeftUp, this);
}

void CloseRefusalDialog::Apply(const DialogEffects& effects) {
  if (effects.invalidate) RefreshRect(ToWxRect(kCancelStrip));
  if (effects.close) EndModal(wxID_OK);
}

void CloseRefusalDialog::OnLeftDown(wxMouseEvent& event) {
  event.Skip();
  Apply(logic_.OnLeftButtonDown(event.GetX(), event.GetY()));
}

void CloseRefusalDialog::OnLeftUp(wxMouseEvent& event) {
  event.Skip();
  Apply(logic_.OnLeftButtonUp(event.GetX(), event.GetY()));
}

void CloseRefusalDialog::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  PaintTo(dc);
}

void CloseRefusalDialog::PaintTo(wxDC& dc) const {
  FillRect(dc, 0, 0, kCloseRefusalWidth, kCloseRefusalHeight, GetBackgroundColour());
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  dc.SetFont(DialogFont(16));
  dc.SetTextForeground(kBlack);
  DrawCentred(dc, Text(6), 180, 10);
  DrawCentred(dc, Text(7), 180, 30);
  DrawCentred(dc, Text(8), 180, 50);
  DrawCentred(dc, Text(13), 180, 93);
  DrawButtonFrames(dc, 143, 90, 75, 23, logic_.Pressed());
}

// ---------------------------------------------------------------------------------------------------

void ShowAgreementDialog(wxWindow* parent) {
  AgreementDialog dialog(parent);
  dialog.ShowModal();
}

void ShowCloseRefusalDialog(wxWindow* parent) {
  CloseRefusalDialog dialog(parent);
  dialog.ShowModal();
}

}  // namespace gui
