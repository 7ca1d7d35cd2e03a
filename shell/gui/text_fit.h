// Texts that stay inside their drawing area, measured in the device context's fonts; the rule itself
// is the window-free shell::FitTextBox.
#pragma once

#include <functional>

#include <wx/dc.h>
#include <wx/font.h>
#include <wx/gdicmn.h>
#include <wx/string.h>

#include "shell/text_fit.h"

namespace gui {

using TextAnchor = shell::TextAlign;
using shell::kSmallestTextHeight;
using shell::ShiftIntoSpan;

struct FittedText {
  wxRect box;             // where the text is drawn (its extent in the font used)
  int fontHeight = 0;     // the pixel height of the font used
  bool moved = false;     // shifted from its own place
  bool shrunk = false;    // drawn in a smaller font than asked for
};

// Makes the font of a pixel height (the wizard's font of the current character set and face).
using FontOfHeight = std::function<wxFont(int pixelHeight)>;

// Where `text`, anchored at (x, y) in a font of `fontHeight`, is drawn inside `area`. Leaves the DC's
// font set to the font the text is drawn in.
FittedText FitText(wxDC& dc, const wxString& text, wxPoint at, TextAnchor anchor, int fontHeight,
                   const FontOfHeight& fontOf, const wxRect& area);

// Fits and draws the text; returns where it went.
FittedText DrawFittedText(wxDC& dc, const wxString& text, wxPoint at, TextAnchor anchor, int fontHeight,
                          const FontOfHeight& fontOf, const wxRect& area);

}  // namespace gui
