/*
 * Runs the wizard's logic without a window. FakeHost plays both the services and the surface and
 * writes down what WizardController asks of them, so a test sets a state, calls a handler and
 * compares the events, the new state and the tool log. State, progress, texts and log settings are
 * shared values outside the controller, which is why the fixture prepares and restores them around
 * each test. Later tests call the progress formulas, ComposeScreen and the close, suspend and
 * end-of-session guards directly.
 */
#include "shell/wizard.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "shell/init_run.h"
#include "shell/search_run.h"
#include "shell/tool_log.h"
#include "shell/wizard_data.h"
#include "tests/shell/wizard_fixtures.h"
#include "tests/support/temp_dir.h"

namespace shell {
namespace {

using testsupport::ReadFileText;
using testsupport::TempDir;

// Records every effect, of the services and of the surface, as one line of text, in order.
class FakeHost final : public WizardHost, public WizardSurface {
 public:
  std::vector<std::string> events;
  // Nothing is selected unless a test says so, which is the case that the handlers have to log as
  // an error.
  int listSelection = kNoListSelection;
  std::vector<std::string> listEntries;
  int selectResult = 1;
  std::uint32_t agreementAnswer = 1;  // what the dialog leaves in the agreement-accepted flag

  void ShowAgreementDialog() override {
    // The real dialog reports through the shared flag and not through a return value, so the fake
    // has to store its answer there before it returns.
    events.push_back("agreement");
    Wizard().agreementAccepted.store(agreementAnswer);
  }
  void StartTimer(int periodMs) override { events.push_back("timer " + std::to_string(periodMs)); }
  void StopTimer() override { events.push_back("stop timer"); }
  void StartSearchRun() override {
    // Records the progress at the moment of the call. A run started before the progress was set
    // back would show up as 55.000000 instead of 0.000000.
    events.push_back("search run (progress " + std::to_string(Wizard().progressPercent.load()) + ")");
  }
  void PostCloseRequest() override { events.push_back("close request"); }
  void InvalidateAll() override { events.push_back("invalidate all"); }
  void InvalidateRect(const Rect& r) override {
    events.push_back("invalidate " + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
                     std::to_string(r.right) + "," + std::to_string(r.bottom));
  }
  int ListSelection() override { return listSelection; }
  // at() throws on an index outside the entries, so a handler that asks for a text without a
  // selection fails the test instead of reading foreign memory.
  std::string ListText(int index) override { return listEntries.at(static_cast<std::size_t>(index)); }
  // The state is part of the line because the order matters: "fill list in state 11" proves that
  // the state was changed before the list was filled.
  void FillList() override { events.push_back("fill list in state " + std::to_string(GetWizardState())); }
  void MoveListDownAndShow() override { events.push_back("list down"); }
  int SelectLanguageByName(const std::optional<std::string>& entry) override {
    events.push_back("select language " + entry.value_or("<none>"));
    return selectResult;
  }
  void SetProgressRange(int low, int high) override {
    events.push_back("range " + std::to_string(low) + ".." + std::to_string(high));
  }
  void SetProgressPosition(int position) override { events.push_back("position " + std::to_string(position)); }
  void LoadHeaderPicture(int bitmapId) override { events.push_back("header " + std::to_string(bitmapId)); }
};

// The strip repainted when a button is pressed or released. It is wide enough for the main button,
// x 300 to 380, and for the pair on the manual screens, whose faces reach from 254 to 423.
const std::string kStrip = "invalidate 250,320,430,370";

// Shared values at their start, texts "T1" .. "T79", and a tool log in a temporary directory.
class WizardTest : public ::testing::Test {
 protected:
  // The log file is created empty, so that Log() has something to read even when a test writes no
  // line. The path is set before logging is switched on, which keeps lines out of the file under
  // the normal name.
  void SetUp() override {
    testing_fixtures::ResetWithNumberedTexts();
    testsupport::WriteFileBytes(LogFile(), {});
    SetToolLogPath(LogFile().string());
    g_toolLogEnabled.store(1);
    platform::SetClock(&clock_);
  }
  // The clock is a member of the fixture, so the platform's pointer to it has to be cleared before
  // the fixture is destroyed. The log goes back to off and to its normal name for the same reason:
  // both settings outlive the test.
  void TearDown() override {
    platform::SetClock(nullptr);
    g_toolLogEnabled.store(0);
    SetToolLogPath(kToolLogFileName);
    ResetWizardDataForTesting();
  }

  std::filesystem::path LogFile() const { return dir_ / "TavoTest.txt"; }
  std::string Log() const { return ReadFileText(LogFile()); }
  // A line as WriteStampedLogLine writes it at the test clock's time.
  std::string Stamped(const std::string& text) const {
    // Goes through the same local time conversion as the platform, so the expected stamp fits any
    // time zone. The stamp has nine characters and a terminator, which fit into the 16 bytes.
    const std::tm local = platform::LocalTime(clock_.Now());
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S ", &local);
    return "\r\n" + std::string(stamp) + text + "\r\n";
  }
  void Click(int x, int y) {
    wizard_.OnLeftButtonDown(x, y);
    wizard_.OnLeftButtonUp(x, y);
  }

