// The service-mode preparation and the new-software test against the simulated phone: the phone must
// see no violation of its protocol, and must end with the record and the reboot the tool asked for.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "brlplib/brlplibh_stat/wbfbstat.h"
#include "brlplib/shardsrc/error_list.h"
#include "brlplib/shardsrc/swupwork.h"
#include "brlplib/shardsrc/trace.h"
#include "image/heaplib.h"
#include "platform/clock.h"
#include "tests/image/xbi_fixture.h"
#include "tests/support/temp_dir.h"
#include "tools/phonesim/config.h"
#include "tools/phonesim/expected_image.h"
#include "tools/phonesim/phone.h"
#include "tests/support/brief_sleep_clock.h"
#include "tests/support/scoped_env.h"
#include "tools/phonesim/pty_link.h"
#include "tools/phonesim/report.h"

namespace {

using xbitest::Bytes;
using xbitest::Element;
using xbitest::Scrambled;

constexpr std::int32_t kSlot = 0;  // "COM1"
constexpr std::uint16_t kInstance = 0;

using testsupport::BriefSleepClock;

// The phone on a pseudo-terminal that the port map names COM1, served by a thread until Stop().
class PortMappedPhone : public phonesim::ServedPhone {
 public:
  // The base is built before ports_, so the variable is set after the phone's construction; on
  // destruction the variable is restored first, then the phone goes.
  PortMappedPhone(const std::filesystem::path& linkPath, phonesim::PhoneConfig config)
      : phonesim::ServedPhone(linkPath, std::move(config), std::chrono::milliseconds(60000), std::chrono::milliseconds(100)),
        ports_("UPDATETOOL_PORTS", "COM1=" + linkPath.string()) {}

 private:
  testsupport::ScopedEnvironmentVariable ports_;
};

// One description a line, as the message of a failed check; empty when there are no violations.
std::string Violations(const phonesim::Report& report) {
  std::string text;
  for (const phonesim::Violation& violation : report.violations) text += violation.description + "\n";
  return text;
}

// Date and time are scrambled separately, and the space between them stays plain.
Bytes DateTime(const std::string& date, const std::string& time) {
  Bytes out = Scrambled(date);
  out.push_back(' ');
  const Bytes scrambledTime = Scrambled(time);
  out.insert(out.end(), scrambledTime.begin(), scrambledTime.end());
  return out;
}

// A readable image: tag 19 "06.03.02" "11:22:33", SVN 0x1A, tag 27 0x00012345, SW type 0.
Bytes TestImage() {
  // The second block starts where the first ends, 0x020000 + 64 = 0x020040; together they hold 64
  // + 17 = 81 bytes, the value given in element 35.
  const Bytes data = xbitest::Cat({xbitest::Block(0x020000, xbitest::Filler(64, 1)),
                                   xbitest::Block(0x020040, xbitest::Filler(17, 2))});
  // Elements 18 and 19 carry different dates and times on purpose: the checks below can tell which
  // of them reached the identity and which the record.
  const Bytes header = xbitest::Header({xbitest::ReadableBasics(), Element(18, DateTime("05.03.02", "10:20:30")),
                                        Element(19, DateTime("06.03.02", "11:22:33")), Element(23, Scrambled("PROJ")),
                                        Element(27, xbitest::U32(0x00012345)), Element(29, xbitest::U16(0x1A)),
                                        Element(35, xbitest::U32(81)), Element(40, Scrambled("Q83-MAIN")),
                                        Element(64, {0})});
  return xbitest::Cat({header, data});
}

// What the callbacks reported. They take no context argument, so they store it in a global, which
// SetUp clears before it registers them.
struct Seen {
  std::vector<std::uint16_t> serviceSteps;
  std::vector<std::uint16_t> testSteps;
  image::SoftwareIdentity phone{};
  image::SoftwareIdentity image{};
};
Seen g_seen;

int OnServiceStep(std::uint16_t, std::uint16_t, std::uint16_t step) {
  g_seen.serviceSteps.push_back(step);
  return 0;
}
void OnTestStep(std::uint16_t, std::uint16_t, std::uint16_t step) { g_seen.testSteps.push_back(step); }
// Copies both identities during the call instead of keeping the pointers.
int OnSoftwareInfo(std::uint16_t, const image::SoftwareIdentity* phone, const image::SoftwareIdentity* image) {
  g_seen.phone = *phone;
  g_seen.image = *image;
  return 1;
}

// Prepares the library for one test: a clock with brief sleeps, cleared global state, a loaded
// image and the recording callbacks. The image bytes are a member, so their buffer stays alive
// until after TearDown has reset the image.
class WbfbstatPhonesimTest : public ::testing::Test {
 protected:
  // The clock goes in first and the resets come before InitLibrary, so that they cannot undo its
  // work. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    platform::SetClock(&clock_);
    brl::ResetLibraryForTesting();
    brl::ResetErrorRecordingForTesting();
    brl::ResetTraceForTesting();
    image::ResetImageForTesting();
    bfb::WEesResetStatus();
    ASSERT_EQ(brl::InitLibrary(1, 29), 1);
    brl::SetLibraryMode(1);
    imageBytes_ = TestImage();
    ASSERT_EQ(image::ReadFileFromHeap(nullptr, imageBytes_.data(), imageBytes_.size()), 1);
    g_seen = Seen{};
    brl::RegisterServiceCallbacks(OnServiceStep, OnTestStep);
    brl::RegisterInfoCallback(OnSoftwareInfo, 0);
  }
  // The clock is withdrawn last, after the resets, but still before the member it points to is
  // destroyed.
  void TearDown() override {
    image::ResetImageForTesting();
    brl::ResetErrorRecordingForTesting();
    brl::ResetLibraryForTesting();
    platform::SetClock(nullptr);
  }

