// The agreement dialog and the close-refusal dialog without a window: their rules and their layouts.
#include "shell/dialog_logic.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "shell/language.h"
#include "shell/wizard_data.h"
#include "tests/shell/wizard_fixtures.h"

namespace shell {
namespace {

constexpr std::uint32_t kUntouched = 7;  // a flag value no dialog writes

class DialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_fixtures::ResetWithNumberedTexts();
    Wizard().agreementAccepted.store(kUntouched);
  }
  void TearDown() override { ResetWizardDataForTesting(); }

  static std::uint32_t Accepted() { return Wizard().agreementAccepted.load(); }
};

// A full click: press and release at the same point.
DialogEffects Click(AgreementLogic& logic, int x, int y) {
  logic.OnLeftButtonDown(x, y);
  return logic.OnLeftButtonUp(x, y);
}

// ---------------------------------------------------------------------------------------------------
// Rules without a window.

TEST_F(DialogsTest, ContinueBeforeAnyChoiceDoesNothing) {
  AgreementLogic logic(0);
  logic.OnShown();
  EXPECT_EQ(logic.OnLeftButtonDown(210, 350), DialogEffects{});
  EXPECT_FALSE(logic.ContinuePressed());
  EXPECT_FALSE(logic.OnLeftButtonUp(210, 350).close);
  EXPECT_EQ(Accepted(), kUntouched);

  // A single Agree notification (the guard's) still leaves Continue without effect.
  logic.Agree();
  EXPECT_TRUE(logic.AgreeChecked());
  EXPECT_FALSE(logic.ChoiceMade());
  EXPECT_FALSE(Click(logic, 210, 350).close);
  EXPECT_EQ(Accepted(), kUntouched);
}

TEST_F(DialogsTest, AnAgreeNotificationWhileOpeningOnlyClearsTheGuard) {
  {
    AgreementLogic logic(0);
    EXPECT_TRUE(logic.Agree().invalidate);
    EXPECT_FALSE(logic.ChoiceMade());
    logic.Agree();
    EXPECT_TRUE(logic.ChoiceMade());
    EXPECT_TRUE(logic.AgreeChecked());
    EXPECT_FALSE(logic.DisagreeChecked());
  }
  {
    AgreementLogic logic(0);
    logic.Agree();
    EXPECT_TRUE(logic.Disagree().invalidate);
    EXPECT_TRUE(logic.ChoiceMade());
    EXPECT_FALSE(logic.AgreeChecked());
    EXPECT_TRUE(logic.DisagreeChecked());
  }
  {
    // Disagree enables Continue at once, and the guard still eats the next Agree.
    AgreementLogic logic(0);
    logic.Disagree();
    EXPECT_TRUE(logic.ChoiceMade());
    logic.Agree();
    EXPECT_TRUE(logic.AgreeChecked());
    EXPECT_TRUE(logic.ChoiceMade());
  }
}

TEST_F(DialogsTest, OnceOpenedTheUsersFirstAgreeEnablesContinue) {
  {
    // The window system sent nothing while the dialog opened: the first Agree is the user's.
    AgreementLogic logic(0);
    logic.OnShown();
    logic.OnOpened();
    EXPECT_TRUE(logic.Opened());
    logic.Agree();
    EXPECT_TRUE(logic.ChoiceMade());
  }
  {
    // One press on the Agree label, as one click on it begins.
    AgreementLogic logic(0);
    logic.OnShown();
    logic.OnOpened();
    logic.OnLeftButtonDown(50, 320);
    EXPECT_TRUE(logic.ChoiceMade());
    logic.OnLeftButtonUp(50, 320);
    EXPECT_TRUE(Click(logic, 210, 350).close);
    EXPECT_EQ(Accepted(), 1U);
  }
  {
    // The notification of the opening was swallowed; the user's click after it counts.
    AgreementLogic logic(0);
    logic.OnShown();
    logic.Agree();
    logic.OnOpened();
    EXPECT_FALSE(logic.ChoiceMade());
    logic.Agree();
    EXPECT_TRUE(logic.ChoiceMade());
  }
}

TEST_F(DialogsTest, ContinueClosesWithTheCheckedOption) {
  {
    // A click on the Agree label runs the command on press and release: the second enables Continue.
    AgreementLogic logic(0);
    logic.OnShown();
    Click(logic, 50, 320);
    ASSERT_TRUE(logic.ChoiceMade());
    EXPECT_EQ(logic.OnLeftButtonDown(173, 340), (DialogEffects{.invalidate = true}));
    EXPECT_TRUE(logic.ContinuePressed());
    EXPECT_EQ(logic.OnLeftButtonUp(248, 363), (DialogEffects{.invalidate = true, .close = true}));
    EXPECT_EQ(Accepted(), 1U);
    EXPECT_FALSE(logic.ContinuePressed());
  }
  {
    AgreementLogic logic(0);
    Click(logic, 50, 320);   // Agree
    Click(logic, 250, 320);  // Disagree
    EXPECT_TRUE(Click(logic, 210, 350).close);
    EXPECT_EQ(Accepted(), 0U);
  }
}

