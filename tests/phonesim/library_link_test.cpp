// The library's own link code against the phone: the service calls of the service link, and the
// boot-mode driver, block protocol and loader commands through a whole transfer. The phone must see no
// violation, and the flash must end up holding the image's data.
#include <gtest/gtest.h>

#include <cstdlib>

#include "bfb/bfb_service.h"
#include "bfb/wcom.h"
#include "brlplib/shardsrc/wseril3.h"
#include "brlupser/wseril1.h"
#include "brlupser/wseril2.h"
#include "tests/phonesim/pty_line.h"
#include "tests/support/temp_dir.h"
#include "tools/phonesim/expected_image.h"

namespace simtest {
namespace {

// COM1 is the phone's link while the object lives.
class PortVariable {
 public:
  // Must be constructed before a port is opened, so that the library finds the phone's device
  // under COM1. The variable belongs to the whole process, so nested objects have to end in
  // reverse order.
  explicit PortVariable(const std::filesystem::path& device) {
    const char* previous = std::getenv("UPDATETOOL_PORTS");
    // The old value is copied now, because the setenv below may invalidate the pointer that getenv
    // returned.
    if (previous != nullptr) previous_ = previous;
    ::setenv("UPDATETOOL_PORTS", ("COM1=" + device.string()).c_str(), 1);
  }
  // Puts back the exact earlier state: a variable that was unset is removed again, not left behind
  // as an empty one.
  ~PortVariable() {
    if (previous_) {
      ::setenv("UPDATETOOL_PORTS", previous_->c_str(), 1);
    } else {
      ::unsetenv("UPDATETOOL_PORTS");
    }
  }

