// The wizard view: what it paints per state (pictures, panel, buttons raised and sunken), which real
// controls it shows, how mouse, Enter, list and timer reach the state machine, and the fonts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/timer.h>

#include "shell/gui/dib.h"
#include "shell/gui/fonts.h"
#include "shell/gui/text_fit.h"
#include "shell/gui/wizard_view.h"
#include "shell/language.h"
#include "shell/wizard.h"
#include "shell/wizard_data.h"
#include "tests/gui/screen_capture.h"

namespace {

using testgui::At;
using testgui::Rgb;

constexpr Rgb kPanel{218, 224, 224};
// The channels add up to 251, below the 360 that InkIn takes as its limit, so a rectangle given to
// InkIn has to stay clear of button faces or they count as text.
constexpr Rgb kButtonFace{67, 85, 99};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kLight{223, 223, 223};
constexpr Rgb kShadow{128, 128, 128};


// Pixels in the rectangle that are far from the panel colour (text ink).
int InkIn(const wxImage& image, int left, int top, int right, int bottom) {
  // The rectangle is half-open: column `right` and row `bottom` are not read. It must lie inside
  // the image.
  int ink = 0;
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      const Rgb c = At(image, x, y);
      // A pixel counts when its channels average below 120. The panel (sum 666), white and the
      // shadow grey (384) stay out, so a count of 0 means that no dark lettering is there.
      if (c.r + c.g + c.b < 3 * 120) ++ink;
    }
  }
  return ink;
}

// Gives each test a fresh view in a frame that stays hidden unless the test shows it. The tests
// set the shared wizard data directly, send events straight to the view and look at an off-screen
// rendering, so no step depends on a real mouse or on the window manager.
class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The wizard data is shared by the whole process. It is reset before the view exists and again
    // after the view is gone, so that values set by one test don't reach the next.
    shell::ResetWizardDataForTesting();
    frame_ = new wxFrame(nullptr, wxID_ANY, "view test");
    gui::FrameServices services;
    // The callbacks record what the view asks of its frame. A pane number indexes panes_ directly
    // and so must be 0 to 2. Close requests are counted without closing anything, which lets a
    // test trigger several in a row.
    services.setStatusText = [this](int pane, const wxString& text) { panes_[pane] = text.utf8_string(); };
    services.postCloseRequest = [this] { ++closeRequests_; };
    // A program file without a container: the initialisation run fails at once with report (0, 2).
    view_ = new gui::CQ27View(frame_, services, "no-container-here");
    // The loop has to process pending events itself, as no event loop is running here. Waiting for
    // the run to end also keeps its outcome from overwriting the values a test sets afterwards;
    // after 20 seconds the assertion below fails instead.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (shell::GetWizardState() != shell::kStateReady && std::chrono::steady_clock::now() < until) {
      wxTheApp->ProcessPendingEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(shell::GetWizardState(), shell::kStateReady);
    // From here on the test sets the shared values itself.
    shell::Wizard().headingText.Clear();
    shell::Wizard().detailText.Clear();
    // The character set and code page go with the texts loaded next. Tests that switch language
    // set the same two values first and then load, in this order.
    shell::Wizard().characterSet = 0;
    shell::Wizard().textCodePage = 1252;
    ASSERT_EQ(shell::LoadLanguageTexts(139), 1);
  }

  void TearDown() override {
    // The view is a child of the frame and is deleted with it, so view_ needs no delete of its
    // own. A direct delete takes effect at once, where Destroy() on a top-level window waits for
    // idle time, which these tests may never reach.
    delete frame_;
    shell::ResetWizardDataForTesting();
  }

  // Clears the flag after the state is set, so no earlier repaint request is left over. A test
  // that needs the flag must raise it after this call, as the paint handler test does.
  void SetState(std::int32_t state) {
    shell::SetWizardState(state);
    shell::Wizard().repaintNeeded = 0;
  }

  // Paints the view into a bitmap of the view's size. Painting also shows or hides the controls,
  // sets the bar and writes the status panes, so some tests call this just for those effects and
  // must call it before they check them. With a name, the picture is also saved as a PNG.
  wxImage Render(const std::string& pngName = {}) {
    wxBitmap bitmap(gui::kViewWidth, gui::kViewHeight, 24);
    {
      // The inner block ends the DC's life before the conversion: while a bitmap is selected into
      // a memory DC, its pixels should not be read elsewhere.
      wxMemoryDC dc(bitmap);
      view_->PaintTo(dc);
    }
    wxImage image = bitmap.ConvertToImage();
    if (!pngName.empty()) {
      EXPECT_TRUE(image.SaveFile(pngName, wxBITMAP_TYPE_PNG)) << pngName;
    }
    return image;
  }

  void Mouse(wxEventType type, int x, int y) {
    wxMouseEvent event(type);
    event.SetPosition(wxPoint(x, y));
    event.SetEventObject(view_);
    view_->ProcessWindowEvent(event);
  }
  void Click(int x, int y) {
    Mouse(wxEVT_LEFT_DOWN, x, y);
    Mouse(wxEVT_LEFT_UP, x, y);
  }

  // The event needs a timer to refer to, but this one is never started. The handler runs inside
  // the call, so a test decides exactly how many ticks have passed.
  void Tick() {
    wxTimer timer;
    wxTimerEvent event(timer);
    view_->ProcessWindowEvent(event);
  }

  gui::ProgressBar* Bar() { return view_->Bar(); }

  wxFrame* frame_ = nullptr;
  gui::CQ27View* view_ = nullptr;
  // The last text written to each pane, empty until the view writes one.
  std::string panes_[3];
  int closeRequests_ = 0;
};

