/*
 * Checks the bookkeeping between the wizard's timer, its paints and the window. TickEffects turns
 * one timer result into an ordered list of effects. ViewTracker remembers the state last painted,
 * the texts the timer drew, the status panes last written and the place of the list, and from
 * these decides what a paint must repeat or may leave out. Its answers depend on earlier calls, so
 * the order of steps inside a test matters. Texts and canvas calls are compared as short strings.
 */
#include "shell/view_tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "shell/wizard_data.h"

namespace shell {
namespace {

using Kind = TickEffect::Kind;

// An effect as one line, for readable comparisons.
std::string Describe(const TickEffect& effect) {
  // The switch has no default. A kind outside its cases falls through to the "?" below, which
  // matches no expected line and so makes the comparison fail.
  switch (effect.kind) {
    case Kind::kInvalidateAll:
      return "invalidate all";
    case Kind::kDrawText:
      return "draw " + effect.text.text + " at " + std::to_string(effect.text.at.x) + "," + std::to_string(effect.text.at.y);
    case Kind::kSetBar:
      return "bar " + std::to_string(effect.barPosition);
    case Kind::kInvalidateRect:
      return "invalidate " + std::to_string(effect.rect.left) + "," + std::to_string(effect.rect.top) + "," +
             std::to_string(effect.rect.right) + "," + std::to_string(effect.rect.bottom);
  }
  return "?";
}

std::vector<std::string> Describe(const std::vector<TickEffect>& effects) {
  std::vector<std::string> lines;
  for (const TickEffect& effect : effects) lines.push_back(Describe(effect));
  return lines;
}

// A repaint of everything drops the percentage and port texts and the drawn wait line, since the
// paint that follows produces them. The bar is a control with a position of its own, so "bar 12"
// stays in both forms. Erasing the wait line also stays, even beside "invalidate all".
TEST(TickEffectsTest, ATicksEffectsComeInTheirOrderAndAWholeRepaintTakesThePlaceOfTheTexts) {
  const ScreenText percent{kPercentPoint, "12%"};
  const ScreenText port{kPortLinePoint, "port 3"};
  const ScreenText wait{kWaitLinePoint, "wait"};
  const struct {
    const char* name;
    TickResult tick;
    std::vector<std::string> effects;
  } cases[] = {
      {"search", {false, percent, port, 12, WaitLineAction::kNone, {}}, {"draw 12% at 332,400", "draw port 3 at 220,360", "bar 12"}},
      {"search with a repaint asked", {true, percent, port, 12, WaitLineAction::kNone, {}}, {"invalidate all", "bar 12"}},
      {"wait line drawn", {false, {}, {}, 0, WaitLineAction::kDraw, wait}, {"bar 0", "draw wait at 220,400"}},
      {"wait line drawn, repaint asked", {true, {}, {}, 0, WaitLineAction::kDraw, wait}, {"invalidate all", "bar 0"}},
      {"wait line erased", {false, {}, {}, 0, WaitLineAction::kErase, {}}, {"bar 0", "invalidate 0,395,440,425"}},
      {"wait line erased, repaint asked", {true, {}, {}, {}, WaitLineAction::kErase, {}},
       {"invalidate all", "invalidate 0,395,440,425"}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Describe(TickEffects(c.tick)), c.effects);
  }
}

class ViewTrackerTest : public ::testing::Test {
 protected:
  // PaintOf writes to the shared wizard values, which outlive the fixture; without the reset a
  // repaint flag set here would reach the next test.
  void TearDown() override { ResetWizardDataForTesting(); }

  // A paint as the window does it: the flag read, the paint (which clears it), the rule.
  bool PaintOf(std::int32_t state, bool whole) {
    // BeginPaint has to come before the flag is cleared. In the other order the tracker would read
    // 0, and a repaint asked for before a partial paint would be lost.
    tracker_.BeginPaint();
    Wizard().repaintNeeded.store(0);
    painted_ = tracker_.Painting(state);
    return tracker_.EndPaint(whole);
  }

  std::vector<std::string> Painted() const {
    std::vector<std::string> texts;
    for (const ScreenText& text : painted_) texts.push_back(text.text);
    return texts;
  }

