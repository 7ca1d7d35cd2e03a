// Texts that stay inside their drawing area. A text keeps its place where it fits; where it would
// run past an edge it is shifted just enough to lie inside (a centred text moves its centre); only a
// text wider than the whole area takes a smaller font.
#pragma once

#include <functional>

#include <wx/dc.h>
#include <wx/font.h>
#include <wx/gdicmn.h>
#include <wx/string.h>

namespace gui {

// How x anchors a text; y is always the text's top edge.
enum class TextAnchor { kCentre, kLeft, kRight };

// The left edge of a span of `width` that keeps `left` where it fits and is shifted to lie inside
// [areaLeft, areaRight) otherwise; a span wider than the area starts at areaLeft.
int ShiftIntoSpan(int left, int width, int areaLeft, int areaRight);

// The smallest font height a text shrinks to.
inline constexpr int kSmallestTextHeight = 8;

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
