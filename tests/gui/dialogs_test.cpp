// The agreement dialog and the close-refusal dialog: the real dialogs shown modally with mouse events
// and option notifications sent to them, and renders of both (their rules: tests/shell/dialog_logic_test.cpp).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/radiobut.h>
#include <wx/uiaction.h>

#include "shell/gui/dialogs.h"
#include "shell/language.h"
#include "shell/wizard_data.h"
#include "tests/gui/screen_capture.h"

namespace {

using gui::AgreementLogic;
using gui::CloseRefusalLogic;
using gui::DialogEffects;

constexpr std::uint32_t kUntouched = 7;  // a flag value no dialog writes
constexpr int kBoxMiddle = gui::kOptionBoxSize / 2;

class DialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::ResetWizardDataForTesting();
    UseLanguage(139, 0, 1252);
    shell::Wizard().agreementAccepted.store(kUntouched);
  }
  void TearDown() override { shell::ResetWizardDataForTesting(); }

  static void UseLanguage(int resourceId, std::uint8_t characterSet, std::uint32_t codePage) {
    shell::Wizard().characterSet.store(characterSet);
    shell::Wizard().textCodePage.store(codePage);
    ASSERT_EQ(shell::LoadLanguageTexts(resourceId), 1);
  }
  static void UseHebrew() { UseLanguage(153, 177, 1255); }

  static std::uint32_t Accepted() { return shell::Wizard().agreementAccepted.load(); }
};

// ---------------------------------------------------------------------------------------------------
// Real dialogs, shown modally.

// The modal dialog on the screen, if any.
wxDialog* ModalDialog() {
  for (wxWindow* window : wxTopLevelWindows) {
    auto* dialog = dynamic_cast<wxDialog*>(window);
    if (dialog != nullptr && dialog->IsModal()) return dialog;
  }
  return nullptr;
}

void SendMouse(wxWindow& window, wxEventType type, int x, int y) {
  wxMouseEvent event(type);
  event.SetPosition(wxPoint(x, y));
  event.SetEventObject(&window);
  event.SetId(window.GetId());
  window.GetEventHandler()->ProcessEvent(event);
}

void SendClick(wxWindow& window, int x, int y) {
  SendMouse(window, wxEVT_LEFT_DOWN, x, y);
  SendMouse(window, wxEVT_LEFT_UP, x, y);
}

// The notification an option box sends when the user clicks it.
void SendOption(wxWindow& dialog, int id) {
  wxCommandEvent event(wxEVT_RADIOBUTTON, id);
  event.SetEventObject(dialog.FindWindow(id));
  event.SetInt(1);
  dialog.GetEventHandler()->ProcessEvent(event);
}

wxRadioButton& Box(wxWindow& dialog, int id) {
  auto* box = dynamic_cast<wxRadioButton*>(dialog.FindWindow(id));
  EXPECT_NE(box, nullptr);
  return *box;
}

// Runs `script` once `show` has made its dialog modal; a dialog the script left open is closed with
// wxID_CANCEL. Returns whether the script found a modal dialog and whether it was still open after it.
struct ScriptRun {
  bool ran = false;
  bool leftOpen = false;
};
ScriptRun RunWithModal(const std::function<void()>& show, const std::function<void(wxDialog&)>& script) {
  ScriptRun run;
  std::function<void(int)> attempt = [&](int triesLeft) {
    wxDialog* dialog = ModalDialog();
    // The agreement dialog is scripted once it has opened, as a user sees it.
    auto* agreement = dynamic_cast<gui::AgreementDialog*>(dialog);
    if (dialog == nullptr || (agreement != nullptr && !agreement->Logic().Opened())) {
      if (triesLeft > 0) wxTheApp->CallAfter([&attempt, triesLeft] { attempt(triesLeft - 1); });
      return;
    }
    run.ran = true;
    script(*dialog);
    if (dialog->IsModal()) {
      run.leftOpen = true;
      dialog->EndModal(wxID_CANCEL);
    }
  };
  wxTheApp->CallAfter([&attempt] { attempt(100); });
  show();
  return run;
}