TEST_F(ViewTest, RaisedButtonPanelAndPictures) {
  SetState(shell::kStateConnectInstructions);
  const wxImage image = Render();
  EXPECT_EQ(At(image, 5, 290), kPanel);
  EXPECT_EQ(At(image, 340, 420), kPanel) << "below the button strip, left of the corner picture is panel";
  // Main button: raised outer and inner frame, face in the button colour.
  EXPECT_EQ(At(image, 300, 324), kWhite);
  // The button covers columns 300 to 379 and rows 324 to 365. The outer frame lies on those edges,
  // the inner frame one pixel further in, and the face runs from (302, 326) to (377, 363); the
  // probes below sit on the corners of these three rectangles.
  EXPECT_EQ(At(image, 378, 324), kWhite);
  EXPECT_EQ(At(image, 379, 324), kBlack) << "the top-right corner belongs to the bottom-right colour";
  EXPECT_EQ(At(image, 379, 365), kBlack);
  EXPECT_EQ(At(image, 300, 365), kBlack);
  EXPECT_EQ(At(image, 301, 325), kLight);
  EXPECT_EQ(At(image, 378, 364), kShadow);
  EXPECT_EQ(At(image, 302, 326), kButtonFace);
  EXPECT_EQ(At(image, 377, 363), kButtonFace);
  // The label is white on the face.
  bool whiteLabel = false;
  // The searched area, columns 310 to 369 and rows 337 to 354, keeps away from the white outer
  // frame, so a white pixel found here belongs to the label. One is enough.
  for (int x = 310; x < 370 && !whiteLabel; ++x) {
    for (int y = 337; y < 355; ++y) whiteLabel = whiteLabel || At(image, x, y) == kWhite;
  }
  EXPECT_TRUE(whiteLabel);
  // The corner picture sits at (350, 399) and is drawn as the picture holds it.
  gui::CDib corner;
  // The expected colours come from drawing the same picture alone, so the check holds for whatever
  // the picture contains and tests just its place and its unscaled drawing.
  ASSERT_EQ(corner.AttachMemory(gui::BitmapResource(179)), 1);
  wxBitmap alone(90, 30, 24);
  {
    wxMemoryDC dc(alone);
    corner.DrawDib(dc, 0, 0, 90, 30);
  }
  const wxImage cornerImage = alone.ConvertToImage();
  // The points include two opposite corners of the 90 x 30 picture. Its last pixel lands on (350 +
  // 89, 399 + 29) = (439, 428), the last pixel of the view.
  for (const auto& [x, y] : {std::pair{0, 0}, {45, 15}, {89, 29}, {10, 20}}) {
    EXPECT_EQ(At(image, 350 + x, 399 + y), At(cornerImage, x, y)) << x << "," << y;
  }
}

