// The headless wizard in this process (cli::RunWizard) against a simulated phone on a pseudo-terminal,
// with a clock whose sleeps pass at once: the outcomes of an update as the user reads them (final texts,
// exit status, the JSON lines) and the manual update after no phone answered. The program itself, with
// its real waits, is run end to end by cli_test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "brlplib/shardsrc/swupwork.h"
#include "cli/front_end.h"
#include "cli/options.h"
#include "cli/output.h"
#include "platform/clock.h"
#include "shell/port_discovery.h"
#include "shell/sleep_guard.h"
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

namespace {

using Bytes = std::vector<std::uint8_t>;

class NoSleepLock final : public shell::SleepLock {
 public:
  void Hold() override {}
  void Release() override {}
  bool Held() const override { return false; }
};

// The program's own output (texts or JSON lines) into a file, with a look at each new screen.
class CapturedOutput final : public cli::Output {
 public:
  explicit CapturedOutput(bool json, std::function<void(std::int32_t)> onScreen = {})
      : file_(std::tmpfile()),
        inner_(json ? cli::MakeJsonOutput(file_) : cli::MakeTextOutput(file_, false)),
        onScreen_(std::move(onScreen)) {}
  ~CapturedOutput() override { std::fclose(file_); }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  void Screen(std::int32_t state, const std::vector<std::string>& lines) override {
    inner_->Screen(state, lines);
    if (onScreen_) onScreen_(state);
  }
  void Progress(std::int32_t state, int percent, std::uint32_t bytes) override {
    inner_->Progress(state, percent, bytes);
  }
  void Event(const shell::ShellEvent& event) override { inner_->Event(event); }
  void Note(const std::string& text) override { inner_->Note(text); }
  void Cause(const std::string& text) override { inner_->Cause(text); }
  void Prompt(const std::string& text) override { inner_->Prompt(text); }
  void InputEnded() override { inner_->InputEnded(); }
  void Result(int exitStatus, const std::vector<std::string>& lines) override { inner_->Result(exitStatus, lines); }

  std::string Text() const {
    std::fflush(file_);
    std::rewind(file_);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) text.append(buffer, n);
    return text;
  }

 private:
  std::FILE* file_;
  std::unique_ptr<cli::Output> inner_;
  std::function<void(std::int32_t)> onScreen_;
};

struct Finished {
  int status = -1;
  std::string out;
};

class WizardRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::ResetShellState();
    // The AT probe's wait before it reads the phone's answer lasts 300 ms, so that the answer is there
    // even on a busy machine; other sleeps at most 30 ms, a wait for input at most 300 ms.
    clock_.SetRealWait(shell::kProbeCommandWaitMs, 300);
    platform::SetClock(&clock_);
    testsupport::TestImageOptions options;
    options.size = 20000;
    options.seed = 7;
    image_ = testsupport::BuildTestImage(options);
    testsupport::WriteToolFile(dir_ / "updatetool-cli", image_);
    testsupport::WriteFileBytes(dir_ / "TavoTest.txt", {});
    shell::SetToolLogPath((dir_ / "TavoTest.txt").string());
    shell::UseSleepLockForTesting([](std::function<void()>) { return std::make_unique<NoSleepLock>(); });
  }
  void TearDown() override {
    EXPECT_TRUE(brl::WaitForUpdateWorkers(60000));
    testsupport::ResetShellState();
    shell::SetToolLogPath(shell::kToolLogFileName);
    shell::UseSleepLockForTesting({});
    platform::SetClock(nullptr);
  }

  phonesim::PhoneConfig Phone() const {
    phonesim::PhoneConfig config;
    config.image = phonesim::LoadExpectedImage(image_);
    config.voltageMv = 3950;
    // Every answer of the phone comes well within the clock's 300 ms for a wait for input.
    using phonesim::Step;
    config.stepTimeMs = {{Step::Erase, 5},      {Step::EndOfTransmission, 20}, {Step::CustomerReboot, 50},
                         {Step::AtIdentify, 5}, {Step::AtSqwe2, 5},            {Step::AtBfbSwitch, 5},
                         {Step::AtSbfb, 5},     {Step::AtOther, 5}};
    config.restartTimeMs = 50;
    return config;
  }

  cli::Options Accepting() const {
    cli::Options options;
    options.program = (dir_ / "updatetool-cli").string();
    options.container = options.program;
    options.accept = true;
    return options;
  }

  // The wizard against the ports as UPDATETOOL_PORTS has them now.
  Finished Run(const cli::Options& options, std::function<void(std::int32_t)> onScreen = {}) {
    CapturedOutput output(options.json, std::move(onScreen));
    Finished finished;
    finished.status = cli::RunWizard(options, output);
    finished.out = output.Text();
    EXPECT_TRUE(brl::WaitForUpdateWorkers(60000)) << "the update worker outlives the wizard";
    return finished;
  }

  // The wizard against a phone on COM1.
  Finished RunWithPhone(const phonesim::PhoneConfig& config, const cli::Options& options,
                        phonesim::Report* report = nullptr, std::function<void(std::int32_t)> onScreen = {}) {
    phone_.emplace(dir_ / "phone", config, std::chrono::milliseconds(300000), std::chrono::milliseconds(100));
    testsupport::ScopedEnvironmentVariable ports("UPDATETOOL_PORTS", "COM1=" + (dir_ / "phone").string());
    Finished finished = Run(options, std::move(onScreen));
    const phonesim::Report last = phone_->Stop();
    if (report != nullptr) *report = last;
    return finished;
  }

  std::string Log() const { return testsupport::ReadFileText(dir_ / "TavoTest.txt"); }

  testsupport::TempDir dir_;
  testsupport::BriefSleepClock clock_{30, 300};
  testsupport::ScopedEnvironmentVariable locale_{"LC_ALL", "en_US.UTF-8"};
  Bytes image_;
  std::optional<phonesim::ServedPhone> phone_;
};