  ViewTracker tracker_;
  std::vector<ScreenText> painted_;
};

// A true result means that the paint covered too little and everything has to be painted again. It
// comes when no whole paint was made yet, when the flag was set, or when the state differs from
// the one painted last.
TEST_F(ViewTrackerTest, APartialPaintRepaintsAllWhenItTookAnAskedRepaintOrPaintedAnotherState) {
  EXPECT_TRUE(PaintOf(kStateLookingForMobile, false));  // no whole paint yet
  EXPECT_FALSE(PaintOf(kStateLookingForMobile, true));
  EXPECT_FALSE(PaintOf(kStateLookingForMobile, false));
  Wizard().repaintNeeded.store(1);
  EXPECT_TRUE(PaintOf(kStateLookingForMobile, false));
  EXPECT_FALSE(PaintOf(kStateLookingForMobile, false));  // the flag is cleared by that paint
  EXPECT_TRUE(PaintOf(kStateMobileFound, false));
  Wizard().repaintNeeded.store(1);
  // A whole paint uses up the request and the change of state by itself, so neither this paint nor
  // the partial one after it asks for more.
  EXPECT_FALSE(PaintOf(kStateMobileFound, true));
  EXPECT_FALSE(PaintOf(kStateMobileFound, false));
}

TEST_F(ViewTrackerTest, TimerTextsArePaintedAgainUntilARepaintOfTheirPlaceOrAnotherState) {
  tracker_.KeepTickText({kPercentPoint, "10%"}, {320, 400, 345, 416}, kStateTransferring);
  tracker_.KeepTickText({kPortLinePoint, "port"}, {200, 360, 240, 376}, kStateTransferring);
  // The text for kPercentPoint takes the place of the earlier one at the same point and moves to
  // the end. That is why the result is "port", "11%" and not "10%", "port", "11%".
  tracker_.KeepTickText({kPercentPoint, "11%"}, {320, 400, 345, 416}, kStateTransferring);
  PaintOf(kStateTransferring, false);
  EXPECT_EQ(Painted(), (std::vector<std::string>{"port", "11%"}));
  PaintOf(kStateTransferring, true);  // a repaint that the system asked for draws them again
  EXPECT_EQ(Painted(), (std::vector<std::string>{"port", "11%"}));

  // Right and bottom edges are exclusive. The percentage covers x 320 to 344, so a strip starting
  // at 345 misses it. The next one, y 376 to 399, fits exactly between the port line, which ends
  // at 376, and the percentage, which starts at 400.
  tracker_.InvalidatedRect({345, 380, 440, 420});  // touches neither: right and bottom are outside
  tracker_.InvalidatedRect({0, 376, 440, 400});
  PaintOf(kStateTransferring, false);
  EXPECT_EQ(Painted(), (std::vector<std::string>{"port", "11%"}));
  // The strip runs from y 395 to 425 over x 0 to 440. It overlaps the percentage at 400 to 416 but
  // not the port line at 360 to 376, so one text is forgotten and the other stays.
  tracker_.InvalidatedRect(kWaitLineStrip);
  PaintOf(kStateTransferring, false);
  EXPECT_EQ(Painted(), (std::vector<std::string>{"port"}));

  // Painting another state drops the remembered text for good, as the return to kStateTransferring
  // shows. Otherwise an old port line would turn up on a later visit to that state.
  PaintOf(kStateTestingSoftware, true);
  EXPECT_TRUE(Painted().empty());
  PaintOf(kStateTransferring, true);  // nor do they come back
  EXPECT_TRUE(Painted().empty());

  tracker_.KeepTickText({kWaitLinePoint, "wait"}, {190, 400, 250, 416}, kStateMobileFound);
  tracker_.InvalidatedAll();
  PaintOf(kStateMobileFound, true);
  EXPECT_TRUE(Painted().empty());
}

// No paint happens between the two calls, so keeping a text for a new state has to discard the old
// ones by itself.
TEST_F(ViewTrackerTest, ATextOfANewStateDropsThoseOfTheStateBefore) {
  tracker_.KeepTickText({kPortLinePoint, "port"}, {200, 360, 240, 376}, kStateLookingForMobile);
  tracker_.KeepTickText({kWaitLinePoint, "wait"}, {190, 400, 250, 416}, kStateMobileFound);
  PaintOf(kStateMobileFound, false);
  EXPECT_EQ(Painted(), (std::vector<std::string>{"wait"}));
}

// Unknown panes are not written, and neither are panes equal to those written last. Q83 is
// therefore written once, and Q84 again after an unknown value in between, because its text
// differs.
TEST_F(ViewTrackerTest, StatusPanesAreWrittenWhenTheyAreKnownAndChanged) {
  const StatusPanes q83{" Software for: Q83 ", " 1.0 ", " Date / Time:  a / b"};
  StatusPanes q84 = q83;
  q84.softwareFor = " Software for: Q84 ";
  EXPECT_EQ(tracker_.PanesToWrite(std::nullopt), std::nullopt);
  EXPECT_EQ(tracker_.PanesToWrite(q83)->softwareFor, q83.softwareFor);
  EXPECT_EQ(tracker_.PanesToWrite(q83), std::nullopt);
  EXPECT_EQ(tracker_.PanesToWrite(std::nullopt), std::nullopt);
  EXPECT_EQ(tracker_.PanesToWrite(q84)->softwareFor, q84.softwareFor);
}

// A canvas that writes down each call as one line.
class RecordingCanvas final : public ScreenCanvas {
 public:
  std::vector<std::string> calls;

