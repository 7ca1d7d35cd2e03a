/*
 * Holds a position within a range and paints it as a horizontal bar. A changed position requests a
 * repaint, and the paint handler draws through PaintTo, which gets the bar's width from
 * FilledWidth.
 */
#include "shell/gui/progress_bar.h"

#include <algorithm>

#include <wx/brush.h>
#include <wx/dcbuffer.h>
#include <wx/pen.h>

namespace gui {

namespace {

const wxColour kFrameColour(128, 128, 128);
const wxColour kField(255, 255, 255);
// The frame is one pixel wide on each side.
constexpr int kFrameWidth = 1;

void Fill(wxDC& dc, int x, int y, int width, int height, const wxColour& colour) {
  // Position 0 leaves the bar without width and a full bar leaves the field without any.
  if (width <= 0 || height <= 0) return;
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(colour));
  dc.DrawRectangle(x, y, width, height);
}

}  // namespace

ProgressBar::ProgressBar(wxWindow* parent, const wxPoint& at, const wxSize& size, const wxColour& barColour)
    : wxWindow(parent, wxID_ANY, at, size, wxBORDER_NONE), barColour_(barColour) {
  // wxAutoBufferedPaintDC needs this style, set before the first paint.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    PaintTo(dc, 0, 0);
  });
}

void ProgressBar::SetRange(int range) {
  range_ = std::max(1, range);
  // Clamps the old position again: 80 becomes 50 when the range shrinks to 50.
  SetValue(position_);
}

void ProgressBar::SetValue(int position) {
  const int clamped = std::clamp(position, 0, range_);
  if (clamped == position_) return;
  position_ = clamped;
  Refresh(false);
}

int ProgressBar::FilledWidth(int position, int range, int innerWidth) {
  if (range <= 0 || innerWidth <= 0) return 0;
  // Multiplies in 64 bits before dividing, rounding down: 1 of 3 across 100 pixels gives 33.
  const long long filled = static_cast<long long>(std::clamp(position, 0, range)) * innerWidth / range;
  return static_cast<int>(filled);
}

void ProgressBar::PaintTo(wxDC& dc, int x, int y) const {
  const wxSize size = GetSize();
  const int width = size.GetWidth();
  const int height = size.GetHeight();
  // A grey frame all round, so that the empty white field shows where the bar ends.
  Fill(dc, x, y, width, height, kFrameColour);
  const int innerWidth = width - 2 * kFrameWidth;
  const int innerHeight = height - 2 * kFrameWidth;
  const int filled = FilledWidth(position_, range_, innerWidth);
  Fill(dc, x + kFrameWidth, y + kFrameWidth, filled, innerHeight, barColour_);
  // Starts where the bar ends, so both widths add up to innerWidth.
  Fill(dc, x + kFrameWidth + filled, y + kFrameWidth, innerWidth - filled, innerHeight, kField);
}

}  // namespace gui
