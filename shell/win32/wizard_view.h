// `CQ27View` for Windows: the form (dialog resource 101) that paints the layout of the current state's
// screen (shell::Screen) with GDI, forwards the mouse, the default button, the list control and timer 1
// to the controller, and carries out the controller's effects (timer, the runs' reports carried by
// WM_RUN_REPORT, repaints, the list, the progress bar, the header picture, the close request).
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/picture_cache.h"
#include "shell/run_threads.h"
#include "shell/screen_layout.h"
#include "shell/view_tracker.h"
#include "shell/win32/gdi.h"
#include "shell/wizard.h"

namespace win32gui {

// The runs' report to the view: wParam and lParam are shell::EncodeRunReport's numbers.
inline constexpr UINT WM_RUN_REPORT = 0x0405;

class CQ27View final : public shell::WizardHost, public shell::WizardSurface {
 public:
  // `setStatusText` writes the pane of index 0..2 (ids 61204..61206).
  using StatusWriter = std::function<void(int pane, const std::string& utf8)>;

  CQ27View(HWND frame, StatusWriter setStatusText);
  ~CQ27View() override;
  CQ27View(const CQ27View&) = delete;
  CQ27View& operator=(const CQ27View&) = delete;

  // Creates the form as the frame's child: the show step (tool log header, program path, system
  // report, language and font choice), the initial update, timer 1 and the initialisation run.
  bool Create(const std::string& programPath);
  HWND Window() const { return window_; }
  // Ends the runs' threads (after the frame was allowed to close).
  void JoinRuns();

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
  static INT_PTR CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void InitialUpdate();
  void Paint();
  void PaintTo(HDC dc);
  void OnTimer();
  void DrawTickText(const shell::ScreenText& text);
  HWND Bar() const;
  // A paint's calls on a device context, the form's controls and the frame's status bar.
  class Canvas;

  HWND frame_;
  StatusWriter setStatusText_;
  shell::WizardController controller_;
  HWND window_ = nullptr;
  HWND ownBar_ = nullptr;
  HWND list_ = nullptr;
  HCURSOR buttonCursor_ = nullptr;
  HFONT listFont_ = nullptr;
  // The texts the timer drew, the repaint rule, the paint's order and where the list stands.
  shell::ViewTracker tracker_;
  GdiFontSystem fonts_;
  // Each picture decoded once (an empty holder when the program has none), and the header picture.
  shell::PictureCache<CDib> pictures_{[](int bitmapId) {
    auto picture = std::make_unique<CDib>();
    if (const void* resource = BitmapResource(bitmapId)) picture->AttachMemory(resource);
    return picture;
  }};
  // The runs post their reports to the form as WM_RUN_REPORT.
  shell::RunThreads runs_;
};

}  // namespace win32gui
