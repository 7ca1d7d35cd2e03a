#include "shell/screen_layout.h"

#include <algorithm>
#include <numeric>

#include "shell/wizard_data.h"

namespace shell {

namespace {

constexpr int kOuterFrameWidth = 80;
constexpr int kOuterFrameHeight = 42;

constexpr PictureItem kBackground{kBackgroundBitmap, {0, 0}};
// Its corner (350, 399) is where the right edge of the second panel in kPanels meets the bottom of
// the first, so a change here needs one there.
constexpr PictureItem kCorner{kCornerBitmap, {350, 399}};
constexpr Point kHeaderAt{150, 100};

// The panel below the background picture and the strip left of the corner picture.
constexpr FillItem kPanels[] = {{{0, 284, 440, 399}, kPanelColour}, {{0, 399, 350, 429}, kPanelColour}};

// Font, alignment, colour and background stay at the TextItem defaults; callers override only what
// differs.
TextItem BodyText(const ScreenText& text) {
  TextItem item;
  item.text = text.text;
  item.at = text.at;
  return item;
}

Rect Shrunk(const Rect& rect, int by) {
  return {rect.left + by, rect.top + by, rect.right - by, rect.bottom - by};
}

bool InsideInclusive(const Rect& area, int x, int y) {
  return x >= area.left && x <= area.right && y >= area.top && y <= area.bottom;
}

bool InsideExclusive(const Rect& area, int x, int y) {
  return x > area.left && x < area.right && y > area.top && y < area.bottom;
}

}  // namespace

namespace {

ButtonItem LayOutButton(const ScreenButton& button) {
  const ButtonGeometry& geometry = GeometryOf(button.button);
  // An outerFrame at (10, 300) gives {10, 300, 90, 342} and, shrunk by 1, an inner frame {11, 301,
  // 89, 341}, so the two one-pixel frames touch without overlapping.
  const Rect outer{button.outerFrame.x, button.outerFrame.y, button.outerFrame.x + kOuterFrameWidth,
                   button.outerFrame.y + kOuterFrameHeight};
  ButtonItem item;
  item.button = button.button;
  item.flag = button.flag;
  item.frame = button.sunken ? ButtonFrame::kSunken : ButtonFrame::kRaised;
  // A raised button gets its depth from light top-left edges against darker bottom-right ones; a
  // sunken one has the same dark colour all round.
  if (button.sunken) {
    item.frames = {FrameItem{outer, kBlack, kBlack}, FrameItem{Shrunk(outer, 1), kFrameShadow, kFrameShadow}};
  } else {
    item.frames = {FrameItem{outer, kWhite, kBlack}, FrameItem{Shrunk(outer, 1), kFrameLight, kFrameShadow}};
  }
  item.face = {button.face, kButtonColour};
  item.label = BodyText({button.labelAt, button.labelText});
  item.label.colour = kWhite;
  // The hit areas come from the geometry of the button's id, not from outerFrame, so moving the
  // frame alone does not move where the button reacts.
  item.pressArea = geometry.pressArea;
  item.cursorArea = geometry.cursorArea;
  return item;
}

}  // namespace

std::vector<ButtonItem> LayOutButtons(const std::vector<ScreenButton>& buttons) {
  std::vector<ButtonItem> items;
  items.reserve(buttons.size());
  for (const ScreenButton& button : buttons) items.push_back(LayOutButton(button));
  return items;
}

Screen LayOutScreen(const WizardScreen& content, std::optional<int> headerBitmap) {
  Screen screen;
  screen.state = content.state;

  screen.pictures = {kBackground, kCorner};
  if (headerBitmap) screen.pictures.push_back({*headerBitmap, kHeaderAt});
  screen.fills.assign(std::begin(kPanels), std::end(kPanels));

  TextItem title = BodyText(content.title);
  title.font = kTitleFont;
  screen.texts.push_back(std::move(title));
  for (const ScreenText& text : content.texts) screen.texts.push_back(BodyText(text));
  if (content.percentText) screen.texts.push_back(BodyText(*content.percentText));

  screen.buttons = LayOutButtons(content.buttons);

  screen.bar.visibility = content.bar;
  screen.bar.rect = kBarRect;
  screen.bar.position = content.barPosition;

  screen.list.visibility = content.list;
  if (content.state == kStateManualStart) screen.list.at = kListDownAt;
  screen.list.width = kListWidth;
  screen.list.droppedHeight = kListDroppedHeight;

  screen.statusPanes = content.statusPanes;
  return screen;
}

// Paint has effects on the wizard, so this is no pure query; to lay out content already at hand,
// call LayOutScreen.
Screen PaintScreen(WizardController& controller, std::optional<int> headerBitmap) {
  return LayOutScreen(controller.Paint(), headerBitmap);
}

TextItem TickTextItem(const ScreenText& text) {
  TextItem item = BodyText(text);
  item.background = kPanelColour;
  return item;
}

std::optional<WizardButton> ButtonAt(const std::vector<ButtonItem>& buttons, int x, int y) {
  // The first match in drawing order wins. Because the bounds are inclusive, two areas sharing an
  // edge at x = 90 both hold that point, and the earlier button gets it.
  const auto hit = std::find_if(buttons.begin(), buttons.end(),
                                [&](const ButtonItem& b) { return InsideInclusive(b.pressArea, x, y); });
  if (hit == buttons.end()) return std::nullopt;
  return hit->button;
}

bool InButtonCursorArea(const std::vector<ButtonItem>& buttons, int x, int y) {
  return std::any_of(buttons.begin(), buttons.end(),
                     [&](const ButtonItem& b) { return InsideExclusive(b.cursorArea, x, y); });
}

namespace {

constexpr int kStatusPaneCount = 3;
constexpr int kDateTimePane = 2;

// Pixels shared out in proportion to weights (the last one takes the rounding).
std::array<int, 3> Share(int pixels, const std::array<int, 3>& weights) {
  std::array<int, 3> shares{};
  const long long total = std::accumulate(weights.begin(), weights.end(), 0LL);
  if (total <= 0 || pixels <= 0) return shares;
  int given = 0;
  for (int pane = 0; pane < kStatusPaneCount - 1; ++pane) {
    shares[pane] = static_cast<int>(static_cast<long long>(pixels) * weights[pane] / total);
    given += shares[pane];
  }
  shares[kStatusPaneCount - 1] = weights[kStatusPaneCount - 1] > 0 ? pixels - given : 0;
  if (weights[kStatusPaneCount - 1] == 0) shares[0] += pixels - given;
  return shares;
}

}  // namespace

Point ViewPlacement(int screenWidth, int screenHeight) {
  return {screenWidth / 2 - kViewWidth / 2, screenHeight / 2 - 216};
}

std::array<int, 3> StatusPaneWidths(const std::array<int, 3>& spaceWidths, const std::array<int, 3>& textWidths,
                                    int available) {
  std::array<int, 3> wanted{};
  std::array<int, 3> slack{};
  for (int pane = 0; pane < kStatusPaneCount; ++pane) {
    wanted[pane] = std::max(spaceWidths[pane], textWidths[pane]);
    slack[pane] = wanted[pane] - textWidths[pane];
  }
  const int wantedTotal = std::accumulate(wanted.begin(), wanted.end(), 0);
  if (wantedTotal <= available) return wanted;
  const int textTotal = std::accumulate(textWidths.begin(), textWidths.end(), 0);
  std::array<int, 3> widths = textWidths;
  if (textTotal <= available) {
    // Every text fits: the room left is shared by what the spaces asked beyond the texts.
    const std::array<int, 3> extra = Share(available - textTotal, slack);
    for (int pane = 0; pane < kStatusPaneCount; ++pane) widths[pane] += extra[pane];
    return widths;
  }
  widths[kDateTimePane] = std::min(textWidths[kDateTimePane], available);
  const std::array<int, 3> others{textWidths[0], textWidths[1], 0};
  const std::array<int, 3> rest = Share(available - widths[kDateTimePane], others);
  widths[0] = rest[0];
  widths[1] = rest[1];
  return widths;
}

}  // namespace shell
