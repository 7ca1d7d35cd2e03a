#include "shell/screen_layout.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "shell/picture_cache.h"
#include "shell/wizard_data.h"
#include "tests/shell/wizard_fixtures.h"

namespace shell {
namespace {

// A host whose effects are of no interest here.
class QuietHost final : public WizardHost {
 public:
  void ShowAgreementDialog() override {}
  void StartTimer(int) override {}
  void StopTimer() override {}
  void StartSearchRun() override {}
  void PostCloseRequest() override {}
  int ListSelection() override { return kNoListSelection; }
  std::string ListText(int) override { return {}; }
  void FillList() override {}
  int SelectLanguageByName(const std::optional<std::string>&) override { return 1; }
};

// Shared values at their start and the language texts "T1" .. "T79".
class ScreenLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override { testing_fixtures::ResetWithNumberedTexts(); }
  void TearDown() override { ResetWizardDataForTesting(); }

  // Lays out a state given as an argument, without touching the stored wizard state and without a
  // header picture. That is why the table test can expect exactly two pictures.
  static Screen Layout(std::int32_t state, const PressedFlags& pressed = {}) {
    return LayOutScreen(ComposeScreen(state, pressed), std::nullopt);
  }

  // Declared before the controller, which is constructed from it. Members are built in this order
  // and destroyed in the reverse one.
  QuietHost host_;
  WizardController wizard_{host_};
};

using testing_fixtures::SetProductType;

TEST_F(ScreenLayoutTest, EveryStateHasItsPicturesPanelTitleTextsButtonsAndControls) {
  using enum ControlVisibility;
  // One row for each state that has a screen of its own. State 9 is left out, as it has no texts.
  // A row with four places and a shown or unchanged bar ends with the percentage at (332, 400).
  const struct {
    std::int32_t state;
    std::vector<Point> textPlaces;  // after the title; the percentage last where there is one
    std::vector<WizardButton> buttons;
    ControlVisibility bar;
    ControlVisibility list;
  } cases[] = {
      {0, {{220, 320}, {220, 340}, {220, 360}}, {}, kHidden, kHidden},
      {1, {{110, 320}}, {WizardButton::kMain}, kHidden, kShown},
      {2, {{130, 300}, {130, 320}, {130, 340}, {130, 360}, {130, 380}}, {WizardButton::kMain}, kHidden, kHidden},
      {3, {{220, 320}, {220, 340}, {220, 360}, {332, 400}}, {}, kShown, kHidden},
      {4, {{220, 320}, {220, 340}, {220, 360}}, {}, kHidden, kHidden},
      {5, {{220, 320}, {220, 340}, {220, 360}, {332, 400}}, {}, kShown, kHidden},
      {6, {{220, 320}, {220, 340}, {220, 360}, {332, 400}}, {}, kShown, kHidden},
      {7, {{220, 320}, {220, 340}, {220, 360}, {332, 400}}, {}, kUnchanged, kHidden},
      {8, {{110, 320}, {110, 340}, {110, 360}}, {WizardButton::kMain}, kHidden, kHidden},
      {10, {{110, 300}, {110, 320}, {110, 340}, {110, 360}}, {WizardButton::kLeft, WizardButton::kRight}, kHidden, kHidden},
      {11, {{110, 300}, {110, 320}, {110, 340}, {110, 360}}, {WizardButton::kLeft, WizardButton::kRight}, kHidden, kShown},
      {12, {{220, 320}, {220, 340}, {220, 360}}, {}, kHidden, kHidden},
      {13, {{220, 340}, {220, 360}}, {}, kHidden, kHidden},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << c.state);
    const Screen screen = Layout(c.state);
    EXPECT_EQ(screen.state, c.state);
    EXPECT_EQ(screen.background, kPanelColour);
    EXPECT_EQ(screen.pictures, (std::vector<PictureItem>{{178, {0, 0}}, {179, {350, 399}}}));
    // Two rectangles cover the L-shaped panel: the full width of 440 down to y 399, then a strip
    // below it that stops at x 350, where picture 179 begins.
    EXPECT_EQ(screen.fills, (std::vector<FillItem>{{{0, 284, 440, 399}, kPanelColour}, {{0, 399, 350, 429}, kPanelColour}}));

    // The extra one is the title, which comes first. The sizes must agree before the loop reads
    // the texts by index.
    ASSERT_EQ(screen.texts.size(), c.textPlaces.size() + 1);
    const TextItem& title = screen.texts.front();
    EXPECT_EQ(title, (TextItem{"T1", {20, 700}, {290, 55}, TextAlign::kCentre, kBlack, std::nullopt}));
    for (std::size_t i = 0; i < c.textPlaces.size(); ++i) {
      const TextItem& text = screen.texts[i + 1];
      EXPECT_EQ(text.at, c.textPlaces[i]) << text.text;
      EXPECT_EQ(text.font, (FontStyle{16, 400}));
      EXPECT_EQ(text.align, TextAlign::kCentre);
      EXPECT_EQ(text.colour, kBlack);
      EXPECT_FALSE(text.background);
    }

    std::vector<WizardButton> buttons;
    for (const ButtonItem& button : screen.buttons) buttons.push_back(button.button);
    EXPECT_EQ(buttons, c.buttons);

    EXPECT_EQ(screen.bar.visibility, c.bar);
    // The bar keeps its rectangle and colour in all these states, even while it is hidden, so
    // showing it needs no new placement.
    EXPECT_EQ(screen.bar.rect, (Rect{15, 400, 315, 420}));
    EXPECT_EQ(screen.bar.fill, kButtonColour);
    EXPECT_EQ(screen.list.visibility, c.list);
    // State 11 alone gives the list a place of its own. State 1 shows it as well but without a
    // place, so the layout does not ask for it to be moved there.
    EXPECT_EQ(screen.list.at, c.state == 11 ? std::optional<Point>({35, 390}) : std::nullopt);
    EXPECT_EQ(screen.list.width, 150);
    // The panes depend on the software information flag, which is still unset after the fixture's
    // reset.
    EXPECT_FALSE(screen.statusPanes);
  }
}