  TempDir dir_;
  // A fixed moment, so a stamped line is the same however long the test takes.
  platform::ManualClock clock_{std::chrono::system_clock::time_point{std::chrono::hours(24 * 365 * 40 + 13)}};
  FakeHost host_;
  // Passes one object in both roles, services and surface, so that their effects end up in a
  // single ordered record. host_ is declared first because members are initialised in that order.
  WizardController wizard_{host_, &host_};
};

using testing_fixtures::SetProductType;

// ----------------------------------------------------------------------------------------------------
// Run reports.

struct ReportCase {
  std::uint32_t wParam;
  std::int32_t lParam;
  std::int32_t before;
  std::int32_t after;
};

// The outcome matters as much as the code. Report 0 ends in state 8 for outcomes 0 and 6 but
// leaves state 0 for 7 and -1. Report 3 leads to state 10 for outcome 1 and to 8 for 0, 2 and 3.
// Reports 5 and 7 with outcome 0 change nothing.
TEST_F(WizardTest, ReportsMoveTheStateByTheTableAndAlwaysStopTheTimer) {
  const ReportCase cases[] = {
      {0, 0, 0, 8},  {0, 6, 0, 8},  {0, 7, 0, 0},  {0, -1, 0, 0}, {1, 0, 1, 1},  {1, 1, 1, 8},
      {2, 5, 3, 3},  {3, 1, 3, 10}, {3, 0, 3, 8},  {3, 2, 3, 8},  {3, 3, 3, 8},  {4, 1, 4, 8},
      {4, 0, 4, 4},  {5, 1, 6, 8},  {5, 0, 6, 6},  {6, 1, 6, 8},  {7, 1, 7, 8},  {7, 0, 7, 7},
      {8, 0, 8, 8},  {8, 1, 7, 7},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "report (" << c.wParam << ", " << c.lParam << ") in state " << c.before);
    SetWizardState(c.before);
    host_.events.clear();
    wizard_.OnRunReport(DecodeRunReport(c.wParam, c.lParam));
    EXPECT_EQ(GetWizardState(), c.after);
    // Stops the case before the entries are read by index; with fewer events the lines below would
    // read past the end of the vector.
    ASSERT_GE(host_.events.size(), 3u);
    EXPECT_EQ(host_.events[0], "range 0..100");
    EXPECT_EQ(host_.events[1], "stop timer");
    EXPECT_EQ(host_.events.back(), "invalidate all");
    EXPECT_TRUE(Wizard().headingText.Empty());
  }
}

// The reports the runs send, the numbers a window message carries them in, and what they mean to a
// front end; any number above 8 is one unknown report.
TEST(RunReportTest, ReportsCrossTheWindowMessageAndNameTheirResult) {
  const struct {
    RunReport report;
    std::uint32_t code;
    // The result can depend on the outcome too: code 3 stands for three results, told apart by the
    // value beside it. Code 2 and the unknown code 9 are both shown as a failed update.
    RunResult result;
  } cases[] = {
      {{RunReportKind::kInitialisationFailed, kInitNoPort}, 0, RunResult::kInitialisationFailed},
      {{RunReportKind::kInitialised, 0}, 1, RunResult::kInitialised},
      {{RunReportKind::kSearchEnded, kNoPhone}, 3, RunResult::kNoPhone},
      {{RunReportKind::kSearchEnded, kBatteryLow}, 3, RunResult::kBatteryLow},
      {{RunReportKind::kSearchEnded, kPreparationFailed}, 3, RunResult::kPreparationFailed},
      {{RunReportKind::kNotStarted, 1}, 4, RunResult::kNotStarted},
      {{RunReportKind::kUpdateFailed, 1}, 6, RunResult::kUpdateFailed},
      {{RunReportKind::kTestFailed, 1}, 7, RunResult::kTestFailed},
      {{RunReportKind::kFinished, 0}, 8, RunResult::kFinished},
      {{RunReportKind::kProgressReset, 0}, 2, RunResult::kUpdateFailed},
      {{RunReportKind::kUnknown, 1}, 9, RunResult::kUpdateFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const RunReportMessage message = EncodeRunReport(c.report);
    EXPECT_EQ(message.code, c.code);
    EXPECT_EQ(message.value, c.report.outcome);
    // Encoding and decoding have to be exact opposites, because a window message carries nothing
    // but the two numbers. The outcome passes through unchanged.
    EXPECT_EQ(DecodeRunReport(message.code, message.value), c.report);
    EXPECT_EQ(ResultOf(c.report), c.result);
  }
  EXPECT_EQ(DecodeRunReport(0xFFFFFFFFu, 5), (RunReport{RunReportKind::kUnknown, 5}));
}

TEST_F(WizardTest, ReportTwoResetsTheBar) {
  SetWizardState(kStateLookingForMobile);
  wizard_.OnRunReport(DecodeRunReport(2, 0));
  // The position comes after the range and before the repaint. Compared with the other known
  // reports, "position 0" is the step that this one adds.
  EXPECT_EQ(host_.events, (std::vector<std::string>{"range 0..100", "stop timer", "position 0", "invalidate all"}));
}

TEST_F(WizardTest, UnknownReportShowsDefaultErrorWithEmptyDetail) {
  SetWizardState(kStateTransferring);
  // An old detail is put in place first; the report has to clear it, or the voltage would appear
  // under a heading it does not belong to.
  Wizard().detailText.Set("3.649 V");
  wizard_.OnRunReport(DecodeRunReport(9, 1));
  EXPECT_EQ(GetWizardState(), kStateReady);
  EXPECT_EQ(Wizard().headingText.Get(), "Default Error");
  EXPECT_EQ(Wizard().detailText.Get(), "");
}

// "Q84" is looked for anywhere in the product type, so "xQ84-EU" gets picture 173 as well.
// Everything else here, including an empty type, gets 172.
TEST_F(WizardTest, InitialisationReportLoadsTheHeaderPictureOfTheProduct) {
  const struct {
    const char* product;
    int bitmap;
  } cases[] = {{"Q84", 173}, {"xQ84-EU", 173}, {"Q83", 172}, {"Q83C", 172}, {"", 172}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.product);
    SetWizardState(kStateLanguageChoice);
    SetProductType(c.product);
    host_.events.clear();
    wizard_.OnRunReport({RunReportKind::kInitialised, 0});
    // The range and the timer stop are events 0 and 1 of every report in these tests, so the
    // picture is the third.
    EXPECT_EQ(host_.events[2], "header " + std::to_string(c.bitmap));
    EXPECT_EQ(GetWizardState(), kStateLanguageChoice);
  }
  // A product type that fills its whole field is still read safely.
  std::memset(Wizard().softwareIdentity.productType, 'A', sizeof Wizard().softwareIdentity.productType);
  host_.events.clear();
  wizard_.OnRunReport({RunReportKind::kInitialised, 0});
  EXPECT_EQ(host_.events[2], "header 172");
}

// ----------------------------------------------------------------------------------------------------
// Buttons.

TEST_F(WizardTest, AButtonActsOnlyWhenPressedAndReleasedInside) {
  SetWizardState(kStateReady);

  // Pressed inside, released outside: drawn sunken, then raised again, no action.
  wizard_.OnLeftButtonDown(340, 340);
  EXPECT_TRUE(wizard_.Pressed().continueFlag);
  // The pressed flags are handed to ComposeScreen as an argument; the screen itself keeps no
  // memory of the mouse.
  EXPECT_TRUE(ComposeScreen(kStateReady, wizard_.Pressed()).buttons.at(0).sunken);
  wizard_.OnLeftButtonUp(200, 340);
  EXPECT_FALSE(wizard_.Pressed().continueFlag);
  // Two repaints and no action: one strip to draw the button sunken, one to raise it again when
  // the mouse is let go elsewhere.
  EXPECT_EQ(host_.events, (std::vector<std::string>{kStrip, kStrip}));

  // Pressed outside, released inside: nothing at all.
  host_.events.clear();
  wizard_.OnLeftButtonDown(200, 340);
  wizard_.OnLeftButtonUp(340, 340);
  EXPECT_TRUE(host_.events.empty());

  // Both inside, on the inclusive corners of the area.
  wizard_.OnLeftButtonDown(300, 324);
  wizard_.OnLeftButtonUp(380, 366);
  // The action stands between the two repaints, so it has already run when the button is drawn
  // raised.
  EXPECT_EQ(host_.events, (std::vector<std::string>{kStrip, "close request", kStrip}));

  // One pixel beyond the area is outside.
  host_.events.clear();
  // The area reaches to x 380 and y 366, so 381 and 367 each miss it by one. Neither press leaves
  // a trace, not even a repaint.
  wizard_.OnLeftButtonDown(381, 340);
  wizard_.OnLeftButtonDown(340, 367);
  EXPECT_TRUE(host_.events.empty());
}

TEST_F(WizardTest, OnlyTheButtonsOfTheStateCanBePressed) {
  // In state 10 a point of the main button's area belongs to the right button.
  SetWizardState(kStateNoMobileFound);
  wizard_.OnLeftButtonDown(360, 340);  // right button
  EXPECT_TRUE(wizard_.Pressed().exitFlag);
  EXPECT_FALSE(wizard_.Pressed().continueFlag);
  // Lets the button go far outside, which clears the pressed flag without closing and keeps it out
  // of the next part.
  wizard_.OnLeftButtonUp(0, 0);

  SetWizardState(kStateLookingForMobile);
  host_.events.clear();
  Click(340, 340);
  EXPECT_TRUE(host_.events.empty());
  EXPECT_FALSE(wizard_.ShowsButtonCursor(340, 340));
}

// The click is the yardstick: the same state is set up twice, and Press has to give the same
// events, including both repaints, and the same new state. A change to one way of pressing that
// forgets the other fails here.
TEST_F(WizardTest, PressingAButtonByNameActsAsAClickInsideIt) {
  const struct {
    std::int32_t state;
    WizardButton button;
    int x, y;  // inside the button
  } cases[] = {
      {kStateConnectInstructions, WizardButton::kMain, 340, 340},
      {kStateReady, WizardButton::kMain, 340, 340},
      {kStateNoMobileFound, WizardButton::kLeft, 291, 340},
      {kStateNoMobileFound, WizardButton::kRight, 386, 340},
      {kStateManualStart, WizardButton::kRight, 386, 340},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    SetWizardState(c.state);
    host_.events.clear();
    Click(c.x, c.y);
    const std::vector<std::string> clicked = host_.events;
    const std::int32_t clickedState = GetWizardState();
    // Two empty records would be equal too, so a point that missed its button would make the
    // comparison below meaningless.
    ASSERT_FALSE(clicked.empty());

    // The click may have moved the wizard on, for example from the instructions to the search, so
    // the state is set again before the button is pressed by name.
    SetWizardState(c.state);
    host_.events.clear();
    wizard_.Press(c.button);
    EXPECT_EQ(host_.events, clicked);
    EXPECT_EQ(GetWizardState(), clickedState);
    EXPECT_FALSE(wizard_.Pressed().Get(PressedFlag::kStart) || wizard_.Pressed().Get(PressedFlag::kContinue) ||
                 wizard_.Pressed().Get(PressedFlag::kExit));
  }

  // A button the state does not offer does nothing.
  for (const auto& [state, button] : {std::pair{kStateConnectInstructions, WizardButton::kLeft},
                                      std::pair{kStateNoMobileFound, WizardButton::kMain},
                                      std::pair{kStateEraseFlash, WizardButton::kMain}}) {
    SetWizardState(state);
    host_.events.clear();
    wizard_.Press(button);
    EXPECT_TRUE(host_.events.empty());
    EXPECT_EQ(GetWizardState(), state);
  }
}

// On the manual screen the left face runs from 253 to 329 with both edges excluded, so 254 and 328
// are the outermost hits. This is narrower than the area for pressing, whose corners count as
// inside: on the main button x 378 is too far for the cursor, although a press acts up to 380.
TEST_F(WizardTest, CursorAreasAreTheFacesWithExclusiveBounds) {
  SetWizardState(kStateManualStart);
  EXPECT_FALSE(wizard_.ShowsButtonCursor(253, 340));
  EXPECT_TRUE(wizard_.ShowsButtonCursor(254, 340));
  EXPECT_TRUE(wizard_.ShowsButtonCursor(328, 363));
  EXPECT_FALSE(wizard_.ShowsButtonCursor(329, 340));
  EXPECT_FALSE(wizard_.ShowsButtonCursor(300, 326));
  EXPECT_TRUE(wizard_.ShowsButtonCursor(423, 327));
  EXPECT_FALSE(wizard_.ShowsButtonCursor(424, 340));
  SetWizardState(kStateLanguageChoice);
  EXPECT_TRUE(wizard_.ShowsButtonCursor(303, 327));
  EXPECT_FALSE(wizard_.ShowsButtonCursor(378, 340));
}

TEST_F(WizardTest, StartAppliesTheLanguageAndShowsTheAgreement) {
  SetWizardState(kStateLanguageChoice);
  host_.listEntries = {"English", "Deutsch"};
  host_.listSelection = 1;
  Click(340, 340);
  // The language is selected before the agreement appears, and the repaint follows the acceptance,
  // when the state has already moved on.
  EXPECT_EQ(host_.events, (std::vector<std::string>{kStrip, "select language Deutsch", "agreement",
                                                    "invalidate all", kStrip}));
  EXPECT_EQ(GetWizardState(), kStateConnectInstructions);
  EXPECT_EQ(Log(), "\r\nAgree with license agreements!\r\n\r\n");
}

TEST_F(WizardTest, StartWithoutSelectionLogsAndStaysWhenTheAgreementIsRefused) {
  SetWizardState(kStateLanguageChoice);
  host_.selectResult = 0;
  host_.agreementAnswer = 0;
  Click(340, 340);
  // A missing selection is passed on as no name and does not stop the sequence: the agreement is
  // still shown. What keeps the wizard in its state is the refusal, and then no full repaint is
  // asked for.
  EXPECT_EQ(host_.events, (std::vector<std::string>{kStrip, "select language <none>", "agreement", kStrip}));
  EXPECT_EQ(GetWizardState(), kStateLanguageChoice);
  EXPECT_EQ(Log(), "Error on Combo Box select\r\n");
}

TEST_F(WizardTest, ContinueOnTheInstructionsClearsAnErrorAndStartsTheSearch) {
  SetWizardState(kStateConnectInstructions);
  Wizard().headingText.Set("heading");
  Wizard().detailText.Set("detail");
  // A leftover value from an earlier run; the recorded search run has to report 0.000000.
  Wizard().progressPercent.store(55.0f);
  Click(340, 340);
  EXPECT_EQ(GetWizardState(), kStateLookingForMobile);
  EXPECT_TRUE(Wizard().headingText.Empty());
  EXPECT_TRUE(Wizard().detailText.Empty());
  // The timer is started before the run, and the progress is set back before both, so the first
  // tick cannot show the old 55 percent.
  EXPECT_EQ(host_.events, (std::vector<std::string>{kStrip, "invalidate all", "timer 750",
                                                    "search run (progress 0.000000)", kStrip}));
}

TEST_F(WizardTest, LeftButtonOnNoMobileScreenOffersThePorts) {
  SetWizardState(kStateNoMobileFound);
  Click(291, 340);
  EXPECT_EQ(GetWizardState(), kStateManualStart);
  // The list is moved first and filled after the change to state 11, since its entries depend on
  // the state. The repaint comes last and shows the finished screen.
  EXPECT_EQ(host_.events,
            (std::vector<std::string>{kStrip, "list down", "fill list in state 11", "invalidate all", kStrip}));
}

TEST_F(WizardTest, RightButtonClosesOnBothManualScreens) {
  for (const std::int32_t state : {kStateNoMobileFound, kStateManualStart}) {
    SetWizardState(state);
    host_.events.clear();
    Click(386, 340);
    // The button merely asks for a close and leaves the state alone. Whether the window may close
    // is decided by HandleCloseRequest, tested further down.
    EXPECT_EQ(host_.events, (std::vector<std::string>{kStrip, "close request", kStrip}));
    EXPECT_EQ(GetWizardState(), state);
  }
}

// Ports are counted from 0, so "COM10" becomes 9. An entry has to match a name from COM1 to COM12
// exactly: "COM13", "USB" and "COM3 " with its trailing space all fall back to port 0, with a
// second log line.
TEST_F(WizardTest, ChoosingAPortStartsTheManualUpdate) {
  const struct {
    const char* entry;
    std::int32_t port;
    const char* log;
  } cases[] = {
      {"COM10", 9, "Manuel Update Start Select = COM10!\r\n"},
      {"COM1", 0, "Manuel Update Start Select = COM1!\r\n"},
      {"COM12", 11, "Manuel Update Start Select = COM12!\r\n"},
      {"USB", 0, "Manuel Update Start Select = USB!\r\nDefault select COM1!\r\n"},
      {"COM13", 0, "Manuel Update Start Select = COM13!\r\nDefault select COM1!\r\n"},
      {"COM3 ", 0, "Manuel Update Start Select = COM3 !\r\nDefault select COM1!\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    testsupport::WriteFileBytes(LogFile(), {});
    Wizard().manualUpdate.store(0);
    SetWizardState(kStateManualStart);
    // Starts from a port that no case expects, so that the fallback to 0 is seen as a real
    // assignment and not as a value left over.
    Wizard().currentPort.store(5);
    host_.events.clear();
    host_.listEntries = {c.entry};
    host_.listSelection = 0;
    Click(291, 340);
    EXPECT_EQ(GetWizardState(), kStateManualPreCheck);
    EXPECT_EQ(Wizard().currentPort.load(), c.port);
    EXPECT_EQ(Wizard().manualUpdate.load(), 1);
    EXPECT_EQ(Log(), c.log);
    EXPECT_EQ(host_.events, (std::vector<std::string>{kStrip, "invalidate all", "timer 750",
                                                      "search run (progress 0.000000)", kStrip}));
  }
}

TEST_F(WizardTest, NoPortSelectedLogsAndStays) {
  SetWizardState(kStateManualStart);
  // The list has no selection here, and there is no fallback to COM1 as for an unknown name. The
  // two strips are the button going down and up; no timer and no run are started.
  Click(291, 340);
  EXPECT_EQ(GetWizardState(), kStateManualStart);
  EXPECT_EQ(Wizard().manualUpdate.load(), 0);
  EXPECT_EQ(Log(), "Error on Combo Box select! (COM-1)\r\n");
  EXPECT_EQ(host_.events, (std::vector<std::string>{kStrip, kStrip}));
}

// ----------------------------------------------------------------------------------------------------
// Default button and list notification.

TEST_F(WizardTest, DefaultButtonGoesFromLanguageChoiceStraightToTheSearch) {
  SetWizardState(kStateLanguageChoice);
  wizard_.OnDefaultButton();
  EXPECT_EQ(GetWizardState(), kStateLookingForMobile);
  // Two steps happen in one call: accepting the agreement moves to the instructions with the first
  // repaint, and continuing from there gives the second. No strip appears because no button is
  // pressed on the screen, and no language is selected on this path.
  EXPECT_EQ(host_.events, (std::vector<std::string>{"agreement", "invalidate all", "invalidate all", "timer 750",
                                                    "search run (progress 0.000000)"}));
  EXPECT_EQ(Log(), "\r\nAgree with license agreements!\r\n\r\n");
}

TEST_F(WizardTest, DefaultButtonWithTheAgreementRefusedStaysOnLanguageChoice) {
  SetWizardState(kStateLanguageChoice);
  host_.agreementAnswer = 0;
  wizard_.OnDefaultButton();
  EXPECT_EQ(GetWizardState(), kStateLanguageChoice);
  // The second step depends on the first: after a refusal neither a repaint nor a search follows.
  EXPECT_EQ(host_.events, (std::vector<std::string>{"agreement"}));
  EXPECT_EQ(Log(), "");
}

TEST_F(WizardTest, DefaultButtonClosesOnTheEndScreensOnly) {
  for (std::int32_t state = 0; state <= 13; ++state) {
    if (state == kStateLanguageChoice || state == kStateConnectInstructions) continue;
    SCOPED_TRACE(state);
    SetWizardState(state);
    host_.events.clear();
    wizard_.OnDefaultButton();
    // These are states 8, 10 and 11. In the other states of the loop the key does nothing, so it
    // cannot close the window in the middle of an erase or a transfer.
    const bool closes = state == kStateReady || state == kStateNoMobileFound || state == kStateManualStart;
    EXPECT_EQ(host_.events, closes ? std::vector<std::string>{"close request"} : std::vector<std::string>{});
    EXPECT_EQ(GetWizardState(), state);
  }
}

TEST_F(WizardTest, ListNotificationSelectsTheLanguageInStateOneOnly) {
  SetWizardState(kStateLanguageChoice);
  host_.listEntries = {"Francais"};
  host_.listSelection = 0;
  wizard_.OnListSelectionChanged();
  EXPECT_EQ(host_.events, (std::vector<std::string>{"select language Francais"}));
  EXPECT_EQ(Log(), "");

  host_.events.clear();
  // A result of 0 means that the language was not taken. Then a line is logged and everything
  // repainted, while a success needs neither here.
  host_.selectResult = 0;
  wizard_.OnListSelectionChanged();
  EXPECT_EQ(host_.events, (std::vector<std::string>{"select language Francais", "invalidate all"}));
  EXPECT_EQ(Log(), "Error on Combo Box select! (Language)\r\n");

  // In this state the same list holds the ports. Treating its notification as a language choice
  // would look for a language called "COM3".
  SetWizardState(kStateManualStart);
  host_.events.clear();
  wizard_.OnListSelectionChanged();
  EXPECT_TRUE(host_.events.empty());
}

// ----------------------------------------------------------------------------------------------------
// Timer.

TEST_F(WizardTest, SearchTickDrawsPercentagePortLineAndBar) {
  // Text and bar are rounded differently. The text goes up from 99 hundredths on, so 33.999 reads
  // "34%", while the bar cuts the fraction off and stands at 33. With 99.5 both give 99.
  const struct {
    float progress;
    const char* text;
    int bar;
  } cases[] = {{99.995f, "100%", 99}, {99.5f, "99%", 99}, {33.999f, "34%", 33}, {0.0f, "0%", 0},
               {50.0f, "50%", 50},    {12.99f, "13%", 12}};
  SetWizardState(kStateLookingForMobile);
  Wizard().currentPort.store(4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.progress);
    Wizard().progressPercent.store(c.progress);
    const TickResult tick = wizard_.OnTimer();
    // The three optionals are read right below, and reading an empty one is undefined, so the case
    // ends here if one is missing.
    ASSERT_TRUE(tick.percentText && tick.portLine && tick.barPosition);
    EXPECT_EQ(*tick.percentText, (ScreenText{{332, 400}, c.text}));
    // The current port is 4 counted from 0, shown to the user as 5.
    EXPECT_EQ(*tick.portLine, (ScreenText{{220, 360}, " T25 5 "}));
    EXPECT_EQ(*tick.barPosition, c.bar);
    EXPECT_EQ(tick.waitLine, WaitLineAction::kNone);
    EXPECT_FALSE(tick.invalidateAll);
  }
  EXPECT_EQ(host_.events.front(), "range 0..100");
}

// The progress is worked out from the positions on every tick. Transfer phase 7 starts at 20
// percent and spreads the other 78 over the total, after a first part of 64000: position 564000 of
// 1000000 gives 20 + 78 * 0.5 = 59. Position 1000 lies within the first part and stays at 20.
TEST_F(WizardTest, EraseAndTransferTicksRecomputeTheProgress) {
  const struct {
    std::int32_t state;
    std::uint32_t phase;
    std::uint16_t erasePosition, eraseTotal;
    std::uint32_t transferPosition, transferTotal;
    const char* text;
  } cases[] = {
      {kStateEraseFlash, 2, 0, 40, 0, 0, "2%"},
      {kStateEraseFlash, 4, 40, 40, 0, 0, "20%"},
      {kStateEraseFlash, 3, 20, 40, 0, 0, "10%"},
      {kStateTransferring, 1, 0, 0, 64000, 62000, "2%"},
      {kStateTransferring, 7, 0, 0, 64000 + 500000, 1000000, "59%"},
      {kStateTransferring, 7, 0, 0, 1000, 1000000, "20%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SetWizardState(c.state);
    Wizard().erasePhase.store(c.phase);
    Wizard().erasePosition.store(c.erasePosition);
    Wizard().eraseTotal.store(c.eraseTotal);
    Wizard().transferPosition.store(c.transferPosition);
    Wizard().transferTotal.store(c.transferTotal);
    const TickResult tick = wizard_.OnTimer();
    ASSERT_TRUE(tick.percentText);
    EXPECT_EQ(tick.percentText->text, c.text);
    // Text, bar and stored progress have to agree once their fractions are cut off, since a later
    // paint may take the stored value.
    EXPECT_EQ(std::to_string(*tick.barPosition) + "%", c.text);
    EXPECT_EQ(std::to_string(static_cast<int>(Wizard().progressPercent.load())) + "%", c.text);
  }
}

TEST_F(WizardTest, TestingAndReadyTicksShowTheirPercentage) {
  SetWizardState(kStateTestingSoftware);
  Wizard().progressPercent.store(98.7f);
  // The fraction is simply cut off in this state; the rounding up used while searching does not
  // apply.
  EXPECT_EQ(wizard_.OnTimer().percentText->text, "98%");
  SetWizardState(kStateReady);
  const TickResult tick = wizard_.OnTimer();
  EXPECT_EQ(tick.percentText->text, "100%");
  EXPECT_EQ(*tick.barPosition, 100);
  // In the ready state the tick also stores 100, whatever the last run left behind.
  EXPECT_EQ(Wizard().progressPercent.load(), 100.0f);
}

TEST_F(WizardTest, WaitLineIsDrawnOnEverySecondTick) {
  for (const std::int32_t state : {kStateMobileFound, kStateManualPreCheck}) {
    SCOPED_TRACE(state);
    SetWizardState(state);
    Wizard().progressPercent.store(100.0f);
    std::vector<WaitLineAction> seen;
    // An even number of ticks leaves the alternation where it began, so the second state starts
    // with a drawing again.
    for (int i = 0; i < 4; ++i) {
      const TickResult tick = wizard_.OnTimer();
      seen.push_back(tick.waitLine);
      if (tick.waitLine == WaitLineAction::kDraw) {
        EXPECT_EQ(*tick.waitLineText, (ScreenText{{220, 400}, "T14"}));
      } else {
        EXPECT_FALSE(tick.waitLineText);
      }
    }
    EXPECT_EQ(seen, (std::vector<WaitLineAction>{WaitLineAction::kDraw, WaitLineAction::kErase,
                                                 WaitLineAction::kDraw, WaitLineAction::kErase}));
  }
  // State 4 also holds the progress at 0.
  EXPECT_EQ(Wizard().progressPercent.load(), 100.0f);  // state 12 left it alone
  SetWizardState(kStateMobileFound);
  // The stored 100 from the loop is overwritten with 0 by this tick, and the bar follows it.
  EXPECT_EQ(*wizard_.OnTimer().barPosition, 0);
  EXPECT_EQ(Wizard().progressPercent.load(), 0.0f);
}

TEST_F(WizardTest, RepaintFlagMakesTheTickInvalidateUntilAPaintClearsIt) {
  SetWizardState(kStateLanguageChoice);
  Wizard().repaintNeeded.store(1);
  EXPECT_TRUE(wizard_.OnTimer().invalidateAll);
  // A tick reads the flag without clearing it. The request therefore stays until a paint has
  // really happened, even if several ticks pass before that.
  EXPECT_TRUE(wizard_.OnTimer().invalidateAll);
  wizard_.Paint();
  EXPECT_EQ(Wizard().repaintNeeded.load(), 0u);
  EXPECT_FALSE(wizard_.OnTimer().invalidateAll);
}

// ----------------------------------------------------------------------------------------------------
// Progress rules.

TEST(ProgressRules, EraseFormulaByPhaseWithGuards) {
  // Phase 2 goes from 2 to 7 percent, so half of phase 3 at 10 and the end of phase 4 at 20
  // continue upwards without a step back.
  EXPECT_FLOAT_EQ(ErasePercent(2, 0, 100), 2.0f);
  EXPECT_FLOAT_EQ(ErasePercent(2, 100, 100), 7.0f);
  EXPECT_FLOAT_EQ(ErasePercent(3, 50, 100), 10.0f);
  EXPECT_FLOAT_EQ(ErasePercent(4, 100, 100), 20.0f);
  // Phases outside 2 to 4 give 20, whatever the position is.
  for (const std::uint32_t phase : {0u, 1u, 5u, 6u, 7u, 99u}) EXPECT_FLOAT_EQ(ErasePercent(phase, 1, 100), 20.0f);
  // A total of 0 must not be divided by; the phase then stands at its start, 7. Below, position
  // 65535 of 1 is limited to the end of phase 2 instead of running far beyond 100.
  EXPECT_FLOAT_EQ(ErasePercent(3, 10, 0), 7.0f);       // no total yet
  EXPECT_FLOAT_EQ(ErasePercent(2, 65535, 1), 7.0f);    // position beyond the total
}

TEST(ProgressRules, TransferFormulaKeepsItsValuesAndStaysWithinRange) {
  // The first part of 64000 plus a round million, which keeps the expected values easy to follow:
  // in phase 1 position 564000 is half of the million, so 2 + 96 * 0.5 = 50.
  constexpr std::uint32_t kTotal = 1064000;
  EXPECT_FLOAT_EQ(TransferPercent(1, 0, kTotal), 0.0f);
  EXPECT_FLOAT_EQ(TransferPercent(1, 32000, kTotal), 1.0f);
  EXPECT_FLOAT_EQ(TransferPercent(1, 64000, kTotal), 2.0f);
  EXPECT_FLOAT_EQ(TransferPercent(1, 564000, kTotal), 50.0f);
  EXPECT_FLOAT_EQ(TransferPercent(1, kTotal, kTotal), 98.0f);
  EXPECT_FLOAT_EQ(TransferPercent(1, kTotal + 5, kTotal), 98.0f);
  EXPECT_FLOAT_EQ(TransferPercent(1, 70000, 62000), 98.0f);  // total below the first part
  // The positions are unsigned, so 0 minus 64000 would wrap to more than four billion and show 98
  // percent at the very start.
  EXPECT_FLOAT_EQ(TransferPercent(7, 0, kTotal), 20.0f);      // no wrap of the difference
  EXPECT_FLOAT_EQ(TransferPercent(7, 63999, kTotal), 20.0f);
  EXPECT_FLOAT_EQ(TransferPercent(7, 64000 + 500000, 1000000), 59.0f);
  EXPECT_FLOAT_EQ(TransferPercent(7, 64000 + 1000000, 1000000), 98.0f);
  EXPECT_FLOAT_EQ(TransferPercent(7, 4000000000u, 1000000), 98.0f);
  // With a total of 0 there is nothing to divide by; a position past the first part then counts as
  // complete.
  EXPECT_FLOAT_EQ(TransferPercent(7, 100000, 0), 98.0f);

  // Never falling while the position grows, in either form.
  for (const std::uint32_t phase : {1u, 7u}) {
    // Starts below the lowest possible value so that the first result, 0 in phase 1, passes the
    // comparison.
    float last = -1.0f;
    // Runs 200000 past the total. In phase 7 the end lies at 64000 plus the total, so this also
    // covers the upper limit of 98 in that form.
    for (std::uint32_t b = 0; b <= kTotal + 200000; b += 997) {
      const float now = TransferPercent(phase, b, kTotal);
      ASSERT_GE(now, last) << "phase " << phase << " position " << b;
      ASSERT_LE(now, 98.0f);
      last = now;
    }
  }
}

// The step lies at 99 hundredths: 33.999 becomes 34, while 33.98 stays at 33.
TEST(ProgressRules, State3PercentRoundsUpFromNinetyNineHundredths) {
  EXPECT_EQ(State3Percent(99.995f), 100);
  EXPECT_EQ(State3Percent(99.5f), 99);
  EXPECT_EQ(State3Percent(33.999f), 34);
  EXPECT_EQ(State3Percent(33.98f), 33);
  EXPECT_EQ(State3Percent(100.0f), 100);
  // Converting a float that does not fit into an int is undefined in C++, so the value is limited
  // to INT_MAX before the conversion.
  EXPECT_EQ(TruncatePercent(1e30f), INT_MAX);
  EXPECT_EQ(PercentText(7), "7%");
}

// ----------------------------------------------------------------------------------------------------
// Screens.

TEST_F(WizardTest, JoinedLinesFollowTheWritingDirection) {
  Wizard().foundPortCount.store(3);
  Wizard().currentPort.store(4);
  Wizard().characterSet.store(0);
  // The count is shown as it is, while ports get 1 added: port 4 is shown as 5 and as COM5.
  EXPECT_EQ(FoundPortLine(3), " 3 T24");
  EXPECT_EQ(PortLine(4), " T25 5 ");
  EXPECT_EQ(MobileFoundLine(4), "T26 COM5 ");
  // With these two character sets the parts of a line change places and the spaces move with them,
  // so " 3 T24" becomes "T24 3 ". The lines are joined here in the code, so the order has to be
  // chosen here as well.
  for (const std::uint8_t rightToLeft : {std::uint8_t{177}, std::uint8_t{178}}) {
    Wizard().characterSet.store(rightToLeft);
    EXPECT_EQ(FoundPortLine(3), "T24 3 ");
    EXPECT_EQ(PortLine(4), "  5 T25");
    EXPECT_EQ(MobileFoundLine(4), " COM5 T26");
  }
  Wizard().characterSet.store(177);
  Wizard().progressPercent.store(66.5f);
  const WizardScreen screen = ComposeScreen(kStateLookingForMobile, {});
  EXPECT_EQ(screen.texts, (std::vector<ScreenText>{{{220, 320}, "T23"}, {{220, 340}, "T24 3 "}, {{220, 360}, "  5 T25"}}));
  // 66.5 is below the 99 hundredths at which the search text rounds up, so it reads 66.
  EXPECT_EQ(*screen.percentText, (ScreenText{{332, 400}, "66%"}));
  EXPECT_EQ(screen.bar, ControlVisibility::kShown);
}

TEST_F(WizardTest, ScreensListTheirTextsButtonsAndControls) {
  const WizardScreen start = ComposeScreen(kStateLanguageChoice, {});
  EXPECT_EQ(start.title, (ScreenText{{290, 55}, "T1"}));
  EXPECT_EQ(start.texts, (std::vector<ScreenText>{{{110, 320}, "T2"}}));
  EXPECT_EQ(start.list, ControlVisibility::kShown);
  EXPECT_EQ(start.bar, ControlVisibility::kHidden);
  ASSERT_EQ(start.buttons.size(), 1u);
  EXPECT_EQ(start.buttons[0].labelText, "T10");
  EXPECT_EQ(start.buttons[0].flag, PressedFlag::kStart);
  EXPECT_EQ(start.buttons[0].outerFrame, (Point{300, 324}));
  // The face lies two pixels inside the outer frame on each side: the frame starts at 300,324 and
  // the face at 302,326.
  EXPECT_EQ(start.buttons[0].face, (Rect{302, 326, 378, 364}));
  EXPECT_EQ(start.buttons[0].labelAt, (Point{340, 337}));

  const WizardScreen instructions = ComposeScreen(kStateConnectInstructions, {});
  EXPECT_EQ(instructions.texts.front(), (ScreenText{{130, 300}, "T18"}));
  EXPECT_EQ(instructions.texts.back(), (ScreenText{{130, 380}, "T22"}));

  Wizard().currentPort.store(2);
  EXPECT_EQ(ComposeScreen(kStateMobileFound, {}).texts,
            (std::vector<ScreenText>{{{220, 320}, "T26 COM3 "}, {{220, 340}, "T27"}, {{220, 360}, "T28"}}));

  PressedFlags pressed;
  // Sets one flag only, to show that a button takes its look from its own flag: the right one is
  // sunken, the left one stays raised.
  pressed.exitFlag = true;
  const WizardScreen manual = ComposeScreen(kStateManualStart, pressed);
  EXPECT_EQ(manual.texts.size(), 4u);
  EXPECT_EQ(manual.texts[3], (ScreenText{{110, 360}, "T63"}));
  EXPECT_EQ(manual.list, ControlVisibility::kShown);
  ASSERT_EQ(manual.buttons.size(), 2u);
  EXPECT_EQ(manual.buttons[0].labelText, "T11");
  EXPECT_FALSE(manual.buttons[0].sunken);
  EXPECT_EQ(manual.buttons[1].labelText, "T12");
  EXPECT_EQ(manual.buttons[1].labelAt, (Point{386, 337}));
  EXPECT_TRUE(manual.buttons[1].sunken);

  EXPECT_EQ(ComposeScreen(kStateManualOnOff, {}).texts,
            (std::vector<ScreenText>{{{220, 340}, "T64"}, {{220, 360}, "T65"}}));
  // State 9 has no screen of its own; it has to give an empty one and not fail.
  EXPECT_TRUE(ComposeScreen(9, {}).texts.empty());
}

TEST_F(WizardTest, HeadingTextReplacesTheScreenExceptWhileSearching) {
  Wizard().headingText.Set("Battery low");
  Wizard().detailText.Set("3.649 V");
  const WizardScreen ready = ComposeScreen(kStateReady, {});
  EXPECT_TRUE(ready.errorForm);
  // With a heading set, the ready screen shows the heading and its detail in place of the three
  // success texts. The button stays, so the user can still leave.
  EXPECT_EQ(ready.texts, (std::vector<ScreenText>{{{220, 300}, "Battery low"}, {{220, 320}, "3.649 V"}}));
  EXPECT_EQ(ready.buttons.size(), 1u);

  // While searching, the same heading is ignored, so a leftover error cannot hide the running
  // search.
  const WizardScreen search = ComposeScreen(kStateLookingForMobile, {});
  EXPECT_FALSE(search.errorForm);
  EXPECT_EQ(search.texts.front().text, "T23");

  Wizard().headingText.Clear();
  const WizardScreen success = ComposeScreen(kStateReady, {});
  EXPECT_FALSE(success.errorForm);
  EXPECT_EQ(success.texts, (std::vector<ScreenText>{{{110, 320}, "T38"}, {{110, 340}, "T39"}, {{110, 360}, "T40"}}));
}

TEST_F(WizardTest, PaintClearsTheRepaintFlagAndSetsTheProgressOfItsState) {
  Wizard().repaintNeeded.store(1);
  SetWizardState(kStateTestingSoftware);
  // A value that the paint has to replace: in the testing state it stores 98 and shows the same
  // number.
  Wizard().progressPercent.store(12.0f);
  const WizardScreen testing = wizard_.Paint();
  EXPECT_EQ(Wizard().repaintNeeded.load(), 0u);
  EXPECT_EQ(Wizard().progressPercent.load(), 98.0f);
  EXPECT_EQ(testing.percentText->text, "98%");
  EXPECT_EQ(testing.bar, ControlVisibility::kUnchanged);
  EXPECT_EQ(testing.list, ControlVisibility::kHidden);

  SetWizardState(kStateEraseFlash);
  Wizard().erasePhase.store(3);
  Wizard().erasePosition.store(1);
  Wizard().eraseTotal.store(2);
  // Phase 3 at half of its total gives 10 percent. The paint works this out itself, so the screen
  // is right even before the first tick.
  EXPECT_EQ(wizard_.Paint().percentText->text, "10%");
  EXPECT_FLOAT_EQ(Wizard().progressPercent.load(), 10.0f);
}

TEST_F(WizardTest, StatusPanesAppearOnceTheSoftwareIsKnown) {
  EXPECT_FALSE(ComposeScreen(kStateLanguageChoice, {}).statusPanes);
  SetProductType("Q84");
  std::strcpy(Wizard().softwareIdentity.productSvn, "SVN: 1A");
  std::strcpy(Wizard().softwareIdentity.compileDate, "01.02.03");
  std::strcpy(Wizard().softwareIdentity.compileTime, "12:34:56");
  // The flag decides whether the panes appear. It is set after the texts are complete, because
  // from then on a composed screen reads them.
  Wizard().softwareInformation.store(1);
  const std::optional<StatusPanes> panes = ComposeScreen(kStateLanguageChoice, {}).statusPanes;
  ASSERT_TRUE(panes);
  EXPECT_EQ(panes->softwareFor, " Software for: Q84 ");
  EXPECT_EQ(panes->version, " SVN: 1A ");
  EXPECT_EQ(panes->dateTime, " Date / Time:  01.02.03 / 12:34:56");
}

// ----------------------------------------------------------------------------------------------------
// Frame guards.

TEST_F(WizardTest, CloseRequestByState) {
  const struct {
    std::int32_t state;
    bool allowed;
    const char* line;
  } cases[] = {
      {0, false, "Try to break at Initialisation \r\n"},
      {1, true, "BREAK at the Beginning"},
      {2, true, "BREAK after Looking for Mobile"},
      {3, true, "BREAK at Looking for Mobile"},
      {4, false, "Try to break at Mobile Found \r\n"},
      {5, false, "Try to break at Erase Flash \r\n"},
      {6, false, "Try to break at Transfering SW \r\n"},
      {7, false, "Try to break at Testing SW \r\n"},
      {8, true, "READY!!!"},
      {9, true, "Impossible Break!!!"},
      {10, true, "BREAK at 'No Mobile Found'"},
      {11, true, "BREAK at Manuel Update Start"},
      {12, true, "BREAK at Manuel Update Pre-Check"},
      {13, true, "BREAK at Manuel Update On/Off"},
      {14, true, "Impossible Break!!!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    testsupport::WriteFileBytes(LogFile(), {});
    SetWizardState(c.state);
    std::string logAtDialog = "<not shown>";
    // Reads the log while the dialog would be open. That the line is already there matters,
    // because a dialog may stay open for a long time.
    const bool allowed = HandleCloseRequest([&] { logAtDialog = Log(); });
    EXPECT_EQ(allowed, c.allowed);
    EXPECT_EQ(Log(), Stamped(c.line));
    // The refusal is logged before the dialog appears.
    EXPECT_EQ(logAtDialog, c.allowed ? "<not shown>" : Stamped(c.line));
    // The refusal and IsUninterruptible have to name the same states, 0 and 4 to 7. States 9 and
    // 14 have no screen of their own and may be closed.
    EXPECT_EQ(IsUninterruptible(c.state), !c.allowed);
  }
}

TEST_F(WizardTest, GuardsWriteNothingWhileTheLogIsOff) {
  g_toolLogEnabled.store(0);
  SetWizardState(kStateEraseFlash);
  // An empty function is accepted as the dialog: the request is still refused, and nothing is
  // called. Switching the log off silences the lines but changes no decision.
  EXPECT_FALSE(HandleCloseRequest({}));
  EXPECT_TRUE(DenySuspend());
  EXPECT_FALSE(AllowEndSession(true, {}));
  EXPECT_EQ(Log(), "");
}

TEST_F(WizardTest, SuspendQueryIsDeniedOnlyWhileTheUpdateMustNotBeInterrupted) {
  for (std::int32_t state = 0; state <= 13; ++state) {
    SCOPED_TRACE(state);
    testsupport::WriteFileBytes(LogFile(), {});
    SetWizardState(state);
    const bool deny = DenySuspend();
    EXPECT_EQ(deny, IsUninterruptible(state));
    // A permitted suspend leaves no line, so an entry in the log means a denial.
    EXPECT_EQ(Log(), deny ? Stamped("Power down Broadcast Query Deny") : "");
  }
}

TEST_F(WizardTest, EndOfSessionShowsTheDialogThenLogsTheRefusal) {
  int dialogs = 0;
  std::string logAtDialog;
  const auto dialog = [&] {
    ++dialogs;
    logAtDialog = Log();
  };

  SetWizardState(kStateInitialisation);
  // The refusal made before is passed on without a dialog and without a log line, although state 0
  // would refuse as well.
  EXPECT_FALSE(AllowEndSession(false, dialog));  // the framework refused first
  EXPECT_EQ(dialogs, 0);
  EXPECT_FALSE(AllowEndSession(true, dialog));
  EXPECT_EQ(dialogs, 1);
  // The order is the reverse of a close request: the dialog comes first and the line afterwards,
  // so the log is still empty while the dialog is open.
  EXPECT_EQ(logAtDialog, "");
  EXPECT_EQ(Log(), Stamped("Exit Windows Query Deny"));

  testsupport::WriteFileBytes(LogFile(), {});
  SetWizardState(kStateReady);
  EXPECT_TRUE(AllowEndSession(true, dialog));
  // The count stays at 1: a permitted end of the session shows no dialog and logs nothing.
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(Log(), "");
}

}  // namespace
}  // namespace shell
