// The two runs of the wizard, in process, against a simulated phone on a pseudo-terminal: the
// initialisation run reads the container of a program file and finds the ports; the search run finds
// the phone, prepares it, updates it and tests the new software. A clock whose waits pass at once keeps
// the fixed waits of the runs out of the test's time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "bfb/bfb_service.h"
#include "brlplib/shardsrc/error_list.h"
#include "brlplib/shardsrc/swupwork.h"
#include "brlplib/shardsrc/trace.h"
#include "brlplib/shardsrc/update_worker.h"
#include "brlplib/shardsrc/wseril3.h"
#include "brlupser/wseril1.h"
#include "brlupser/wseril2.h"
#include "image/heaplib.h"
#include "platform/clock.h"
#include "shell/callbacks.h"
#include "shell/events.h"
#include "shell/init_run.h"
#include "shell/language.h"
#include "shell/search_run.h"
#include "shell/startup.h"
#include "shell/tool_log.h"
#include "shell/wizard_data.h"
#include "tests/support/brief_sleep_clock.h"
#include "tests/support/pty_peer.h"
#include "tests/support/scoped_env.h"
#include "tests/support/shell_state.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_image.h"
#include "tools/phonesim/config.h"
#include "tools/phonesim/expected_image.h"
#include "tools/phonesim/pty_link.h"
#include "tools/phonesim/report.h"
#include "tools/updatepack/container_writer.h"
#include "tools/updatepack/xbi_builder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Report = std::pair<std::uint32_t, std::int32_t>;

// Every piece in order, each after the one before.
::testing::AssertionResult InOrder(const std::string& text, const std::vector<std::string>& pieces) {
  // Start of the part of the text that is still unsearched. Each hit moves it behind the found
  // piece, so an earlier occurrence cannot satisfy a later piece, and a piece listed twice needs
  // two occurrences. Text between two pieces is allowed, which lets the tests skip values that
  // depend on the machine.
  std::size_t at = 0;
  for (const std::string& piece : pieces) {
    const std::size_t found = text.find(piece, at);
    if (found == std::string::npos) {
      // The whole log goes into the failure message, because the missing piece alone does not show
      // how far the run came.
      return ::testing::AssertionFailure() << "missing (in order): \"" << piece << "\"\nlog:\n" << text;
    }
    at = found + piece.size();
  }
  return ::testing::AssertionSuccess();
}

class RunsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::ResetShellState();
    platform::SetClock(&clock_);
    built_ = testsupport::BuildTestImage();
    // The tool file is written from the same bytes that Phone() later takes its expected image
    // from, so a correct update ends with the two being equal.
    testsupport::WriteToolFile(dir_ / "tool", built_);
    // The log has to exist beforehand, because the tool writes its log header just to a file that
    // is already there. The old text lets a test prove that the header replaced it.
    std::ofstream(dir_ / "TavoTest.txt") << "old content";
    shell::SetToolLogPath((dir_ / "TavoTest.txt").string());
  }

  void TearDown() override {
    // Update workers may still be running when a test body ends. They have to finish before the
    // shared state is reset and before the clock, a member of this fixture, is taken away.
    EXPECT_TRUE(brl::WaitForUpdateWorkers(120000));
    testsupport::ResetShellState();
    shell::SetToolLogPath(shell::kToolLogFileName);
    platform::SetClock(nullptr);
  }

  shell::RunReportSink Sink() {
    return [this](const shell::RunReport& report) {
      const shell::RunReportMessage message = shell::EncodeRunReport(report);
      std::lock_guard lock(mutex_);
      reports_.emplace_back(message.code, message.value);
    };
  }

  // Returns a copy made under the lock, so the caller can compare it while a run might still be
  // adding to the list.
  std::vector<Report> Reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }

  // The show step and the initialisation run, as the front ends do them.
  void Initialise(const std::filesystem::path& program) {
    shell::RunShowStep(program.string());
    shell::InitialisationRun(Sink());
  }

  // A healthy phone with short erase and restart times. Tests change their own copy, such as the
  // voltage or a fault, and leave the rest as it is here.
  phonesim::PhoneConfig Phone() const {
    phonesim::PhoneConfig config;
    config.image = phonesim::LoadExpectedImage(built_);
    config.stepTimeMs = {{phonesim::Step::Erase, 5}, {phonesim::Step::EndOfTransmission, 20}};
    config.restartTimeMs = 50;
    return config;
  }

  // Initialisation, then the search run with the phone on COM1.
  phonesim::Report UpdateWith(const phonesim::PhoneConfig& config) {
    std::optional<phonesim::ServedPhone> phone;
    // The phone has to be serving its link before the port variable names it and the runs open it.
    // The optional lets the object be built in place and stopped through the pointer syntax below.
    phone.emplace(dir_ / "phone", config, std::chrono::milliseconds(120000), std::chrono::milliseconds(100));
    testsupport::ScopedEnvironmentVariable ports("UPDATETOOL_PORTS", "COM1=" + (dir_ / "phone").string());
    Initialise(dir_ / "tool");
    // Checked before the search starts: an initialisation that failed would make whatever the
    // search run reports meaningless.
    EXPECT_EQ(Reports(), (std::vector<Report>{{1, 0}}));
    // Set by hand because no wizard controller takes part here. In the program the continue button
    // moves the state to this value before it starts the search run.
    shell::SetWizardState(shell::kStateLookingForMobile);
    shell::SearchRun(Sink());
    EXPECT_TRUE(brl::WaitForUpdateWorkers(120000));
    // The phone is stopped after the workers are done, since they may still be talking to it. Its
    // report shows what arrived on the phone's side.
    return phone->Stop();
  }

  std::string Log() const { return testsupport::ReadFileText(dir_ / "TavoTest.txt"); }

  testsupport::TempDir dir_;
  // Long waits cut to 200 ms of real time: long enough for the simulated phone to answer an AT
  // command, short enough that the fixed waits of the runs cost little.
  testsupport::BriefSleepClock clock_{200};
  // Fixes the locale for the test, because the expected log names English.txt, code page 1252 and
  // locale ID 409h, and the expected headings are English. The setting of the machine would
  // otherwise decide them.
  testsupport::ScopedEnvironmentVariable locale_{"LC_ALL", "en_US.UTF-8"};
  Bytes built_;
  std::mutex mutex_;
  std::vector<Report> reports_;
};

