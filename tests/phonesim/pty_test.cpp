// The phone on a real pseudo-terminal, driven through the tool's own serial layer: the whole update
// with the port closed and reopened between the steps, the speed the tool sets as the phone sees it,
// and a pulled cable.
#include <gtest/gtest.h>

#include "tests/phonesim/pty_line.h"
#include "tests/support/temp_dir.h"
#include "tools/phonesim/expected_image.h"

namespace simtest {
namespace {

using phonesim::PhoneConfig;
using phonesim::Step;

// Short steps: the test waits in real time.
PhoneConfig QuickPhone(const TestImage& image) {
  PhoneConfig config;
  config.image = phonesim::LoadExpectedImage(image.bytes);
  config.stepTimeMs = {{Step::CustomerReboot, 100}, {Step::Erase, 10}, {Step::EndOfTransmission, 20}};
  config.restartTimeMs = 50;
  config.newSoftwareMode = phonesim::Mode::Service;
  return config;
}

TEST(PhoneOnPseudoTerminal, TakesAWholeUpdateAcrossReopenedPorts) {
  testsupport::TempDir dir;
  ImageRecipe recipe;
  recipe.dataBlocks = 20;
  recipe.hashList = Pattern(70, 3);
  const TestImage image = BuildTestImage(recipe);
  PhoneOnPty phone(dir / "phone", QuickPhone(image));
  PtyLine line(dir / "phone");
  ToolDriver tool(line);

  UpdateOptions options;
  options.reopenBetweenSteps = true;
  options.pauseAfterPingMs = 20;
  options.speed = 230400;
  const UpdateRun run = RunFullUpdate(tool, image, options);
  const phonesim::Report report = run.failedAt.empty() ? phone.Join() : phone.Stop();

  EXPECT_EQ(run.failedAt, "");
  EXPECT_TRUE(report.violations.empty()) << ViolationsText(report);
  EXPECT_EQ(report.outcome, phonesim::Outcome::SwitchedOff);
  ASSERT_TRUE(report.imageComparison);
  EXPECT_TRUE(report.imageComparison->equal);
  // The speeds as the phone read them from the terminal.
  EXPECT_EQ(report.settings["at_speeds"], nlohmann::json::array({57600, 19200}));  // probe, then BFB switch
  EXPECT_EQ(report.settings["service_speeds"], nlohmann::json::array({57600}));
  EXPECT_EQ(report.settings["loader_speed"], 230400);
}

TEST(PhoneOnPseudoTerminal, SeesTheToolTalkAtAnotherSpeedThanTheLoader) {
  testsupport::TempDir dir;
  PhoneConfig config;
  config.startMode = phonesim::Mode::Loader;
  config.loaderSpeed = 115200;
  PhoneOnPty phone(dir / "phone", config);
  PtyLine line(dir / "phone", 57600);
  ToolDriver tool(line);
  ASSERT_TRUE(tool.WaitFor(0x31, 2000));
  tool.SendCommand(0x21);
  const phonesim::Report report = phone.Stop();
  EXPECT_NE(ViolationsText(report).find("flash-size: block sent at 57600 bit/s while the loader runs at 115200"),
            std::string::npos)
      << ViolationsText(report);
}

TEST(PhoneOnPseudoTerminal, APulledCableLeavesTheToolWithAGoneDevice) {
  testsupport::TempDir dir;
  ImageRecipe recipe;
  recipe.dataBlocks = 20;
  const TestImage image = BuildTestImage(recipe);
  PhoneConfig config = QuickPhone(image);
  config.faults.pullCableAfterBytes = 300;
  PhoneOnPty phone(dir / "phone", config);
  PtyLine line(dir / "phone");
  ToolDriver tool(line);
  UpdateOptions options;
  options.pauseAfterPingMs = 20;
  const UpdateRun run = RunFullUpdate(tool, image, options);
  EXPECT_EQ(run.failedAt, "software data");
  EXPECT_EQ(line.LastError(), platform::SerialError::Gone);
  const phonesim::Report report = phone.Join();
  EXPECT_EQ(report.outcome, phonesim::Outcome::CablePulled);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "phone")));
}

// The cable pulled in the middle of the erase; the next session's broken phone wakes when the tool's
// manual update opens the line at 115200, and the update repairs it.
TEST(PhoneOnPseudoTerminal, TheManualUpdateRepairsAPhoneBrokenInTheErase) {
  testsupport::TempDir dir;
  const TestImage image = BuildTestImage({});
  PhoneConfig config = QuickPhone(image);
  config.startMode = phonesim::Mode::Loader;
  config.faults.pullCableAt = phonesim::StepAt{Step::Erase, 1};
  UpdateOptions manual;
  manual.manual = true;
  PhoneConfig next;
  {
    phonesim::ServedPhone phone(dir / "phone", config, std::chrono::milliseconds(60000), std::chrono::milliseconds(100));
    PtyLine line(dir / "phone", 115200);
    ToolDriver tool(line);
    EXPECT_EQ(RunFullUpdate(tool, image, manual).failedAt, "erase");
    EXPECT_EQ(line.LastError(), platform::SerialError::Gone);
    next = phone.NextSession();
    EXPECT_TRUE(phone.Stop().updateBrokeOff);
  }
  ASSERT_EQ(next.startMode, phonesim::Mode::Broken);

  phonesim::ServedPhone phone(dir / "phone", next, std::chrono::milliseconds(60000), std::chrono::milliseconds(100));
  PtyLine line(dir / "phone");
  ToolDriver tool(line);
  EXPECT_EQ(RunFullUpdate(tool, image, manual).failedAt, "");
  const phonesim::Report report = phone.Stop();
  EXPECT_TRUE(report.violations.empty()) << ViolationsText(report);
  EXPECT_EQ(report.outcome, phonesim::Outcome::SwitchedOff);
  EXPECT_TRUE(report.imageComparison->equal);
  EXPECT_FALSE(report.updateBrokeOff);
}

TEST(PhoneOnPseudoTerminal, EndsAtTheTimeLimit) {
  testsupport::TempDir dir;
  phonesim::RealClock clock;
  phonesim::PtyLink link(dir / "phone");
  phonesim::Phone phone(PhoneConfig{}, clock);
  phonesim::ServeOptions options;
  options.timeLimit = std::chrono::milliseconds(100);
  phonesim::Serve(phone, link, clock, options);
  EXPECT_EQ(phone.CurrentReport().outcome, phonesim::Outcome::TimeLimit);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "phone"));  // the link goes with the PtyLink
}

}  // namespace
}  // namespace simtest
