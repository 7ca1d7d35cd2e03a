// Module swupwork, second half: `StartUpdate` and the `UpdateWorker` thread that carries one update from
// opening the phone's port to the end of the software transfer: connection, ready block, signature
// negotiation, flash code, flash size and software version, the consistency checks, BGJ invalidation,
// erase, update parameter, compression, the transfer and the phone's end report.
//
// Every worker ends with exactly one of the callbacks OnUpdateDone and OnUpdateError, and with its port
// slot closed. A failure is recorded (error number, additional error info, error entry in the list of
// the worker's update instance) before the ending that reports it.
//
// Threads: StartUpdate runs on the caller's thread and returns while the worker starts; the worker and
// every update callback run on a thread of their own, one per started update. Up to four workers (one
// per update instance, each on its own port slot) may run at once; the named mutex "brl_mutex" lets only
// one of them run the connect operation at a time. The start records are atomics.
#pragma once

#include <atomic>
#include <cstdint>

#include "brlplib/shardsrc/swupwork.h"
#include "brlupser/wseril2.h"
#include "image/software_identity.h"

namespace brl {

inline constexpr char kUpdateMutexName[] = "brl_mutex";

// Time-outs of the worker's waits for the phone's answers, in milliseconds (for the first 0xFF of each
// block).
inline constexpr std::uint32_t kFirstAnswerTimeoutMs = 30000;   // the loader's ready block
inline constexpr std::uint32_t kLoaderAnswerTimeoutMs = 2000;   // flash code, flash size, software version
inline constexpr std::uint32_t kCompressionAnswerTimeoutMs = 5000;
inline constexpr std::uint32_t kTransferBlockTimeoutMs = 5000;  // per block of the software data
inline constexpr std::uint32_t kEndReportTimeoutMs = 10000;
inline constexpr std::uint32_t kBgjBlockTimeoutMs = 1000;

// Block and byte time-outs handed to the phone.
inline constexpr std::uint32_t kFinalBlockTimeOut = 200;
inline constexpr std::uint32_t kQueryBlockTimeOut = 2000;  // before asking about a product type mismatch
inline constexpr std::uint32_t kFinalByteTimeOut = 30;

// Kinds of OnConsistencyQuery.
inline constexpr std::uint16_t kQueryProductType = 1;
inline constexpr std::uint16_t kQueryVersionOlder = 2;
inline constexpr std::uint16_t kQueryDateOlder = 4;
inline constexpr std::uint16_t kQueryDateAndVersionOlder = 6;

// Error codes the worker records itself.
inline constexpr std::uint32_t kErrOpenComport = 0x604;
inline constexpr std::uint32_t kErrFlashCodeAnswer = 0x605;
inline constexpr std::uint32_t kErrUnknownFlashCode = 0x606;
inline constexpr std::uint32_t kErrFlashSizeAnswer = 0x607;
inline constexpr std::uint32_t kErrSoftwareTooBig = 0x608;
inline constexpr std::uint32_t kErrProductType = 0x60A;
inline constexpr std::uint32_t kErrDateAndVersion = 0x60B;
inline constexpr std::uint32_t kErrVersion = 0x60C;
inline constexpr std::uint32_t kErrCompressionAnswer = 0x611;
inline constexpr std::uint32_t kErrEndReport = 0x614;
inline constexpr std::uint32_t kErrConnect = 0x616;
inline constexpr std::uint32_t kErrMutex = 0x618;
inline constexpr std::uint32_t kErrCompressionRefused = 0x619;
inline constexpr std::uint32_t kErrNoSoftwareData = 0x61A;
inline constexpr std::uint32_t kErrReadyBlock = 0x61B;
inline constexpr std::uint32_t kErrBgj = 0x61C;
inline constexpr std::uint32_t kErrSwVersionAnswer = 0x61D;

// Error numbers (failure sites) of the worker.
inline constexpr std::int32_t kErrNumOpenComport = 1;
inline constexpr std::int32_t kErrNumConnect = 51;
inline constexpr std::int32_t kErrNumLoaderAnswer = 53;
inline constexpr std::int32_t kErrNumFlashSize = 54;
inline constexpr std::int32_t kErrNumTooBig = 55;
inline constexpr std::int32_t kErrNumTransfer = 56;
inline constexpr std::int32_t kErrNumEndReport = 57;
inline constexpr std::int32_t kErrNumUnknownFlash = 59;
inline constexpr std::int32_t kErrNumCompressionAnswer = 60;
inline constexpr std::int32_t kErrNumCompressionRefused = 61;
inline constexpr std::int32_t kErrNumBgj = 66;

// `update start record` of an update instance.
struct UpdateStartRecord {
  std::atomic<std::uint16_t> instance{0};
  std::atomic<std::int32_t> slot{0};
  std::atomic<std::uint32_t> speed{0};
};

// Starts an update of the image that ReadFileFromHeap read, on a thread of its own:
// - before an accepted InitLibrary: error number 600 for all port slots, 0x617 in all four lists, 0;
// - the named mutex "brl_mutex" cannot be created (once per process; a failure is tried again on the
//   next call): 0, nothing recorded;
// - RegisterUpdateCallbacks was never called: 0, nothing recorded;
// - an instance outside 0 to 3, or a thread that cannot be started: 0, nothing recorded.
// Otherwise writes the instance's start record and returns 1; the update's outcome reaches the caller
// through OnUpdateDone or OnUpdateError.
int StartUpdate(std::uint16_t instance, std::int32_t slot, std::uint32_t speed);

// The update itself, on the calling thread: copies the start record's three values at once, then runs
// the steps and ends with exactly one of OnUpdateDone and OnUpdateError.
void UpdateWorker(const UpdateStartRecord* record);

// Invalidates the phone's BGJ area when the image's BGJ address is not 0 and the BGJ mode is 5: enables
// writing to the whole flash and writes one zero byte at BGJ address + 0x1FC. 1 when that was taken or
// nothing had to be done; 0 when the phone did not take one of the two blocks.
int InvalidateBgj(std::int32_t slot, std::uint8_t bgjMode);

// Blocks until no worker started by StartUpdate runs any more, at most timeoutMs; true when none runs.
// A worker counts as running until it has called its last callback and closed its port.
bool WaitForUpdateWorkers(std::uint32_t timeoutMs);
// Workers started and not yet ended.
int RunningUpdateWorkers();

// --- Steps of the consistency checks ------------------------------------------------------------------

// True when compile date `a` ("dd.mm.yy") is strictly earlier than `b`: years first (positions 6 and 7
// as a decimal number, 90 and above in the 1900s, the rest in the 2000s), then months (positions 3 and
// 4) and days (positions 0 and 1) as two-character texts.
bool CompileDateOlder(const char* a, const char* b);
// The number after "SVN: " in an identity's Product SVN text, read as hexadecimal; 0 without it.
std::uint32_t SvnOfIdentity(const SoftwareIdentity& identity);
// Fills the phone identity from the phone's software-version answer (message 0xC3): compile date (data
// bytes 0-7), compile time (8-15), product type (16-31) and "SVN: %X" with byte 32. Payload bytes beyond
// the answer's count are taken as 0; the other fields are left as they are.
void FillPhoneIdentity(SoftwareIdentity& phone, const CmdBlockRecord& answer);

// Back to the state at process start as far as the worker is concerned (start records zero). Call it
// while no worker runs. For tests only.
void ResetUpdateWorkerForTesting();
// The name of the mutex the worker opens (nullptr: "brl_mutex"), so that a test can have the opening
// fail. For tests only.
void SetUpdateMutexNameForTesting(const char* name);

}  // namespace brl
