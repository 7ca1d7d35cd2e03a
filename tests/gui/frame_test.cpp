// The main frame (placement, style, status bar, the close and end-of-session guards), the single
// instance and the sleep inhibitor, on the 1024 x 768 virtual screen.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/statusbr.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include "shell/gui/main_frame.h"
#include "shell/gui/single_instance.h"
#include "shell/gui/sleep_inhibitor.h"
#include "shell/gui/wizard_view.h"
#include "shell/tool_log.h"
#include "shell/wizard_data.h"
#include "tests/support/scoped_env.h"
#include "tests/gui/screen_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::ReadFileText;
using testsupport::ScopedEnvironmentVariable;
using testsupport::TempDir;

// Runs the event loop (events, posted calls, deferred deletions) until `done` or a generous limit.
bool PumpUntil(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    wxYield();
    wxTheApp->ProcessIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Ends every modal dialog that appears while it runs, counting them.
class ModalDismisser final : public wxTimer {
 public:
  ModalDismisser() { Start(20); }
  void Notify() override {
    for (wxWindow* window : wxTopLevelWindows) {
      auto* dialog = dynamic_cast<wxDialog*>(window);
      if (dialog != nullptr && dialog->IsModal()) {
        ++dismissed;
        dialog->EndModal(wxID_OK);
      }
    }
  }
  int dismissed = 0;
};

// A stamped log line as the tool log holds it: CR LF, "HH:MM:SS ", the text, CR LF.
bool HasStampedLine(const std::string& log, const std::string& text) {
  const std::string tail = " " + text + "\r\n";
  for (std::size_t at = log.find(tail); at != std::string::npos; at = log.find(tail, at + 1)) {
    if (at < 10 || log.compare(at - 10, 2, "\r\n") != 0) continue;
    const std::string time = log.substr(at - 8, 8);
    bool digits = time[2] == ':' && time[5] == ':';
    for (std::size_t i : {0u, 1u, 3u, 4u, 6u, 7u}) digits = digits && time[i] >= '0' && time[i] <= '9';
    if (digits) return true;
  }
  return false;
}

// A frame whose program has no update container: the initialisation fails at once and the wizard
// reaches state 8; each test sets the state it needs from there.
class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir_ / "TavoTest.txt", "");
    WriteFile(dir_ / "updatetool.exe", "no container here");
    shell::SetToolLogPath((dir_ / "TavoTest.txt").string());
    shell::Wizard().wizardState.store(shell::kStateInitialisation);
    frame_ = new gui::CMainFrame((dir_ / "updatetool.exe").string());
    frame_->Show();
    ASSERT_TRUE(PumpUntil([] { return shell::Wizard().wizardState.load() == shell::kStateReady; }));
    ASSERT_TRUE(shell::ToolLogEnabled());
  }

  void TearDown() override {
    if (frame_) {
      shell::Wizard().wizardState.store(shell::kStateReady);
      frame_->SetClientData(nullptr);  // a test's own mutex may be gone already
      frame_->Close(true);
      PumpUntil([this] { return !frame_; });
    }
    shell::g_toolLogEnabled.store(0);
    shell::SetToolLogPath(shell::kToolLogFileName);
  }

  static void WriteFile(const std::filesystem::path& path, const std::string& text) {
    testsupport::WriteFileBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  std::string Log() const { return ReadFileText(dir_ / "TavoTest.txt"); }

  ScopedEnvironmentVariable noPorts_{"UPDATETOOL_PORTS", ""};
  TempDir dir_;
  wxWeakRef<gui::CMainFrame> frame_;
};

TEST_F(FrameTest, IsBuiltAroundTheViewPlacedCentredAndHasItsFixedStyle) {
  ASSERT_TRUE(PumpUntil([this] { return frame_->IsShownOnScreen(); }));
  // The view's client area is exactly 440 x 429 and stands where the placement puts it on a
  // 1024 x 768 screen: centred across (292 .. 732), its top 216 pixels above the centre.
  const gui::CQ27View& view = *frame_->View();
  EXPECT_EQ(view.GetClientSize(), wxSize(gui::kViewWidth, gui::kViewHeight));
  EXPECT_EQ(frame_->GetClientSize(), wxSize(gui::kViewWidth, gui::kViewHeight)) << "nothing beside the view";
  EXPECT_EQ(testgui::ClientRectOnScreen(view).GetTopLeft(), wxPoint(1024 / 2 - 220, 768 / 2 - 216));
  // The status bar lies right below the view and is as wide.
  const wxRect status = frame_->GetStatusBar()->GetScreenRect();
  EXPECT_EQ(status.GetTop(), testgui::ClientRectOnScreen(view).GetBottom() + 1);
  EXPECT_EQ(status.GetLeft(), testgui::ClientRectOnScreen(view).GetLeft());
  EXPECT_EQ(status.GetWidth(), gui::kViewWidth);

  EXPECT_FALSE(frame_->HasFlag(wxRESIZE_BORDER));
  EXPECT_FALSE(frame_->HasFlag(wxMINIMIZE_BOX));
  EXPECT_FALSE(frame_->HasFlag(wxMAXIMIZE_BOX));
  EXPECT_TRUE(frame_->HasFlag(wxCLOSE_BOX));
  EXPECT_TRUE(frame_->HasFlag(wxCAPTION));
  EXPECT_EQ(frame_->GetTitle().utf8_string(), "Q83/Q84/Q83C UpdateTool V. 1.04");
  EXPECT_EQ(frame_->GetMenuBar(), nullptr);

  ASSERT_NE(frame_->View(), nullptr);
  EXPECT_EQ(frame_->View()->GetParent(), frame_.get());

  wxStatusBar* statusBar = frame_->GetStatusBar();
  ASSERT_NE(statusBar, nullptr);
  ASSERT_EQ(statusBar->GetFieldsCount(), 3);
  // Sized by 40, 19 and 70 spaces while they show no more than that.
  EXPECT_LT(statusBar->GetStatusWidth(1), statusBar->GetStatusWidth(0));
  EXPECT_LT(statusBar->GetStatusWidth(0), statusBar->GetStatusWidth(2));
  EXPECT_GE(statusBar->GetStatusWidth(2), statusBar->GetTextExtent(wxString(' ', 70)).GetWidth());
}

