/*
 * Calls the shell's update callbacks directly, with no phone behind them, and checks the places
 * where their effects show: the shared wizard data, the tool log file and the events sent to the
 * observer. The fixture resets that process-wide state on both sides of a test and points the log
 * into a temporary directory. Order matters within a test, because the wizard state and erase
 * phase left by one report decide how the next one is counted and logged. The last test checks
 * instead that the library receives the callbacks in their proper slots.
 */
#include "shell/callbacks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "brlplib/shardsrc/swupwork.h"
#include "shell/events.h"
#include "shell/tool_log.h"
#include "shell/wizard_data.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::ReadFileText;

// Fills a fixed-size record field the way a record may hold it: zeros behind a short text, and no
// terminator when the text has N or more characters. "Q83" in a 16-byte field becomes three
// characters and thirteen zeros. N is deduced from the array, so a plain pointer does not compile
// here.
template <std::size_t N>
void SetField(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), text.size() < N ? text.size() : N);
}

// Sets just the three fields that the consistency questions quote. The braces zero the rest, so
// other fields read as empty text.
image::SoftwareIdentity Identity(const std::string& productType, const std::string& svn, const std::string& date) {
  image::SoftwareIdentity identity{};
  SetField(identity.productType, productType);
  SetField(identity.productSvn, svn);
  SetField(identity.compileDate, date);
  return identity;
}

// Lets a test see what a callback did: events_ collects the observer's events in order and Log()
// reads the file back. The wizard data and the callbacks' memory are global, so values left behind
// by one test would alter the next.
class CallbacksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::ResetWizardDataForTesting();
    shell::ResetCallbacksForTesting();
    // The empty file must exist before the test runs, because some tests expect Log() to be ""
    // when nothing was written.
    testsupport::WriteFileBytes(LogFile(), {});
    shell::SetToolLogPath(LogFile().string());
    shell::g_toolLogEnabled = 1;
    // The lambda holds this, so TearDown has to remove it before the fixture is destroyed.
    shell::SetShellEventObserver([this](const shell::ShellEvent& event) { events_.push_back(event); });
  }
  void TearDown() override {
    shell::SetShellEventObserver(nullptr);
    shell::g_toolLogEnabled = 0;
    // Points the log back to its default name, so that later code does not write into this
    // fixture's directory.
    shell::SetToolLogPath(shell::kToolLogFileName);
    shell::ResetCallbacksForTesting();
    shell::ResetWizardDataForTesting();
  }
  std::filesystem::path LogFile() const { return dir_ / shell::kToolLogFileName; }
  std::string Log() const { return ReadFileText(LogFile()); }
  shell::WizardData& W() { return shell::Wizard(); }

  testsupport::TempDir dir_;
  std::vector<shell::ShellEvent> events_;
};

// --- Erase and transfer progress ----------------------------------------------------------------------

TEST_F(CallbacksTest, EraseReportsOpenTheNextSectorAfterACompletedOne) {
  // The arguments after the instance are total and position. Reports (2, 1) and (2, 2) belong to
  // sector 1. Reaching the total completes it, yet the phase stays 2 until the next report opens
  // sector 2 and raises it to 3.
  shell::SetWizardState(shell::kStateMobileFound);
  shell::OnEraseProgress(0, 2, 1);
  EXPECT_EQ(shell::GetWizardState(), shell::kStateEraseFlash);
  EXPECT_EQ(W().erasePhase.load(), 2u);
  EXPECT_EQ(W().repaintNeeded.load(), 1u);
  EXPECT_EQ(W().eraseTotal.load(), 2u);
  EXPECT_EQ(W().erasePosition.load(), 1u);

  // Cleared by hand, so that the check below proves the completing report asked for a repaint
  // itself.
  W().repaintNeeded = 0;
  shell::OnEraseProgress(0, 2, 2);
  EXPECT_EQ(W().erasePhase.load(), 2u);
  EXPECT_EQ(W().repaintNeeded.load(), 1u);

  shell::OnEraseProgress(0, 2, 1);
  EXPECT_EQ(W().erasePhase.load(), 3u);
  EXPECT_EQ(W().erasePosition.load(), 1u);
  // One dot stands for one report: two for sector 1, one so far for sector 2.
  EXPECT_EQ(Log(), "\r\nErasing Flashblocks\r\nErase Sector 1..\r\nErase Sector 2.");
}