  void Background(const Colour& colour) override { calls.push_back("background " + Describe(colour)); }
  void Picture(const PictureItem& picture) override { calls.push_back("picture " + std::to_string(picture.bitmapId)); }
  void Fill(const FillItem& fill) override { calls.push_back("fill " + Describe(fill.colour)); }
  void Text(const TextItem& text) override {
    // The background is added only where the item has one. This tells the timer's texts, drawn on
    // the panel colour, from the screen's own texts in the expected lines.
    calls.push_back("text " + text.text + (text.background ? " on " + Describe(*text.background) : ""));
  }
  void Button(const ButtonItem& button) override { calls.push_back("button " + button.label.text); }
  void ShowBar(bool shown) override { calls.push_back(shown ? "show bar" : "hide bar"); }
  void PlaceList(const Point& at, int width, int droppedHeight) override {
    calls.push_back("place list " + std::to_string(at.x) + "," + std::to_string(at.y) + " " + std::to_string(width) +
                    "x" + std::to_string(droppedHeight));
  }
  void ShowList(bool shown) override { calls.push_back(shown ? "show list" : "hide list"); }
  void SetBarPosition(int position) override { calls.push_back("bar " + std::to_string(position)); }
  void WritePanes(const StatusPanes& panes) override {
    calls.push_back("panes " + panes.softwareFor + "|" + panes.version + "|" + panes.dateTime);
  }

 private:
  static std::string Describe(const Colour& colour) {
    return std::to_string(colour.red) + "," + std::to_string(colour.green) + "," + std::to_string(colour.blue);
  }
};

class ViewTrackerPaintTest : public ::testing::Test {
 protected:
  std::vector<std::string> PaintOf(const Screen& screen) {
    // Each paint gets a new canvas but the same tracker, so the lines returned belong to one paint
    // while the remembered list place and panes carry over.
    RecordingCanvas canvas;
    tracker_.Paint(screen, canvas);
    return canvas.calls;
  }