TEST_F(DialogsTest, AgreementDialogAcceptsAfterAClickOnTheAgreeLabel) {
  const ScriptRun run = RunWithModal([] { gui::ShowAgreementDialog(nullptr); }, [](wxDialog& dialog) {
    EXPECT_EQ(dialog.GetClientSize(), wxSize(438, 400));
    EXPECT_EQ(dialog.GetTitle(), "License agreements");
    wxRadioButton& agree = Box(dialog, gui::kAgreeControlId);
    wxRadioButton& disagree = Box(dialog, gui::kDisagreeControlId);
    EXPECT_EQ(agree.GetRect(), wxRect(10, 313, 15, 15));
    EXPECT_EQ(disagree.GetRect(), wxRect(210, 313, 15, 15));
    EXPECT_FALSE(agree.GetValue());
    EXPECT_FALSE(disagree.GetValue());

    SendClick(dialog, 210, 350);  // Continue before a choice
    EXPECT_TRUE(dialog.IsModal());
    SendClick(dialog, 250, 320);  // Disagree label
    EXPECT_TRUE(disagree.GetValue());
    SendClick(dialog, 50, 320);  // Agree label
    EXPECT_TRUE(agree.GetValue());
    EXPECT_FALSE(disagree.GetValue());
    SendClick(dialog, 210, 350);
    EXPECT_FALSE(dialog.IsModal());
  });
  EXPECT_TRUE(run.ran);
  EXPECT_FALSE(run.leftOpen);
  EXPECT_EQ(Accepted(), 1U);
}

TEST_F(DialogsTest, AgreementDialogOptionNotificationsAreTheUsersOnceOpened) {
  const ScriptRun run = RunWithModal([] { gui::ShowAgreementDialog(nullptr); }, [](wxDialog& dialog) {
    SendOption(dialog, gui::kDisagreeControlId);
    SendOption(dialog, gui::kAgreeControlId);
    EXPECT_TRUE(Box(dialog, gui::kAgreeControlId).GetValue());
    EXPECT_FALSE(Box(dialog, gui::kDisagreeControlId).GetValue());
    SendClick(dialog, 210, 350);
  });
  EXPECT_TRUE(run.ran);
  EXPECT_FALSE(run.leftOpen);
  EXPECT_EQ(Accepted(), 1U);
}

// Both dialogs as the screen shows them (the agreement also right to left), written as PNG files (into
// UPDATETOOL_SCREENS_DIR when set): their first line of text is drawn where it belongs.
TEST_F(DialogsTest, TheDialogsOnScreen) {
  struct Shot {
    const char* name;
    bool agreement;
    bool hebrew;
  };
  for (const Shot shot : {Shot{"agreement.png", true, false}, Shot{"agreement_hebrew.png", true, true},
                          Shot{"close_refusal.png", false, false}}) {
    SCOPED_TRACE(shot.name);
    if (shot.hebrew) UseHebrew();
    const ScriptRun run = RunWithModal(
        [&] { shot.agreement ? gui::ShowAgreementDialog(nullptr) : gui::ShowCloseRefusalDialog(nullptr); },
        [&](wxDialog& dialog) {
          ASSERT_TRUE(testgui::PumpUntil([&] { return dialog.IsShownOnScreen(); }, std::chrono::seconds(10)));
          testgui::SettleScreen();
          const wxImage image = testgui::CaptureScreen(testgui::ClientRectOnScreen(dialog));
          // The title of the agreement at y 10, the first line of the refusal at y 10: centred.
          const testgui::InkSpan ink = testgui::InkColumns(image, 10, 26);
          ASSERT_FALSE(ink.Empty());
          const int centre = shot.agreement ? 215 : 180;
          EXPECT_NEAR((ink.left + ink.right) / 2, centre, 4);
          testgui::CaptureScreen(dialog.GetScreenRect()).SaveFile(testgui::CapturePath(shot.name), wxBITMAP_TYPE_PNG);
          dialog.EndModal(wxID_CANCEL);
        });
    EXPECT_TRUE(run.ran);
  }
}