TEST_F(DialogsTest, ContinueNeedsPressAndReleaseInsideItsArea) {
  AgreementLogic logic(0);
  logic.Disagree();
  // Pressed, released outside: nothing closes and the pressed flag is gone.
  logic.OnLeftButtonDown(210, 350);
  EXPECT_EQ(logic.OnLeftButtonUp(249, 350), (DialogEffects{.invalidate = true}));
  EXPECT_FALSE(logic.ContinuePressed());
  // Released inside without a press there.
  logic.OnLeftButtonDown(100, 100);
  EXPECT_FALSE(logic.OnLeftButtonUp(210, 350).close);
  // A press on a label followed by a release on Continue neither closes nor re-runs the label.
  logic.OnLeftButtonDown(50, 320);
  EXPECT_TRUE(logic.AgreeChecked());
  EXPECT_FALSE(logic.OnLeftButtonUp(210, 350).close);
  EXPECT_EQ(Accepted(), kUntouched);
}

TEST_F(DialogsTest, OptionBoxesAndLabelAreasFollowTheCharacterSet) {
  struct Case {
    std::uint8_t characterSet;
    bool rightToLeft;
    Point agreeBox;
  };
  for (const Case c : {Case{0, false, {10, 313}}, Case{204, false, {10, 313}}, Case{177, true, {405, 313}},
                       Case{178, true, {405, 313}}}) {
    SCOPED_TRACE(static_cast<int>(c.characterSet));
    AgreementLogic logic(c.characterSet);
    EXPECT_EQ(logic.RightToLeft(), c.rightToLeft);
    EXPECT_EQ(logic.AgreeBoxPosition(), c.agreeBox);
    EXPECT_EQ(logic.DisagreeBoxPosition(), (Point{210, 313}));
  }

  enum class Hit { kNone, kAgree, kDisagree };
  struct Press {
    bool rightToLeft;
    int x, y;
    Hit hit;
  };
  const std::vector<Press> presses = {
      {false, 5, 311, Hit::kAgree},      {false, 105, 331, Hit::kAgree},     {false, 4, 320, Hit::kNone},
      {false, 106, 320, Hit::kNone},     {false, 50, 310, Hit::kNone},       {false, 50, 332, Hit::kNone},
      {false, 205, 320, Hit::kDisagree}, {false, 305, 320, Hit::kDisagree},  {false, 306, 320, Hit::kNone},
      {false, 400, 320, Hit::kNone},     {true, 325, 311, Hit::kAgree},      {true, 425, 331, Hit::kAgree},
      {true, 324, 320, Hit::kNone},      {true, 426, 320, Hit::kNone},       {true, 130, 320, Hit::kDisagree},
      {true, 230, 320, Hit::kDisagree},  {true, 231, 320, Hit::kNone},       {true, 50, 320, Hit::kNone},
  };
  for (const Press& p : presses) {
    SCOPED_TRACE(::testing::Message() << (p.rightToLeft ? "rtl " : "ltr ") << p.x << "," << p.y);
    AgreementLogic logic(p.rightToLeft ? 177 : 0);
    logic.OnShown();
    logic.OnLeftButtonDown(p.x, p.y);
    EXPECT_EQ(logic.AgreeChecked(), p.hit == Hit::kAgree);
    EXPECT_EQ(logic.DisagreeChecked(), p.hit == Hit::kDisagree);
    logic.OnLeftButtonUp(p.x, p.y);
    EXPECT_EQ(logic.ChoiceMade(), p.hit != Hit::kNone);
  }
}

TEST_F(DialogsTest, CloseRefusalClosesOnAReleaseOverItsButton) {
  struct Case {
    int downX, downY, upX, upY;
    bool pressed;  // after the press
    bool close;
  };
  for (const Case c : {Case{180, 100, 180, 100, true, true}, Case{10, 10, 180, 100, false, true},
                       Case{143, 90, 218, 113, true, true}, Case{180, 100, 219, 100, true, false},
                       Case{180, 100, 180, 114, true, false}, Case{142, 100, 142, 100, false, false}}) {
    SCOPED_TRACE(::testing::Message() << c.downX << "," << c.downY << " -> " << c.upX << "," << c.upY);
    CloseRefusalLogic logic;
    EXPECT_EQ(logic.OnLeftButtonDown(c.downX, c.downY).invalidate, c.pressed);
    EXPECT_EQ(logic.Pressed(), c.pressed);
    EXPECT_EQ(logic.OnLeftButtonUp(c.upX, c.upY), (DialogEffects{.invalidate = true, .close = c.close}));
    EXPECT_FALSE(logic.Pressed());
  }
}