  ViewTracker tracker_;
};

TEST_F(ViewTrackerPaintTest, AScreenIsDrawnInItsOrderThenTheTimersTextsThenTheControlsAndThePanes) {
  Screen screen;
  screen.state = kStateTransferring;
  screen.background = kPanelColour;
  screen.pictures = {{kBackgroundBitmap, {0, 0}}, {kCornerBitmap, {380, 0}}};
  screen.fills = {{{0, 60, 440, 62}, kButtonColour}};
  TextItem title;
  title.text = "title";
  TextItem percent;
  percent.text = "12%";
  screen.texts = {title, percent};
  ButtonItem button;
  button.label.text = "Continue";
  screen.buttons = {button};
  screen.bar.visibility = ControlVisibility::kShown;
  screen.bar.position = 12;
  screen.list.visibility = ControlVisibility::kHidden;
  screen.list.at = kListDownAt;
  screen.list.width = kListWidth;
  screen.list.droppedHeight = kListDroppedHeight;
  screen.statusPanes = StatusPanes{"Q83", "1.0", "a / b"};
  // This text is not part of the screen. It has to appear after the button, on the panel colour,
  // because the background drawn first would have wiped it out.
  tracker_.KeepTickText({kPortLinePoint, "port"}, {200, 360, 240, 376}, kStateTransferring);

  EXPECT_EQ(PaintOf(screen), (std::vector<std::string>{"background 218,224,224", "picture 178", "picture 179",
                                                       "fill 67,85,99", "text title", "text 12%", "button Continue",
                                                       "text port on 218,224,224", "show bar",
                                                       "place list 35,390 150x80", "hide list", "bar 12",
                                                       "panes Q83|1.0|a / b"}));
  // Painted again: the list stays where it is and the panes as they were written.
  EXPECT_EQ(PaintOf(screen), (std::vector<std::string>{"background 218,224,224", "picture 178", "picture 179",
                                                       "fill 67,85,99", "text title", "text 12%", "button Continue",
                                                       "text port on 218,224,224", "show bar", "hide list",
                                                       "bar 12"}));
  // One changed field is enough to write the panes again, and then with all three texts. Once the
  // panes are unknown, the paint ends with the bar.
  screen.statusPanes->version = "1.1";
  EXPECT_EQ(PaintOf(screen).back(), "panes Q83|1.1|a / b");
  screen.statusPanes.reset();
  EXPECT_EQ(PaintOf(screen).back(), "bar 12");
}

TEST_F(ViewTrackerPaintTest, TheControlsAreLeftAsTheyAreWhereTheScreenSaysNothing) {
  const struct {
    const char* name;
    ControlVisibility bar;
    ControlVisibility list;
    // Without a value the bar is not moved. Position 0 is a value like any other and gives "bar
    // 0", so it must not be taken for a missing one.
    std::optional<int> position;
    std::vector<std::string> calls;
  } cases[] = {
      {"nothing", ControlVisibility::kUnchanged, ControlVisibility::kUnchanged, {}, {}},
      {"bar hidden, list shown", ControlVisibility::kHidden, ControlVisibility::kShown, {}, {"hide bar", "show list"}},
      {"position 0 only", ControlVisibility::kUnchanged, ControlVisibility::kUnchanged, 0, {"bar 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen;
    screen.bar.visibility = c.bar;
    screen.bar.position = c.position;
    screen.list.visibility = c.list;
    std::vector<std::string> calls = PaintOf(screen);
    // The background is painted even for an otherwise empty screen. It is checked and removed here
    // so that the table lists just the calls for the controls.
    ASSERT_EQ(calls.front(), "background 218,224,224");
    calls.erase(calls.begin());
    EXPECT_EQ(calls, c.calls);
  }
}

TEST_F(ViewTrackerPaintTest, TheListIsMovedOnlyWhenItStandsElsewhere) {
  // Counts the placements in one paint with the given place. The tracker lives on between calls,
  // so the result depends on where the list was left before.
  const auto placed = [this](const Point& at) {
    Screen screen;
    screen.list.at = at;
    screen.list.width = kListWidth;
    screen.list.droppedHeight = kListDroppedHeight;
    const std::vector<std::string> calls = PaintOf(screen);
    return std::count_if(calls.begin(), calls.end(), [](const std::string& call) { return call.starts_with("place"); });
  };
  EXPECT_EQ(placed(kListAt), 0) << "the list is made there";
  EXPECT_EQ(placed(kListDownAt), 1);
  EXPECT_EQ(placed(kListDownAt), 0);
  EXPECT_EQ(placed(kListAt), 1);

  // A move made outside Paint has to be reported. After the report for kListDownAt no placement is
  // needed; after a report of 0,0 the same wish causes one again.
  tracker_.ListPlaced(kListDownAt);  // the window moved it down itself
  EXPECT_EQ(placed(kListDownAt), 0);
  tracker_.ListPlaced({0, 0});
  EXPECT_EQ(placed(kListDownAt), 1);
}

}  // namespace
}  // namespace shell
