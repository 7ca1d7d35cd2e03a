/*
 * Keeps the update library's process-wide state in atomics and provides the functions that set and
 * read it. InitLibrary comes first: until it has accepted the interface version, GetLibraryVersion
 * and StartUpdate refuse. The registrations store the shell's callbacks; an update worker copies
 * the update callbacks when it is constructed, but reads its instance mode and the connect
 * operation while it connects. InitLibrary also lends three of the functions to the image reading,
 * and the lookup among them depends on the mode set by SetLibraryMode.
 */
#include "brlplib/shardsrc/swupwork.h"

#include <atomic>

#include "brlplib/shardsrc/error_list.h"
#include "brlplib/shardsrc/manual_connect.h"
#include "brlplib/shardsrc/trace.h"
#include "brlupser/wseril1.h"
#include "image/heaplib.h"

namespace brl {
namespace {

constexpr char kModule[] = "swupwork";

// Library-wide state, zero at process start.
std::atomic<bool> g_initialised{false};
// Only the value 1 is acted on here, in LookUpUpdateSoftware.
std::atomic<std::int32_t> g_libraryMode{0};
// Null until InitLibrary or a successful lookup sets it; the worker's Connect treats null as a
// failed connection.
std::atomic<ConnectOperation> g_connectOperation{nullptr};

std::atomic<ConnectProgressCallback> g_onConnectProgress{nullptr};
std::atomic<LoaderStartCallback> g_onLoaderStart{nullptr};
std::atomic<LoaderProgressCallback> g_onLoaderProgress{nullptr};
std::atomic<FlashCodeCallback> g_onFlashCode{nullptr};
std::atomic<EraseProgressCallback> g_onEraseProgress{nullptr};
std::atomic<TransferSizeCallback> g_onTransferSize{nullptr};
std::atomic<TransferProgressCallback> g_onTransferProgress{nullptr};
std::atomic<UpdateDoneCallback> g_onUpdateDone{nullptr};
std::atomic<UpdateErrorCallback> g_onUpdateError{nullptr};
std::atomic<ConsistencyQueryCallback> g_onConsistencyQuery{nullptr};
// Needs a flag of its own because null is a valid value for each callback, so the pointers cannot
// tell whether a registration took place.
std::atomic<bool> g_callbacksRegistered{false};

std::atomic<SoftwareInfoCallback> g_onSoftwareInfo{nullptr};
std::atomic<std::int32_t> g_checkPointValue{0};
std::atomic<ServiceStepCallback> g_onServiceStep{nullptr};
std::atomic<TestStepCallback> g_onTestStep{nullptr};

std::atomic<std::int32_t> g_instanceModes[kInstanceCount] = {};

}  // namespace

int InitLibrary(std::uint16_t major, std::uint16_t minor) {
  InitTraceFromEnvironment();
  if (major != kInterfaceMajor || minor != kInterfaceMinor) {
    // A refused version also takes back an earlier acceptance, while the connect operation, modes
    // and callbacks keep their values.
    g_initialised.store(false);
    return 0;
  }
  g_connectOperation.store(&OpenManualUpdatePort);
  // A loader-restart mode left from an earlier run would make Connect open the port directly
  // instead of using the connect operation.
  for (auto& mode : g_instanceModes) mode.store(0);
  image::SetLibraryChecks({&IsLibraryInitialised, &LookUpUpdateSoftware, &CheckLibraryVersionLimit});
  // Raised last, so that a thread which sees the flag also finds the connect operation and the
  // cleared modes in place.
  g_initialised.store(true);
  return 1;
}

int SetLibraryMode(std::int32_t mode) {
  g_libraryMode.store(mode);
  return 1;
}

int CheckInterfaceAccepted() {
  if (g_initialised.load()) return 1;
  // The check receives neither slot nor instance, so the refusal is recorded for every slot.
  for (std::int32_t slot = 0; slot < kSlotCount; ++slot) SetErrorNumber(slot, kErrNumInterfaceRefused, kModule, __LINE__);
  AddErrorToAll(kErrInterfaceRefused, "");
  return 0;
}

int GetLibraryVersion(VersionRecord* record, std::int32_t component) {
  if (CheckInterfaceAccepted() == 0) return 0;
  switch (component) {
    case kComponentLibrary:
      // The caller must fill in the size field beforehand; a null record or another size returns
      // before anything is written.
      if (record == nullptr || record->size != kVersionRecordSize) return 0;
      FillVersionRecord(*record, "Main-DLL for SW-Update", "Nov 18 2002", kLibraryMajor, kLibraryMinor);
      return 1;
    case kComponentSerial:
      return ComGetVersion(record);
    default:
      // The boot-loader and phone-software components are not part of this system.
      return 0;
  }
}

void RegisterUpdateCallbacks(ConnectProgressCallback onConnectProgress, LoaderStartCallback onLoaderStart,
                             LoaderProgressCallback onLoaderProgress, FlashCodeCallback onFlashCode,
                             EraseProgressCallback onEraseProgress, TransferSizeCallback onTransferSize,
                             TransferProgressCallback onTransferProgress, UpdateDoneCallback onUpdateDone,
                             UpdateErrorCallback onUpdateError, ConsistencyQueryCallback onConsistencyQuery) {
  g_onConnectProgress.store(onConnectProgress);
  g_onLoaderStart.store(onLoaderStart);
  g_onLoaderProgress.store(onLoaderProgress);
  g_onFlashCode.store(onFlashCode);
  g_onEraseProgress.store(onEraseProgress);
  g_onTransferSize.store(onTransferSize);
  g_onTransferProgress.store(onTransferProgress);
  g_onUpdateDone.store(onUpdateDone);
  g_onUpdateError.store(onUpdateError);
  g_onConsistencyQuery.store(onConsistencyQuery);
  // Stored after the pointers, so that a StartUpdate which sees the flag for the first time finds
  // the whole set.
  g_callbacksRegistered.store(true);
}

void RegisterInfoCallback(SoftwareInfoCallback onSoftwareInfo, std::int32_t checkPointValue) {
  // The value goes in before the callback, so that a reader who loads the new callback first also
  // gets the value that belongs to it.
  g_checkPointValue.store(checkPointValue);
  g_onSoftwareInfo.store(onSoftwareInfo);
}

void RegisterServiceCallbacks(ServiceStepCallback onServiceStep, TestStepCallback onTestStep) {
  g_onServiceStep.store(onServiceStep);
  g_onTestStep.store(onTestStep);
}

int TestComPort(std::int32_t slot, std::uint32_t speed) {
  if (ComOpen(slot, speed, 0) != 0) {
    ComClose(slot);
    return 1;
  }
  // Error number 2: the port was already open (by an update in progress, say); leave it so.
  if (GetErrorNumber(slot) != kComErrNumAlreadyOpen) ComClose(slot);
  return 0;
}

int LookUpUpdateSoftware(const char* /*projectName*/, std::uint8_t /*svn*/) {
  // Project name and SVN play no part; the mode alone decides. It is 0 at process start, so the
  // lookup fails until SetLibraryMode(1) was called.
  if (g_libraryMode.load() != 1) return 0;
  g_connectOperation.store(&OpenManualUpdatePort);
  return 1;
}

// Versions count as major times 100 plus minor: an image requiring 230 passes with library 2.30,
// one requiring 231 does not.
int CheckLibraryVersionLimit(std::uint32_t requiredVersion) { return requiredVersion <= kLibraryVersion ? 1 : 0; }

bool IsLibraryInitialised() { return g_initialised.load(); }
std::int32_t GetLibraryMode() { return g_libraryMode.load(); }
ConnectOperation GetConnectOperation() { return g_connectOperation.load(); }

UpdateCallbacks GetUpdateCallbacks() {
  // The loads are independent of each other, so the set is consistent only if no registration runs
  // at the same time.
  UpdateCallbacks callbacks;
  callbacks.onConnectProgress = g_onConnectProgress.load();
  callbacks.onLoaderStart = g_onLoaderStart.load();
  callbacks.onLoaderProgress = g_onLoaderProgress.load();
  callbacks.onFlashCode = g_onFlashCode.load();
  callbacks.onEraseProgress = g_onEraseProgress.load();
  callbacks.onTransferSize = g_onTransferSize.load();
  callbacks.onTransferProgress = g_onTransferProgress.load();
  callbacks.onUpdateDone = g_onUpdateDone.load();
  callbacks.onUpdateError = g_onUpdateError.load();
  callbacks.onConsistencyQuery = g_onConsistencyQuery.load();
  return callbacks;
}

bool UpdateCallbacksRegistered() { return g_callbacksRegistered.load(); }
SoftwareInfoCallback GetSoftwareInfoCallback() { return g_onSoftwareInfo.load(); }
std::int32_t GetCheckPointValue() { return g_checkPointValue.load(); }
ServiceStepCallback GetServiceStepCallback() { return g_onServiceStep.load(); }
TestStepCallback GetTestStepCallback() { return g_onTestStep.load(); }

std::int32_t GetInstanceMode(std::uint16_t instance) {
  // A result of 0 does not distinguish an instance without a mode from one out of range.
  return instance < kInstanceCount ? g_instanceModes[instance].load() : 0;
}

void SetInstanceMode(std::uint16_t instance, std::int32_t mode) {
  if (instance < kInstanceCount) g_instanceModes[instance].store(mode);
}

void ResetLibraryForTesting() {
  g_initialised.store(false);
  g_libraryMode.store(0);
  g_connectOperation.store(nullptr);
  RegisterUpdateCallbacks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  // Must follow RegisterUpdateCallbacks, which raises the flag even when it is given nothing but
  // null pointers.
  g_callbacksRegistered.store(false);
  RegisterInfoCallback(nullptr, 0);
  RegisterServiceCallbacks(nullptr, nullptr);
  for (auto& mode : g_instanceModes) mode.store(0);
}

}  // namespace brl