  BriefSleepClock clock_;
  Bytes imageBytes_;
  testsupport::TempDir dir_;
};

// Runs the two halves of an update against two phones in turn, each with the same configuration.
// Each block ends with its phone destroyed, which frees the link path and the port variable for
// the next one.
TEST_F(WbfbstatPhonesimTest, PreparationAndNewSoftwareTestAgainstTheSimulatedPhone) {
  phonesim::PhoneConfig config;
  // The phone expects the very image that SetUp gave to the library.
  config.image = phonesim::LoadExpectedImage(imageBytes_);
  config.voltageMv = 3812;
  {
    // The phone runs its software in AT mode: the preparation switches it into BFB mode.
    PortMappedPhone phone(dir_ / "phone", config);
    brl::ServiceStatusRecord status;
    EXPECT_EQ(brl::PrepareUpdateConcept(kInstance, kSlot, status, 115200), 1);
    // The phone is stopped before the checks, as its report comes from Stop().
    const phonesim::Report report = phone.Stop();

    EXPECT_TRUE(report.violations.empty()) << Violations(report);
    EXPECT_EQ(brl::ErrorCount(kInstance), 0);
    EXPECT_EQ(brl::GetInstanceMode(kInstance), brl::kInstanceModeLoaderRestart);
    EXPECT_EQ(status.voltageMv, 3812);
    // Steps 3 and 4 are not reported on this path.
    EXPECT_EQ(g_seen.serviceSteps, (std::vector<std::uint16_t>{1, 2, 5, 6, 7}));
    EXPECT_STREQ(g_seen.phone.productSvn, "SVN: 1A");
    EXPECT_STREQ(g_seen.phone.productType, "Q83-MAIN");
    // The date of element 18, not the "06.03.02" of element 19.
    EXPECT_STREQ(g_seen.phone.compileDate, "05.03.02");
    EXPECT_STREQ(g_seen.image.productType, "Q83-MAIN");
    // The default of 0 makes a missing entry fail the comparison; 115200 is the speed passed to
    // PrepareUpdateConcept.
    EXPECT_EQ(report.settings.value("reboot_speed", 0u), 115200u);

    // Both are dereferenced below, so the test must end here if either is absent.
    ASSERT_TRUE(report.heldRecord);
    ASSERT_TRUE(report.recordWritten);
    const Bytes& held = *report.heldRecord;
    const Bytes& written = *report.recordWritten;
    // After the two leading bytes come element 19's time 11:22:33, its date 06.03.02 in reverse
    // order as 2, 3, 6, the SVN 0x1A, and the low half of 0x00012345, high byte first, as 0x23,
    // 0x45.
    EXPECT_EQ(Bytes(written.begin(), written.begin() + 13),
              (Bytes{0xFF, 0xA7, 11, 22, 33, 2, 3, 6, 0x1A, 0x23, 0x45, 2, 30}));
    // The record the phone held before is carried along: its bytes 2 to 10, nine in all, reappear
    // at 13 to 21 of the new one. In the new record the same offsets 2 to 10 hold time, date, SVN
    // and the two bytes of element 27.
    EXPECT_EQ(Bytes(written.begin() + 13, written.begin() + 22), Bytes(held.begin() + 2, held.begin() + 11));
  }
  {
    // After the update the new software starts in AT mode again; the test switches it into BFB mode,
    // pings it and switches it off.
    PortMappedPhone phone(dir_ / "phone", config);
    EXPECT_EQ(brl::TestNewMobileSw(kInstance, kSlot), 1);
    const phonesim::Report report = phone.Stop();
    EXPECT_TRUE(report.violations.empty()) << Violations(report);
    EXPECT_EQ(report.outcome, phonesim::Outcome::SwitchedOff);
    // A separate list from the service steps, so the first half's entries do not mix in; here no
    // number is skipped.
    EXPECT_EQ(g_seen.testSteps, (std::vector<std::uint16_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(brl::ErrorCount(kInstance), 0);
  }
}

}  // namespace
