#include "shell/search_run.h"

#include "brlplib/brlplibh_stat/wbfbstat.h"
#include "brlplib/shardsrc/swupwork.h"
#include "brlplib/shardsrc/update_worker.h"
#include "brlupser/wseril1.h"
#include "image/heaplib.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/port_lock.h"
#include "platform/port_map.h"
#include "shell/callbacks.h"
#include "shell/error_report.h"
#include "shell/events.h"
#include "shell/port_discovery.h"
#include "shell/tool_log.h"

namespace shell {
namespace {

constexpr std::uint16_t kInstance = 0;

void Wait(std::uint32_t milliseconds) { platform::CurrentClock().SleepMs(milliseconds); }

std::uint32_t UpdateSpeed(std::int32_t port) {
  return brl::TestComPort(port, kFastSpeed) != 0 ? kFastSpeed : kSlowSpeed;
}

std::string VoltageText(std::uint16_t voltage) {
  return platform::Format("%d.%03d V", voltage / 1000, voltage % 1000);
}

// Takes the lock of a port for this run; false when another copy of the tool holds the port for its
// update. That is announced; the run goes on, and every open of the port is refused.
bool LockPort(std::int32_t port, platform::PortLock& lock) {
  if (lock.AcquirePort(platform::PortName(port + 1)) != platform::SerialError::Busy) return true;
  PublishShellEvent(PortInUseEvent{port});
  return false;
}

// A port whose lock was free but whose open the system refused as in use: another program holds it.
void AnnounceIfHeldElsewhere(std::int32_t port) {
  if (brl::ComLastOpenResult(port) == platform::SerialError::Busy) PublishShellEvent(PortInUseEvent{port});
}

// A failure's ending after a library call: heading from the library's last error, detail text,
// image released, report.
void FailWithLibraryError(const RunReportSink& report, const RunReport& failure, const std::string& detail) {
  ReportLibraryError(kInstance);
  Wizard().detailText.Set(detail);
  image::ReleaseImage();
  report(failure);
}

// Normal mode up to the start of the update; false when the run has ended with its report.
bool FindAndPreparePhone(const RunReportSink& report, platform::PortLock& phonePort) {
  WizardData& wizard = Wizard();
  wizard.mobileVoltage.store(0);
  wizard.progressPercent.store(0.0f);
  wizard.eraseTotal.store(0);
  wizard.transferTotal.store(0);
  const float step = 100.0f / static_cast<float>(wizard.foundPortCount.load());
  AppendLogText("Looking for mobile.\r\n");

  bool found = false;
  for (std::int32_t port = 0; port < kPortCount && !found; ++port) {
    if (wizard.portPresent[static_cast<std::size_t>(port)].load() == 0) continue;
    platform::PortLock lock;
    const bool free = LockPort(port, lock);
    found = AtProbe(port, kProbeSpeed);
    if (found) phonePort = std::move(lock);
    if (!found && free) AnnounceIfHeldElsewhere(port);
    wizard.progressPercent.store(wizard.progressPercent.load() + step);
  }

  if (found) {
    const std::int32_t port = wizard.currentPort.load();
    brl::ServiceStatusRecord status;
    const int prepared = brl::PrepareUpdateConcept(kInstance, port, status, UpdateSpeed(port));
    wizard.mobileVoltage.store(status.voltageMv);
    if (prepared == 0) {
      FailWithLibraryError(report, {RunReportKind::kSearchEnded, kPreparationFailed}, VoltageText(status.voltageMv));
      return false;
    }
  }

  wizard.progressPercent.store(100.0f);
  const std::uint16_t voltage = wizard.mobileVoltage.load();
  if (voltage != 0) {
    AppendLog("Mobile found at COM%d with %dBaud.\r\n", wizard.currentPort.load() + 1,
              static_cast<int>(wizard.currentSpeed.load()));
    AppendLog("Mobile Voltage: %dmV.\r\n\r\n", voltage);
  } else if (found) {
    AppendLog("Mobile found at COM%d with %dBaud.\r\n", wizard.currentPort.load() + 1,
              static_cast<int>(wizard.currentSpeed.load()));
  } else {
    AppendLogText("No Mobile found!\r\n");
  }
  Wait(kBeforeVoltageCheckMs);

  if (voltage < kLowestVoltageMv) {
    if (voltage != 0) {
      wizard.headingText.Set(LanguageText(45));
      wizard.detailText.Set(VoltageText(voltage));
      image::ReleaseImage();
      report({RunReportKind::kSearchEnded, kBatteryLow});
    } else {
      // The image stays: the manual update still needs it.
      wizard.headingText.Clear();
      wizard.detailText.Clear();
      report({RunReportKind::kSearchEnded, kNoPhone});
    }
    return false;
  }

  wizard.currentSpeed.store(UpdateSpeed(wizard.currentPort.load()));
  SetWizardState(kStateMobileFound);
  wizard.repaintNeeded.store(1);
  return true;
}

// Manual mode up to the start of the update: the preparation only as a pre-check.
void PreCheckManualPort(platform::PortLock& phonePort) {
  WizardData& wizard = Wizard();
  const std::int32_t port = wizard.currentPort.load();
  const bool free = LockPort(port, phonePort);
  wizard.currentSpeed.store(UpdateSpeed(port));
  if (free) AnnounceIfHeldElsewhere(port);
  if (!free) {
    // The phone on this port is another copy's update: never ask for its on/off key. The update's
    // connect fails at once and ends the run with the library's error.
    AppendLogText("Pre Check No Success!\r\n");
    return;
  }
  brl::ServiceStatusRecord status;
  if (brl::PrepareUpdateConcept(kInstance, port, status, kFastSpeed) != 0) {
    AppendLogText("Pre Check Success!\r\n");
  } else {
    AppendLogText("Pre Check No Success!\r\n");
  }
  Wait(kBeforeOnOffKeyMs);
  SetWizardState(kStateManualOnOff);
  wizard.repaintNeeded.store(1);
}

void RunUpdate(const RunReportSink& report) {
  WizardData& wizard = Wizard();
  wizard.erasePhase.store(0);
  wizard.transferTotal.store(kInitialTransferTotal);
  AppendLog("Begin transmission with %dBaud.\r\n", static_cast<int>(wizard.currentSpeed.load()));
  RegisterShellUpdateCallbacks();
  if (brl::StartUpdate(kInstance, wizard.currentPort.load(), wizard.currentSpeed.load()) == 0) {
    FailWithLibraryError(report, {RunReportKind::kNotStarted, 1}, {});
    return;
  }

  // The library's worker always ends with one of the two callbacks.
  do {
    Wait(kPollPeriodMs);
  } while (wizard.updateError.load() == 0 && wizard.updateDone.load() == 0);
  if (wizard.updateError.load() != 0) {
    FailWithLibraryError(report, {RunReportKind::kUpdateFailed, 1}, {});
    return;
  }

  wizard.progressPercent.store(98.0f);
  if (brl::TestNewMobileSw(kInstance, wizard.currentPort.load()) != 1) {
    FailWithLibraryError(report, {RunReportKind::kTestFailed, 1}, {});
    return;
  }

  AppendLogText("Update success!!!\r\n");
  image::ReleaseImage();
  Wait(kFinalStepMs);
  wizard.progressPercent.store(99.0f);
  Wait(kFinalStepMs);
  wizard.progressPercent.store(100.0f);
  Wait(kFinalStepMs);
  SetWizardState(kStateReady);
  report({RunReportKind::kFinished, 0});
}

}  // namespace

void SearchRun(const RunReportSink& report) {
  // The phone's port stays locked from the moment the phone is found until the run ends: the port is
  // closed and opened again between the probe, the service link and the loader.
  platform::PortLock phonePort;
  if (Wizard().manualUpdate.load() != 0) {
    PreCheckManualPort(phonePort);
  } else if (!FindAndPreparePhone(report, phonePort)) {
    return;
  }
  RunUpdate(report);
}

}  // namespace shell
