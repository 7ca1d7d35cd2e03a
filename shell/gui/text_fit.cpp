#include "shell/gui/text_fit.h"

#include <algorithm>

namespace gui {

int ShiftIntoSpan(int left, int width, int areaLeft, int areaRight) {
  if (width >= areaRight - areaLeft) return areaLeft;
  return std::clamp(left, areaLeft, areaRight - width);
}

namespace {

int AnchoredLeft(int x, int width, TextAnchor anchor) {
  switch (anchor) {
    case TextAnchor::kCentre:
      return x - width / 2;
    case TextAnchor::kRight:
      return x - width;
    case TextAnchor::kLeft:
      break;
  }
  return x;
}

}  // namespace

FittedText FitText(wxDC& dc, const wxString& text, wxPoint at, TextAnchor anchor, int fontHeight,
                   const FontOfHeight& fontOf, const wxRect& area) {
  FittedText fitted;
  fitted.fontHeight = fontHeight;
  dc.SetFont(fontOf(fontHeight));
  wxSize extent = dc.GetTextExtent(text);
  // Too wide for the whole area: a smaller font, one pixel at a time.
  while (extent.GetWidth() > area.GetWidth() && fitted.fontHeight > kSmallestTextHeight) {
    --fitted.fontHeight;
    dc.SetFont(fontOf(fitted.fontHeight));
    extent = dc.GetTextExtent(text);
  }
  fitted.shrunk = fitted.fontHeight != fontHeight;
  const int ownLeft = AnchoredLeft(at.x, extent.GetWidth(), anchor);
  const int left = ShiftIntoSpan(ownLeft, extent.GetWidth(), area.GetLeft(), area.GetRight() + 1);
  const int top = ShiftIntoSpan(at.y, extent.GetHeight(), area.GetTop(), area.GetBottom() + 1);
  fitted.moved = left != ownLeft || top != at.y;
  fitted.box = wxRect(left, top, extent.GetWidth(), extent.GetHeight());
  return fitted;
}

FittedText DrawFittedText(wxDC& dc, const wxString& text, wxPoint at, TextAnchor anchor, int fontHeight,
                          const FontOfHeight& fontOf, const wxRect& area) {
  const FittedText fitted = FitText(dc, text, at, anchor, fontHeight, fontOf, area);
  if (!text.empty()) dc.DrawText(text, fitted.box.GetX(), fitted.box.GetY());
  return fitted;
}

}  // namespace gui