TEST_F(ViewTest, PressSinksButtonUntilReleaseAndReleaseOutsideDoesNothing) {
  SetState(shell::kStateConnectInstructions);
  Mouse(wxEVT_LEFT_DOWN, 340, 345);
  wxImage image = Render();
  // The top-left pixels tell sunken from raised: white turns black and, one pixel in, light turns
  // to shadow. The bottom-right corner is black in both forms.
  EXPECT_EQ(At(image, 300, 324), kBlack);
  EXPECT_EQ(At(image, 379, 365), kBlack);
  EXPECT_EQ(At(image, 301, 325), kShadow);
  EXPECT_EQ(At(image, 302, 326), kButtonFace) << "the face stays in place";
  // The release lies far from the button, so the press must be dropped without changing the state,
  // and the next rendering must show the button raised again.
  Mouse(wxEVT_LEFT_UP, 20, 20);
  EXPECT_EQ(shell::GetWizardState(), shell::kStateConnectInstructions);
  image = Render();
  EXPECT_EQ(At(image, 300, 324), kWhite);
  EXPECT_EQ(At(image, 301, 325), kLight);
}

TEST_F(ViewTest, ContinueOfReadyScreenAndEnterPostCloseRequest) {
  SetState(shell::kStateReady);
  // Same row as the button but left of its first column, 300, so just the x coordinate decides.
  Click(200, 345);  // beside the button
  EXPECT_EQ(closeRequests_, 0);
  Click(340, 345);
  EXPECT_EQ(closeRequests_, 1);

  wxKeyEvent enter(wxEVT_CHAR_HOOK);
  // The event's constructor takes no key, so the code is written into the field directly. Enter
  // has to act like a click on Continue, raising the count from 1 to 2, while another key leaves
  // it there.
  enter.m_keyCode = WXK_RETURN;
  view_->ProcessWindowEvent(enter);
  EXPECT_EQ(closeRequests_, 2);
  wxKeyEvent other(wxEVT_CHAR_HOOK);
  other.m_keyCode = 'A';
  view_->ProcessWindowEvent(other);
  EXPECT_EQ(closeRequests_, 2);
}

TEST_F(ViewTest, NoMobileFoundLeftShowsPortListBelowAndExitCloses) {
  // The index counts from 0 while the port names count from 1, so entry 9 appears as COM10 and
  // entry 2 as COM3.
  shell::Wizard().portPresent[2] = 1;
  shell::Wizard().portPresent[9] = 1;
  SetState(shell::kStateNoMobileFound);
  Render();
  EXPECT_FALSE(view_->ListControl()->IsShown());
  Click(291, 345);
  EXPECT_EQ(shell::GetWizardState(), shell::kStateManualStart);
  // Checked before the next Render: the click itself moves and shows the list, and the rendering
  // further down must then leave it visible.
  EXPECT_TRUE(view_->ListControl()->IsShown());
  EXPECT_EQ(view_->ListControl()->GetPosition(), wxPoint(35, 390));
  EXPECT_EQ(view_->ListControl()->GetSize().GetWidth(), 150);
  ASSERT_EQ(view_->ListControl()->GetCount(), 2u);
  // The list sorts by text, not by number, so "COM10" comes before "COM3" because '1' sorts before
  // '3'.
  EXPECT_EQ(view_->ListControl()->GetStringSelection(), "COM10") << "the first COM entry of the sorted list";
  EXPECT_EQ(view_->ListText(view_->ListSelection()), "COM10");
  Render("view_state_11_ports.png");
  EXPECT_TRUE(view_->ListControl()->IsShown());

  // The click on the left button has already changed the state, so this one falls on the manual
  // start screen, where the right button is Exit.
  Click(386, 345);  // Exit
  EXPECT_EQ(closeRequests_, 1);
}