// With a total of 1 each of the seven reports is complete, so the first five open sectors 1 to 5
// and take the phase from 2 to 6. Reports six and seven open no further sector; they add a dot and
// a line end. The last report, 1 of 3, is incomplete and leaves its dot without a line end.
TEST_F(CallbacksTest, SectorsStopAtFiveAndLaterDotsJoinTheLastLine) {
  shell::SetWizardState(shell::kStateMobileFound);
  for (int report = 0; report < 7; ++report) shell::OnEraseProgress(0, 1, 1);
  shell::OnEraseProgress(0, 3, 1);
  EXPECT_EQ(W().erasePhase.load(), 6u);
  EXPECT_EQ(Log(),
            "\r\nErasing Flashblocks\r\n"
            "Erase Sector 1.\r\n"
            "Erase Sector 2.\r\n"
            "Erase Sector 3.\r\n"
            "Erase Sector 4.\r\n"
            "Erase Sector 5.\r\n"
            ".\r\n"
            ".\r\n"
            ".");
}

// The size has to be reported first, since the end is recognised by the position reaching it: 100
// and 200 of 300 stay in the transferring state, 300 moves on to testing. Positions are absolute,
// not increments.
TEST_F(CallbacksTest, TransferWithoutEraseMovesThroughStatesSixAndSeven) {
  shell::SetWizardState(shell::kStateMobileFound);
  shell::OnTransferSize(0, 300);
  EXPECT_EQ(W().transferTotal.load(), 300u);
  shell::OnTransferProgress(0, 100);
  EXPECT_EQ(shell::GetWizardState(), shell::kStateTransferring);
  EXPECT_EQ(W().erasePhase.load(), 1u);  // the first transfer, before any erase
  EXPECT_EQ(W().repaintNeeded.load(), 1u);
  // A report in the middle of the transfer moves the position but asks for no repaint; the first
  // and the last one do.
  W().repaintNeeded = 0;
  shell::OnTransferProgress(0, 200);
  EXPECT_EQ(W().repaintNeeded.load(), 0u);
  EXPECT_EQ(W().transferPosition.load(), 200u);
  shell::OnTransferProgress(0, 300);
  EXPECT_EQ(shell::GetWizardState(), shell::kStateTestingSoftware);
  EXPECT_EQ(W().repaintNeeded.load(), 1u);
  EXPECT_EQ(Log(), "Transferring new Mobile-SW\r\n...\r\n");
}

// A completed erase before the transfer leads to phase 7, where a transfer without erase gives 1,
// so the phase tells the two transfers apart.
TEST_F(CallbacksTest, TransferAfterEraseIsTheMainTransfer) {
  shell::SetWizardState(shell::kStateMobileFound);
  shell::OnEraseProgress(0, 1, 1);
  shell::OnTransferSize(0, 10);
  shell::OnTransferProgress(0, 4);
  EXPECT_EQ(W().erasePhase.load(), 7u);
  EXPECT_EQ(shell::GetWizardState(), shell::kStateTransferring);
}

// --- Flash code, endings ------------------------------------------------------------------------------

TEST_F(CallbacksTest, FlashCodeIsKeptLoggedAndPublished) {
  // The code is logged as at least four upper-case hex digits, so 0x0B appears as 000B. A null
  // text is taken as empty and replaces the earlier one, which keeps the remembered code and text
  // from the same report.
  shell::OnFlashCode(0, 0x89A1, "Intel 28F640");
  EXPECT_EQ(shell::LastFlashCode(), 0x89A1);
  EXPECT_EQ(shell::LastFlashText(), "Intel 28F640");
  shell::OnFlashCode(0, 0x0B, nullptr);
  EXPECT_EQ(shell::LastFlashCode(), 0x0B);
  EXPECT_EQ(shell::LastFlashText(), "");
  EXPECT_EQ(Log(), "Flash-Code 89A1 Intel 28F640\r\n\r\nFlash-Code 000B \r\n\r\n");
  ASSERT_EQ(events_.size(), 2u);
  // std::get throws if the event holds another type, which also fails the test.
  const auto& first = std::get<shell::FlashCodeEvent>(events_[0]);
  EXPECT_EQ(first.code, 0x89A1);
  EXPECT_EQ(first.text, "Intel 28F640");
}

// Done sets the percentage to 99, not 100. The heading set by an error is a general text;
// ReportLibraryError leaves it standing when it does not know the code.
TEST_F(CallbacksTest, UpdateDoneAndUpdateError) {
  shell::OnUpdateDone(0);
  EXPECT_EQ(W().progressPercent.load(), 99.0f);
  EXPECT_EQ(W().updateDone.load(), 1u);
  EXPECT_EQ(W().updateError.load(), 0u);
  shell::OnUpdateError(0);
  EXPECT_EQ(W().updateError.load(), 1u);
  EXPECT_EQ(W().headingText.Get(), "unknown update error occured");
  EXPECT_EQ(Log(), "Update was successful.\r\nupdate error occurred.\r\n");
}