TEST_F(ScreenLayoutTest, ProgressStatesSetTheBarAndEndWithThePercentage) {
  Wizard().progressPercent.store(41.7f);
  const Screen search = Layout(kStateLookingForMobile);
  // The fraction is cut, not rounded to the nearest number: 41.7 gives 41 in the text and in the
  // bar.
  EXPECT_EQ(search.texts.back().text, "41%");
  EXPECT_EQ(search.bar.position, 41);
  EXPECT_EQ(search.bar.low, 0);
  EXPECT_EQ(search.bar.high, 100);

  // PaintScreen takes the state from the shared values and not from an argument, so it has to be
  // stored first. It also goes through the controller, which sets the progress to 98 for this
  // state, replacing the 41.7 from above.
  SetWizardState(kStateTestingSoftware);
  const Screen testing = PaintScreen(wizard_, std::nullopt);
  EXPECT_EQ(testing.texts.back(), (TextItem{"98%", kBodyFont, {332, 400}, TextAlign::kCentre, kBlack, std::nullopt}));
  EXPECT_EQ(testing.bar.position, 98);

  // A screen without a percentage carries no bar position, so nothing would move a bar that is
  // hidden anyway.
  EXPECT_FALSE(Layout(kStateReady).bar.position);
}

TEST_F(ScreenLayoutTest, HeaderPictureOnceLoaded) {
  EXPECT_EQ(LayOutScreen(ComposeScreen(kStateLanguageChoice, {}), std::nullopt).pictures.size(), 2u);
  const Screen screen = LayOutScreen(ComposeScreen(kStateLanguageChoice, {}), kHeaderBitmapQ84);
  ASSERT_EQ(screen.pictures.size(), 3u);
  // The header picture comes last in the list, after the two fixed pictures, and leaves those as
  // they were.
  EXPECT_EQ(screen.pictures.back(), (PictureItem{173, {150, 100}}));
}

TEST_F(ScreenLayoutTest, ButtonsAreFramedByTheirPressedFlag) {
  PressedFlags pressed;
  pressed.exitFlag = true;
  const Screen screen = Layout(kStateManualStart, pressed);
  ASSERT_EQ(screen.buttons.size(), 2u);

  const ButtonItem& left = screen.buttons[0];
  EXPECT_EQ(left.frame, ButtonFrame::kRaised);
  // The two frames and the face nest one pixel inside each other, with left edges at 251, 252 and
  // 253. The raised look comes from a light first colour and a dark second one.
  EXPECT_EQ(left.frames[0], (FrameItem{{251, 324, 331, 366}, kWhite, kBlack}));
  EXPECT_EQ(left.frames[1], (FrameItem{{252, 325, 330, 365}, kFrameLight, kFrameShadow}));
  EXPECT_EQ(left.face, (FillItem{{253, 326, 329, 364}, kButtonColour}));
  // The label is centred on the middle of the outer frame: (251 + 331) / 2 = 291. For the right
  // button (346 + 426) / 2 gives 386.
  EXPECT_EQ(left.label, (TextItem{"T11", kBodyFont, {291, 337}, TextAlign::kCentre, kWhite, std::nullopt}));

  const ButtonItem& right = screen.buttons[1];
  EXPECT_EQ(right.frame, ButtonFrame::kSunken);
  // A sunken button uses one dark colour for both values of a frame, and its rectangles stay where
  // they are when raised.
  EXPECT_EQ(right.frames[0], (FrameItem{{346, 324, 426, 366}, kBlack, kBlack}));
  EXPECT_EQ(right.frames[1], (FrameItem{{347, 325, 425, 365}, kFrameShadow, kFrameShadow}));
  // The label stays in place while the button is sunken.
  EXPECT_EQ(right.label.at, (Point{386, 337}));
  EXPECT_EQ(right.label.text, "T12");
}