TEST_F(ViewTest, ControlsShownPerStateAndScreenshots) {
  struct Case {
    std::int32_t state;
    bool bar;
    bool list;
  };
  // Each row gives a state, whether the bar is shown and whether the list is shown. The rows share
  // one view, so a control shown for one state must also be hidden again by the paint of a later
  // one, as the list is between states 1 and 2.
  const Case cases[] = {{0, false, false},  {1, false, true},  {2, false, false}, {3, true, false},
                        {4, false, false},  {5, true, false},  {6, true, false},  {7, true, false},
                        {8, false, false},  {10, false, false}, {11, false, true}, {12, false, false},
                        {13, false, false}};
  shell::Wizard().foundPortCount = 2;
  shell::Wizard().currentPort = 1;
  shell::Wizard().progressPercent = 42.5f;
  shell::Wizard().erasePhase = 3;
  shell::Wizard().erasePosition = 1;
  shell::Wizard().eraseTotal = 2;
  view_->LoadHeaderPicture(shell::kHeaderBitmapDefault);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    SetState(c.state);
    // Starting from 50 proves that the 98 checked after the loop was set by painting state 7, and
    // that painting the states after it leaves the value alone.
    if (c.state == 7) shell::Wizard().progressPercent = 50.0f;
    const wxImage image = Render("view_state_" + std::to_string(c.state) + ".png");
    EXPECT_EQ(Bar()->IsShown(), c.bar);
    EXPECT_EQ(view_->ListControl()->IsShown(), c.list);
    EXPECT_EQ(shell::Wizard().repaintNeeded.load(), 0u);
    const bool mainButton = c.state == 1 || c.state == 2 || c.state == 8;
    const bool twoButtons = c.state == 10 || c.state == 11;
    // The three probes tell the button layouts apart. Column 338 is inside the single button but
    // in the gap between the two, while 254 and 423 lie on the outer parts of the pair and outside
    // the single button. Comparing with a bool also catches a button that should not be there.
    EXPECT_EQ(At(image, 338, 327) == kButtonFace, mainButton);
    EXPECT_EQ(At(image, 254, 327) == kButtonFace, twoButtons);
    EXPECT_EQ(At(image, 423, 363) == kButtonFace, twoButtons);
  }
  // State 7's paint set 98 %.
  EXPECT_FLOAT_EQ(shell::Wizard().progressPercent.load(), 98.0f);
}

TEST_F(ViewTest, ProgressStatesSetTheBar) {
  // The bar takes whole percents and drops the fraction, so 37.9 gives 37. Painting the testing
  // state sets it to 98 whatever the value was before.
  shell::Wizard().progressPercent = 37.9f;
  SetState(shell::kStateLookingForMobile);
  const wxImage image = Render();
  EXPECT_TRUE(Bar()->IsShown());
  EXPECT_EQ(Bar()->GetValue(), 37);
  EXPECT_GT(InkIn(image, 310, 400, 355, 420), 0) << "the percentage is drawn at (332, 400)";
  SetState(shell::kStateTestingSoftware);
  Render();
  EXPECT_EQ(Bar()->GetValue(), 98);
}

TEST_F(ViewTest, ErrorTextsReplaceReadyTextsButKeepContinue) {
  SetState(shell::kStateReady);
  const wxImage success = Render();
  // The state stays the same; the heading alone switches the screen to its error form. SetUp
  // cleared it, so the first rendering shows the success texts.
  shell::Wizard().headingText.Set("Cannot connect mobile");
  shell::Wizard().detailText.Set("Detail");
  const wxImage error = Render("view_state_8_error.png");
  // Success texts sit at x 110 from y 320; the error lines are centred on x 220 from y 300.
  EXPECT_EQ(InkIn(success, 0, 300, 440, 318), 0);
  EXPECT_GT(InkIn(error, 0, 300, 440, 318), 0);
  EXPECT_EQ(At(error, 302, 326), kButtonFace);
}

TEST_F(ViewTest, WaitLineBlinksOnAlternateTicks) {
  // The rectangle is where the wait line appears. A plain paint of this state leaves it out, so
  // the count has to start at 0.
  SetState(shell::kStateMobileFound);
  const int before = InkIn(Render(), 150, 398, 290, 420);
  EXPECT_EQ(before, 0);
  // A tick draws or erases the line, and Render keeps what the last tick left. That is why the ink
  // alternates with the ticks and not with the renderings.
  Tick();
  EXPECT_GT(InkIn(Render(), 150, 398, 290, 420), 0) << "first tick draws \"Please wait...\"";
  Tick();
  EXPECT_EQ(InkIn(Render(), 150, 398, 290, 420), 0) << "second tick erases it";
  Tick();
  EXPECT_GT(InkIn(Render(), 150, 398, 290, 420), 0);
  // A full repaint wipes what the timer drew.
  view_->InvalidateAll();
  EXPECT_EQ(InkIn(Render(), 150, 398, 290, 420), 0);
}