// The log switch gates the writing alone: state and flags still follow the reports. The test step
// in between leaves the wizard in the erase state.
TEST_F(CallbacksTest, WithTheLogOffTheValuesStillMove) {
  shell::g_toolLogEnabled = 0;
  shell::SetWizardState(shell::kStateMobileFound);
  shell::OnEraseProgress(0, 1, 1);
  shell::OnTestStep(0, 5, 1);
  shell::OnUpdateDone(0);
  EXPECT_EQ(shell::GetWizardState(), shell::kStateEraseFlash);
  EXPECT_EQ(W().updateDone.load(), 1u);
  EXPECT_EQ(Log(), "");
}

// --- Consistency questions ----------------------------------------------------------------------------

struct ConsistencyCase {
  // Selects the wording of the question: 6 asks about version and date together, while 3 gets the
  // default wording.
  std::uint16_t kind;
  // The expected log line with its line end. The event's question is the same text without that
  // ending.
  const char* line;
};

// The phone record comes before the image in the call, while the wording names the image's value
// first, so swapped records would show in the lines. The answer 0 stops the update.
TEST_F(CallbacksTest, ConsistencyQuestionsLogTheirLineAndStopTheUpdate) {
  const image::SoftwareIdentity phone = Identity("Q83", "SVN: 21", "12.03.02");
  const image::SoftwareIdentity image = Identity("Q84", "SVN: 1F", "01.02.02");
  const ConsistencyCase cases[] = {
      {1, "You are trying to update a SW for a Q84 into a Q83\r\n"},
      {2, "You are trying to update a SW Version SVN: 1F into a Mobile with SVN: 21\r\n"},
      {4, "You are trying to update a SW with Date 01.02.02 into a Mobile with 12.03.02\r\n"},
      {6, "You are trying to update a SW Version SVN: 1F with Date 01.02.02 into a Mobile with Version SVN: 21 Date "
          "12.03.02\r\n"},
      {3, "Default Consistence Problem :\r\nSW Type Q84 with Version SVN: 1F; Mobile Type Q83 with Version SVN: 21\r\n"},
  };
  W().manualUpdate = 1;  // a phone with a product type is never let through, not even in manual mode
  // The file is not cleared between the cases, so the expected lines add up; the events are
  // cleared each time.
  std::string expectedLog;
  for (const ConsistencyCase& c : cases) {
    SCOPED_TRACE(c.kind);
    events_.clear();
    EXPECT_EQ(shell::OnConsistencyQuery(0, &phone, &image, c.kind), 0);
    EXPECT_EQ(shell::LastConsistencyKind(), c.kind);
    expectedLog += c.line;
    ASSERT_EQ(events_.size(), 1u);
    const auto& event = std::get<shell::ConsistencyEvent>(events_[0]);
    EXPECT_EQ(event.kind, c.kind);
    EXPECT_EQ(event.question + "\r\n", c.line);
    EXPECT_EQ(event.result, 0);
  }
  EXPECT_EQ(Log(), expectedLog);
}