struct Outcome {
  const char* name;
  std::function<void(phonesim::PhoneConfig&)> phone;
  int exitStatus;
  const char* heading;  // the final screen's first text
  const char* detail;   // its second text, or nullptr
  std::vector<std::string> causes = {};  // the plain lines after the final screen, the last lines of all
};

// PROGRAM stands for the program as it was started, which is also the file named with --container.
const std::vector<std::string> kBrokenUpdate = {
    "The update broke off after the phone's memory was erased: the phone has no working software now.",
    "To restore it, run `PROGRAM --container PROGRAM --manual COM1` and press the phone's on/off key when asked."};

void PrintTo(const Outcome& outcome, std::ostream* out) { *out << outcome.name; }

class WizardOutcomeTest : public WizardRunTest, public ::testing::WithParamInterface<Outcome> {};

TEST_P(WizardOutcomeTest, EndsWithItsScreenAndStatus) {
  phonesim::PhoneConfig config = Phone();
  GetParam().phone(config);
  const Finished run = RunWithPhone(config, Accepting());
  EXPECT_EQ(run.status, GetParam().exitStatus) << run.out << Log();
  std::string final;
  if (GetParam().heading != nullptr) {
    final = std::string("\n  ") + GetParam().heading + "\n";
    if (GetParam().detail != nullptr) final += std::string("  ") + GetParam().detail + "\n";
  }
  for (std::string cause : GetParam().causes) {
    // The way back names the program the user started and the container it was given.
    for (std::size_t at; (at = cause.find("PROGRAM")) != std::string::npos;) {
      cause.replace(at, 7, (dir_ / "updatetool-cli").string());
    }
    final += cause + "\n";
  }
  EXPECT_TRUE(run.out.ends_with(final)) << run.out;
  // The tool log keeps its own lines only: it ends with the frame's closing line.
  EXPECT_EQ(Log().find("The update broke off"), std::string::npos) << Log();
  EXPECT_TRUE(std::regex_search(Log(), std::regex("\r\n\r\n\\d\\d:\\d\\d:\\d\\d [^\r\n]+\r\n$"))) << Log();
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, WizardOutcomeTest,
    ::testing::Values(
        Outcome{"BatteryBelowTheLimit", [](phonesim::PhoneConfig& c) { c.voltageMv = 3649; }, 4,
                "The mobile's battery is too low. Please charge at first!", "3.649 V"},
        Outcome{"BatteryAtTheLimit", [](phonesim::PhoneConfig& c) { c.voltageMv = 3650; }, 0,
                "The update was successful!", "You may now use the mobile phone again."},
        Outcome{"WrongProduct", [](phonesim::PhoneConfig& c) { c.faults.wrongProductType = true; }, 7,
                "Update not possible. Wrong SW-version!", nullptr,
                {"Lib Error 60a: Error : Update of Q83 SW not possible into a Q8X !"}},
        Outcome{"PreparationFails",
                [](phonesim::PhoneConfig& c) { c.faults.silentFrom = phonesim::StepAt{phonesim::Step::CustomerReboot, 0}; },
                5, "505 No answer from Mobile, maybe not with new Update-Concept ?", "3.950 V"},
        Outcome{"CablePulledDuringTheTransfer", [](phonesim::PhoneConfig& c) { c.faults.pullCableAfterBytes = 5000; }, 7,
                nullptr, nullptr, kBrokenUpdate},
        Outcome{"NewSoftwareDoesNotAnswer", [](phonesim::PhoneConfig& c) { c.restartTimeMs = 600000; }, 8, nullptr,
                nullptr}),
    [](const ::testing::TestParamInfo<Outcome>& param) { return std::string(param.param.name); });