TEST_F(DialogsTest, OneRealClickOnTheAgreeBoxEnablesContinueOnScreen) {
  const ScriptRun run = RunWithModal([] { gui::ShowAgreementDialog(nullptr); }, [](wxDialog& dialog) {
    ASSERT_TRUE(testgui::PumpUntil([&] { return dialog.IsShownOnScreen(); }, std::chrono::seconds(10)));
    testgui::SettleScreen();
    const wxRect continueLabel(173 + 2, 340 + 2, 75 - 4, 23 - 4);
    const auto continueInk = [&] {
      const wxRect onScreen(dialog.ClientToScreen(continueLabel.GetTopLeft()), continueLabel.GetSize());
      return !testgui::InkColumns(testgui::CaptureScreen(onScreen), 0, onScreen.GetHeight()).Empty();
    };
    EXPECT_FALSE(continueInk()) << "Continue is grey before a choice";

    // The pointer goes to the middle of the Agree box and clicks once, through the X server.
    wxRadioButton& agree = Box(dialog, gui::kAgreeControlId);
    wxUIActionSimulator pointer;
    pointer.MouseMove(agree.ClientToScreen(wxPoint(kBoxMiddle, kBoxMiddle)));
    pointer.MouseClick();
    EXPECT_TRUE(testgui::PumpUntil([&] { return agree.GetValue(); }, std::chrono::seconds(10)));
    testgui::SettleScreen();
    EXPECT_TRUE(continueInk()) << "one click on Agree enables Continue";

    pointer.MouseMove(dialog.ClientToScreen(wxPoint(210, 351)));
    pointer.MouseClick();
    testgui::PumpUntil([&] { return !dialog.IsModal(); }, std::chrono::seconds(10));
  });
  EXPECT_TRUE(run.ran);
  EXPECT_FALSE(run.leftOpen);
  EXPECT_EQ(Accepted(), 1U);
}

TEST_F(DialogsTest, AgreementDialogClosedOtherwiseLeavesTheFlag) {
  const ScriptRun run = RunWithModal([] { gui::ShowAgreementDialog(nullptr); }, [](wxDialog& dialog) {
    SendClick(dialog, 50, 320);
    dialog.Close();  // the window's close box
  });
  EXPECT_TRUE(run.ran);
  EXPECT_FALSE(run.leftOpen);
  EXPECT_EQ(Accepted(), kUntouched);
}

TEST_F(DialogsTest, HebrewAgreementDialogPutsAgreeOnTheRight) {
  UseHebrew();
  const ScriptRun run = RunWithModal([] { gui::ShowAgreementDialog(nullptr); }, [](wxDialog& dialog) {
    EXPECT_EQ(Box(dialog, gui::kAgreeControlId).GetRect(), wxRect(405, 313, 15, 15));
    EXPECT_EQ(Box(dialog, gui::kDisagreeControlId).GetRect(), wxRect(210, 313, 15, 15));
    SendClick(dialog, 50, 320);  // the left-to-right Agree label: nothing here
    EXPECT_FALSE(Box(dialog, gui::kAgreeControlId).GetValue());
    SendClick(dialog, 400, 320);
    EXPECT_TRUE(Box(dialog, gui::kAgreeControlId).GetValue());
    SendClick(dialog, 210, 350);
  });
  EXPECT_FALSE(run.leftOpen);
  EXPECT_EQ(Accepted(), 1U);
}

TEST_F(DialogsTest, CloseRefusalDialogClosesOnReleaseOverCancel) {
  const ScriptRun closed = RunWithModal([] { gui::ShowCloseRefusalDialog(nullptr); }, [](wxDialog& dialog) {
    EXPECT_EQ(dialog.GetClientSize(), wxSize(360, 150));
    EXPECT_EQ(dialog.GetTitle(), "Q83/Q84/Q83C UpdateTool");
    SendMouse(dialog, wxEVT_LEFT_DOWN, 20, 20);
    SendMouse(dialog, wxEVT_LEFT_UP, 180, 100);
  });
  EXPECT_TRUE(closed.ran);
  EXPECT_FALSE(closed.leftOpen);

  const ScriptRun open = RunWithModal([] { gui::ShowCloseRefusalDialog(nullptr); }, [](wxDialog& dialog) {
    SendMouse(dialog, wxEVT_LEFT_DOWN, 180, 100);
    SendMouse(dialog, wxEVT_LEFT_UP, 300, 100);
  });
  EXPECT_TRUE(open.ran);
  EXPECT_TRUE(open.leftOpen);
}

// ---------------------------------------------------------------------------------------------------
// Renders.

template <typename Dialog>
wxImage Render(const Dialog& dialog, int width, int height) {
  wxBitmap bitmap(width, height, 24);
  {
    wxMemoryDC dc(bitmap);
    dialog.PaintTo(dc);
  }
  return bitmap.ConvertToImage();
}

wxColour Pixel(const wxImage& image, int x, int y) {
  return {image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)};
}

bool IsDark(const wxImage& image, int x, int y) {
  return image.GetRed(x, y) < 100 && image.GetGreen(x, y) < 100 && image.GetBlue(x, y) < 100;
}

