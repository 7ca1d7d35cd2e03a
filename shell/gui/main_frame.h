// `CMainFrame`: the fixed main window with the wizard view and a status bar of three panes; it guards
// the update against closing, suspending the machine and ending the session. `CQ27Doc`: the empty
// document of the single-document application.
#pragma once

#include <array>
#include <memory>
#include <string>

#include <wx/frame.h>

namespace gui {

class CQ27View;

inline constexpr char kFrameTitle[] = "Q83/Q84/Q83C UpdateTool V. 1.04";

class CQ27Doc {};

class CMainFrame final : public wxFrame {
 public:
  explicit CMainFrame(const std::string& programPath);
  ~CMainFrame() override;

  CQ27View* View() { return view_; }

  // The close request by the wizard state: true when the frame closes.
  bool RequestClose();

 private:
  // Places the frame so that the view stands where it belongs on the screen.
  void PlaceView();
  // Sizes the status bar's panes to their spaces and texts.
  void FitStatusPanes();

  class Impl;
  CQ27View* view_ = nullptr;
  std::unique_ptr<Impl> impl_;
};

}  // namespace gui