TEST_F(RunsTest, NormalUpdateSucceedsAndLogsEveryStage) {
  const phonesim::Report phone = UpdateWith(Phone());

  // Report 1 comes from the initialisation and report 8 from the search run. A second value of 0
  // marks success in both.
  EXPECT_EQ(Reports(), (std::vector<Report>{{1, 0}, {8, 0}}));
  EXPECT_EQ(shell::GetWizardState(), shell::kStateReady);
  EXPECT_TRUE(shell::Wizard().headingText.Empty());
  EXPECT_FLOAT_EQ(shell::Wizard().progressPercent.load(), 100.0f);
  // The decoded image has been given back by the end of the run. After a search that finds no
  // phone it is kept instead.
  EXPECT_FALSE(image::IsImageRead());
  // The comparison is optional, so its presence is asserted before it is read.
  ASSERT_TRUE(phone.imageComparison);
  EXPECT_TRUE(phone.imageComparison->equal);

  const std::string log = Log();
  EXPECT_EQ(log.find("old content"), std::string::npos);
  // The pieces follow the order of the stages. Values that differ between machines, such as the
  // system version and the selected font, are cut off after their label.
  EXPECT_TRUE(InOrder(log, {
      "Q83/Q84/Q83C UpdateTool Version Nr. 1.04\r\n",
      (dir_ / "tool").string() + "\r\n",
      "OS Version: \t",
      "Codepage: 1252\r\n", "Locale ID: 409h\r\n",
      "Language text: English.txt\r\n", "Looking for languagedata\r\n", "Languagedata found\r\n",
      "Selected Font: ",
      "\r\nBegin Initialisation.\r\n",
      "Library Version (whole wrapper)\t2.30\r\n",
      "\r\nInformation About Software:\r\nProjekt Name PROJ\r\nProduct Type Q83\r\n",
      "Compile Date / Time:  05.03.02 / 10:20:30\r\n",
      "\r\nLooking for COM-Ports\r\n1.RegName: \\Device\\Serial0  Value:COM1\r\nCOM1 identified\r\n"
      "Found 1 COM-Port(s).\r\nEnd Initialisation.\r\n",
      "Looking for mobile.\r\nAT Request with 57600 at COM1\r\nCOM Port and Speed OK\r\n\r\nAnswer - OK\r\n",
      "Answer of AT request:\r\n",
      "\r\nInformation about Mobile Software:\r\n", "Information about Software File:\r\n",
      "Mobile found at COM1 with 57600Baud.\r\nMobile Voltage: 3950mV.\r\n\r\n",
      "Begin transmission with 115200Baud.\r\n",
      "Flash-Code 1234 ",
      "\r\nErasing Flashblocks\r\nErase Sector 1.",
      "Transferring new Mobile-SW\r\n.",
      "Update was successful.\r\n",
      "Testing new Mobile-SW\r\n.....\r\n",
      "Update success!!!\r\n",
  }));
}

