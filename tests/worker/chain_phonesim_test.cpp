// One whole update against one simulated phone: the service-mode preparation sends the phone into its
// loader, the worker updates it there, and the test of the new software finds the phone restarted with
// the new software, pings it and switches it off.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bfb/bfb_service.h"
#include "brlplib/brlplibh_stat/wbfbstat.h"
#include "platform/port_map.h"
#include "tests/worker/worker_support.h"
#include "tools/phonesim/config.h"
#include "tools/phonesim/expected_image.h"
#include "tools/phonesim/phone.h"
#include "tests/support/brief_sleep_clock.h"
#include "tests/support/scoped_env.h"
#include "tools/phonesim/pty_link.h"
#include "tools/phonesim/report.h"

namespace workertest {
namespace {

constexpr std::uint16_t kInstance = 0;
constexpr std::int32_t kSlot = 0;  // "COM1"

using testsupport::BriefSleepClock;

// The phone on a pseudo-terminal that the port map names COM1, served by a thread until Stop().
class ChainPhone : public phonesim::ServedPhone {
 public:
  ChainPhone(const std::filesystem::path& linkPath, phonesim::PhoneConfig config)
      : phonesim::ServedPhone(linkPath, std::move(config), std::chrono::milliseconds(120000), std::chrono::milliseconds(100)),
        ports_("UPDATETOOL_PORTS", "COM1=" + linkPath.string()) {}

 private:
  testsupport::ScopedEnvironmentVariable ports_;
};

std::string Violations(const phonesim::Report& report) {
  std::string text;
  for (const phonesim::Violation& v : report.violations) {
    text += std::string(phonesim::StepName(v.step)) + ": " + v.description + "\n";
  }
  return text;
}

std::vector<std::uint16_t> g_testSteps;

int OnServiceStep(std::uint16_t, std::uint16_t, std::uint16_t) { return 0; }
void OnTestStep(std::uint16_t, std::uint16_t, std::uint16_t step) { g_testSteps.push_back(step); }
int OnSoftwareInfo(std::uint16_t, const image::SoftwareIdentity*, const image::SoftwareIdentity*) { return 1; }

class ChainOnPhoneTest : public WorkerFixture {
 protected:
  void SetUp() override {
    WorkerFixture::SetUp();
    platform::SetClock(&briefClock_);
    bfb::WEesResetStatus();
    g_testSteps.clear();
    brl::RegisterServiceCallbacks(OnServiceStep, OnTestStep);
    brl::RegisterInfoCallback(OnSoftwareInfo, 0);
  }

  BriefSleepClock briefClock_;
};

TEST_F(ChainOnPhoneTest, PreparationUpdateAndNewSoftwareTestOnOnePhone) {
  nlohmann::json patch;
  patch["data"] = {{"source", {{"generate", {{"size", 6000}, {"seed", 11}}}}}};
  LoadImage(patch);

  // The phone runs its software in AT mode; after the update its new software starts in AT mode too.
  phonesim::PhoneConfig config;
  config.image = phonesim::LoadExpectedImage(image_.bytes);
  config.startMode = phonesim::Mode::At;
  config.newSoftwareMode = phonesim::Mode::At;
  config.voltageMv = 3890;
  config.stepTimeMs = {{phonesim::Step::Erase, 5}, {phonesim::Step::EndOfTransmission, 20}};
  config.restartTimeMs = 50;
  ChainPhone phone(dir_ / "phone", config);

  brl::ServiceStatusRecord status;
  ASSERT_EQ(brl::PrepareUpdateConcept(kInstance, kSlot, status, 115200), 1)
      << std::hex << brl::GetLastErrorEntry(kInstance).code;
  EXPECT_EQ(status.voltageMv, 3890);
  EXPECT_EQ(brl::GetInstanceMode(kInstance), brl::kInstanceModeLoaderRestart);

  Recorder::Get().Set(kInstance, kSlot);
  ASSERT_EQ(brl::StartUpdate(kInstance, kSlot, 115200), 1);
  ASSERT_TRUE(brl::WaitForUpdateWorkers(120000));
  const InstanceLog log = Recorder::Get().Log(kInstance);
  EXPECT_EQ(log.done, 1);
  EXPECT_EQ(log.errors, 0) << std::hex << log.lastCodeAtError;
  EXPECT_FALSE(brl::ComIsOpen(kSlot));

  EXPECT_EQ(brl::TestNewMobileSw(kInstance, kSlot), 1) << std::hex << brl::GetLastErrorEntry(kInstance).code;
  EXPECT_EQ(g_testSteps, (std::vector<std::uint16_t>{1, 2, 3, 4, 5}));
  const phonesim::Report report = phone.Stop();

  EXPECT_EQ(brl::ErrorCount(kInstance), 0) << std::hex << brl::GetLastErrorEntry(kInstance).code;
  EXPECT_TRUE(report.violations.empty()) << Violations(report);
  EXPECT_EQ(report.violationsDropped, 0u);
  EXPECT_TRUE(report.updateDone);
  ASSERT_TRUE(report.imageComparison);
  EXPECT_TRUE(report.imageComparison->equal);
  EXPECT_EQ(report.imageComparison->expectedBytes, 6000u);

  // The record written: 64 bytes, attribute FF, marker A7, and a check byte that makes the XOR of all 0.
  ASSERT_TRUE(report.recordWritten);
  const Bytes& record = *report.recordWritten;
  ASSERT_EQ(record.size(), 64u);
  EXPECT_EQ(record[0], 0xFF);
  EXPECT_EQ(record[1], 0xA7);
  std::uint8_t xorOfAll = 0;
  for (const std::uint8_t byte : record) xorOfAll = static_cast<std::uint8_t>(xorOfAll ^ byte);
  EXPECT_EQ(xorOfAll, 0);

  EXPECT_EQ(report.outcome, phonesim::Outcome::SwitchedOff) << phonesim::OutcomeName(report.outcome);
}

}  // namespace
}  // namespace workertest
