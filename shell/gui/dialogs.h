// The two modal dialogs of the wizard, drawn by hand in its style: the agreement dialog (131) with its
// two real option boxes, and the close-refusal dialog (130).
#pragma once

#include <wx/dc.h>
#include <wx/dialog.h>
#include <wx/radiobut.h>

#include "shell/dialog_logic.h"

namespace gui {

using shell::AgreementLogic;
using shell::CloseRefusalLogic;
using shell::DialogEffects;
using shell::kAgreeControlId;
using shell::kDisagreeControlId;
using shell::kOptionBoxSize;

// The agreement dialog: paints its layout (shell::LayOutAgreement) and forwards option commands and mouse buttons to its
// AgreementLogic.
class AgreementDialog final : public wxDialog {
 public:
  explicit AgreementDialog(wxWindow* parent);
  // Draws the dialog's own painting (not the two option boxes) into `dc`.
  void PaintTo(wxDC& dc) const;
  const AgreementLogic& Logic() const { return logic_; }

 private:
  void OnShow(wxShowEvent& event);
  void OnPaint(wxPaintEvent& event);
  void OnLeftDown(wxMouseEvent& event);
  void OnLeftUp(wxMouseEvent& event);
  void OnOption(wxCommandEvent& event);
  void Apply(const DialogEffects& effects);
  void PlaceOptionBoxes();
  void SyncOptionBoxes();

  AgreementLogic logic_;
  wxRadioButton* agree_ = nullptr;
  wxRadioButton* disagree_ = nullptr;
  // Hidden third member of the options' group: checking it leaves both visible options unchecked.
  wxRadioButton* none_ = nullptr;
};

// The close-refusal dialog: paints its layout (shell::LayOutCloseRefusal) and forwards mouse buttons to its CloseRefusalLogic.
class CloseRefusalDialog final : public wxDialog {
 public:
  explicit CloseRefusalDialog(wxWindow* parent);
  void PaintTo(wxDC& dc) const;
  const CloseRefusalLogic& Logic() const { return logic_; }

 private:
  void OnPaint(wxPaintEvent& event);
  void OnLeftDown(wxMouseEvent& event);
  void OnLeftUp(wxMouseEvent& event);
  void Apply(const DialogEffects& effects);

  CloseRefusalLogic logic_;
};

// Shows the agreement dialog modally over `parent`; closing it with Continue writes the shared
// `agreement-accepted flag` (1 Agree, 0 Disagree); closing it any other way leaves the flag.
void ShowAgreementDialog(wxWindow* parent);
// Shows the close-refusal dialog modally over `parent`.
void ShowCloseRefusalDialog(wxWindow* parent);

}  // namespace gui