// Erased flash reads as 0xFF bytes. The update goes on only in manual mode and when the phone's
// product type, up to the terminator or the end of the field, is made of 0xFF alone and is not
// empty. So three such bytes pass, fifteen with one 'A' among them do not, and neither does an
// empty field.
TEST_F(CallbacksTest, ErasedProductTypeGoesOnOnlyInManualMode) {
  const image::SoftwareIdentity image = Identity("Q83", "SVN: 21", "12.03.02");
  image::SoftwareIdentity erased{};
  std::memset(erased.productType, 0xFF, 15);  // fifteen characters and the terminator
  image::SoftwareIdentity erasedWhole{};
  std::memset(erasedWhole.productType, 0xFF, sizeof erasedWhole.productType);  // no terminator at all
  image::SoftwareIdentity shortErased{};
  std::memset(shortErased.productType, 0xFF, 3);
  image::SoftwareIdentity mixed{};
  std::memset(mixed.productType, 0xFF, 15);
  mixed.productType[7] = 'A';
  const image::SoftwareIdentity empty{};

  const struct {
    const char* name;
    const image::SoftwareIdentity* phone;
    std::uint8_t manual;
    int goesOn;
  } cases[] = {
      {"erased, manual", &erased, 1, 1},         {"erased, normal", &erased, 0, 0},
      {"whole field, manual", &erasedWhole, 1, 1}, {"three bytes, manual", &shortErased, 1, 1},
      {"one other byte, manual", &mixed, 1, 0},  {"empty field, manual", &empty, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    W().manualUpdate = c.manual;
    events_.clear();
    const int result = shell::OnConsistencyQuery(0, c.phone, &image, 1);
    // Compared as truth values, so any nonzero answer counts as going on. The event must still
    // carry exactly the value returned.
    EXPECT_EQ(result != 0, c.goesOn != 0);
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(std::get<shell::ConsistencyEvent>(events_[0]).result, result);
  }
  // The whole 16-byte field is logged, and nothing beyond it.
  const std::string log = Log();
  // Sixteen such bytes can come only from the record without terminator; the line end right behind
  // them shows that reading stopped at the end of the field.
  EXPECT_NE(log.find("into a " + std::string(16, '\xFF') + "\r\n"), std::string::npos);
}

// --- Test steps, software information, service steps, registration -----------------------------------

TEST_F(CallbacksTest, TestStepsGiveOneLineOfDots) {
  // The heading comes with the first step, a dot with each step, and the line end when current
  // reaches the total of 5.
  for (std::uint16_t current = 1; current <= 5; ++current) shell::OnTestStep(0, 5, current);
  EXPECT_EQ(Log(), "Testing new Mobile-SW\r\n.....\r\n");
}

// An empty field still gets its labelled line, so both blocks have the same shape however little a
// record holds. The sixteen P's fill projectName completely, and the output must stop there
// without a terminator to end it.
TEST_F(CallbacksTest, SoftwareInfoLogsBothRecordsAndGoesOn) {
  image::SoftwareIdentity phone{};
  SetField(phone.productType, "Q83");
  SetField(phone.projectName, "EGOLD_Q83");
  SetField(phone.productSvn, "SVN: 21");
  SetField(phone.compileDate, "12.03.02");
  SetField(phone.compileTime, "10:11:12");
  SetField(phone.swType, "Customer");
  SetField(phone.newSplitIdentifier, "No Split File");
  SetField(phone.splitComment, "No Split File");
  image::SoftwareIdentity image{};
  std::memset(image.projectName, 'P', sizeof image.projectName);  // a field without terminator
  SetField(image.productSvn, "SVN: 22");

  EXPECT_EQ(shell::OnSoftwareInfo(0, &phone, &image), 1);
  EXPECT_EQ(Log(),
            "\r\nInformation about Mobile Software:\r\n"
            "Comment about Split Entity: No Split File\r\n"
            "Compile Date: 12.03.02\r\n"
            "Compile Time: 10:11:12\r\n"
            "New Split Identifier: No Split File\r\n"
            "Product SVN: SVN: 21\r\n"
            "Product Type: Q83\r\n"
            "Project Name: EGOLD_Q83\r\n"
            "SW Type: Customer\r\n\r\n"
            "Information about Software File:\r\n"
            "Comment about Split Entity: \r\n"
            "Compile Date: \r\n"
            "Compile Time: \r\n"
            "New Split Identifier: \r\n"
            "Product SVN: SVN: 22\r\n"
            "Product Type: \r\n"
            "Project Name: PPPPPPPPPPPPPPPP\r\n"
            "SW Type: \r\n\r\n");
}

// The answer is the instance number 2, whatever the step values are; wizard state and log stay as
// the fixture left them.
TEST_F(CallbacksTest, ServiceStepOnlyAnswersTheInstance) {
  EXPECT_EQ(shell::OnServiceStep(2, 5, 3), 2);
  EXPECT_EQ(shell::GetWizardState(), shell::kStateInitialisation);
  EXPECT_EQ(Log(), "");
}

// The registration lives in the library, which the fixture does not reset, so this test does it
// before and after. Callbacks with the same signature could be swapped without a compile error,
// and comparing the addresses slot by slot catches that.
TEST_F(CallbacksTest, RegistrationHandsTheTenCallbacksInSlotOrder) {
  brl::ResetLibraryForTesting();
  shell::RegisterShellUpdateCallbacks();
  const brl::UpdateCallbacks callbacks = brl::GetUpdateCallbacks();
  EXPECT_EQ(callbacks.onConnectProgress, &shell::OnConnectProgress);
  EXPECT_EQ(callbacks.onLoaderStart, &shell::OnLoaderStart);
  EXPECT_EQ(callbacks.onLoaderProgress, &shell::OnLoaderProgress);
  EXPECT_EQ(callbacks.onFlashCode, &shell::OnFlashCode);
  EXPECT_EQ(callbacks.onEraseProgress, &shell::OnEraseProgress);
  EXPECT_EQ(callbacks.onTransferSize, &shell::OnTransferSize);
  EXPECT_EQ(callbacks.onTransferProgress, &shell::OnTransferProgress);
  EXPECT_EQ(callbacks.onUpdateDone, &shell::OnUpdateDone);
  EXPECT_EQ(callbacks.onUpdateError, &shell::OnUpdateError);
  EXPECT_EQ(callbacks.onConsistencyQuery, &shell::OnConsistencyQuery);
  brl::ResetLibraryForTesting();
}

}  // namespace
