// A whole update through the window: the real frame and view against a simulated phone on a
// pseudo-terminal, driven by mouse events at the screen's coordinates, from the language choice to the
// success screen and the close. The phone is slow enough that each state of the update stays on the
// screen for a while: an on-screen capture of the view must show each state's own texts, and is saved
// as state_N.png (in UPDATETOOL_SCREENS_DIR when set).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcclient.h>
#include <wx/dialog.h>
#include <wx/image.h>
#include <wx/toplevel.h>

#include "shell/gui/main_frame.h"
#include "shell/gui/wizard_view.h"
#include "shell/wizard.h"
#include "shell/tool_log.h"
#include "shell/wizard_data.h"
#include "tests/gui/screen_capture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tools/phonesim/config.h"
#include "tools/phonesim/expected_image.h"
#include "tools/phonesim/pty_link.h"
#include "tools/phonesim/report.h"
#include "tools/updatepack/container_writer.h"
#include "tools/updatepack/xbi_builder.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

nlohmann::json Manifest() {
  return nlohmann::json::parse(R"({
    "format_version": "1.00",
    "required_library_version": "2.30",
    "compile": {"date": "05.03.02", "time": "10:20:30"},
    "project_name": "PROJ",
    "svn": 26,
    "product_type": "Q84",
    "software_size": "auto",
    "flash_code_request": 0,
    "project_kind": 3,
    "update_parameter": 1,
    "sw_type": 0,
    "data": {"base_address": "0x020000", "source": {"generate": {"size": 20000, "seed": 3}}, "block_size": 64}
  })");
}

