/*
 * Fits a text into an area in two stages: FitTextBox shrinks the font until the width fits or the
 * smallest height is reached, then ShiftIntoSpan moves the anchored box along each axis.
 */
#include "shell/text_fit.h"

#include <algorithm>

namespace shell {

int ShiftIntoSpan(int left, int width, int areaLeft, int areaRight) {
  // Also keeps the bounds of std::clamp in order. In an area from 0 to 440, a width of 100 at left
  // 380 moves to 340.
  if (width >= areaRight - areaLeft) return areaLeft;
  return std::clamp(left, areaLeft, areaRight - width);
}

namespace {

int AnchoredLeft(int x, int width, TextAlign align) {
  switch (align) {
    case TextAlign::kCentre:
      return x - width / 2;
    case TextAlign::kRight:
      return x - width;
    case TextAlign::kLeft:
      break;
  }
  return x;
}

}  // namespace

FittedBox FitTextBox(const MeasureText& measure, Point at, TextAlign align, int fontHeight, const Rect& area) {
  FittedBox fitted;
  fitted.fontHeight = fontHeight;
  TextExtent extent = measure(fontHeight);
  // Too wide for the whole area: a smaller font, one pixel at a time.
  while (extent.width > area.right - area.left && fitted.fontHeight > kSmallestTextHeight) {
    --fitted.fontHeight;
    extent = measure(fitted.fontHeight);
  }
  fitted.shrunk = fitted.fontHeight != fontHeight;
  // Anchored only after shrinking, since the final width decides where a centred or right-aligned
  // text starts.
  const int ownLeft = AnchoredLeft(at.x, extent.width, align);
  const int left = ShiftIntoSpan(ownLeft, extent.width, area.left, area.right);
  const int top = ShiftIntoSpan(at.y, extent.height, area.top, area.bottom);
  fitted.moved = left != ownLeft || top != at.y;
  fitted.box = Rect{left, top, left + extent.width, top + extent.height};
  return fitted;
}

}  // namespace shell
