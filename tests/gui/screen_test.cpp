// The real frame on the (virtual) screen, judged by on-screen captures as a user sees it: the view's
// exact area with the status bar below it, each state's own texts however fast the states follow
// each other, the progress bar, texts inside the view, and the status bar's texts whole.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <wx/app.h>
#include <wx/choice.h>
#include <wx/dcclient.h>
#include <wx/statusbr.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include "shell/gui/main_frame.h"
#include "shell/gui/wizard_view.h"
#include "shell/language.h"
#include "shell/wizard.h"
#include "shell/wizard_data.h"
#include "tests/gui/screen_capture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

using testgui::At;
using testgui::Rgb;

constexpr Rgb kPanel{218, 224, 224};
constexpr Rgb kBarColour{67, 85, 99};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kFrameGrey{128, 128, 128};

// The real frame of a program without an update container: the initialisation fails at once and the
// wizard reaches state 8; each test sets the state and the values it needs from there.
class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::ResetWizardDataForTesting();
    std::ofstream(dir_ / "updatetool") << "no container here";
    frame_ = new gui::CMainFrame((dir_ / "updatetool").string());
    frame_->Show();
    ASSERT_TRUE(testgui::PumpUntil([] { return shell::GetWizardState() == shell::kStateReady; }, 20s));
    ASSERT_TRUE(testgui::PumpUntil([this] { return frame_->IsShownOnScreen(); }, 20s));
    shell::Wizard().headingText.Clear();
    shell::Wizard().detailText.Clear();
    shell::Wizard().characterSet = 0;
    shell::Wizard().textCodePage = 1252;
    ASSERT_EQ(shell::LoadLanguageTexts(139), 1);
  }

  void TearDown() override {
    if (frame_) {
      shell::SetWizardState(shell::kStateReady);
      frame_->Close(true);
      testgui::PumpUntil([this] { return !frame_; }, 20s);
    }
    shell::ResetWizardDataForTesting();
  }

  gui::CQ27View& View() { return *frame_->View(); }

  // A state as a run or callback enters it: the state, then the repaint-needed flag.
  static void Enter(std::int32_t state) {
    shell::SetWizardState(state);
    shell::Wizard().repaintNeeded.store(1);
  }

  // One tick of the view's timer.
  void Tick() {
    wxTimer timer;
    wxTimerEvent event(timer);
    View().ProcessWindowEvent(event);
  }

  // The view as the screen shows it, after pending paints have reached the screen.
  wxImage CaptureView() {
    testgui::SettleScreen();
    return testgui::CaptureScreen(testgui::ClientRectOnScreen(View()));
  }

  // Where the view draws a body text of the screen.
  wxRect BoxOf(const shell::ScreenText& text) {
    wxClientDC dc(&View());
    return gui::CQ27View::FitScreenText(dc, text, 16, 400).box;
  }

  // The text is drawn whole where its box says (ink left of `inkRight` only).
  void ExpectTextAt(const wxImage& image, const shell::ScreenText& text, int inkRight = -1, int tolerance = 3) {
    if (text.text.empty()) return;
    const wxRect box = BoxOf(text);
    EXPECT_TRUE(testgui::InkFillsBox(image, box, inkRight, tolerance))
        << text.text << " at " << box.GetLeft() << ".." << box.GetRight();
  }

  testsupport::ScopedEnvironmentVariable noPorts_{"UPDATETOOL_PORTS", ""};
  testsupport::ScopedEnvironmentVariable locale_{"LC_ALL", "en_US.UTF-8"};
  testsupport::TempDir dir_;
  wxWeakRef<gui::CMainFrame> frame_;
};

TEST_F(ScreenTest, TheFrameShowsTheViewAndTheStatusBarAndNothingElse) {
  Enter(shell::kStateConnectInstructions);
  Tick();
  const wxRect view = testgui::ClientRectOnScreen(View());
  ASSERT_EQ(view.GetSize(), wxSize(440, 429));
  testgui::SettleScreen();
  const wxRect frame = frame_->GetScreenRect();
  const wxImage image = testgui::CaptureScreen(frame);
  const int statusHeight = frame_->GetStatusBar()->GetSize().GetHeight();
  EXPECT_EQ(frame.GetSize(), wxSize(440, 429 + statusHeight)) << "the frame's window is the view and the status bar";
  // The view's own colours reach its right and bottom edges: the panel, the corner picture's row.
  EXPECT_EQ(At(image, 439, 300), kPanel);
  EXPECT_EQ(At(image, 0, 428), kPanel);
  EXPECT_EQ(At(image, 349, 428), kPanel);
}