 private:
  // No value means the variable was not set; an empty string means it was set but empty.
  std::optional<std::string> previous_;
};

TEST(LibraryLinks, TheServiceCallsSwitchPingAndWriteTheRecord) {
  testsupport::TempDir dir;
  const TestImage image = BuildTestImage(ImageRecipe{});
  phonesim::PhoneConfig config;
  config.image = phonesim::LoadExpectedImage(image.bytes);
  // The phone and the port variable must name the same path. The directory is declared first and
  // so is destroyed last, after both objects that use it.
  PhoneOnPty phone(dir / "phone", config);
  PortVariable port(dir / "phone");

  const bfb::WComHandle handle = bfb::WComOpen(0, 57600);
  ASSERT_NE(handle, bfb::kWComInvalidHandle);
  // The order matters: the same ping gives 0 before SetBfbMode and 1 after it, which shows that
  // the switch took effect.
  EXPECT_EQ(bfb::BfbPing(handle), 0);  // the phone is in AT mode
  EXPECT_EQ(bfb::SetBfbMode(handle), 1);
  EXPECT_EQ(bfb::BfbPing(handle), 1);
  bfb::UpdateConceptRecord old{};
  EXPECT_EQ(bfb::ReadUpdateConceptRecord(handle, old), 1);
  // The new record is built from the one just read, so the read has to succeed first. It uses a
  // default recipe, like the image above.
  const Bytes fresh = NewUpdateConceptRecord(ImageRecipe{}, Bytes(old.begin(), old.end()));
  bfb::UpdateConceptRecord record{};
  // std::copy checks no bounds, so the new record must not be longer than the library's record
  // type.
  std::copy(fresh.begin(), fresh.end(), record.begin());
  EXPECT_EQ(bfb::WriteUpdateConceptRecord(handle, record), 1);
  EXPECT_EQ(bfb::BfbSwitchOff(handle), 1);
  bfb::WComClose(handle);

  const phonesim::Report report = phone.Join();
  EXPECT_TRUE(report.violations.empty()) << ViolationsText(report);
  EXPECT_EQ(report.outcome, phonesim::Outcome::SwitchedOff);
  ASSERT_TRUE(report.recordWritten);
  EXPECT_EQ(*report.recordWritten, Bytes(record.begin(), record.end()));
}

// Global because the erase callback is a plain function with no object to store its results in. It
// outlives a test, so the test clears it before use.
std::vector<std::pair<std::uint16_t, std::uint16_t>> g_eraseProgress;

void OnErase(std::uint16_t, std::uint16_t first, std::uint16_t second) { g_eraseProgress.emplace_back(first, second); }

TEST(LibraryLinks, TheBootModeLinkTransfersTheSoftware) {
  testsupport::TempDir dir;
  ImageRecipe recipe;
  recipe.dataBlocks = 30;
  const TestImage image = BuildTestImage(recipe);
  phonesim::PhoneConfig config;
  config.image = phonesim::LoadExpectedImage(image.bytes);
  config.startMode = phonesim::Mode::Loader;
  // Must equal the speed given to ComOpen below, as the phone is already in its loader and no
  // speed is negotiated first.
  config.loaderSpeed = 115200;
  config.stepTimeMs = {{phonesim::Step::Erase, 10}, {phonesim::Step::EndOfTransmission, 20}};
  config.eraseProgress = {{1, 3}, {2, 3}, {3, 3}};
  PhoneOnPty phone(dir / "phone", config);
  PortVariable port(dir / "phone");
  brl::ResetBlockProtocolForTesting();
  g_eraseProgress.clear();

  constexpr std::int32_t kSlot = 0;
  ASSERT_EQ(brl::ComOpen(kSlot, 115200, 0), 1);
  brl::CmdBlockRecord answer;
  // 31 is the loader's ready block. Nothing may be sent before it has arrived, so the test stops
  // if it does not come.
  ASSERT_EQ(brl::WaitForCmdBlock(kSlot, &answer, 0x31, 30000), 1);
  std::int32_t signatureState = 0;
  EXPECT_EQ(brl::NegotiateSignature(kSlot, signatureState), 1);  // the image carries no hash data
  // The flash code has to be requested before the flash size, or the phone records a violation.
  // Each of the three requests is followed by a separate answer block: 33, 22 and C3.
  EXPECT_EQ(brl::RequestFlashCode(kSlot, recipe.flashCodeRequest), 1);
  ASSERT_EQ(brl::WaitForCmdBlock(kSlot, &answer, 0x33, 2000), 1);
  EXPECT_EQ(answer.payload[0], 1);
  EXPECT_EQ(brl::RequestFlashSize(kSlot), 1);
  ASSERT_EQ(brl::WaitForCmdBlock(kSlot, &answer, 0x22, 2000), 1);
  EXPECT_EQ(brl::RequestMobileSwVersion(kSlot), 1);
  ASSERT_EQ(brl::WaitForCmdBlock(kSlot, &answer, 0xC3, 2000), 1);
  EXPECT_EQ(brl::SendBlockTimeOut(kSlot, 200), 1);
  EXPECT_EQ(brl::SendByteTimeOut(kSlot, 30), 1);
  EXPECT_EQ(brl::EraseFlashArea(kSlot, 0, OnErase), 1);
  // The callback must have been called once for each configured pair, in the same order.
  EXPECT_EQ(g_eraseProgress, (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{1, 3}, {2, 3}, {3, 3}}));
  EXPECT_EQ(brl::SendUpdateParameter(kSlot, recipe.updateParameter), 1);
  // The two blocks take 14 bytes each, 28 together. They are needed only when the phone reports
  // that the erase was not done.
  const Bytes data(image.dataArea.begin() + 28, image.dataArea.end());  // without the two leading command blocks
  EXPECT_EQ(brl::TransmitData(kSlot, data.data(), static_cast<std::uint32_t>(data.size()), 5000, 0, nullptr), 1);
  EXPECT_EQ(brl::SendEndOfTransmission(kSlot), 1);
  // The phone confirms the end of the transmission with message 00, so the report is taken only
  // after this wait.
  EXPECT_EQ(brl::WaitForCmdBlock(kSlot, &answer, 0x00, 10000), 1);
  brl::ComClose(kSlot);

  const phonesim::Report report = phone.Stop();
  EXPECT_TRUE(report.violations.empty()) << ViolationsText(report);
  EXPECT_TRUE(report.updateDone);
  ASSERT_TRUE(report.imageComparison);
  EXPECT_TRUE(report.imageComparison->equal);
}

}  // namespace
}  // namespace simtest
