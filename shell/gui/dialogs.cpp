// The agreement dialog and the close-refusal dialog. Both are drawn by hand in the wizard's style; the
// rules (option commands, mouse areas, pressed flags, the agreement result) and the layouts live in
// shell/dialog_logic.h, and the dialogs here only paint and forward their events.
#include "shell/gui/dialogs.h"

#include <string>
#include <variant>

#include <wx/brush.h>
#include <wx/dcclient.h>
#include <wx/pen.h>

#include "shell/gui/fonts.h"
#include "shell/gui/text_fit.h"
#include "shell/language.h"
#include "shell/wizard_data.h"

namespace gui {

namespace {

constexpr char kProgramTitle[] = "Q83/Q84/Q83C UpdateTool";

wxColour ToWx(const shell::Colour& colour) { return wxColour(colour.red, colour.green, colour.blue); }

wxRect ToWx(const shell::Rect& rect) { return {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top}; }

void FillRect(wxDC& dc, int x, int y, int width, int height, const wxColour& colour) {
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(colour));
  dc.DrawRectangle(x, y, width, height);
}

// A 3-D frame: top and left edges in one colour, bottom and right edges in the other (the bottom-right
// pair drawn last, so it owns the two far corners).
void DrawFrame(wxDC& dc, const shell::FrameItem& frame) {
  const int x = frame.rect.left;
  const int y = frame.rect.top;
  const int width = frame.rect.right - frame.rect.left;
  const int height = frame.rect.bottom - frame.rect.top;
  FillRect(dc, x, y, width - 1, 1, ToWx(frame.topLeft));
  FillRect(dc, x, y, 1, height - 1, ToWx(frame.topLeft));
  FillRect(dc, x + width - 1, y, 1, height, ToWx(frame.bottomRight));
  FillRect(dc, x, y + height - 1, width, 1, ToWx(frame.bottomRight));
}

void DrawText(wxDC& dc, const shell::TextItem& item, const wxRect& area) {
  const wxString text = wxString::FromUTF8(shell::ToDisplayText(item.text));
  if (text.empty()) return;
  dc.SetTextForeground(ToWx(item.colour));
  const FontOfHeight fontOf = [&item](int height) {
    return MakeWizardFont(height, item.font.weight, shell::Wizard().characterSet.load(), shell::Wizard().fontFace.Get());
  };
  DrawFittedText(dc, text, wxPoint(item.at.x, item.at.y), item.align, item.font.height, fontOf, area);
}

// The dialog's layout over its background colour, item by item.
void PaintLayout(wxDC& dc, const shell::DialogLayout& layout, const wxColour& background) {
  const wxRect area = ToWx(layout.area);
  FillRect(dc, area.GetX(), area.GetY(), area.GetWidth(), area.GetHeight(), background);
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  for (const shell::DialogItem& item : layout.items) {
    if (const auto* fill = std::get_if<shell::FillItem>(&item)) {
      const wxRect rect = ToWx(fill->rect);
      FillRect(dc, rect.GetX(), rect.GetY(), rect.GetWidth(), rect.GetHeight(), ToWx(fill->colour));
    }
    if (const auto* text = std::get_if<shell::TextItem>(&item)) DrawText(dc, *text, area);
    if (const auto* frame = std::get_if<shell::FrameItem>(&item)) DrawFrame(dc, *frame);
  }
}

wxString Text(int n) { return wxString::FromUTF8(shell::DisplayText(n)); }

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

}  // namespace

// ---------------------------------------------------------------------------------------------------

AgreementDialog::AgreementDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, Text(3)), logic_(shell::Wizard().characterSet.load()) {
  SetClientSize(shell::kAgreementWidth, shell::kAgreementHeight);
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
  if (effects.invalidate) RefreshRect(ToWx(shell::kContinueStrip));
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

void AgreementDialog::PaintTo(wxDC& dc) const { PaintLayout(dc, shell::LayOutAgreement(logic_), GetBackgroundColour()); }

// ---------------------------------------------------------------------------------------------------

CloseRefusalDialog::CloseRefusalDialog(wxWindow* parent) : wxDialog(parent, wxID_ANY, kProgramTitle) {
  SetClientSize(shell::kCloseRefusalWidth, shell::kCloseRefusalHeight);
  Bind(wxEVT_PAINT, &CloseRefusalDialog::OnPaint, this);
  Bind(wxEVT_LEFT_DOWN, &CloseRefusalDialog::OnLeftDown, this);
  Bind(wxEVT_LEFT_UP, &CloseRefusalDialog::OnLeftUp, this);
}

void CloseRefusalDialog::Apply(const DialogEffects& effects) {
  if (effects.invalidate) RefreshRect(ToWx(shell::kCancelStrip));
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
  PaintLayout(dc, shell::LayOutCloseRefusal(logic_), GetBackgroundColour());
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
