// The update worker against the simulated phone (phonesim) on pseudo-terminals: whole updates whose
// flash content the phone compares with the image, and four updates side by side on four ports.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/port_map.h"
#include "tests/worker/worker_support.h"
#include "tools/phonesim/expected_image.h"
#include "tools/phonesim/pty_link.h"

namespace workertest {
namespace {

// The phone on a pseudo-terminal behind linkPath, served by a thread of its own until Stop().
struct SimPhone : phonesim::ServedPhone {
  // Passing the configuration by value lets a caller go on using its own copy while the phone has
  // one to itself.
  SimPhone(const std::filesystem::path& linkPath, phonesim::PhoneConfig config)
      : ServedPhone(linkPath, std::move(config), std::chrono::milliseconds(300000), std::chrono::milliseconds(50)) {}
};

// Puts one "step: description" line per violation into a failed expectation's message; an empty
// list gives an empty string.
std::string Violations(const phonesim::Report& report) {
  std::string text;
  for (const phonesim::Violation& v : report.violations) text += std::string(phonesim::StepName(v.step)) + ": " + v.description + "\n";
  return text;
}

// The port map names the phones' links while the object lives.
class ScopedPorts {
 public:
  // The old value is copied into a string before setenv runs, because the pointer from getenv may
  // not survive the change.
  explicit ScopedPorts(const std::string& map) {
    if (const char* previous = std::getenv(platform::kPortsVariable)) previous_ = previous;
    ::setenv(platform::kPortsVariable, map.c_str(), 1);
  }
  // A variable that was unset before is removed again rather than left behind as an empty string,
  // so later tests see the environment they would have had.
  ~ScopedPorts() {
    if (previous_) {
      ::setenv(platform::kPortsVariable, previous_->c_str(), 1);
    } else {
      ::unsetenv(platform::kPortsVariable);
    }
  }
  // A copy would restore the environment a second time, possibly while another map is still
  // needed.
  ScopedPorts(const ScopedPorts&) = delete;
  ScopedPorts& operator=(const ScopedPorts&) = delete;