TEST_F(ScreenLayoutTest, HitTestingUsesInclusivePressAreasAndExclusiveCursorAreas) {
  // The press area is the outer frame with its edges, so for the main button x 300 to 380 and y
  // 324 to 366 count. The cursor area is the face without its edges: the face starts at x 302, so
  // 303 is the first column with the button cursor. Between the left and right buttons, x 332 to
  // 345 belongs to neither.
  const struct {
    std::int32_t state;
    Point at;
    std::optional<WizardButton> pressed;
    bool cursor;
  } cases[] = {
      {kStateReady, {300, 324}, WizardButton::kMain, false},
      {kStateReady, {380, 366}, WizardButton::kMain, false},
      {kStateReady, {381, 366}, std::nullopt, false},
      {kStateReady, {303, 327}, WizardButton::kMain, true},
      {kStateReady, {302, 340}, WizardButton::kMain, false},
      {kStateNoMobileFound, {331, 340}, WizardButton::kLeft, false},
      {kStateNoMobileFound, {340, 340}, std::nullopt, false},
      {kStateNoMobileFound, {346, 340}, WizardButton::kRight, false},
      {kStateNoMobileFound, {423, 363}, WizardButton::kRight, true},
      {kStateLookingForMobile, {340, 340}, std::nullopt, false},  // no buttons while searching
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << " at " << c.at.x << "," << c.at.y);
    const Screen screen = Layout(c.state);
    EXPECT_EQ(ButtonAt(screen.buttons, c.at.x, c.at.y), c.pressed);
    EXPECT_EQ(InButtonCursorArea(screen.buttons, c.at.x, c.at.y), c.cursor);
    // The controller hit-tests the same description.
    SetWizardState(c.state);
    EXPECT_EQ(wizard_.ShowsButtonCursor(c.at.x, c.at.y), c.cursor);
    wizard_.OnLeftButtonDown(c.at.x, c.at.y);
    // The states in this table have no start button, so one of these two flags is set whenever a
    // button was hit.
    EXPECT_EQ(wizard_.Pressed().continueFlag || wizard_.Pressed().exitFlag, c.pressed.has_value());
    // The release also clears the pressed flag, so the next row starts clean.
    wizard_.OnLeftButtonUp(-1, -1);  // released outside: nothing acts
    EXPECT_EQ(GetWizardState(), c.state);
  }
}

TEST_F(ScreenLayoutTest, StatusPanesAndTickTexts) {
  SetProductType("Q84");
  std::strcpy(Wizard().softwareIdentity.productSvn, "SVN: 1A");
  // This flag makes the panes appear. The identity fields are filled before it is set.
  Wizard().softwareInformation.store(1);
  const Screen screen = Layout(kStateReady);
  ASSERT_TRUE(screen.statusPanes);
  EXPECT_EQ(screen.statusPanes->softwareFor, " Software for: Q84 ");
  EXPECT_EQ(screen.statusPanes->version, " SVN: 1A ");
  // The pane numbers are pinned because code outside the layout refers to panes by number.
  EXPECT_EQ(kStatusPaneIds, (std::array<int, 3>{61204, 61205, 61206}));

  // A text of the timer covers the one before it with a cell of the panel colour.
  EXPECT_EQ(TickTextItem({{332, 400}, "7%"}),
            (TextItem{"7%", kBodyFont, {332, 400}, TextAlign::kCentre, kBlack, kPanelColour}));
}

// ----------------------------------------------------------------------------------------------------
// The fitting rule, with a measure of 1 pixel per character and font pixel (height = font height).