TEST_F(WizardRunTest, NoPhoneEndsInStateTenAndTheManualUpdateThenSucceeds) {
  {
    testsupport::PtyPeer silent("COM1");
    const Finished run = Run(Accepting());
    EXPECT_EQ(run.status, 3) << run.out;
    EXPECT_NE(run.out.find("  The mobile phone was not found!\n  Would you like to try a\n  manual update start?\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(Log().find("No Mobile found!\r\n"), std::string::npos);
    EXPECT_NE(Log().find(" BREAK at 'No Mobile Found'\r\n"), std::string::npos);
  }

  // The manual path of states 10 to 13: the phone is off and answers nothing until the user switches it
  // on when the wizard asks for it; then its loader starts.
  testsupport::ResetShellState();
  testsupport::WriteFileBytes(dir_ / "TavoTest.txt", {});
  phonesim::PhoneConfig config = Phone();
  config.startMode = phonesim::Mode::Off;
  cli::Options options = Accepting();
  options.manualPort = "COM1";
  phonesim::Report phone;
  bool pressed = false;
  const Finished run = RunWithPhone(config, options, &phone, [&](std::int32_t state) {
    if (state == shell::kStateManualOnOff && !pressed) {
      pressed = true;
      phone_->PressOnOffKey();
    }
  });
  EXPECT_TRUE(pressed);
  EXPECT_EQ(run.status, 0) << run.out << Log();
  ASSERT_TRUE(phone.imageComparison);
  EXPECT_TRUE(phone.imageComparison->equal);
  const std::string log = Log();
  for (const char* piece : {"Manuel Update Start Select = COM1!\r\n", "Pre Check No Success!\r\n",
                            "Begin transmission with 115200Baud.\r\n", "Update success!!!\r\n"}) {
    EXPECT_NE(log.find(piece), std::string::npos) << piece << "\n" << log;
  }
  EXPECT_NE(run.out.find("  Press the ON/OFF key on your phone.\n"), std::string::npos) << run.out;
}

TEST_F(WizardRunTest, JsonLinesForScripts) {
  phonesim::PhoneConfig config = Phone();
  config.voltageMv = 3600;
  cli::Options options = Accepting();
  options.json = true;
  const Finished run = RunWithPhone(config, options);
  EXPECT_EQ(run.status, 4);
  std::vector<nlohmann::json> objects;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) {
    ASSERT_NO_THROW(objects.push_back(nlohmann::json::parse(line))) << line;
  }
  ASSERT_FALSE(objects.empty());
  std::vector<int> states;
  bool progress = false;
  for (const nlohmann::json& object : objects) {
    if (object["event"] == "state") states.push_back(object["state"].get<int>());
    if (object["event"] == "progress") progress = true;
  }
  // The initialisation's screen comes first however quick its run is.
  EXPECT_EQ(states, (std::vector<int>{0, 1, 1, 2, 3, 8})) << run.out.substr(0, 600);
  EXPECT_TRUE(progress);
  const nlohmann::json& result = objects.back();
  EXPECT_EQ(result["event"], "result");
  EXPECT_EQ(result["exit-status"], 4);
  EXPECT_EQ(result["success"], false);
  EXPECT_EQ(result["texts"], nlohmann::json::array({"The mobile's battery is too low. Please charge at first!", "3.600 V"}));
}

}  // namespace
