// Module swupwork: the update library's entry points. The shell calls InitLibrary, SetLibraryMode,
// GetLibraryVersion, the three registrations and TestComPort; the update worker and the image reading
// read the state kept here.
//
// Results: 1 for success, 0 for failure.
//
// Threads: the entry points run on the caller's thread. The values that the shell's runs set and the
// update worker reads (initialised flag, library mode, connect operation, callbacks, instance modes)
// are atomics.
#pragma once

#include <cstdint>

#include "brlplib/shardsrc/version_record.h"
#include "image/software_identity.h"

namespace brl {

// The record of short texts that describes one piece of phone software (the image reading fills it).
using image::SoftwareIdentity;

// The interface version the library accepts, and its own version (2.30).
inline constexpr std::uint16_t kInterfaceMajor = 1;
inline constexpr std::uint16_t kInterfaceMinor = 29;
inline constexpr std::uint32_t kLibraryMajor = 2;
inline constexpr std::uint32_t kLibraryMinor = 30;
inline constexpr std::uint32_t kLibraryVersion = 230;

inline constexpr std::int32_t kErrNumInterfaceRefused = 600;
inline constexpr std::uint32_t kErrInterfaceRefused = 0x617;

// Components of GetLibraryVersion.
inline constexpr std::int32_t kComponentLibrary = 0;
inline constexpr std::int32_t kComponentSerial = 1;
inline constexpr std::int32_t kComponentBootLoader = 2;
inline constexpr std::int32_t kComponentPhoneSoftware = 3;

// `instance mode`s that the service-mode preparation leaves.
inline constexpr std::int32_t kInstanceModeStarted = 1;
inline constexpr std::int32_t kInstanceModeLoaderRestart = 2;
inline constexpr std::int32_t kInstanceModeManual = 3;

// --- Callbacks -----------------------------------------------------------------------------------------

// The ten update callbacks, in slot order; all are called on the update worker's thread.
using ConnectProgressCallback = void (*)(std::uint16_t instance, std::uint16_t total, std::uint16_t current);
using LoaderStartCallback = void (*)(std::uint16_t instance);
using LoaderProgressCallback = void (*)(std::uint16_t instance, std::uint32_t bytesSoFar);
using FlashCodeCallback = void (*)(std::uint16_t instance, std::uint16_t flashCode, const char* name);
using EraseProgressCallback = void (*)(std::uint16_t instance, std::uint16_t total, std::uint16_t current);
using TransferSizeCallback = void (*)(std::uint16_t instance, std::uint32_t totalBytes);
using TransferProgressCallback = void (*)(std::uint16_t instance, std::uint32_t bytesSent);
using UpdateDoneCallback = void (*)(std::uint16_t instance);
using UpdateErrorCallback = void (*)(std::uint16_t instance);
// Nonzero = go on despite the mismatch. Kinds: 1 product type differs, 2 image version older, 4 image
// date older, 6 image date and version older.
using ConsistencyQueryCallback = int (*)(std::uint16_t instance, const SoftwareIdentity* phone,
                                         const SoftwareIdentity* image, std::uint16_t kind);

// The software-information callback: nonzero = go on.
using SoftwareInfoCallback = int (*)(std::uint16_t instance, const SoftwareIdentity* phone,
                                     const SoftwareIdentity* image);
// The service callbacks of the service-mode preparation and the new-software test; results unused.
using ServiceStepCallback = int (*)(std::uint16_t instance, std::uint16_t total, std::uint16_t step);
using TestStepCallback = void (*)(std::uint16_t instance, std::uint16_t total, std::uint16_t current);

struct UpdateCallbacks {
  ConnectProgressCallback onConnectProgress = nullptr;
  LoaderStartCallback onLoaderStart = nullptr;
  LoaderProgressCallback onLoaderProgress = nullptr;
  FlashCodeCallback onFlashCode = nullptr;
  EraseProgressCallback onEraseProgress = nullptr;
  TransferSizeCallback onTransferSize = nullptr;
  TransferProgressCallback onTransferProgress = nullptr;
  UpdateDoneCallback onUpdateDone = nullptr;
  UpdateErrorCallback onUpdateError = nullptr;
  ConsistencyQueryCallback onConsistencyQuery = nullptr;
};

// The `connect operation`: opens the phone's port for the update worker. Sets *outcome to the
// connection outcome and returns 1 when the port is open.
using ConnectOperation = int (*)(std::int32_t* outcome, std::uint16_t instance, std::int32_t slot,
                                 std::uint32_t speed, ConnectProgressCallback progress);

// --- Entry points --------------------------------------------------------------------------------------

// 1 for interface version 1.29: the library is initialised, the connect operation becomes
// OpenManualUpdatePort and the four instance modes 0. Any other version clears the initialised flag and
// returns 0. Also switches the trace on when the environment asks for it (InitTraceFromEnvironment).
int InitLibrary(std::uint16_t major, std::uint16_t minor);
// Stores the `library mode`; 1.
int SetLibraryMode(std::int32_t mode);
// Fills the record for a component: 0 the library ("Main-DLL for SW-Update", 2.30; a size field other
// than 140 returns 0 and records nothing), 1 the serial layer (ComGetVersion), 2 and 3 not present (0,
// nothing recorded), any other 0. Refused before an accepted InitLibrary (see CheckInterfaceAccepted).
int GetLibraryVersion(VersionRecord* record, std::int32_t component);

// Store their arguments, without any test.
void RegisterUpdateCallbacks(ConnectProgressCallback onConnectProgress, LoaderStartCallback onLoaderStart,
                             LoaderProgressCallback onLoaderProgress, FlashCodeCallback onFlashCode,
                             EraseProgressCallback onEraseProgress, TransferSizeCallback onTransferSize,
                             TransferProgressCallback onTransferProgress, UpdateDoneCallback onUpdateDone,
                             UpdateErrorCallback onUpdateError, ConsistencyQueryCallback onConsistencyQuery);
void RegisterInfoCallback(SoftwareInfoCallback onSoftwareInfo, std::int32_t checkPointValue);
void RegisterServiceCallbacks(ServiceStepCallback onServiceStep, TestStepCallback onTestStep);

// Opens the slot at the speed (parity kind 0) and closes it again: 1 if it could be opened. When the open
// fails because the slot was already open (error number 2), the slot is left open; otherwise it is closed.
int TestComPort(std::int32_t slot, std::uint32_t speed);

// --- Steps lent to the image reading -------------------------------------------------------------------

// The update-software lookup: in library mode 1 the connect operation becomes OpenManualUpdatePort and
// the lookup succeeds (1); in any other mode it fails (0). Records nothing; the caller records 0x808.
int LookUpUpdateSoftware(const char* projectName, std::uint8_t svn);
// 1 when the library version the image requires is at most 230; 0 otherwise (the caller records 0x80A).
int CheckLibraryVersionLimit(std::uint32_t requiredVersion);

// --- State read by the update worker -------------------------------------------------------------------

// The refused-interface check of GetLibraryVersion and StartUpdate: 1 when InitLibrary accepted the
// interface; otherwise error number 600 for all twelve port slots (source "swupwork"), 0x617 appended to
// all four error lists, and 0.
int CheckInterfaceAccepted();
bool IsLibraryInitialised();
std::int32_t GetLibraryMode();
ConnectOperation GetConnectOperation();

UpdateCallbacks GetUpdateCallbacks();
bool UpdateCallbacksRegistered();
SoftwareInfoCallback GetSoftwareInfoCallback();
std::int32_t GetCheckPointValue();
ServiceStepCallback GetServiceStepCallback();
TestStepCallback GetTestStepCallback();

// The `instance mode` of an update instance (0 for an instance outside 0 to 3, where setting is ignored).
std::int32_t GetInstanceMode(std::uint16_t instance);
void SetInstanceMode(std::uint16_t instance, std::int32_t mode);

// Back to the state at process start (not initialised, everything zero). For tests only.
void ResetLibraryForTesting();

}  // namespace brl