 private:
  // Empty means the variable was not set; a variable set to "" is held as an empty string and
  // restored as such.
  std::optional<std::string> previous_;
};

// Tests load an image first, since the phone's expected flash content comes from it. The phone and
// its port map must then stand before StartUpdate, and the workers must have ended before Stop()
// hands over the report.
class WorkerOnPhoneTest : public WorkerFixture {
 protected:
  // A healthy phone already in its loader at 115200, expecting this image; short pauses.
  phonesim::PhoneConfig PhoneFor(const TestImage& image) const {
    phonesim::PhoneConfig config;
    config.image = phonesim::LoadExpectedImage(image.bytes);
    config.startMode = phonesim::Mode::Loader;
    config.loaderSpeed = 115200;
    // These entries replace the defaults of StepTimeMs, 200 for each erase progress block and 1000
    // for the final test; steps not named here keep theirs.
    config.stepTimeMs = {{phonesim::Step::Erase, 5}, {phonesim::Step::EndOfTransmission, 20}};
    config.restartTimeMs = 50;
    return config;
  }
};

TEST_F(WorkerOnPhoneTest, SignedUpdateWritesTheImageIntoTheFlash) {
  nlohmann::json patch = SignedPatch();
  // The manifest is merged key by key, so the two command blocks of the base manifest stay in
  // front of the 20000 generated bytes.
  patch["data"] = {{"source", {{"generate", {{"size", 20000}, {"seed", 9}}}}}};
  LoadImage(patch);
  phonesim::PhoneConfig config = PhoneFor(image_);
  config.signature = phonesim::SignatureDemand::Key;
  // Must equal the key of the one signature in SignedPatch(), 0x00000007.
  config.signatureKey = 7;
  SimPhone phone(dir_ / "phone", config);
  // Slots count from 0 and port names from 1, so slot 0 below opens COM1.
  ScopedPorts ports("COM1=" + (dir_ / "phone").string());

  // The recorder needs the slot before the update starts, because the end callbacks ask whether
  // that port is still open.
  Recorder::Get().Set(0, 0);
  brl::SetInstanceMode(0, brl::kInstanceModeLoaderRestart);
  ASSERT_EQ(brl::StartUpdate(0, 0, 115200), 1);
  ASSERT_TRUE(brl::WaitForUpdateWorkers(120000));
  const phonesim::Report report = phone.Stop();

  const InstanceLog log = Recorder::Get().Log(0);
  EXPECT_EQ(log.done, 1);
  EXPECT_EQ(log.errors, 0);
  EXPECT_EQ(brl::ErrorCount(0), 0) << std::hex << brl::GetLastErrorEntry(0).code;
  EXPECT_TRUE(report.violations.empty()) << Violations(report);
  EXPECT_TRUE(report.updateDone);
  ASSERT_TRUE(report.imageComparison);
  EXPECT_TRUE(report.imageComparison->equal);
  // Only the generated software counts; the command blocks are not part of the compared bytes.
  EXPECT_EQ(report.imageComparison->expectedBytes, 20000u);
  EXPECT_FALSE(report.bgjWriteAddress) << "a negotiated signature leaves the BGJ area alone";
  // Stops the test here on an empty list, for which back() would be undefined.
  ASSERT_FALSE(log.progress.empty());
  // The last progress value must reach the total announced at the start of the transfer.
  EXPECT_EQ(log.progress.back(), log.transferSizes.at(0));
}

TEST_F(WorkerOnPhoneTest, UnsignedUpdateInManualModeInvalidatesTheBgjArea) {
  LoadImage({{"project_kind", 5}, {"bgj_address", "0x200000"}});
  SimPhone phone(dir_ / "phone", PhoneFor(image_));
  ScopedPorts ports("COM2=" + (dir_ / "phone").string());

  Recorder::Get().Set(1, 1);
  brl::SetInstanceMode(1, brl::kInstanceModeManual);
  ASSERT_EQ(brl::StartUpdate(1, 1, 57600), 1);
  ASSERT_TRUE(brl::WaitForUpdateWorkers(120000));
  const phonesim::Report report = phone.Stop();

  EXPECT_EQ(Recorder::Get().Log(1).done, 1);
  EXPECT_EQ(brl::ErrorCount(1), 0) << std::hex << brl::GetLastErrorEntry(1).code;
  EXPECT_TRUE(report.violations.empty()) << Violations(report);
  ASSERT_TRUE(report.bgjWriteAddress);
  // The write lands 0x1FC above the manifest's bgj_address: 0x200000 + 0x1FC = 0x2001FC.
  EXPECT_EQ(*report.bgjWriteAddress, 0x2001FCu);
  ASSERT_TRUE(report.imageComparison);
  EXPECT_TRUE(report.imageComparison->equal);
}

// Four updates at once, instance i on COM(5 + i): two in loader-restart mode, two in manual mode (whose
// connections take the named mutex in turn).
class FourInstancesTest : public WorkerOnPhoneTest {
 protected:
  // Instance 0 gets slot 4 (COM5) and instance 3 slot 7 (COM8). Since the two numbers differ, each
  // library call must be given the right one.
  static constexpr std::int32_t SlotOf(std::uint16_t instance) { return 4 + instance; }

  // Runs the four updates; `adjust` may give one phone a fault.
  std::vector<phonesim::Report> RunFour(const std::function<void(std::uint16_t, phonesim::PhoneConfig&)>& adjust) {
    nlohmann::json patch;
    patch["data"] = {{"source", {{"generate", {{"size", 8000}, {"seed", 3}}}}}};
    patch["software_size"] = 8000;
    LoadImage(patch);
    // Pointers keep every phone at a fixed address while the vector grows and the phones are
    // already being served.
    std::vector<std::unique_ptr<SimPhone>> phones;
    std::string map;
    for (std::uint16_t instance = 0; instance < brl::kInstanceCount; ++instance) {
      const std::filesystem::path link = dir_ / ("phone" + std::to_string(instance));
      phonesim::PhoneConfig config = PhoneFor(image_);
      config.seed = 100 + instance;
      // Runs after the common settings and before the phone is built, so it can override any of
      // them.
      adjust(instance, config);
      phones.push_back(std::make_unique<SimPhone>(link, config));
      map += "COM" + std::to_string(SlotOf(instance) + 1) + "=" + link.string() + ";";
    }
    // One variable carries all four links, so it is set once, after the loop has completed the map
    // and before an update starts.
    ScopedPorts ports(map);
    for (std::uint16_t instance = 0; instance < brl::kInstanceCount; ++instance) {
      Recorder::Get().Set(instance, SlotOf(instance));
      brl::SetInstanceMode(instance, instance < 2 ? brl::kInstanceModeLoaderRestart : brl::kInstanceModeManual);
    }
    for (std::uint16_t instance = 0; instance < brl::kInstanceCount; ++instance) {
      // EXPECT is used because gtest's ASSERT macros return without a value, which a function
      // returning a vector cannot do.
      EXPECT_EQ(brl::StartUpdate(instance, SlotOf(instance), 115200), 1);
    }
    EXPECT_TRUE(brl::WaitForUpdateWorkers(240000));
    std::vector<phonesim::Report> reports;
    // Reports come in instance order, so reports[i] belongs to instance i.
    for (auto& phone : phones) reports.push_back(phone->Stop());
    return reports;
  }

