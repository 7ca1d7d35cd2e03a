/*
 * Measures a text in the fonts of a device context and hands the fitting to shell::FitTextBox,
 * converting wx types on the way in and out; drawing reuses the font that the measuring left
 * selected.
 */
#include "shell/gui/text_fit.h"

namespace gui {

FittedText FitText(wxDC& dc, const wxString& text, wxPoint at, TextAnchor anchor, int fontHeight,
                   const FontOfHeight& fontOf, const wxRect& area) {
  // The last height measured is the one used, so the DC is left with its font.
  const shell::MeasureText measure = [&](int height) {
    dc.SetFont(fontOf(height));
    const wxSize extent = dc.GetTextExtent(text);
    return shell::TextExtent{extent.GetWidth(), extent.GetHeight()};
  };
  // GetRight and GetBottom name the last pixel inside, while shell::Rect edges lie one past it:
  // left 10 and width 100 give GetRight 109, so right becomes 110.
  const shell::Rect shellArea{area.GetLeft(), area.GetTop(), area.GetRight() + 1, area.GetBottom() + 1};
  const shell::FittedBox fitted =
      shell::FitTextBox(measure, shell::Point{at.x, at.y}, anchor, fontHeight, shellArea);
  return FittedText{wxRect(fitted.box.left, fitted.box.top, fitted.box.right - fitted.box.left,
                           fitted.box.bottom - fitted.box.top),
                    fitted.fontHeight, fitted.moved, fitted.shrunk};
}

FittedText DrawFittedText(wxDC& dc, const wxString& text, wxPoint at, TextAnchor anchor, int fontHeight,
                          const FontOfHeight& fontOf, const wxRect& area) {
  const FittedText fitted = FitText(dc, text, at, anchor, fontHeight, fontOf, area);
  // An empty text draws nothing, but its fitted box is still returned.
  if (!text.empty()) dc.DrawText(text, fitted.box.GetX(), fitted.box.GetY());
  return fitted;
}

}  // namespace gui