TEST(TextFitTest, KeepsShiftsOrShrinksATextIntoTheArea) {
  // With 1 pixel per character and font pixel, 10 characters at height 16 are 160 wide. Centred at
  // x 430 they would span 350 to 510, so they move left by 70 to end at the area's edge of 440.
  // Thirty characters are 480 wide; height 15 still gives 450, and 14 gives 420, which fits. At
  // height 8 the shrinking stops, and a text that is still too wide starts at the left edge.
  const struct {
    int length;  // characters
    Point at;
    TextAlign align;
    Rect box;
    int fontHeight;
  } cases[] = {
      {10, {220, 320}, TextAlign::kCentre, {140, 320, 300, 336}, 16},    // fits: kept
      {10, {430, 320}, TextAlign::kCentre, {280, 320, 440, 336}, 16},    // past the right edge: shifted in
      {10, {10, 320}, TextAlign::kCentre, {0, 320, 160, 336}, 16},       // past the left edge
      {10, {0, 420}, TextAlign::kLeft, {0, 413, 160, 429}, 16},          // past the bottom
      {10, {440, 0}, TextAlign::kRight, {280, 0, 440, 16}, 16},
      {30, {220, 320}, TextAlign::kCentre, {10, 320, 430, 334}, 14},     // 480 wide: shrunk to 420
      {100, {220, 320}, TextAlign::kCentre, {0, 320, 800, 328}, 8},      // even at the least height too wide
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " characters at " << c.at.x << "," << c.at.y);
    std::vector<int> measured;
    const MeasureText measure = [&](int height) {
      // Keeps the heights in the order they were asked for, so the test can see which one was
      // measured last.
      measured.push_back(height);
      return TextExtent{c.length * height, height};
    };
    const FittedBox fitted = FitTextBox(measure, c.at, c.align, 16, kDrawingArea);
    EXPECT_EQ(fitted.box, c.box);
    EXPECT_EQ(fitted.fontHeight, c.fontHeight);
    EXPECT_EQ(fitted.shrunk, c.fontHeight != 16);
    EXPECT_EQ(measured.back(), c.fontHeight);  // the painter is left with the font used
  }
  // The moved flag tells a text that kept its place from one that was shifted. Both texts are 160
  // wide, so the position alone decides.
  EXPECT_FALSE(FitTextBox([](int h) { return TextExtent{10 * h, h}; }, {220, 0}, TextAlign::kCentre, 16, kDrawingArea).moved);
  EXPECT_TRUE(FitTextBox([](int h) { return TextExtent{10 * h, h}; }, {430, 0}, TextAlign::kCentre, 16, kDrawingArea).moved);
}

TEST(PictureCacheTest, EachPictureIsMadeOnceAndTheHeaderIsTheLastOneTheProgramHas) {
  struct FakePicture {
    bool empty;
    bool Empty() const { return empty; }
  };
  std::vector<int> made;
  PictureCache<FakePicture> pictures([&made](int id) {
    made.push_back(id);
    return std::make_unique<FakePicture>(FakePicture{id == 999});
  });
  EXPECT_EQ(pictures.Header(), std::nullopt);
  pictures.Get(kBackgroundBitmap);
  pictures.LoadHeader(kHeaderBitmapQ84);
  pictures.Get(kBackgroundBitmap);
  EXPECT_EQ(pictures.Header(), kHeaderBitmapQ84);
  pictures.LoadHeader(999);  // the program has no such picture: the header stays
  EXPECT_EQ(pictures.Header(), kHeaderBitmapQ84);
  pictures.LoadHeader(kHeaderBitmapDefault);
  pictures.LoadHeader(kHeaderBitmapQ84);
  EXPECT_EQ(pictures.Header(), kHeaderBitmapQ84);
  EXPECT_EQ(made, (std::vector<int>{kBackgroundBitmap, kHeaderBitmapQ84, 999, kHeaderBitmapDefault}));
}

TEST(FrameTest, TheViewStandsCentredAcrossAndItsTop216PixelsAboveTheCentre) {
  EXPECT_EQ(ViewPlacement(1024, 768), (Point{292, 168}));
  EXPECT_EQ(ViewPlacement(1921, 1081), (Point{740, 324}));
}

TEST(StatusPaneWidthsTest, EachPaneTakesItsSpacesAndItsTextWithinTheFrame) {
  struct Case {
    std::array<int, 3> spaces;
    std::array<int, 3> texts;
    std::array<int, 3> expected;
  };
  const Case cases[] = {
      // Everything fits: the wider of spaces and text.
      {{120, 57, 210}, {121, 24, 200}, {121, 57, 210}},
      // The spaces ask for more than the frame: the texts keep their widths, the rest is shared.
      {{160, 76, 280}, {121, 24, 216}, {140, 50, 250}},
      // Not even the texts fit: the date and time stay whole, the others share what is left.
      {{160, 76, 280}, {300, 100, 216}, {168, 56, 216}},
  };
  for (const Case& c : cases) {
    const std::array<int, 3> widths = StatusPaneWidths(c.spaces, c.texts, 440);
    EXPECT_EQ(widths, c.expected);
    EXPECT_LE(widths[0] + widths[1] + widths[2], 440);
  }
}

}  // namespace
}  // namespace shell
