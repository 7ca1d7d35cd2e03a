// The wizard's screen as data: for the screen the wizard composes for a state, every picture, panel
// fill, text (with its font, anchor and colours), drawn button (frames, face, label, hit areas), the
// real controls with their places, and the status bar texts. A front end paints it item by item in
// order, and needs no knowledge of its own of what a state shows; nothing here depends on a window
// system.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/text_fit.h"
#include "shell/wizard.h"

namespace shell {

struct Colour {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  friend bool operator==(const Colour&, const Colour&) = default;
};

inline constexpr Colour kBlack{0, 0, 0};
inline constexpr Colour kWhite{255, 255, 255};
inline constexpr Colour kPanelColour{218, 224, 224};   // the panel brush
inline constexpr Colour kButtonColour{67, 85, 99};     // the button brush, also the progress bar's fill
inline constexpr Colour kFrameLight{223, 223, 223};
inline constexpr Colour kFrameShadow{128, 128, 128};

// The view's drawing area.
inline constexpr int kViewWidth = 440;
inline constexpr int kViewHeight = 429;
inline constexpr Rect kDrawingArea{0, 0, kViewWidth, kViewHeight};

// The wizard's fonts by pixel height (the character cell: ascent and descent) and weight; the character
// set and face are the shared ones.
struct FontStyle {
  int height = 0;
  int weight = 0;
  friend bool operator==(const FontStyle&, const FontStyle&) = default;
};
inline constexpr FontStyle kTitleFont{20, 700};
inline constexpr FontStyle kBodyFont{16, 400};

inline constexpr int kBackgroundBitmap = 178;
inline constexpr int kCornerBitmap = 179;
inline constexpr int kButtonCursor = 171;

// A picture drawn at its own size with its top-left corner at `at`, after realizing its palette.
struct PictureItem {
  int bitmapId = 0;
  Point at;
  friend bool operator==(const PictureItem&, const PictureItem&) = default;
};

struct FillItem {
  Rect rect;
  Colour colour;
  friend bool operator==(const FillItem&, const FillItem&) = default;
};

// A text kept inside the drawing area by FitTextBox. Its background is transparent, or a solid cell in
// `background` so that a new text covers the old one.
struct TextItem {
  std::string text;  // in the text code page
  FontStyle font = kBodyFont;
  Point at;
  TextAlign align = TextAlign::kCentre;
  Colour colour = kBlack;
  std::optional<Colour> background;
  friend bool operator==(const TextItem&, const TextItem&) = default;
};

// A 3-D frame one pixel wide: the top and left edges in one colour, the bottom and right edges in the
// other (the top-right and bottom-left corner pixels belong to the bottom-right colour).
struct FrameItem {
  Rect rect;
  Colour topLeft;
  Colour bottomRight;
  friend bool operator==(const FrameItem&, const FrameItem&) = default;
};

enum class ButtonFrame { kRaised, kSunken };

// A drawn button: its outer and inner frames, the face, the white label; and where it reacts.
struct ButtonItem {
  WizardButton button = WizardButton::kMain;
  PressedFlag flag = PressedFlag::kStart;
  ButtonFrame frame = ButtonFrame::kRaised;
  std::array<FrameItem, 2> frames;  // outer, inner
  FillItem face;
  TextItem label;
  Rect pressArea;   // press and release: inclusive bounds
  Rect cursorArea;  // the program's cursor: exclusive bounds
  friend bool operator==(const ButtonItem&, const ButtonItem&) = default;
};

// The own progress bar: its place, range and, when the screen sets it, its position.
struct ProgressBarItem {
  ControlVisibility visibility = ControlVisibility::kUnchanged;
  Rect rect;
  int low = 0;
  int high = 100;
  std::optional<int> position;
  Colour fill = kButtonColour;
  friend bool operator==(const ProgressBarItem&, const ProgressBarItem&) = default;
};

// The sorted drop-down list: its top-left corner, width and dropped height. It is made at kListAt and
// moved down for the port choice, where it then stays: `at` is set where a screen moves it.
struct ListItem {
  ControlVisibility visibility = ControlVisibility::kUnchanged;
  std::optional<Point> at;
  int width = 0;
  int droppedHeight = 0;
  friend bool operator==(const ListItem&, const ListItem&) = default;
};

inline constexpr Point kBarAt{15, 400};
inline constexpr Rect kBarRect{15, 400, 315, 420};
inline constexpr Point kListAt{35, 350};
inline constexpr Point kListDownAt{35, 390};  // for the port choice (state 11)
inline constexpr int kListWidth = 150;
inline constexpr int kListDroppedHeight = 80;

// The status bar's panes by indicator id, with the spaces that size them at first.
inline constexpr std::array<int, 3> kStatusPaneIds{61204, 61205, 61206};
inline constexpr std::array<int, 3> kStatusPaneSpaces{40, 19, 70};
// What a pane needs beside its text: the text's margins on both sides and the pane's border.
inline constexpr int kStatusPaneTextMargin = 12;

// Where the view's top-left corner stands on a screen of that size: centred across, its top 216 pixels
// above the screen's centre. The frame goes around it, its decorations outside.
Point ViewPlacement(int screenWidth, int screenHeight);

// The widths of the status bar's three panes: each at least the width of its spaces and of its text
// (both measured in the status bar's font, the text with kStatusPaneTextMargin), within `available`
// pixels, the frame's client width. When not everything fits, the spaces give way first; when the texts
// themselves do not fit, the date and time keep their whole width and the other two panes share the
// rest.
std::array<int, 3> StatusPaneWidths(const std::array<int, 3>& spaceWidths, const std::array<int, 3>& textWidths,
                                    int available);

// A whole screen, painted in this order: the background colour over everything, the pictures, the
// fills, the texts, the buttons (frames, face, label); then the controls and the status bar
// (ViewTracker::Paint).
struct Screen {
  std::int32_t state = 0;
  Colour background = kPanelColour;
  std::vector<PictureItem> pictures;
  std::vector<FillItem> fills;
  std::vector<TextItem> texts;  // the title first, the percentage last
  std::vector<ButtonItem> buttons;
  ProgressBarItem bar;
  ListItem list;
  std::optional<StatusPanes> statusPanes;  // panes kStatusPaneIds, in order
};

// The layout of a composed screen. `headerBitmap` is the header picture the front end has loaded
// (WizardSurface::LoadHeaderPicture), if any: it is drawn once loaded.
Screen LayOutScreen(const WizardScreen& content, std::optional<int> headerBitmap);

// The effects of painting (WizardController::Paint), then the layout of the screen to draw.
Screen PaintScreen(WizardController& controller, std::optional<int> headerBitmap);

// The drawn buttons of the screen, in drawing order.
std::vector<ButtonItem> LayOutButtons(const std::vector<ScreenButton>& buttons);

// A text the timer draws over the screen: body font, black on a cell of the panel colour.
TextItem TickTextItem(const ScreenText& text);

// The button whose press area holds the point (inclusive bounds), if any.
std::optional<WizardButton> ButtonAt(const std::vector<ButtonItem>& buttons, int x, int y);
// True while the point is inside the cursor area of a button (exclusive bounds).
bool InButtonCursorArea(const std::vector<ButtonItem>& buttons, int x, int y);

}  // namespace shell