TEST_F(FrameTest, CloseIsRefusedDuringTheEraseAndAllowedOnTheEndScreen) {
  // The application hands the frame its single-instance mutex; an allowed close gives it up.
  TempDir runtime;
  ScopedEnvironmentVariable runtimeDir("XDG_RUNTIME_DIR", runtime.Path().string());
  const std::string name = "Q27-frame-" + std::to_string(::getpid());
  gui::SingleInstance instance(name);
  ASSERT_FALSE(instance.AnotherInstance());
  frame_->SetClientData(&instance);

  shell::Wizard().wizardState.store(shell::kStateEraseFlash);
  {
    ModalDismisser dismisser;
    EXPECT_FALSE(frame_->Close());
    EXPECT_EQ(dismisser.dismissed, 1);  // the close-refusal dialog
  }
  wxYield();
  ASSERT_TRUE(frame_);
  EXPECT_TRUE(frame_->IsShown());
  EXPECT_TRUE(HasStampedLine(Log(), "Try to break at Erase Flash \r\n")) << Log();
  EXPECT_TRUE(gui::SingleInstance(name).AnotherInstance());

  // The view asks for the close itself (its posted close request) on the end screen.
  shell::Wizard().wizardState.store(shell::kStateReady);
  ModalDismisser dismisser;
  EXPECT_TRUE(frame_->Close());
  ASSERT_TRUE(PumpUntil([this] { return !frame_; }));
  EXPECT_EQ(dismisser.dismissed, 0);
  EXPECT_TRUE(HasStampedLine(Log(), "READY!!!")) << Log();
  EXPECT_FALSE(gui::SingleInstance(name).AnotherInstance());
}

TEST_F(FrameTest, EndingTheSessionIsRefusedOnlyWhileTheUpdateMustNotBeInterrupted) {
  struct Case {
    std::int32_t state;
    bool refused;
  };
  for (const Case& c : {Case{shell::kStateInitialisation, true}, Case{shell::kStateTransferring, true},
                        Case{shell::kStateLanguageChoice, false}, Case{shell::kStateReady, false}}) {
    SCOPED_TRACE(c.state);
    shell::Wizard().wizardState.store(c.state);
    const std::string before = Log();
    wxCloseEvent query(wxEVT_QUERY_END_SESSION);
    query.SetCanVeto(true);
    ModalDismisser dismisser;
    wxTheApp->ProcessEvent(query);
    EXPECT_EQ(query.GetVeto(), c.refused);
    EXPECT_EQ(dismisser.dismissed, c.refused ? 1 : 0);
    const std::string added = Log().substr(before.size());
    EXPECT_EQ(HasStampedLine(added, "Exit Windows Query Deny"), c.refused) << added;
    EXPECT_TRUE(frame_);
  }
}

// The single-instance mutex in a runtime directory of the test's own.
class SingleInstanceTest : public ::testing::Test {
 protected:
  TempDir runtime_;
  ScopedEnvironmentVariable runtimeDir_{"XDG_RUNTIME_DIR", runtime_.Path().string()};
  std::string name_ = "Q27-test-" + std::to_string(::getpid());
};

TEST_F(SingleInstanceTest, ASecondStartFindsTheFirstAndRaisesIt) {
  gui::SingleInstance first(name_);
  EXPECT_FALSE(first.AnotherInstance());
  int raised = 0;
  first.OnRaiseRequest([&raised] { ++raised; });

  gui::SingleInstance second(name_);
  EXPECT_TRUE(second.AnotherInstance());
  second.RaiseOther();
  EXPECT_TRUE(PumpUntil([&raised] { return raised == 1; }));
  second.RaiseOther();
  EXPECT_TRUE(PumpUntil([&raised] { return raised == 2; }));
}

TEST_F(SingleInstanceTest, AfterTheReleaseTheNextStartIsTheOnlyOne) {
  gui::SingleInstance first(name_);
  ASSERT_FALSE(first.AnotherInstance());
  first.Release();
  gui::SingleInstance next(name_);
  EXPECT_FALSE(next.AnotherInstance());
  // The released instance no longer answers: the raise reaches the new holder.
  int raised = 0;
  next.OnRaiseRequest([&raised] { ++raised; });
  first.RaiseOther();
  EXPECT_TRUE(PumpUntil([&raised] { return raised == 1; }));
}

TEST(SleepInhibitorTest, WithoutASystemBusDoesNothingAndSaysSoOnce) {
  TempDir dir;
  ScopedEnvironmentVariable noBus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  ::testing::internal::CaptureStderr();
  {
    gui::SleepInhibitor inhibitor;
    for (std::int32_t state : {0, 5, 1, 6, 8}) {
      inhibitor.Follow(state);
      EXPECT_FALSE(inhibitor.Held());
    }
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  const std::string message = "the machine is not kept from suspending during an update\n";
  const auto first = said.find(message);
  ASSERT_NE(first, std::string::npos) << said;
  EXPECT_EQ(said.find(message, first + 1), std::string::npos) << said;
  EXPECT_NE(said.find("no system bus"), std::string::npos) << said;
}

}  // namespace