TEST_F(RunsTest, BatteryLimitIs3650Millivolts) {
  phonesim::PhoneConfig low = Phone();
  // One millivolt below the limit of 3650, which still counts as too low. The detail text gives
  // the same value in volts: 3649 mV becomes "3.649 V".
  low.voltageMv = 3649;
  UpdateWith(low);
  EXPECT_EQ(Reports(), (std::vector<Report>{{1, 0}, {3, 2}}));
  EXPECT_EQ(shell::Wizard().headingText.Get(), "The mobile's battery is too low. Please charge at first!");
  EXPECT_EQ(shell::Wizard().detailText.Get(), "3.649 V");
  // A low battery ends the update for good, so the image is released, unlike the case where no
  // phone answers.
  EXPECT_FALSE(image::IsImageRead());
}

TEST_F(RunsTest, BatteryAtTheLimitIsEnough) {
  phonesim::PhoneConfig enough = Phone();
  // Exactly the limit. Together with the test of 3649 mV this fixes the comparison as "below 3650
  // is refused".
  enough.voltageMv = 3650;
  const phonesim::Report phone = UpdateWith(enough);
  EXPECT_EQ(Reports(), (std::vector<Report>{{1, 0}, {8, 0}}));
  ASSERT_TRUE(phone.imageComparison);
  EXPECT_TRUE(phone.imageComparison->equal);
}

TEST_F(RunsTest, WrongProductEndsWithTheLibrarysMessage) {
  phonesim::PhoneConfig wrong = Phone();
  wrong.faults.wrongProductType = true;
  const phonesim::Report phone = UpdateWith(wrong);
  // Asserted before the second report is indexed. The value beside the 6 is left open here, since
  // the test is about the kind of report and the message.
  ASSERT_EQ(Reports().size(), 2u);
  EXPECT_EQ(Reports()[1].first, 6u);
  EXPECT_EQ(shell::GetWizardState(), shell::kStateMobileFound);  // the view sets 8 on the report
  EXPECT_EQ(shell::Wizard().headingText.Get(), "Update not possible. Wrong SW-version!");
  EXPECT_TRUE(InOrder(Log(), {"You are trying to update a SW for a Q83 into a ", "update error occurred.\r\n", "Lib Error "}));
  // The refusal comes before the phone's software is replaced, and the phone's own report confirms
  // it.
  EXPECT_FALSE(phone.updateDone);
}

TEST_F(RunsTest, FailingNewSoftwareTestReportsSeven) {
  phonesim::PhoneConfig config = Phone();
  // Ten minutes of restart time is far longer than the run waits. The transfer itself works, so
  // the failure arrives as report 7 from the test of the new software and not as report 6.
  config.restartTimeMs = 600000;  // the new software never comes up
  UpdateWith(config);
  EXPECT_EQ(Reports(), (std::vector<Report>{{1, 0}, {7, 1}}));
  EXPECT_FALSE(shell::Wizard().headingText.Empty());
}

TEST_F(RunsTest, NoAnsweringPhoneLeavesTheImageForTheManualUpdate) {
  testsupport::PtyPeer silent("COM1");
  Initialise(dir_ / "tool");
  ASSERT_EQ(Reports(), (std::vector<Report>{{1, 0}}));
  shell::SearchRun(Sink());
  // The pair (3, 1) means that no phone was found, while (3, 2) stands for the low battery. The
  // wizard turns the first into the screen that offers the manual update and the second into the
  // end screen.
  EXPECT_EQ(Reports(), (std::vector<Report>{{1, 0}, {3, 1}}));
  EXPECT_TRUE(shell::Wizard().headingText.Empty());
  // The manual update starts another search run without a new initialisation, so the image must
  // still be in memory.
  EXPECT_TRUE(image::IsImageRead());
  EXPECT_TRUE(InOrder(Log(), {"Looking for mobile.\r\nAT Request with 57600 at COM1\r\n", "No Mobile found!\r\n"}));
}

