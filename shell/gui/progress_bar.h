// The view's own progress bar, drawn by hand so that it looks the same on every platform: a grey
// frame around a white field, filled from the left in the bar colour in proportion to its position.
#pragma once

#include <wx/colour.h>
#include <wx/dc.h>
#include <wx/window.h>

namespace gui {

class ProgressBar final : public wxWindow {
 public:
  ProgressBar(wxWindow* parent, const wxPoint& at, const wxSize& size, const wxColour& barColour);

  // The range is 0..range (at least 1); the position is kept inside it.
  void SetRange(int range);
  void SetValue(int position);
  int GetRange() const { return range_; }
  int GetValue() const { return position_; }

  // The width of the filled part inside the frame, for a position and an inner width.
  static int FilledWidth(int position, int range, int innerWidth);

  // Draws the bar at (x, y) of its own size into a device context.
  void PaintTo(wxDC& dc, int x, int y) const;

 private:
  wxColour barColour_;
  int range_ = 100;
  int position_ = 0;
};

}  // namespace gui
