// `CMainFrame` for Windows: the fixed frame (caption and system menu only) with the wizard view as its
// client and a status bar of the panes 61204, 61205 and 61206. It guards the update: closing, suspending
// and ending the session are refused in the uninterruptible states, and the system is asked to stay
// awake while they last.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "shell/sleep_guard.h"
#include "shell/win32/wizard_view.h"

namespace win32gui {

inline constexpr char kFrameClass[] = "Afx:400000:Q27";
inline constexpr char kFrameTitle[] = "Q83/Q84/Q83C UpdateTool V. 1.04";
// Caption and system menu: no sizing border, no minimise or maximise box.
inline constexpr DWORD kFrameStyle = 0x00C80000;

// Where the frame goes so that its client area holds the view (exactly the drawing area) above a
// status bar of `statusHeight`: the view centred across the screen, its top 216 pixels above the
// screen's centre. `adjusted` is the frame of a client rectangle at (0, 0) as the system computes it
// (its left and top are the borders and caption, negative).
RECT FramePlacement(int screenWidth, int screenHeight, int statusHeight, const RECT& adjusted);

class CMainFrame {
 public:
  // `singleInstance` is the mutex handle, closed when the frame is allowed to close.
  explicit CMainFrame(HANDLE singleInstance) : singleInstance_(singleInstance) {}
  ~CMainFrame();
  CMainFrame(const CMainFrame&) = delete;
  CMainFrame& operator=(const CMainFrame&) = delete;

  static bool Register(HINSTANCE instance);
  bool Create(const std::string& programPath, int showCommand);
  HWND View() const { return view_ ? view_->Window() : nullptr; }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void CreateStatusBar();
  void SetStatusText(int pane, const std::string& utf8);
  void FitStatusPanes();
  void Place(int showCommand);
  void FollowWizardState();

  HANDLE singleInstance_;
  HWND window_ = nullptr;
  HWND statusBar_ = nullptr;
  std::unique_ptr<CQ27View> view_;
  // Made on the GUI thread, which holds the system's sleep lock (its execution state).
  shell::SleepGuard sleepGuard_{shell::MakeSystemSleepLock()};
};

}  // namespace win32gui