// Left-most and right-most dark pixel inside the white area in the rows [top, bottom).
std::optional<std::pair<int, int>> InkSpan(const wxImage& image, int top, int bottom) {
  std::optional<std::pair<int, int>> span;
  for (int y = top; y < bottom; ++y) {
    for (int x = 11; x < 419; ++x) {
      if (!IsDark(image, x, y)) continue;
      if (!span) span = std::pair{x, x};
      span->first = std::min(span->first, x);
      span->second = std::max(span->second, x);
    }
  }
  return span;
}

bool AnyDarkIn(const wxImage& image, const wxRect& rect) {
  for (int y = rect.GetTop(); y <= rect.GetBottom(); ++y) {
    for (int x = rect.GetLeft(); x <= rect.GetRight(); ++x) {
      if (IsDark(image, x, y)) return true;
    }
  }
  return false;
}

TEST_F(DialogsTest, AgreementDialogRender) {
  gui::AgreementDialog dialog(nullptr);
  const wxImage grey = Render(dialog, 438, 400);
  ASSERT_TRUE(grey.IsOk());

  EXPECT_EQ(Pixel(grey, 200, 150), *wxWHITE);
  EXPECT_EQ(Pixel(grey, 9, 35), wxColour(128, 128, 128));    // outer frame, top-left
  EXPECT_EQ(Pixel(grey, 420, 301), *wxWHITE);                // outer frame, bottom-right
  EXPECT_EQ(Pixel(grey, 10, 36), *wxBLACK);                  // inner frame, top-left
  EXPECT_EQ(Pixel(grey, 419, 300), wxColour(223, 223, 223));  // inner frame, bottom-right
  EXPECT_EQ(Pixel(grey, 173, 340), *wxWHITE);                // Continue raised
  EXPECT_EQ(Pixel(grey, 174, 341), wxColour(223, 223, 223));
  EXPECT_EQ(Pixel(grey, 247, 362), *wxBLACK);

  // The agreement lines start at the left edge of the white area.
  const auto line = InkSpan(grey, 73, 91);
  ASSERT_TRUE(line.has_value());
  EXPECT_GE(line->first, 12);
  EXPECT_LE(line->first, 16);

  // The Continue label is grey before a choice, black after; a press sinks the frame.
  const wxRect label(176, 343, 70, 18);
  EXPECT_FALSE(AnyDarkIn(grey, label));
  SendOption(dialog, gui::kDisagreeControlId);
  SendMouse(dialog, wxEVT_LEFT_DOWN, 210, 350);
  ASSERT_TRUE(dialog.Logic().ContinuePressed());
  const wxImage pressed = Render(dialog, 438, 400);
  EXPECT_TRUE(AnyDarkIn(pressed, label));
  EXPECT_EQ(Pixel(pressed, 173, 340), *wxBLACK);
  EXPECT_EQ(Pixel(pressed, 174, 341), wxColour(128, 128, 128));
  EXPECT_EQ(Pixel(pressed, 246, 361), wxColour(128, 128, 128));

}

TEST_F(DialogsTest, HebrewAgreementDialogRenderIsRightAligned) {
  UseHebrew();
  gui::AgreementDialog dialog(nullptr);
  const wxImage image = Render(dialog, 438, 400);
  const auto line = InkSpan(image, 73, 91);
  ASSERT_TRUE(line.has_value());
  EXPECT_LE(line->second, 418);
  EXPECT_GE(line->second, 412);
  // The option labels end at x 400 and 205.
  const auto agree = InkSpan(image, 312, 330);
  ASSERT_TRUE(agree.has_value());
  EXPECT_LE(agree->second, 400);
  EXPECT_GE(agree->second, 394);
}

TEST_F(DialogsTest, CloseRefusalDialogRender) {
  gui::CloseRefusalDialog dialog(nullptr);
  const wxImage raised = Render(dialog, 360, 150);
  EXPECT_EQ(Pixel(raised, 143, 90), *wxWHITE);
  EXPECT_EQ(Pixel(raised, 144, 91), wxColour(223, 223, 223));
  EXPECT_EQ(Pixel(raised, 217, 112), *wxBLACK);
  EXPECT_TRUE(AnyDarkIn(raised, wxRect(150, 93, 60, 16)));  // "Cancel"
  EXPECT_TRUE(AnyDarkIn(raised, wxRect(20, 10, 320, 16)));  // first line

  SendMouse(dialog, wxEVT_LEFT_DOWN, 180, 100);
  const wxImage pressed = Render(dialog, 360, 150);
  EXPECT_EQ(Pixel(pressed, 143, 90), *wxBLACK);
  EXPECT_EQ(Pixel(pressed, 144, 91), wxColour(128, 128, 128));
}

}  // namespace
