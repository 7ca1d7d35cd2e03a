#include "shell/callbacks.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string_view>

#include "brlplib/shardsrc/swupwork.h"
#include "platform/format.h"
#include "shell/events.h"
#include "shell/slow_adapter.h"
#include "shell/tool_log.h"
#include "shell/wizard_data.h"

namespace shell {
namespace {

// Consistency kinds the library asks about.
constexpr std::uint16_t kKindProductType = 1;
constexpr std::uint16_t kKindVersion = 2;
constexpr std::uint16_t kKindDate = 4;
// Equals 2 | 4, but kinds are compared as whole values, not tested bit by bit: a kind of 3 gets
// the default text.
constexpr std::uint16_t kKindDateAndVersion = 6;

// The last erase sector has phase 6; later reports add their dots to its line.
constexpr std::uint32_t kLastSectorPhase = 6;

// Guards the code and text together, so that neither is read while a report is replacing them.
std::mutex g_flashMutex;
std::uint16_t g_flashCode = 0;
std::string g_flashText;
std::atomic<std::uint16_t> g_consistencyKind{0};
// Set when an erase step has completed: the next report starts the next sector's line.
std::atomic<std::uint8_t> g_nextSector{0};

// A field of an identity record as text: up to its terminator or the field's end.
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// A missing record reads as one with empty fields. The static object keeps the returned reference
// valid after the call.
const image::SoftwareIdentity& OrEmpty(const image::SoftwareIdentity* identity) {
  static const image::SoftwareIdentity kEmpty{};
  return identity != nullptr ? *identity : kEmpty;
}

// An erased product type field: at least one character, and every character up to the terminator
// (or the field's end) is 0xFF. The field keeps at most 15 characters, so it can never hold sixteen
// 0xFF bytes; this is what an erased field reads as.
bool ProductTypeErased(const image::SoftwareIdentity& identity) {
  const std::size_t length = strnlen(identity.productType, sizeof identity.productType);
  // An empty field, which is also what a missing record gives, does not count as erased.
  if (length == 0) return false;
  for (std::size_t i = 0; i < length; ++i) {
    // Where char is signed, 0xFF reads as -1 and would not equal 0xFF without the cast.
    if (static_cast<unsigned char>(identity.productType[i]) != 0xFF) return false;
  }
  return true;
}

void LogIdentityLines(const image::SoftwareIdentity& identity) {
  AppendLog("Comment about Split Entity: %s\r\n", FieldText(identity.splitComment).c_str());
  AppendLog("Compile Date: %s\r\n", FieldText(identity.compileDate).c_str());
  AppendLog("Compile Time: %s\r\n", FieldText(identity.compileTime).c_str());
  AppendLog("New Split Identifier: %s\r\n", FieldText(identity.newSplitIdentifier).c_str());
  AppendLog("Product SVN: %s\r\n", FieldText(identity.productSvn).c_str());
  AppendLog("Product Type: %s\r\n", FieldText(identity.productType).c_str());
  AppendLog("Project Name: %s\r\n", FieldText(identity.projectName).c_str());
  AppendLog("SW Type: %s\r\n\r\n", FieldText(identity.swType).c_str());
}

}  // namespace

// Slots 1 to 3 are registered but never called by the library.
void OnConnectProgress(std::uint16_t /*instance*/, std::uint16_t /*total*/, std::uint16_t /*current*/) {}
void OnLoaderStart(std::uint16_t /*instance*/) {}
void OnLoaderProgress(std::uint16_t /*instance*/, std::uint32_t /*bytesSoFar*/) {}

void OnFlashCode(std::uint16_t /*instance*/, std::uint16_t code, const char* text) {
  FlashCodeEvent event;
  event.code = code;
  event.text = text != nullptr ? text : "";
  {
    // The lock ends with this block: a listener that calls LastFlashCode while the event is
    // published would otherwise block on the same mutex.
    std::lock_guard lock(g_flashMutex);
    g_flashCode = code;
    g_flashText = event.text;
  }
  AppendLog("Flash-Code %04X %s\r\n\r\n", static_cast<unsigned>(code), event.text.c_str());
  PublishShellEvent(event);
}

void OnEraseProgress(std::uint16_t /*instance*/, std::uint16_t total, std::uint16_t position) {
  WizardData& wizard = Wizard();
  wizard.eraseTotal.store(total);
  wizard.erasePosition.store(position);
  // The first erase report opens the stage. The phase starts at 2 and the log shows phase - 1, so
  // the first line reads "Erase Sector 1".
  if (wizard.wizardState.load() != kStateEraseFlash) {
    wizard.wizardState.store(kStateEraseFlash);
    wizard.repaintNeeded.store(1);
    wizard.erasePhase.store(2);
    AppendLogText("\r\nErasing Flashblocks\r\n");
    AppendLog("Erase Sector %d", static_cast<int>(wizard.erasePhase.load() - 1));
  }
  // The new sector's line waits for its first report. After sector 1 is complete, the next report
  // raises the phase from 2 to 3 and logs "Erase Sector 2".
  if (g_nextSector.load() != 0) {
    const std::uint32_t phase = wizard.erasePhase.load() + 1;
    wizard.erasePhase.store(phase);
    g_nextSector.store(0);
    AppendLog("Erase Sector %d", static_cast<int>(phase - 1));
  }
  AppendLogText(".");
  if (position == total) {
    AppendLogText("\r\n");
    // Phase 6 is shown as sector 5. Once it is reached the flag stays clear, so later reports
    // raise neither the phase nor the sector number.
    if (wizard.erasePhase.load() < kLastSectorPhase) g_nextSector.store(1);
    wizard.repaintNeeded.store(1);
  }
}

void OnTransferSize(std::uint16_t /*instance*/, std::uint32_t total) {
  Wizard().transferTotal.store(total);
  WatchTransferPace(total);  // the adapter's pace is judged from the transfer's first blocks
}

void OnTransferProgress(std::uint16_t /*instance*/, std::uint32_t position) {
  WizardData& wizard = Wizard();
  wizard.transferPosition.store(position);
  if (wizard.wizardState.load() != kStateTransferring) {
    wizard.wizardState.store(kStateTransferring);
    wizard.repaintNeeded.store(1);
    // Phase 0 means no erase was reported, and the transfer becomes phase 1; after an erase it
    // becomes 7, one past the last sector phase.
    wizard.erasePhase.store(wizard.erasePhase.load() == 0 ? 1u : 7u);
    AppendLogText("Transferring new Mobile-SW\r\n");
  }
  AppendLogText(".");
  // Only an exact match ends the stage. The state changes here, so another transfer report after
  // it would open the stage again with a new heading.
  if (position == wizard.transferTotal.load()) {
    wizard.wizardState.store(kStateTestingSoftware);
    wizard.repaintNeeded.store(1);
    AppendLogText("\r\n");
  }
}

void OnUpdateDone(std::uint16_t /*instance*/) {
  Wizard().progressPercent.store(99.0f);
  AppendLogText("Update was successful.\r\n");
  // Stored last, so that whoever sees the flag finds the percentage and the log line already
  // written.
  Wizard().updateDone.store(1);
}

void OnUpdateError(std::uint16_t /*instance*/) {
  AppendLogText("update error occurred.\r\n");
  Wizard().headingText.Set("unknown update error occured");
  Wizard().updateError.store(1);
}

int OnConsistencyQuery(std::uint16_t /*instance*/, const image::SoftwareIdentity* phone, const image::SoftwareIdentity* image,
                       std::uint16_t kind) {
  g_consistencyKind.store(kind);
  const image::SoftwareIdentity& p = OrEmpty(phone);
  const image::SoftwareIdentity& i = OrEmpty(image);
  std::string line;
  // Stays 0 for every kind but the product type, the one case that can change it to 1.
  int result = 0;
  switch (kind) {
    case kKindProductType:
      line = platform::Format("You are trying to update a SW for a %s into a %s\r\n",
                              FieldText(i.productType).c_str(), FieldText(p.productType).c_str());
      // Only a manual update may go on, and only into a phone whose product type was erased.
      result = Wizard().manualUpdate.load() != 0 && ProductTypeErased(p) ? 1 : 0;
      break;
    case kKindVersion:
      line = platform::Format("You are trying to update a SW Version %s into a Mobile with %s\r\n",
                              FieldText(i.productSvn).c_str(), FieldText(p.productSvn).c_str());
      break;
    case kKindDate:
      line = platform::Format("You are trying to update a SW with Date %s into a Mobile with %s\r\n",
                              FieldText(i.compileDate).c_str(), FieldText(p.compileDate).c_str());
      break;
    case kKindDateAndVersion:
      line = platform::Format(
          "You are trying to update a SW Version %s with Date %s into a Mobile with Version %s Date %s\r\n",
          FieldText(i.productSvn).c_str(), FieldText(i.compileDate).c_str(), FieldText(p.productSvn).c_str(),
          FieldText(p.compileDate).c_str());
      break;
    default:
      line = platform::Format(
          "Default Consistence Problem :\r\nSW Type %s with Version %s; Mobile Type %s with Version %s\r\n",
          FieldText(i.productType).c_str(), FieldText(i.productSvn).c_str(), FieldText(p.productType).c_str(),
          FieldText(p.productSvn).c_str());
      break;
  }
  AppendLogText(line);

  ConsistencyEvent event;
  event.kind = kind;
  // Every format above ends in CR LF, so two characters can be dropped; a new kind whose text
  // lacks them would lose its last two letters. The CR LF inside the default text stays.
  event.question = line.substr(0, line.size() - 2);  // without the final CR LF
  event.result = result;
  PublishShellEvent(event);
  return result;
}

// The answer is the instance number itself, so instance 0 returns 0.
int OnServiceStep(std::uint16_t instance, std::uint16_t /*total*/, std::uint16_t /*step*/) { return instance; }

// Steps count from 1. With a total of 3 the heading comes with step 1, each step adds a dot, and
// step 3 ends the line; with a total of 1 a single call does all three.
void OnTestStep(std::uint16_t /*instance*/, std::uint16_t total, std::uint16_t current) {
  if (current == 1) AppendLogText("Testing new Mobile-SW\r\n");
  AppendLogText(".");
  if (current == total) AppendLogText("\r\n");
}

int OnSoftwareInfo(std::uint16_t /*instance*/, const image::SoftwareIdentity* phone, const image::SoftwareIdentity* image) {
  AppendLogText("\r\nInformation about Mobile Software:\r\n");
  LogIdentityLines(OrEmpty(phone));
  AppendLogText("Information about Software File:\r\n");
  LogIdentityLines(OrEmpty(image));
  const auto summary = [](const image::SoftwareIdentity& identity) {
    return FieldText(identity.productType) + " " + FieldText(identity.productSvn) + " " + FieldText(identity.compileDate);
  };
  PublishShellEvent(SoftwareInfoEvent{summary(OrEmpty(phone)), summary(OrEmpty(image))});
  return 1;
}

void RegisterShellUpdateCallbacks() {
  // Order matters: OnUpdateDone and OnUpdateError, for example, have the same signature, so the
  // compiler would not notice them swapped.
  brl::RegisterUpdateCallbacks(&OnConnectProgress, &OnLoaderStart, &OnLoaderProgress, &OnFlashCode, &OnEraseProgress,
                               &OnTransferSize, &OnTransferProgress, &OnUpdateDone, &OnUpdateError,
                               &OnConsistencyQuery);
}

std::uint16_t LastFlashCode() {
  std::lock_guard lock(g_flashMutex);
  return g_flashCode;
}

std::string LastFlashText() {
  std::lock_guard lock(g_flashMutex);
  // The copy is made before the lock is released, so the caller's string is unaffected by later
  // reports.
  return g_flashText;
}

std::uint16_t LastConsistencyKind() { return g_consistencyKind.load(); }

// Clears only what is kept here; the wizard's shared values, such as wizardState and erasePhase,
// stay as they are.
void ResetCallbacksForTesting() {
  {
    std::lock_guard lock(g_flashMutex);
    g_flashCode = 0;
    g_flashText.clear();
  }
  g_consistencyKind.store(0);
  g_nextSector.store(0);
}

}  // namespace shell
