// The rule that keeps a text inside its drawing area, free of any window system: a text keeps its
// place where it fits; where it would run past an edge it is shifted just enough to lie inside (a
// centred text moves its centre); only a text wider than the whole area takes a smaller font. The
// painter measures the text in its own fonts and hands the measuring in.
#pragma once

#include <functional>

#include "shell/wizard.h"

namespace shell {

// How x anchors a text; y is always the text's top edge.
enum class TextAlign { kCentre, kLeft, kRight };

// The smallest font height a text shrinks to.
inline constexpr int kSmallestTextHeight = 8;

struct TextExtent {
  int width = 0;
  int height = 0;
};

// The extent of the text in the painter's font of a pixel height (the face and weight are the
// painter's). FitTextBox measures heights from the asked one downwards; its last measurement is of the
// height it returns, so a painter that selects the font while measuring is left with the right one.
using MeasureText = std::function<TextExtent(int fontHeight)>;

struct FittedBox {
  Rect box;               // where the text goes (its extent in the font used); right and bottom outside
  int fontHeight = 0;     // the pixel height of the font used
  bool moved = false;     // shifted from its own place
  bool shrunk = false;    // drawn in a smaller font than asked for
};

// The left edge of a span of `width` that keeps `left` where it fits and is shifted to lie inside
// [areaLeft, areaRight) otherwise; a span wider than the area starts at areaLeft.
int ShiftIntoSpan(int left, int width, int areaLeft, int areaRight);

// Where a text anchored at `at` in a font of `fontHeight` goes inside `area`.
FittedBox FitTextBox(const MeasureText& measure, Point at, TextAlign align, int fontHeight, const Rect& area);

}  // namespace shell
