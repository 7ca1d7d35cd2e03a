// On-screen captures for the window tests: what the X server shows in a rectangle of the screen (the
// real windows with their real controls, as a user sees them), and the on-screen rectangle of a
// window's client area.
#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

#include <wx/gdicmn.h>
#include <wx/image.h>
#include <wx/statusbr.h>
#include <wx/window.h>

namespace testgui {

// One pixel's colour, comparable and printable in test messages.
struct Rgb {
  int r;
  int g;
  int b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
std::ostream& operator<<(std::ostream& out, const Rgb& colour);
Rgb At(const wxImage& image, int x, int y);

// The pixels of the screen inside `rect` (screen coordinates).
wxImage CaptureScreen(const wxRect& rect);

// The client area of `window` on the screen.
wxRect ClientRectOnScreen(const wxWindow& window);

// Runs the event loop until `done` (checked between passes) or until the time is up; true when done.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

// The columns of the first and last dark pixel (text ink) in the rows [top, bottom) of an image;
// left > right when there is none.
struct InkSpan {
  int left;
  int right;
  bool Empty() const { return left > right; }
};
InkSpan InkColumns(const wxImage& image, int top, int bottom, int left = 0, int right = -1);

// True when the ink of the rows of `box` (left of `inkRight`, -1: the whole row) begins and ends
// within `tolerance` pixels of the box's left and right edges: the text drawn there is whole.
bool InkFillsBox(const wxImage& image, const wxRect& box, int inkRight = -1, int tolerance = 3);

// The panes of the status bar as the screen shows them: for each pane whose text is not whole (its
// field narrower than the text, or its ink cut at the field's end) a line saying so; empty when all
// three texts are whole and the panes stay within `maxRight` pixels of the bar.
std::string StatusPaneFaults(wxStatusBar& statusBar, int maxRight);

// Where a window test writes a capture: the directory in UPDATETOOL_SCREENS_DIR, or the current one.
std::string CapturePath(const std::string& name);

// Lets pending paints reach the screen: runs the event loop for a few passes and waits for the X
// server to have drawn them.
void SettleScreen();

}  // namespace testgui
