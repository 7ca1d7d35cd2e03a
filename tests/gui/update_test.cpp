// A whole update through the window: the real frame and view against a simulated phone on a
// pseudo-terminal, driven by mouse events at the screen's coordinates, from the language choice to the
// success screen and the close. A picture of the window is saved in each state it passes.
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
#include <wx/dcmemory.h>
#include <wx/dialog.h>
#include <wx/image.h>
#include <wx/toplevel.h>

#include "shell/gui/main_frame.h"
#include "shell/gui/wizard_view.h"
#include "shell/tool_log.h"
#include "shell/wizard_data.h"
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

void SavePicture(gui::CQ27View& view, const std::string& name) {
  wxBitmap bitmap(gui::kViewWidth, gui::kViewHeight, 24);
  {
    wxMemoryDC dc(bitmap);
    view.PaintTo(dc);
  }
  bitmap.ConvertToImage().SaveFile(name, wxBITMAP_TYPE_PNG);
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
  config.stepTimeMs = {{phonesim::Step::Erase, 200}, {phonesim::Step::EndOfTransmission, 20}};
  config.restartTimeMs = 100;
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
  SavePicture(view, "update_state_1.png");

  wxTheApp->CallAfter([] { AgreeWhenAsked(200); });
  Click(view, 340, 345);  // Start: the language, then the agreement
  ASSERT_EQ(shell::GetWizardState(), shell::kStateConnectInstructions);
  EXPECT_EQ(shell::Wizard().agreementAccepted.load(), 1u);
  SavePicture(view, "update_state_2.png");

  Click(view, 340, 345);  // Continue: the search run starts
  std::set<std::int32_t> seen;
  std::vector<std::int32_t> order;
  const bool ended = PumpUntil([&] { return shell::GetWizardState() == shell::kStateReady && log().find("Update success!!!") != std::string::npos; },
                               std::chrono::seconds(180), [&] {
                                 const std::int32_t state = shell::GetWizardState();
                                 if (seen.insert(state).second) {
                                   order.push_back(state);
                                   SavePicture(view, "update_state_" + std::to_string(state) + ".png");
                                 }
                               });
  ASSERT_TRUE(ended) << log();
  PumpUntil([] { return false; }, std::chrono::seconds(0));
  // The run's report arrives after the state; let the event loop deliver it.
  PumpUntil([&] { return false; }, std::chrono::seconds(1));
  SavePicture(view, "update_state_8.png");
  EXPECT_TRUE(shell::Wizard().headingText.Empty()) << shell::Wizard().headingText.Get();
  for (const std::int32_t state : {shell::kStateLookingForMobile, shell::kStateMobileFound, shell::kStateTransferring}) {
    EXPECT_TRUE(seen.count(state)) << "state " << state << " was not seen";
  }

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