TEST_F(ViewTest, TickOfLookingForMobileDrawsPercentagePortLineAndBar) {
  SetState(shell::kStateLookingForMobile);
  Render();
  // The text and the bar treat the same value differently: the text rounds to 13, while the bar
  // drops the fraction and stands at 12.
  shell::Wizard().progressPercent = 12.995f;  // the hundredths round up to 13 %
  shell::Wizard().currentPort = 4;
  Tick();
  EXPECT_EQ(Bar()->GetValue(), 12);
  const wxImage ticked = Render();
  // Setting the state again and invalidating the view removes what the tick drew, so the second
  // picture is a full paint alone. If the tick's percentage lay even one pixel beside the painted
  // one, the doubled text would leave more dark pixels and the counts would differ.
  SetState(shell::kStateLookingForMobile);
  view_->InvalidateAll();
  // The screen itself shows the same percentage, so a text from the tick lies exactly over it.
  EXPECT_EQ(InkIn(ticked, 310, 400, 355, 420), InkIn(Render(), 310, 400, 355, 420));
}

TEST_F(ViewTest, HeaderPictureByProductAfterInitialisation) {
  SetState(shell::kStateLanguageChoice);
  const wxImage none = Render();
  // Before a successful initialisation the background shows where the header goes.
  gui::CDib background;
  ASSERT_EQ(background.AttachMemory(gui::BitmapResource(178)), 1);
  wxBitmap alone(440, 284, 24);
  {
    wxMemoryDC dc(alone);
    background.DrawDib(dc, 0, 0, 440, 284);
  }
  const wxImage backgroundImage = alone.ConvertToImage();

  auto headerImage = [](int id) {
    gui::CDib header;
    EXPECT_EQ(header.AttachMemory(gui::BitmapResource(id)), 1);
    wxBitmap bitmap(290, 112, 24);
    {
      wxMemoryDC dc(bitmap);
      header.DrawDib(dc, 0, 0, 290, 112);
    }
    return bitmap.ConvertToImage();
  };
  auto showsPicture = [](const wxImage& screen, const wxImage& picture, int atX, int atY) {
    for (int y = 0; y < picture.GetHeight(); y += 3) {
      for (int x = 0; x < picture.GetWidth(); x += 3) {
        if (!(At(screen, atX + x, atY + y) == At(picture, x, y))) return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(showsPicture(none, backgroundImage.GetSubImage(wxRect(150, 100, 290, 112)), 150, 100));

  std::strcpy(shell::Wizard().softwareIdentity.productType, "Q84");
  view_->Controller().OnRunReport({shell::RunReportKind::kInitialised, 0});
  EXPECT_TRUE(showsPicture(Render(), headerImage(shell::kHeaderBitmapQ84), 150, 100));
  std::strcpy(shell::Wizard().softwareIdentity.productType, "Q83");
  view_->Controller().OnRunReport({shell::RunReportKind::kInitialised, 0});
  const wxImage q83 = Render("view_state_1.png");
  EXPECT_TRUE(showsPicture(q83, headerImage(shell::kHeaderBitmapDefault), 150, 100));
  EXPECT_FALSE(showsPicture(q83, headerImage(shell::kHeaderBitmapQ84), 150, 100));
}

TEST_F(ViewTest, StatusPanesWrittenWhenSoftwareIsKnown) {
  SetState(shell::kStateLanguageChoice);
  Render();
  EXPECT_EQ(panes_[0], "");
  std::strcpy(shell::Wizard().softwareIdentity.productType, "Q83");
  // This flag makes the view write the panes; the identity is filled in first so that the next
  // paint finds the product type.
  shell::Wizard().softwareInformation = 1;
  Render();
  EXPECT_EQ(panes_[0], " Software for: Q83 ");
  // With position 0, rfind can match just at the start, which makes this a prefix check. The test
  // sets no date or time, so what follows the prefix is left open.
  EXPECT_EQ(panes_[2].rfind(" Date / Time:  ", 0), 0u) << panes_[2];
}

TEST_F(ViewTest, ListSelectionChangesTheLanguage) {
  SetState(shell::kStateLanguageChoice);
  wxChoice* list = view_->ListControl();
  // The entry may carry the English name or the language's own, so both are tried.
  int russian = list->FindString("Russian");
  if (russian == wxNOT_FOUND) russian = list->FindString(wxString::FromUTF8("Русский"));
  ASSERT_NE(russian, wxNOT_FOUND) << "Cyrillic is offered: the fonts cover it";
  // SetSelection sends no event, so the choice event is built by hand below. It goes to the list
  // and, being a command event, travels up to the parent view as a user's choice would.
  list->SetSelection(russian);
  wxCommandEvent changed(wxEVT_CHOICE, list->GetId());
  changed.SetEventObject(list);
  changed.SetInt(russian);
  list->ProcessWindowEvent(changed);
  EXPECT_EQ(shell::Wizard().characterSet.load(), 204);
  // The character set alone could change without new texts; this shows that the language texts
  // were loaded again as well.
  EXPECT_NE(shell::DisplayText(2), "Select your language ...");
  Render("view_state_1_russian.png");
}

TEST_F(ViewTest, RightToLeftAndChineseScreens) {
  shell::Wizard().characterSet = 177;
  shell::Wizard().textCodePage = 1255;
  ASSERT_EQ(shell::LoadLanguageTexts(153), 1);
  shell::Wizard().foundPortCount = 3;
  SetState(shell::kStateLookingForMobile);
  // This state has no buttons, so the full width can be searched and any ink in these rows is
  // text.
  EXPECT_GT(InkIn(Render("view_state_3_hebrew.png"), 0, 340, 440, 358), 0);
  SetState(shell::kStateConnectInstructions);
  Render("view_state_2_hebrew.png");

  shell::Wizard().characterSet = 134;
  shell::Wizard().textCodePage = 936;
  ASSERT_EQ(shell::LoadLanguageTexts(141), 1);
  SetState(shell::kStateConnectInstructions);
  // The search stops before column 300, where the Continue button begins, because its dark face
  // would count as ink even with no Chinese text drawn.
  EXPECT_GT(InkIn(Render("view_state_2_chinese.png"), 0, 300, 300, 400), 0);
}

TEST_F(ViewTest, ButtonCursorOnlyOverOfferedButtonFaces) {
  SetState(shell::kStateReady);
  Mouse(wxEVT_MOTION, 340, 345);
  // IsOk() tells whether the view has a cursor of its own at the moment; without one the default
  // pointer applies.
  EXPECT_TRUE(view_->GetCursor().IsOk());
  Mouse(wxEVT_MOTION, 302, 345);  // the face's edge is outside the cursor area
  EXPECT_FALSE(view_->GetCursor().IsOk());
  SetState(shell::kStateLookingForMobile);  // no buttons
  // The same point gave the button cursor on the ready screen, so the state's buttons decide and
  // not the position alone.
  Mouse(wxEVT_MOTION, 340, 345);
  EXPECT_FALSE(view_->GetCursor().IsOk());
}

TEST_F(ViewTest, ShownWindowPaintsThroughItsPaintHandler) {
  SetState(shell::kStateLanguageChoice);
  // This off-screen paint makes the list visible first. No further Render follows, so the list can
  // be found hidden at the end just because the window's own paint handler ran.
  Render();
  ASSERT_TRUE(view_->ListControl()->IsShown());
  frame_->SetClientSize(gui::kViewWidth, gui::kViewHeight);
  frame_->Show();
  SetState(shell::kStateConnectInstructions);
  // Raised after SetState, which would clear it. The handler lowers the flag again, and the loop
  // below waits for that.
  shell::Wizard().repaintNeeded = 1;
  view_->Refresh();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (shell::Wizard().repaintNeeded.load() != 0 && std::chrono::steady_clock::now() < until) {
    // Paint requests come from the window system, so pending events alone would not be enough as
    // they are in SetUp; wxYield lets the native ones through.
    wxYield();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(shell::Wizard().repaintNeeded.load(), 0u) << "the paint handler ran";
  EXPECT_FALSE(view_->ListControl()->IsShown());
  EXPECT_EQ(view_->GetClientSize(), wxSize(gui::kViewWidth, gui::kViewHeight));
}

// --- Texts inside the drawing area ---

TEST(TextFitTest, ASpanKeepsItsPlaceWhereItFitsAndIsShiftedJustInsideOtherwise) {
  struct Case {
    int left, width, expected;
  };
  // The span is 0 to 440. A text from 300 with width 200 would end at 500 and moves to 440 - 200 =
  // 240. One from 341 with width 100 passes the edge by one pixel and moves to 340, while one from
  // 340 just fits. A text wider than the span starts at 0 and runs over the right end.
  for (const Case c : {Case{10, 100, 10}, Case{0, 440, 0}, Case{-30, 200, 0}, Case{300, 200, 240}, Case{-5, 500, 0},
                       Case{340, 100, 340}, Case{341, 100, 340}}) {
    EXPECT_EQ(gui::ShiftIntoSpan(c.left, c.width, 0, 440), c.expected) << c.left << " + " << c.width;
  }
}

// Every text of every state, in each of the 30 languages, measured in its font: drawn inside the
// 440 x 429 area, at its own place where it fits there. The texts that had to move or shrink are
// listed in the test's output.
TEST_F(ViewTest, EveryTextOfEveryStateInEveryLanguageLiesInsideTheView) {
  // Two-digit port values and a full 100 percent make the texts that contain numbers long, which
  // is the hard case for fitting.
  shell::Wizard().foundPortCount = 12;
  shell::Wizard().currentPort = 11;
  shell::Wizard().progressPercent = 100.0f;
  const wxRect area(0, 0, gui::kViewWidth, gui::kViewHeight);
  wxBitmap bitmap(gui::kViewWidth, gui::kViewHeight, 24);
  // Nothing is drawn here; the DC just gives the font measurements.
  wxMemoryDC dc(bitmap);
  int adjusted = 0;
  for (const shell::LanguageInfo& language : shell::Languages()) {
    shell::Wizard().characterSet = language.characterSet;
    shell::Wizard().textCodePage = language.codePage;
    ASSERT_EQ(shell::LoadLanguageTexts(language.resourceId), 1) << language.englishName;
    for (const std::int32_t state : {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13}) {
      shell::SetWizardState(state);
      const shell::WizardScreen screen = shell::ComposeScreen(state, {});
      // Pairs a text with the pixel height and weight it is drawn in, so that the title (20, 700)
      // and the remaining texts (16, 400) pass through the same checks.
      struct Drawn {
        shell::ScreenText text;
        int height;
        int weight;
      };
      std::vector<Drawn> drawn{{screen.title, 20, 700}};
      for (const shell::ScreenText& text : screen.texts) drawn.push_back({text, 16, 400});
      for (const shell::ScreenButton& button : screen.buttons) drawn.push_back({{button.labelAt, button.labelText}, 16, 400});
      if (screen.percentText) drawn.push_back({*screen.percentText, 16, 400});
      for (const Drawn& d : drawn) {
        if (d.text.text.empty()) continue;
        const gui::FittedText fitted = gui::CQ27View::FitScreenText(dc, d.text, d.height, d.weight);
        SCOPED_TRACE(::testing::Message() << language.englishName << ", state " << state << ": "
                                          << shell::ToDisplayText(d.text.text));
        EXPECT_TRUE(area.Contains(fitted.box)) << fitted.box.GetLeft() << ".." << fitted.box.GetRight();
        // Where the text fits at its own place it stays there.
        dc.SetFont(gui::MakeWizardFont(d.height, d.weight, language.characterSet, shell::Wizard().fontFace.Get()));
        // Measures the text at its full size, apart from FitScreenText, so the expected result
        // does not rest on the function under test.
        const int width = dc.GetTextExtent(wxString::FromUTF8(shell::ToDisplayText(d.text.text))).GetWidth();
        // A text is centred on its x. At x 110 with width 200 it runs from 10 to 210 and stays;
        // with width 240 it would start at -10 and has to move.
        const int ownLeft = d.text.at.x - width / 2;
        EXPECT_EQ(fitted.moved, ownLeft < 0 || ownLeft + width > gui::kViewWidth);
        // Shrinking is expected just for a text wider than the whole view. Such a text sticks out
        // on at least one side wherever it is centred, so it must be reported as moved too.
        EXPECT_EQ(fitted.shrunk, width > gui::kViewWidth);
        if (fitted.moved || fitted.shrunk) {
          ++adjusted;
          std::printf("%s, state %d, (%d, %d): %s%s%s, from x %d to %d, %d px wide\n", language.englishName, state,
                      d.text.at.x, d.text.at.y, fitted.moved ? "moved" : "", fitted.shrunk ? " shrunk" : "",
                      fitted.shrunk ? (" to " + std::to_string(fitted.fontHeight) + " px").c_str() : "", ownLeft,
                      fitted.box.GetLeft(), fitted.box.GetWidth());
          std::printf("    \"%s\"\n", shell::ToDisplayText(d.text.text).c_str());
        }
      }
    }
  }
  // Guards against a run that proves nothing: if no text needed adjusting, the moved and shrunk
  // cases above were never exercised.
  EXPECT_GT(adjusted, 0) << "some texts are known to need it";
}

// --- Fonts ---

TEST(FontsTest, ScriptCoverageDecidesFontSupport) {
  // The answers depend on the fonts installed on the machine running the test. Support is judged
  // by character set and face together: WenQuanYi Micro Hei is accepted for 134, while DejaVu Sans
  // is refused for both 134 and 222.
  gui::FontconfigFontSystem fonts;
  EXPECT_TRUE(fonts.HasFont(0, "Arial")) << "the metric twin stands in for it";
  EXPECT_TRUE(fonts.HasFont(204, "Arial"));
  EXPECT_TRUE(fonts.HasFont(134, "WenQuanYi Micro Hei"));
  EXPECT_FALSE(fonts.HasFont(134, "DejaVu Sans")) << "no CJK letters";
  EXPECT_FALSE(fonts.HasFont(222, "DejaVu Sans")) << "no Thai letters";
  EXPECT_TRUE(fonts.HasFont(222, "Loma"));
  EXPECT_FALSE(fonts.HasFont(99, "Arial")) << "not a character set of the wizard";
  // SelectedFace returns the face really used, not the one asked for, which shows what stands
  // behind the accepted "Arial" above. An empty name asks for the default face of the character
  // set.
  EXPECT_EQ(fonts.SelectedFace(0, "Arial"), "Liberation Sans");
  EXPECT_EQ(fonts.SelectedFace(134, ""), "WenQuanYi Micro Hei") << "the default face for Chinese";
}

TEST(FontsTest, WizardFontByPixelHeightAndFallbackFace) {
  const wxFont body = gui::MakeWizardFont(16, 400, 0, "Arial");
  ASSERT_TRUE(body.IsOk());
  EXPECT_EQ(body.GetFaceName(), "Liberation Sans");
  EXPECT_EQ(body.GetNumericWeight(), 400);
  const wxFont title = gui::MakeWizardFont(20, 700, 0, "Arial");
  EXPECT_EQ(title.GetNumericWeight(), 700);

  // The given height is the cell's (ascent and descent): the line is as tall, or a pixel lower where
  // the next em size would make it taller.
  wxBitmap bitmap(100, 100, 24);
  wxMemoryDC dc(bitmap);
  dc.SetFont(body);
  const int line16 = dc.GetCharHeight();
  EXPECT_GE(line16, 15);
  EXPECT_LE(line16, 16);
  dc.SetFont(title);
  EXPECT_GE(dc.GetCharHeight(), 19);
  EXPECT_LE(dc.GetCharHeight(), 20);

  const wxFont missing = gui::MakeWizardFont(16, 400, 0, "No Such Face At All");
  ASSERT_TRUE(missing.IsOk());
  EXPECT_NE(missing.GetFaceName(), "No Such Face At All");
  const wxFont chinese = gui::MakeWizardFont(16, 400, 134, "");
  ASSERT_TRUE(chinese.IsOk());
  EXPECT_EQ(chinese.GetFaceName(), "WenQuanYi Micro Hei");
}

}  // namespace