// Another program holds the only port open: the normal search and the manual pre-check announce it
// as in use (the front ends name the cause with it).
TEST_F(RunsTest, APortAnotherProgramHoldsOpenIsAnnouncedAsInUse) {
  testsupport::PtyPeer port("COM1");
  const int holder = ::open(port.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  std::vector<std::int32_t> inUse;
  shell::SetShellEventObserver([&](const shell::ShellEvent& event) {
    std::lock_guard lock(mutex_);
    if (const auto* held = std::get_if<shell::PortInUseEvent>(&event)) inUse.push_back(held->port);
  });
  const auto announced = [&] {
    std::lock_guard lock(mutex_);
    return std::exchange(inUse, {});
  };

  Initialise(dir_ / "tool");
  shell::SearchRun(Sink());
  EXPECT_EQ(Reports(), (std::vector<Report>{{1, 0}, {3, 1}}));
  EXPECT_EQ(announced(), std::vector<std::int32_t>{0});

  shell::Wizard().manualUpdate.store(1);
  shell::Wizard().currentPort.store(0);
  shell::SetWizardState(shell::kStateManualPreCheck);
  shell::SearchRun(Sink());
  EXPECT_TRUE(brl::WaitForUpdateWorkers(120000));
  EXPECT_EQ(announced(), std::vector<std::int32_t>{0});
  shell::SetShellEventObserver(nullptr);
  ::close(holder);
}

TEST_F(RunsTest, ManualUpdateThroughTheLoader) {
  phonesim::PhoneConfig config = Phone();
  // The phone starts switched off and cannot answer the pre-check. This drives the run on to the
  // step where it asks for the on/off key.
  config.startMode = phonesim::Mode::Off;
  std::optional<phonesim::ServedPhone> phone;
  phone.emplace(dir_ / "phone", config, std::chrono::milliseconds(120000), std::chrono::milliseconds(100));
  testsupport::ScopedEnvironmentVariable ports("UPDATETOOL_PORTS", "COM1=" + (dir_ / "phone").string());
  Initialise(dir_ / "tool");
  shell::Wizard().manualUpdate.store(1);
  // Ports are numbered from 0, so 0 selects COM1.
  shell::Wizard().currentPort.store(0);
  shell::SetWizardState(shell::kStateManualPreCheck);
  // The user switches the phone on when the wizard asks for it.
  std::thread user([&] {
    while (shell::GetWizardState() != shell::kStateManualOnOff) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Pressed from a second thread because SearchRun blocks the test's own thread until the manual
    // update is over. The key comes after the run has entered the on/off state, in the order a
    // user would act.
    phone->PressOnOffKey();
  });
  shell::SearchRun(Sink());
  // The thread uses the phone object, so it is joined before the phone is stopped.
  user.join();
  ASSERT_TRUE(brl::WaitForUpdateWorkers(120000));
  const phonesim::Report report = phone->Stop();
  EXPECT_EQ(Reports(), (std::vector<Report>{{1, 0}, {8, 0}}));
  ASSERT_TRUE(report.imageComparison);
  EXPECT_TRUE(report.imageComparison->equal);
  EXPECT_TRUE(InOrder(Log(), {"Pre Check No Success!\r\n", "Begin transmission with 115200Baud.\r\n", "Update success!!!\r\n"}));
}

TEST_F(RunsTest, InitialisationFailures) {
  {
    testsupport::ScopedEnvironmentVariable none("UPDATETOOL_PORTS", "");
    Initialise(dir_ / "tool");
    // The pair (0, 5) reports the missing port. The container had been read by then, and the image
    // check below shows that it was released again.
    EXPECT_EQ(Reports(), (std::vector<Report>{{0, 5}}));
    EXPECT_EQ(shell::Wizard().headingText.Get(), "No COM-Port available");
    EXPECT_TRUE(InOrder(Log(), {"Found 0 COM-Port(s).\r\nError Initialisation (No Com-Port in Registry).\r\n"}));
    EXPECT_FALSE(image::IsImageRead());
  }
  testsupport::ResetShellState();
  // Without this the report of the first case would still head the list. No run is active here, so
  // the lock is not needed.
  reports_.clear();
  {
    // A program without a container.
    std::ofstream(dir_ / "bare", std::ios::binary) << std::string(2000, 'x');
    testsupport::PtyPeer port("COM1");
    Initialise(dir_ / "bare");
    // The pair (0, 2) stands for a program file whose container cannot be decoded. A port is
    // available in this case, so the missing container is the sole reason for the failure.
    EXPECT_EQ(Reports(), (std::vector<Report>{{0, 2}}));
    EXPECT_EQ(shell::Wizard().headingText.Get(), "Error on reading new Mobile-SW, not enough memory");
    EXPECT_TRUE(shell::Wizard().detailText.Empty());
    // The cause stands in the log, while the screen shows a general heading and leaves the detail
    // line empty.
    EXPECT_TRUE(InOrder(Log(), {"\r\nBegin Initialisation.\r\n", "wrong Kennung", "Error Initialisation (Decoding Update File).\r\n"}));
    EXPECT_EQ(Log().find("End Initialisation"), std::string::npos);
  }
}

}  // namespace