// Runs the event loop until `done` or the time is up.
bool PumpUntil(const std::function<bool()>& done, std::chrono::seconds limit, const std::function<void()>& each = {}) {
  const Clock::time_point until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return false;
    wxYield();
    if (each) each();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void Send(wxWindow& window, wxEventType type, int x, int y) {
  wxMouseEvent event(type);
  event.SetPosition(wxPoint(x, y));
  event.SetEventObject(&window);
  event.SetId(window.GetId());
  window.GetEventHandler()->ProcessEvent(event);
}

void Click(wxWindow& window, int x, int y) {
  Send(window, wxEVT_LEFT_DOWN, x, y);
  Send(window, wxEVT_LEFT_UP, x, y);
}

wxDialog* ModalDialog() {
  for (wxWindow* window : wxTopLevelWindows) {
    auto* dialog = dynamic_cast<wxDialog*>(window);
    if (dialog != nullptr && dialog->IsModal()) return dialog;
  }
  return nullptr;
}

// Once the agreement dialog is up: a click on the Agree label, then on Continue.
void AgreeWhenAsked(int triesLeft) {
  wxDialog* dialog = ModalDialog();
  if (dialog == nullptr) {
    if (triesLeft > 0) wxTheApp->CallAfter([triesLeft] { AgreeWhenAsked(triesLeft - 1); });
    return;
  }
  Click(*dialog, 50, 320);
  Click(*dialog, 210, 350);
  if (dialog->IsModal()) dialog->EndModal(wxID_CANCEL);
}

// The first text of a state's screen that has no blanks at its ends (so that its ink spans its box),
// where the view draws it, and how far right its ink may be looked for (left of the buttons).
struct ExpectedText {
  wxRect box;
  int inkRight;
};
std::optional<ExpectedText> FirstTextOf(gui::CQ27View& view, std::int32_t state) {
  const shell::WizardScreen screen = shell::ComposeScreen(state, {});
  for (const shell::ScreenText& text : screen.texts) {
    if (text.text.empty() || text.text.front() == ' ' || text.text.back() == ' ') continue;
    wxClientDC dc(&view);
    return ExpectedText{gui::CQ27View::FitScreenText(dc, text, 16, 400).box, screen.buttons.empty() ? -1 : 250};
  }
  return std::nullopt;
}

// The view as the screen shows it now.
wxImage CaptureView(gui::CQ27View& view) { return testgui::CaptureScreen(testgui::ClientRectOnScreen(view)); }

// True (and the capture saved) once the screen shows the state's first text whole.
bool ShowsItsOwnText(gui::CQ27View& view, std::int32_t state) {
  const std::optional<ExpectedText> expected = FirstTextOf(view, state);
  if (!expected) return false;
  const wxImage image = CaptureView(view);
  if (!testgui::InkFillsBox(image, expected->box, expected->inkRight)) return false;
  // The frame as the user sees it, view and status bar, once what is pending has been painted.
  testgui::SettleScreen();
  testgui::CaptureScreen(view.GetParent()->GetScreenRect())
      .SaveFile(testgui::CapturePath("state_" + std::to_string(state) + ".png"), wxBITMAP_TYPE_PNG);
  return true;
}

TEST(WindowUpdate, FromTheLanguageChoiceToTheSuccessScreenAgainstTheSimulatedPhone) {
  testsupport::TempDir dir;
  const std::vector<std::uint8_t> image = updatepack::BuildXbiImage(Manifest(), ".").image;
  std::ofstream(dir / "image.xbi", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  updatepack::WriteContainerFile(UPDATETOOL_GUI_PROGRAM, dir / "image.xbi",
                                 std::filesystem::path(UPDATETOOL_SOURCE_DIR) / "keys/dev/rsa_private.pem",
                                 1700000000u, dir / "updatetool");
  std::ofstream(dir / "TavoTest.txt") << "";
  shell::SetToolLogPath((dir / "TavoTest.txt").string());

  phonesim::PhoneConfig config;
  config.image = phonesim::LoadExpectedImage(image);
  // Slow enough that the erase, the transfer and the test of the new software each last a few ticks.
  config.stepTimeMs = {{phonesim::Step::Erase, 400},
                       {phonesim::Step::SoftwareData, 10},
                       {phonesim::Step::EndOfTransmission, 1500}};
  config.restartTimeMs = 2500;
  std::optional<phonesim::ServedPhone> phone;
  phone.emplace(dir / "phone", config, std::chrono::milliseconds(300000), std::chrono::milliseconds(100));
  testsupport::ScopedEnvironmentVariable ports("UPDATETOOL_PORTS", "COM1=" + (dir / "phone").string());
  testsupport::ScopedEnvironmentVariable locale("LC_ALL", "en_US.UTF-8");

  auto* frame = new gui::CMainFrame((dir / "updatetool").string());
  frame->Show();
  gui::CQ27View& view = *frame->View();
  const auto log = [&] { return ReadText(dir / "TavoTest.txt"); };

  ASSERT_TRUE(PumpUntil([&] { return log().find("End Initialisation.") != std::string::npos; }, std::chrono::seconds(30)))
      << log();
  PumpUntil([] { return false; }, std::chrono::seconds(0));
  ASSERT_EQ(shell::GetWizardState(), shell::kStateLanguageChoice);
  // The frame shows the view and the status bar and nothing else.
  EXPECT_EQ(frame->GetScreenRect().GetSize(),
            wxSize(gui::kViewWidth, gui::kViewHeight + frame->GetStatusBar()->GetSize().GetHeight()));
  EXPECT_TRUE(PumpUntil([&] { return ShowsItsOwnText(view, shell::kStateLanguageChoice); }, std::chrono::seconds(10)));

  wxTheApp->CallAfter([] { AgreeWhenAsked(200); });
  Click(view, 340, 345);  // Start: the language, then the agreement
  ASSERT_EQ(shell::GetWizardState(), shell::kStateConnectInstructions);
  EXPECT_EQ(shell::Wizard().agreementAccepted.load(), 1u);
  EXPECT_TRUE(PumpUntil([&] { return ShowsItsOwnText(view, shell::kStateConnectInstructions); }, std::chrono::seconds(10)));

  Click(view, 340, 345);  // Continue: the search run starts
  std::set<std::int32_t> seen;
  std::set<std::int32_t> shown;  // states whose own texts were seen on the screen
  bool barAt98 = false;
  const bool ended = PumpUntil([&] { return shell::GetWizardState() == shell::kStateReady && log().find("Update success!!!") != std::string::npos; },
                               std::chrono::seconds(180), [&] {
                                 const std::int32_t state = shell::GetWizardState();
                                 seen.insert(state);
                                 if (!shown.count(state) && ShowsItsOwnText(view, state)) shown.insert(state);
                                 if (state == shell::kStateTestingSoftware && shown.count(state) && !barAt98) {
                                   // The bar, 300 x 20 at (15, 400) with a frame of one pixel, filled to 98 %.
                                   const int filled = gui::ProgressBar::FilledWidth(98, 100, 298);
                                   const wxImage shot = CaptureView(view);
                                   barAt98 = view.Bar()->IsShown() && shot.GetRed(16 + filled - 1, 410) == 67 &&
                                             shot.GetRed(16 + filled, 410) == 255;
                                 }
                               });
  ASSERT_TRUE(ended) << log();
  // The run's report arrives after the state; let the event loop deliver it.
  PumpUntil([&] { return false; }, std::chrono::seconds(1));
  EXPECT_TRUE(shell::Wizard().headingText.Empty()) << shell::Wizard().headingText.Get();
  for (const std::int32_t state : {shell::kStateLookingForMobile, shell::kStateMobileFound, shell::kStateEraseFlash,
                                   shell::kStateTransferring, shell::kStateTestingSoftware}) {
    EXPECT_TRUE(seen.count(state)) << "state " << state << " was not seen";
  }
  // The states of the update, each long enough to be painted, showed their own texts on the screen.
  for (const std::int32_t state : {shell::kStateMobileFound, shell::kStateEraseFlash, shell::kStateTransferring,
                                   shell::kStateTestingSoftware}) {
    EXPECT_TRUE(shown.count(state)) << "state " << state << "'s texts were not on the screen";
  }
  EXPECT_TRUE(barAt98) << "the bar stands at 98 % while the new software is tested";

  // The end screen: both success lines whole, the status bar's three texts whole.
  EXPECT_TRUE(PumpUntil([&] { return ShowsItsOwnText(view, shell::kStateReady); }, std::chrono::seconds(10)));
  const wxImage end = CaptureView(view);
  const shell::WizardScreen screen = shell::ComposeScreen(shell::kStateReady, {});
  for (const shell::ScreenText& text : screen.texts) {
    if (text.text.empty()) continue;
    wxClientDC dc(&view);
    const wxRect box = gui::CQ27View::FitScreenText(dc, text, 16, 400).box;
    EXPECT_GE(box.GetLeft(), 0) << text.text;
    EXPECT_TRUE(testgui::InkFillsBox(end, box, 250)) << text.text;
  }
  EXPECT_EQ(testgui::StatusPaneFaults(*frame->GetStatusBar(), gui::kViewWidth), "");

  // Continue on the end screen closes the program.
  Click(view, 340, 345);
  EXPECT_TRUE(PumpUntil([] { return wxTopLevelWindows.IsEmpty(); }, std::chrono::seconds(10)));
  EXPECT_NE(log().find(" READY!!!\r\n"), std::string::npos) << log();

  const phonesim::Report report = phone->Stop();
  ASSERT_TRUE(report.imageComparison);
  EXPECT_TRUE(report.imageComparison->equal);
  EXPECT_TRUE(report.violations.empty());
  shell::SetToolLogPath(shell::kToolLogFileName);
}

}  // namespace