// ---------------------------------------------------------------------------------------------------
// Layouts.

std::vector<TextItem> Texts(const DialogLayout& layout) {
  std::vector<TextItem> texts;
  for (const DialogItem& item : layout.items) {
    if (const auto* text = std::get_if<TextItem>(&item)) texts.push_back(*text);
  }
  return texts;
}

std::vector<FrameItem> Frames(const DialogLayout& layout) {
  std::vector<FrameItem> frames;
  for (const DialogItem& item : layout.items) {
    if (const auto* frame = std::get_if<FrameItem>(&item)) frames.push_back(*frame);
  }
  return frames;
}

TEST_F(DialogsTest, TheAgreementsTextsFitTheDialogAndFollowTheReadingDirection) {
  for (const std::uint8_t characterSet : {std::uint8_t{0}, std::uint8_t{177}}) {
    SCOPED_TRACE(static_cast<int>(characterSet));
    const bool rtl = characterSet == 177;
    AgreementLogic logic(characterSet);
    logic.OnShown();
    const DialogLayout layout = LayOutAgreement(logic);
    // Fitted into the dialog's own client area, not the view's.
    EXPECT_EQ(layout.area, (Rect{0, 0, 438, 400}));
    const std::vector<TextItem> texts = Texts(layout);
    ASSERT_EQ(texts.size(), 4u + 14u);
    EXPECT_EQ(texts[0].text, "T3");
    EXPECT_EQ(texts[0].at, (Point{215, 10}));
    EXPECT_EQ(texts[0].align, TextAlign::kCentre);
    const TextAlign labels = rtl ? TextAlign::kRight : TextAlign::kLeft;
    EXPECT_EQ(texts[1].text, "T4");
    EXPECT_EQ(texts[1].at, (Point{rtl ? 400 : 30, 312}));
    EXPECT_EQ(texts[2].text, "T5");
    EXPECT_EQ(texts[2].at, (Point{rtl ? 205 : 230, 312}));
    EXPECT_EQ(texts[1].align, labels);
    EXPECT_EQ(texts[2].align, labels);
    EXPECT_EQ(texts[3].text, "T11");
    EXPECT_EQ(texts[3].colour, kFrameLight);  // Continue is grey before a choice
    for (int n = 66; n <= 79; ++n) {
      const TextItem& line = texts[static_cast<std::size_t>(n - 66 + 4)];
      EXPECT_EQ(line.text, "T" + std::to_string(n));
      EXPECT_EQ(line.at, (Point{rtl ? 418 : 12, 37 + 18 * (n - 66)}));
      EXPECT_EQ(line.font, (FontStyle{14, 400}));
      EXPECT_EQ(line.align, labels);
    }
  }
}

TEST_F(DialogsTest, TheContinueButtonTurnsBlackWithAChoiceAndSinksWhilePressed) {
  AgreementLogic logic(0);
  logic.OnShown();
  logic.OnOpened();
  const auto continueLabel = [&] { return Texts(LayOutAgreement(logic))[3].colour; };
  const auto buttonFrames = [&] {
    const std::vector<FrameItem> frames = Frames(LayOutAgreement(logic));
    return std::vector<FrameItem>(frames.begin(), frames.begin() + 2);
  };
  const std::vector<FrameItem> raised = {{{173, 340, 248, 363}, kWhite, kBlack},
                                         {{174, 341, 247, 362}, kFrameLight, kFrameShadow}};
  const std::vector<FrameItem> sunken = {{{173, 340, 248, 363}, kBlack, kBlack},
                                         {{174, 341, 247, 362}, kFrameShadow, kFrameShadow}};
  EXPECT_EQ(buttonFrames(), raised);
  logic.Disagree();
  EXPECT_EQ(continueLabel(), kBlack);
  logic.OnLeftButtonDown(210, 350);
  EXPECT_EQ(buttonFrames(), sunken);
  EXPECT_EQ(Frames(LayOutAgreement(logic)).size(), 4u);  // and the text box's two frames
}

TEST_F(DialogsTest, TheCloseRefusalsTextsAreCentredInItsOwnArea) {
  CloseRefusalLogic logic;
  DialogLayout layout = LayOutCloseRefusal(logic);
  EXPECT_EQ(layout.area, (Rect{0, 0, 360, 150}));
  std::vector<std::string> texts;
  for (const TextItem& text : Texts(layout)) {
    texts.push_back(text.text + "@" + std::to_string(text.at.x) + "," + std::to_string(text.at.y));
    EXPECT_EQ(text.align, TextAlign::kCentre);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"T6@180,10", "T7@180,30", "T8@180,50", "T13@180,93"}));
  logic.OnLeftButtonDown(180, 100);
  EXPECT_EQ(Frames(LayOutCloseRefusal(logic))[0], (FrameItem{{143, 90, 218, 113}, kBlack, kBlack}));
}

}  // namespace
}  // namespace shell
