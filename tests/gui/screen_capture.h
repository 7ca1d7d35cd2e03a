// On-screen captures for the window tests: what the X server shows in a rectangle of the screen (the
// real windows with their real controls, as a user sees them), and the on-screen rectangle of a
// window's client area.
#pragma once

#include <chrono>
#include <functional>

#include <wx/gdicmn.h>
#include <wx/image.h>
#include <wx/window.h>

namespace testgui {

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

// Lets pending paints reach the screen: runs the event loop for a few passes and waits for the X
// server to have drawn them.
void SettleScreen();

}  // namespace testgui