TEST_F(ScreenTest, StatesFasterThanATickEachShowTheirOwnTexts) {
  shell::Wizard().erasePhase = 2;
  shell::Wizard().eraseTotal = 10;
  shell::Wizard().transferTotal = 100000;
  Enter(shell::kStateMobileFound);
  Tick();
  Enter(shell::kStateEraseFlash);
  Tick();
  wxImage image = CaptureView();
  ExpectTextAt(image, {{220, 320}, shell::LanguageText(29)});
  // The timer draws the percentage over the erase screen; before the next tick the transfer starts
  // and ends and the test of the new software begins.
  Tick();
  Enter(shell::kStateTransferring);
  shell::Wizard().transferPosition = 100000;
  Enter(shell::kStateTestingSoftware);
  testgui::SettleScreen();
  Tick();
  image = CaptureView();
  for (int n = 35; n <= 37; ++n) ExpectTextAt(image, {{220, 320 + 20 * (n - 35)}, shell::LanguageText(n)});
  EXPECT_EQ(View().Bar()->GetValue(), 98);
}

TEST_F(ScreenTest, TheProgressBarFillsInProportionToItsPosition) {
  shell::Wizard().erasePhase = 7;
  shell::Wizard().transferTotal = 200000;
  shell::Wizard().transferPosition = 64000 + 100000;  // 20 + 78 / 2 = 59 %
  Enter(shell::kStateTransferring);
  Tick();
  const wxImage image = CaptureView();
  ASSERT_EQ(View().Bar()->GetValue(), 59);
  // The bar at (15, 400), 300 x 20: a grey frame, the filled part in the bar colour, the rest white.
  const int filled = gui::ProgressBar::FilledWidth(59, 100, 298);
  EXPECT_EQ(At(image, 15, 400), kFrameGrey);
  EXPECT_EQ(At(image, 314, 419), kFrameGrey);
  for (const int y : {401, 410, 418}) {
    EXPECT_EQ(At(image, 16, y), kBarColour) << y;
    EXPECT_EQ(At(image, 16 + filled - 1, y), kBarColour) << y;
    EXPECT_EQ(At(image, 16 + filled, y), kWhite) << y;
    EXPECT_EQ(At(image, 313, y), kWhite) << y;
  }
  EXPECT_EQ(filled, 175);
}

TEST_F(ScreenTest, TheSuccessTextsLieWholeInsideTheView) {
  Enter(shell::kStateReady);
  Tick();
  const wxImage image = CaptureView();
  for (int n = 38; n <= 40; ++n) {
    const shell::ScreenText text{{110, 320 + 20 * (n - 38)}, shell::LanguageText(n)};
    const wxRect box = BoxOf(text);
    EXPECT_GE(box.GetLeft(), 0) << text.text;
    ExpectTextAt(image, text, 300);  // left of the Continue button
  }
  // The widest line no longer starts left of the view: its ink begins near x 0, not cut off.
  const testgui::InkSpan ink = testgui::InkColumns(image, 340, 356, 0, 300);
  EXPECT_LE(ink.left, 3);
}

TEST_F(ScreenTest, TheStatusBarShowsTheWholeDateAndTime) {
  image::SoftwareIdentity& identity = shell::Wizard().softwareIdentity;
  std::strcpy(identity.productType, "Q84");
  std::strcpy(identity.productSvn, "26");
  std::strcpy(identity.compileDate, "28.11.03");
  std::strcpy(identity.compileTime, "12:34:56");
  shell::Wizard().softwareInformation = 1;
  Enter(shell::kStateLanguageChoice);
  Tick();
  testgui::SettleScreen();
  wxStatusBar& status = *frame_->GetStatusBar();
  ASSERT_EQ(status.GetStatusText(2).utf8_string(), " Date / Time:  28.11.03 / 12:34:56");
  EXPECT_EQ(testgui::StatusPaneFaults(status, gui::kViewWidth), "");
}

