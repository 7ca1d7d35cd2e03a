// `CQ27View`: the wizard view. It paints each wizard state as the screen layout places it, reacts to
// the mouse on its drawn buttons, to its list control and to the reports of the two runs, and runs
// the timer that animates progress and the blinking wait line. The state machine is
// shell::WizardController; this class is its window.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <wx/choice.h>
#include <wx/gauge.h>
#include <wx/timer.h>
#include <wx/window.h>

#include "shell/gui/dib.h"
#include "shell/gui/progress_bar.h"
#include "shell/gui/text_fit.h"
#include "shell/screen_layout.h"
#include "shell/wizard.h"

namespace gui {

// The view's drawing area: its client area is exactly this size on every platform.
using shell::kViewHeight;
using shell::kViewWidth;

// What the view needs from its frame.
struct FrameServices {
  // Writes status bar pane 0, 1 or 2 (ids 61204, 61205, 61206).
  std::function<void(int pane, const wxString& text)> setStatusText;
  // Posts the close request to the frame.
  std::function<void()> postCloseRequest;
};

class CQ27View final : public wxWindow, public shell::WizardHost, public shell::WizardSurface {
 public:
  // Creates the view as the frame's client, runs the show step (tool log header, program path, system
  // report, language and font choice), the initial update, starts the timer and the initialisation
  // run. `programPath` is the file with the update container.
  CQ27View(wxWindow* parent, FrameServices services, const std::string& programPath);
  ~CQ27View() override;

  // Paints the current screen into a device context (the paint handler and screenshots use it).
  void PaintTo(wxDC& dc);

  shell::WizardController& Controller() { return controller_; }
  wxChoice* ListControl() { return list_; }
  ProgressBar* Bar();

  // Where a text of the screen is drawn (body font unless `fontHeight` and `weight` say otherwise): at
  // its own place where it fits the drawing area, else shifted or shrunk into it.
  static FittedText FitScreenText(wxDC& dc, const shell::ScreenText& text, int fontHeight, int weight);

  // WizardHost.
  void ShowAgreementDialog() override;
  void StartTimer(int periodMs) override;
  void StopTimer() override;
  void StartSearchRun() override;
  void PostCloseRequest() override;
  int ListSelection() override;
  std::string ListText(int index) override;
  void FillList() override;
  int SelectLanguageByName(const std::optional<std::string>& entry) override;

  // WizardSurface.
  void InvalidateAll() override;
  void InvalidateRect(const shell::Rect& rect) override;
  void MoveListDownAndShow() override;
  void SetProgressRange(int low, int high) override;
  void SetProgressPosition(int position) override;
  void LoadHeaderPicture(int bitmapId) override;

 private:
  class Impl;
  shell::WizardController controller_;
  FrameServices services_;
  wxChoice* list_ = nullptr;
  std::unique_ptr<Impl> impl_;
};

}  // namespace gui