  // A failed ASSERT leaves only this function, so the caller's loop still checks the remaining
  // instances.
  static void ExpectSucceeded(std::uint16_t instance, const phonesim::Report& report) {
    SCOPED_TRACE("instance " + std::to_string(instance));
    const InstanceLog log = Recorder::Get().Log(instance);
    EXPECT_EQ(log.done, 1);
    EXPECT_EQ(log.errors, 0);
    // 0x1234 is the default flashCode of PhoneConfig; comparing whole vectors also demands that it
    // was reported exactly once.
    EXPECT_EQ(log.flashCodes, std::vector<std::uint16_t>{0x1234});
    EXPECT_FALSE(brl::ComIsOpen(SlotOf(instance)));
    EXPECT_TRUE(report.violations.empty()) << Violations(report);
    EXPECT_TRUE(report.updateDone);
    ASSERT_TRUE(report.imageComparison);
    EXPECT_TRUE(report.imageComparison->equal);
  }
};

TEST_F(FourInstancesTest, FourUpdatesSucceedSideBySideAndAPhoneErrorStaysInItsInstance) {
  // Phone 2 reports a programming error while its fourth software block is on its way, then goes on.
  const std::vector<phonesim::Report> reports = RunFour([](std::uint16_t instance, phonesim::PhoneConfig& config) {
    if (instance != 2) return;
    phonesim::ErrorReportFault fault;
    // The index counts from 0, so 3 is the fourth block.
    fault.at = {phonesim::Step::SoftwareData, 3};
    // Kind 0x70, then the number 2 and the address bytes 12 34 56, which the expectations below
    // find again in the error entry and its text.
    fault.payload = {0x70, 0x02, 0x12, 0x34, 0x56};
    // The report goes out before the block's normal answer and the loader carries on, so the
    // update can still finish.
    fault.stop = false;
    config.faults.errorReport = fault;
  });
  // The helper leaves the error list unchecked, because instance 2 succeeds with an entry in it.
  for (std::uint16_t instance = 0; instance < brl::kInstanceCount; ++instance) ExpectSucceeded(instance, reports[instance]);
  EXPECT_EQ(Codes(2), std::vector<std::uint32_t>{0x408});
  EXPECT_EQ(brl::GetLastErrorEntry(2).numbers[0], 2u);
  EXPECT_EQ(brl::GetLastErrorEntry(2).numbers[3], 0x56u);
  // Error records are looked up by slot, here 6, whereas error entries go by instance.
  EXPECT_STREQ(brl::GetLastErrorRecord(SlotOf(2)).additionalInfo, "Byte-Program-Error Nr:  2 on adress 123456\n");
  for (const std::uint16_t instance : {std::uint16_t{0}, std::uint16_t{1}, std::uint16_t{3}}) EXPECT_EQ(brl::ErrorCount(instance), 0) << instance;
}

TEST_F(FourInstancesTest, OneFailedUpdateLeavesTheOtherThree) {
  // The cable of phone 1 is pulled in the middle of its software.
  const std::vector<phonesim::Report> reports = RunFour([](std::uint16_t instance, phonesim::PhoneConfig& config) {
    // The generated software has 8000 bytes, so the link breaks before all of it has arrived.
    if (instance == 1) config.faults.pullCableAfterBytes = 4000;
  });
  for (const std::uint16_t instance : {std::uint16_t{0}, std::uint16_t{2}, std::uint16_t{3}}) {
    ExpectSucceeded(instance, reports[instance]);
    EXPECT_EQ(brl::ErrorCount(instance), 0) << instance;
  }
  const InstanceLog failed = Recorder::Get().Log(1);
  EXPECT_EQ(failed.done, 0);
  EXPECT_EQ(failed.errors, 1);
  EXPECT_FALSE(brl::ComIsOpen(SlotOf(1)));
  EXPECT_FALSE(reports[1].updateDone);
  EXPECT_EQ(brl::GetErrorNumber(SlotOf(1)), 56);
  const std::vector<std::uint32_t> codes = Codes(1);
  ASSERT_FALSE(codes.empty());
  // This code was captured inside the error callback, so entries added afterwards cannot change
  // it.
  EXPECT_EQ(failed.lastCodeAtError, 0x208u);
}

}  // namespace
}  // namespace workertest