// The states a whole update does not pass, the error form, and three languages of other scripts, as
// the frame shows them; written as state_*.png (into UPDATETOOL_SCREENS_DIR when set).
TEST_F(ScreenTest, TheOtherScreensShowTheirOwnTexts) {
  shell::Wizard().portPresent[0] = 1;
  shell::Wizard().portPresent[2] = 1;
  shell::Wizard().foundPortCount = 2;
  shell::Wizard().currentPort = 0;
  shell::Wizard().progressPercent = 50.0f;
  View().LoadHeaderPicture(shell::kHeaderBitmapDefault);
  image::SoftwareIdentity& identity = shell::Wizard().softwareIdentity;
  std::strcpy(identity.productType, "Q83");
  std::strcpy(identity.productSvn, "26");
  std::strcpy(identity.compileDate, "05.03.02");
  std::strcpy(identity.compileTime, "10:20:30");
  shell::Wizard().softwareInformation = 1;
  struct Screen {
    const char* name;
    std::int32_t state;
    int resourceId;  // language texts
    std::uint8_t characterSet;
    std::uint32_t codePage;
    const char* heading;  // the error form when set
  };
  const Screen screens[] = {
      {"state_0", shell::kStateInitialisation, 139, 0, 1252, nullptr},
      {"state_10", shell::kStateNoMobileFound, 139, 0, 1252, nullptr},
      {"state_11", shell::kStateManualStart, 139, 0, 1252, nullptr},
      {"state_12", shell::kStateManualPreCheck, 139, 0, 1252, nullptr},
      {"state_13", shell::kStateManualOnOff, 139, 0, 1252, nullptr},
      {"state_8_error", shell::kStateReady, 139, 0, 1252, "Cannot connect mobile"},
      {"state_1_russian", shell::kStateLanguageChoice, 140, 204, 1251, nullptr},
      {"state_2_chinese", shell::kStateConnectInstructions, 141, 134, 936, nullptr},
      {"state_3_hebrew", shell::kStateLookingForMobile, 153, 177, 1255, nullptr},
  };
  for (const Screen& screen : screens) {
    SCOPED_TRACE(screen.name);
    shell::Wizard().progressPercent = 50.0f;
    shell::Wizard().characterSet = screen.characterSet;
    shell::Wizard().textCodePage = screen.codePage;
    ASSERT_EQ(shell::LoadLanguageTexts(screen.resourceId), 1);
    if (screen.heading != nullptr) {
      shell::Wizard().headingText.Set(screen.heading);
      shell::Wizard().detailText.Set("Error 1234");
    } else {
      shell::Wizard().headingText.Clear();
    }
    if (screen.state == shell::kStateManualStart) {
      shell::SetWizardState(shell::kStateManualStart);
      View().MoveListDownAndShow();
      View().FillList();
    } else if (screen.characterSet == 204) {
      // The list shows the language of the screen.
      wxChoice& list = *View().ListControl();
      int russian = list.FindString("Russian");
      if (russian == wxNOT_FOUND) russian = list.FindString(wxString::FromUTF8("Русский"));
      if (russian != wxNOT_FOUND) list.SetSelection(russian);
    }
    Enter(screen.state);
    Tick();
    const wxImage image = CaptureView();
    const shell::WizardScreen composed = shell::ComposeScreen(screen.state, {});
    ASSERT_FALSE(composed.texts.empty());
    // Ink is looked for left of the buttons where the text's rows reach them; a line may end in a
    // full-width comma, whose ink sits at the left of its cell.
    const shell::ScreenText& first = composed.texts.front();
    ExpectTextAt(image, first, composed.buttons.empty() || first.at.y + 16 < 324 ? -1 : 250, 12);
    testgui::CaptureScreen(frame_->GetScreenRect())
        .SaveFile(testgui::CapturePath(std::string(screen.name) + ".png"), wxBITMAP_TYPE_PNG);
  }
}

}  // namespace
