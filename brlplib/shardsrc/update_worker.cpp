#include "brlplib/shardsrc/update_worker.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "brlplib/shardsrc/error_list.h"
#include "brlplib/shardsrc/trace.h"
#include "brlplib/shardsrc/wmob_err.h"
#include "brlplib/shardsrc/wseril3.h"
#include "brlupser/wseril1.h"
#include "image/heaplib.h"
#include "image/xbi.h"
#include "platform/clock.h"
#include "platform/compiler.h"
#include "platform/named_mutex.h"
#include "platform/thread_priority.h"

namespace brl {
namespace {

constexpr char kModule[] = "swupwork";

constexpr std::uint32_t kStepPauseMs = 10;
constexpr std::uint32_t kEraseSettleMs = 100;
constexpr std::uint32_t kBgjOffset = 0x1FC;
constexpr std::size_t kSvnPrefixLength = 5;  // "SVN: "

// --- Library-wide state ---------------------------------------------------------------------------------

UpdateStartRecord g_startRecords[kInstanceCount];
// Changes only the name under which Connect opens the mutex; EnsureUpdateMutex goes on creating it
// under kUpdateMutexName, so a test can make the two differ.
std::atomic<const char*> g_mutexNameForTesting{nullptr};

// The mutex StartUpdate creates once and keeps for the life of the process. Never destroyed, so that a
// worker still running at exit finds it intact.
std::mutex& MutexCreationLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
// Returns a reference to the pointer so that EnsureUpdateMutex can fill it in; use it only with
// MutexCreationLock held.
platform::NamedMutex*& CreatedUpdateMutex() {
  static platform::NamedMutex* mutex = nullptr;
  return mutex;
}

const char* UpdateMutexName() {
  const char* name = g_mutexNameForTesting.load();
  return name != nullptr ? name : kUpdateMutexName;
}

bool EnsureUpdateMutex() {
  std::lock_guard<std::mutex> lock(MutexCreationLock());
  platform::NamedMutex*& mutex = CreatedUpdateMutex();
  // The release gives up ownership on purpose, so the mutex stays in existence. After a failed
  // creation the pointer is still null and the next StartUpdate tries again.
  if (mutex == nullptr) mutex = platform::NamedMutex::Create(kUpdateMutexName).release();
  return mutex != nullptr;
}

// The workers started and not yet ended, for WaitForUpdateWorkers.
struct WorkerCount {
  std::mutex mutex;
  std::condition_variable ended;
  // Guarded by the mutex above; `ended` is signalled with each decrease.
  int running = 0;
};
WorkerCount& Workers() {
  static auto* count = new WorkerCount;  // never destroyed: a worker may end during exit
  return *count;
}

// Called before the thread is created, so that a WaitForUpdateWorkers right after StartUpdate
// cannot see a count of 0 while the new worker has yet to begin.
void WorkerStarting() {
  std::lock_guard<std::mutex> lock(Workers().mutex);
  ++Workers().running;
}

void WorkerEnded() {
  WorkerCount& workers = Workers();
  std::lock_guard<std::mutex> lock(workers.mutex);
  --workers.running;
  workers.ended.notify_all();
}


// Copies at most maxChars characters of src, up to its first zero byte, into dest (cut to destSize - 1)
// and terminates it.
void CopyText(char* dest, std::size_t destSize, const std::uint8_t* src, std::size_t maxChars) {
  std::size_t length = 0;
  // destSize must be at least 1, because the subtraction is unsigned. The limit also bounds the
  // reading, so src needs no terminating zero within maxChars.
  const std::size_t limit = std::min(maxChars, destSize - 1);
  while (length < limit && src[length] != 0) ++length;
  std::memcpy(dest, src, length);
  dest[length] = '\0';
}

// Anything but a digit counts as 0, so a damaged date still gives a year instead of an error.
int DateDigit(char c) { return c >= '0' && c <= '9' ? c - '0' : 0; }

// Character i of a date text, '\0' beyond its end.
char DateChar(const char* date, std::size_t i) { return i < ::strnlen(date, 8) ? date[i] : '\0'; }

// Two-digit years from 90 belong to the 1900s, the others to the 2000s: "99" gives 1999, "02"
// gives 2002 and "89" gives 2089. An empty date gives 2000.
int DateYear(const char* date) {
  const int year = DateDigit(DateChar(date, 6)) * 10 + DateDigit(DateChar(date, 7));
  return year >= 90 ? 1900 + year : 2000 + year;
}

// -1, 0 or 1 as the two characters at `at` of a compare as a text with those of b.
int CompareField(const char* a, const char* b, std::size_t at) {
  for (std::size_t i = at; i < at + 2; ++i) {
    // Beyond the end of a date DateChar gives zero, which sorts before every other character, so a
    // date cut short compares as the older one.
    const auto x = static_cast<unsigned char>(DateChar(a, i));
    const auto y = static_cast<unsigned char>(DateChar(b, i));
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

void Sleep(std::uint32_t milliseconds) { platform::CurrentClock().SleepMs(milliseconds); }

// How a failed update ends.
enum class Ending {
  P,              // OnUpdateError, then close
  Q,              // OnUpdateError, switch-off, close
  R,              // switch-off, close, OnUpdateError
  ErrorOnly,      // OnUpdateError (the port was never opened)
  CloseThenError  // close, OnUpdateError (no switch-off)
};

class Worker {
 public:
  // Slots count from 0 and messages from 1, so slot 0 appears as Com 1. The addition is unsigned
  // to keep it defined for the highest slot value too.
  Worker(std::uint16_t instance, std::int32_t slot, std::uint32_t speed)
      : instance_(instance),
        slot_(slot),
        speed_(speed),
        port_(static_cast<int>(static_cast<std::uint32_t>(slot) + 1u)),
        callbacks_(GetUpdateCallbacks()) {}

  void Run();

 private:
  // The steps; false when the update has ended.
  bool Connect();
  bool ReadPhone();
  bool CheckConsistency();
  bool PrepareFlash();
  bool Transfer();

  void Trace(std::int32_t level, std::uint16_t category, const char* format, ...)
      PRINTF_FORMAT(4, 5);
  void Fail(Ending ending);
  // Ends the update at a failed step: the instance's error code (without parameters), then the ending.
  // Always false, so that the step returns it.
  bool FailWith(std::uint32_t code, Ending ending);
  // The same after the slot's error number, recorded with the caller's source line.
  bool FailWith(std::int32_t errorNumber, std::int32_t line, std::uint32_t code, Ending ending);
  // Ends the update with the code and the port number as its one parameter, then the ending.
  bool FailOnPort(std::uint32_t code, Ending ending);
  // A mismatch between phone and software: the loader's block time-out for the wait, then the shell's
  // question of that kind. True when the user agreed; else the error (recordError adds its texts, after
  // the slot's error number with the caller's line) and the ending R.
  bool AgreeToMismatch(std::uint32_t blockTimeOut, std::uint16_t queryKind, std::int32_t line,
                       const std::function<void()>& recordError);
  void Succeed();
  void ClosePort();
  void ReportError();
  // Data byte i of the last answer; 0 beyond its count.
  std::uint8_t AnswerByte(std::size_t i) const { return i < answer_.count ? answer_.payload[i] : 0; }
  int Query(std::uint16_t kind);

  const std::uint16_t instance_;
  const std::int32_t slot_;
  const std::uint32_t speed_;
  const int port_;  // the port number of messages: slot + 1
  const UpdateCallbacks callbacks_;
  // A reference to the shared header, not a copy: reading another image during the update would
  // change it under the worker.
  const image::XbiHeader& header_ = image::GetXbiHeader();

  CmdBlockRecord answer_{};
  // Passed to the signature negotiation in Connect; afterwards it decides in PrepareFlash whether
  // the BGJ area is invalidated, and it goes to StartHashing in Transfer.
  std::int32_t signatureState_ = kSignatureBegun;
  SoftwareIdentity phone_{};
  SoftwareIdentity image_{};
  // Points into the image's data area and is not owned. PrepareFlash may move it forward, always
  // together with dataLength_.
  const std::uint8_t* data_ = nullptr;
  std::uint32_t dataLength_ = 0;
};

void Worker::Trace(std::int32_t level, std::uint16_t category, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  TraceOutV(instance_, level, category, format, args);
  va_end(args);
}

void Worker::ClosePort() {
  // A slot that is not open has nothing to close; closing it anyway would record 0x103 behind the
  // error that ended the update.
  if (ComIsOpen(slot_)) ComClose(slot_);
}

void Worker::ReportError() {
  if (callbacks_.onUpdateError != nullptr) callbacks_.onUpdateError(instance_);
}

// Callers record the error first. The endings differ in whether the shell hears of it with the
// port still open (P and Q) or after it was closed (R and CloseThenError).
void Worker::Fail(Ending ending) {
  switch (ending) {
    case Ending::P:
      ReportError();
      ClosePort();
      break;
    case Ending::Q:
      ReportError();
      SendSwitchOff(slot_);
      ClosePort();
      break;
    case Ending::R:
      SendSwitchOff(slot_);
      ClosePort();
      ReportError();
      break;
    case Ending::ErrorOnly:
      ReportError();
      break;
    case Ending::CloseThenError:
      ClosePort();
      ReportError();
      break;
  }
}

bool Worker::FailWith(std::uint32_t code, Ending ending) {
  // The code enters the list before Fail calls the shell, so it is already there when
  // onUpdateError runs.
  AddError(instance_, code, "");
  Fail(ending);
  return false;
}

bool Worker::FailOnPort(std::uint32_t code, Ending ending) {
  AddError(instance_, code, "d", port_);
  Fail(ending);
  return false;
}

bool Worker::FailWith(std::int32_t errorNumber, std::int32_t line, std::uint32_t code, Ending ending) {
  SetErrorNumber(slot_, errorNumber, kModule, line);
  return FailWith(code, ending);
}

bool Worker::AgreeToMismatch(std::uint32_t blockTimeOut, std::uint16_t queryKind, std::int32_t line,
                             const std::function<void()>& recordError) {
  (void)SendBlockTimeOut(slot_, blockTimeOut);
  if (Query(queryKind) != 0) return true;
  SetErrorNumber(slot_, kErrNumLoaderAnswer, kModule, line);
  recordError();
  Fail(Ending::R);
  return false;
}

void Worker::Succeed() {
  // The port is closed first, so that the slot is no longer in use by this worker when the shell
  // learns that the update is done.
  ClosePort();
  if (callbacks_.onUpdateDone != nullptr) callbacks_.onUpdateDone(instance_);
}

int Worker::Query(std::uint16_t kind) {
  // Without the shell's question there is nobody to agree to the mismatch.
  if (callbacks_.onConsistencyQuery == nullptr) return 0;
  // The two records live inside this worker, so the shell must copy whatever it wants to keep. The
  // call blocks the worker until the shell answers.
  return callbacks_.onConsistencyQuery(instance_, &phone_, &image_, kind);
}

void Worker::Run() {
  // The software data: the data area as the data check found it.
  const image::HeapLibState& heap = image::GetHeapLibState();
  const std::uint8_t* start = image::GetDataStart();
  if (image::IsImageRead() && start != nullptr) {
    data_ = start;
    // The smaller value counts, so that nothing outside the data area or beyond the checked part
    // is sent: 1000 checked bytes with a data length of 900 give 900.
    dataLength_ = static_cast<std::uint32_t>(std::min(heap.checkedBytes, heap.dataLength));
  }
  if (dataLength_ == 0) {
    // No image read: nothing to transfer.
    ClosePort();
    if (callbacks_.onUpdateDone != nullptr) callbacks_.onUpdateDone(instance_);
    return;
  }
  // The first false stops the chain. That step has already closed the port as needed and called
  // onUpdateError, so nothing more may be reported here.
  if (!Connect() || !ReadPhone() || !CheckConsistency() || !PrepareFlash() || !Transfer()) return;
  Succeed();
}

bool Worker::Connect() {
  BindSlot(slot_, instance_);
  SetAdditionalErrorInfo(slot_, "Error opening Mutex");
  const std::unique_ptr<platform::NamedMutex> mutex = platform::NamedMutex::Open(UpdateMutexName());
  if (!mutex) {
    return FailOnPort(kErrMutex, Ending::P);
  }
  RegisterCmdBlockHandler(kMobileErrorMessageId, &HandleMobileError);
  SetErrorNumber(slot_, kErrNumConnect, kModule, __LINE__);
  SetAdditionalErrorInfo(slot_, "Cant connect to Mobile with BootstrapLoader on Com %d", port_);

  if (GetInstanceMode(instance_) == kInstanceModeLoaderRestart) {
    // The phone was prepared over the service link and its loader waits at the given speed.
    Trace(kTraceLevelAnswer, kTraceCatSerial, "Opening Comport %d with Speed %ld\n", port_, static_cast<long>(speed_));
    if (ComOpen(slot_, speed_, 0) == 0) {
      Trace(kTraceLevelAnswer, kTraceCatSerial, "Not possible to open Comport\n");
      SetErrorNumber(slot_, kErrNumOpenComport, kModule, __LINE__);
      SetAdditionalErrorInfo(slot_, "Opening Comport %d with Speed %d Baud not possible", port_,
                             static_cast<int>(speed_));
      AddError(instance_, kErrOpenComport, "dd", port_, static_cast<int>(speed_));
      Fail(Ending::ErrorOnly);
      return false;
    }
  } else {
    // Manual update mode, or a preparation that did not get that far: the connect operation decides,
    // one worker at a time.
    platform::SetCurrentThreadPriority(platform::ThreadPriority::Highest);
    if (mutex->Wait() != platform::NamedMutex::WaitResult::Acquired) {
      return FailOnPort(kErrMutex, Ending::P);
    }
    const ConnectOperation connect = GetConnectOperation();
    std::int32_t outcome = 0;
    const int connected =
        connect != nullptr ? connect(&outcome, instance_, slot_, speed_, callbacks_.onConnectProgress) : 0;
    mutex->Release();
    if (connected == 0) {
      return FailOnPort(kErrConnect, Ending::P);
    }
    platform::SetCurrentThreadPriority(platform::ThreadPriority::AboveNormal);
  }

  if (WaitForCmdBlock(slot_, &answer_, kMsgLoaderReady, kFirstAnswerTimeoutMs) == 0) {
    return FailWith(kErrReadyBlock, Ending::P);
  }
  Sleep(kStepPauseMs);
  if (header_.mapInfoComplete && header_.mapInfo) {
    (void)SendAdditionalInfo(slot_, header_.mapInfo.get(), header_.mapInfoLength);
  }
  Sleep(kStepPauseMs);
  if (NegotiateSignature(slot_, signatureState_) == 0) {
    Fail(Ending::R);
    return false;
  }
  return true;
}

bool Worker::ReadPhone() {
  Trace(kTraceLevelAnswer, kTraceCatUpdate, "Requesting Flash-Code\n");
  (void)RequestFlashCode(slot_, header_.flashCodeRequest);
  // This number serves two waits, the one for the flash code and the one for the software version
  // below, which sets none. The failures in between replace it just before they end the update.
  SetErrorNumber(slot_, kErrNumLoaderAnswer, kModule, __LINE__);
  if (WaitForCmdBlock(slot_, &answer_, kMsgFlashCode, kLoaderAnswerTimeoutMs) == 0) {
    return FailWith(kErrFlashCodeAnswer, Ending::Q);
  }
  // The code arrives low byte first: the answer 01 34 12 is traced as 1234 and reaches the
  // callback as 0x34 + 256 * 0x12 = 0x1234.
  const unsigned codeLow = AnswerByte(1);
  const unsigned codeHigh = AnswerByte(2);
  Trace(kTraceLevelAnswer, kTraceCatUpdate, "Received Flash-Code %02X%02X\n", codeHigh, codeLow);
  // Byte 0 must be 1 for a flash code the loader knows. An answer without data reads as 0 and ends
  // here as well.
  if (AnswerByte(0) != 1) {
    SetErrorNumber(slot_, kErrNumUnknownFlash, kModule, __LINE__);
    SetAdditionalErrorInfo(slot_, "Unknown Flashcode %02X%02X", codeHigh, codeLow);
    AddError(instance_, kErrUnknownFlashCode, "XX", codeHigh, codeLow);
    Fail(Ending::Q);
    return false;
  }
  if (callbacks_.onFlashCode != nullptr) {
    callbacks_.onFlashCode(instance_, static_cast<std::uint16_t>(codeLow + 256u * codeHigh), "");
  }

  Trace(kTraceLevelAnswer, kTraceCatUpdate, "Requesting Flash-Size\n");
  (void)RequestFlashSize(slot_);
  if (WaitForCmdBlock(slot_, &answer_, kMsgFlashSize, kLoaderAnswerTimeoutMs) == 0) {
    return FailWith(kErrNumFlashSize, __LINE__, kErrFlashSizeAnswer, Ending::Q);
  }
  const std::uint32_t megabits = AnswerByte(0) | (std::uint32_t{AnswerByte(1)} << 8);
  Trace(kTraceLevelAnswer, kTraceCatUpdate, "Received Flash-Size :%d MBit \n", static_cast<int>(megabits));
  // One megabit is 2^20 bits or 2^17 bytes, so 32 megabits become 4194304 bytes. The result fits
  // 32 bits up to 32767 megabits; an empty answer gives 0, too small for any image with a size.
  const std::uint32_t flashBytes = megabits << 17;
  if (flashBytes < header_.softwareSize) {
    SetErrorNumber(slot_, kErrNumTooBig, kModule, __LINE__);
    SetAdditionalErrorInfo(slot_,
                           "Error : you are trying to update a SW for %ld Bytes into a Mobile with only space for %ld "
                           "Bytes !",
                           static_cast<long>(header_.softwareSize), static_cast<long>(flashBytes));
    AddError(instance_, kErrSoftwareTooBig, "dd", static_cast<int>(header_.softwareSize), static_cast<int>(flashBytes));
    Fail(Ending::R);
    return false;
  }

  Trace(kTraceLevelAnswer, kTraceCatUpdate, "Requesting SW-Version\n");
  (void)RequestMobileSwVersion(slot_);
  if (WaitForCmdBlock(slot_, &answer_, kMsgMobileSwVersion, kLoaderAnswerTimeoutMs) == 0) {
    return FailWith(kErrSwVersionAnswer, Ending::R);
  }
  // One byte larger than the payload, which leaves room for the terminator of a full answer. This
  // text is for the trace only and stops at the first zero byte; FillPhoneIdentity works on the
  // raw answer.
  char text[kCmdBlockPayloadSize + 1] = {};
  CopyText(text, sizeof text, answer_.payload, std::min<std::size_t>(answer_.count, kCmdBlockPayloadSize));
  Trace(kTraceLevelAnswer, kTraceCatUpdate, "Received SW-Version-Data : %s\n", text);
  FillPhoneIdentity(phone_, answer_);
  return true;
}

bool Worker::CheckConsistency() {
  image::FillSoftwareIdentity(image_);
  if (std::strcmp(image_.productType, phone_.productType) != 0) {
    const bool agreed = AgreeToMismatch(kQueryBlockTimeOut, kQueryProductType, __LINE__, [&] {
      SetAdditionalErrorInfo(slot_, "Error : Update of %s SW not possible into a %s !", image_.productType,
                             phone_.productType);
      AddError(instance_, kErrProductType, "ss", image_.productType, phone_.productType);
    });
    if (!agreed) return false;
  }
  const bool versionOlder = SvnOfIdentity(image_) < SvnOfIdentity(phone_);
  if (CompileDateOlder(image_.compileDate, phone_.compileDate)) {
    const std::uint16_t kind = versionOlder ? kQueryDateAndVersionOlder : kQueryDateOlder;
    const bool agreed = AgreeToMismatch(kFinalBlockTimeOut, kind, __LINE__, [&] {
      SetAdditionalErrorInfo(slot_,
                             "Error : SW-Date and Version are incompatible, Mobile: %s Date: %s <=> File: %s Date: %s  !",
                             phone_.productSvn, phone_.compileDate, image_.productSvn, image_.compileDate);
      AddError(instance_, kErrDateAndVersion, "ssss", phone_.productSvn, phone_.compileDate, image_.productSvn,
               image_.compileDate);
    });
    if (!agreed) return false;
  } else if (versionOlder) {
    const bool agreed = AgreeToMismatch(kFinalBlockTimeOut, kQueryVersionOlder, __LINE__, [&] {
      SetAdditionalErrorInfo(slot_, "Error : SW-Version is incompatible, Mobile: %s <=> File: %s !", phone_.productSvn,
                             image_.productSvn);
      AddError(instance_, kErrVersion, "ss", phone_.productSvn, image_.productSvn);
    });
    if (!agreed) return false;
  }

  Trace(kTraceLevelAnswer, kTraceCatUpdate, "Sending Block-Timeout-Val %d \n", static_cast<int>(kFinalBlockTimeOut));
  (void)SendBlockTimeOut(slot_, kFinalBlockTimeOut);
  Trace(kTraceLevelAnswer, kTraceCatUpdate, "Sending Byte-Timeout-Val %d \n", static_cast<int>(kFinalByteTimeOut));
  (void)SendByteTimeOut(slot_, kFinalByteTimeOut);
  Sleep(kStepPauseMs);
  return true;
}

bool Worker::PrepareFlash() {
  // States 0 to 2: no signature is in force, so the phone's BGJ area must not stay valid.
  if (signatureState_ == kSignatureBegun || signatureState_ == kSignatureAwaitingAnswer ||
      signatureState_ == kSignatureNotNeeded) {
    // Also returns 1 when there is nothing to invalidate, so only a failed write ends the update.
    if (InvalidateBgj(slot_, header_.projectKind) == 0) {
      Trace(kTraceLevelAnswer, kTraceCatUpdate, "Can not invalidate BGJ");
      return FailWith(kErrNumBgj, __LINE__, kErrBgj, Ending::R);
    }
  }

  // Any result other than 1 leaves the data whole, so the erase commands at its head are
  // transferred to the phone.
  if (EraseFlashArea(slot_, instance_, callbacks_.onEraseProgress) == 1) {
    // The phone erased its update area itself: the command blocks at the head of the software data,
    // which would have it erase, are left out. Only this worker's view of the data moves.
    while (dataLength_ >= kBlockOverhead && data_[0] == 0xFF && data_[1] == 0xFF && data_[2] == 0xFF) {
      // The fourth byte of a block counts its data bytes, and kBlockOverhead covers the rest: a 2
      // there means 2 + kBlockOverhead bytes to skip.
      const std::uint32_t length = std::uint32_t{data_[3]} + kBlockOverhead;
      // A block that claims more than is left stays in the data; subtracting it would wrap the
      // unsigned length. If every byte is skipped, Transfer ends with kErrNoSoftwareData.
      if (length > dataLength_) break;
      data_ += length;
      dataLength_ -= length;
    }
  }

  Sleep(kEraseSettleMs);
  (void)SendUpdateParameter(slot_, header_.updateParameter);

  // Only kind 3 is announced to the phone and has to be confirmed; with any other kind the
  // preparation is complete here.
  if (header_.compressionKind == 3) {
    const image::CompressionRecord& c = header_.compression;
    (void)SendCompressionInfo(slot_, c.word0, c.byte4, c.byte5, c.word6, c.word8, c.word10);
    if (WaitForCmdBlock(slot_, &answer_, kMsgCompressionAnswer, kCompressionAnswerTimeoutMs) == 0) {
      return FailWith(kErrNumCompressionAnswer, __LINE__, kErrCompressionAnswer, Ending::R);
    }
    // A missing data byte reads as 0 and therefore counts as a refusal.
    if (AnswerByte(0) != 1) {
      return FailWith(kErrNumCompressionRefused, __LINE__, kErrCompressionRefused, Ending::CloseThenError);
    }
  }
  return true;
}

bool Worker::Transfer() {
  // Replaces the number left by the earlier steps, so that a failure in this step is not reported
  // under an old one.
  SetErrorNumber(slot_, kErrNumTransfer, kModule, __LINE__);
  // Reports the length after PrepareFlash has dropped any leading blocks, so it can be smaller
  // than the image's data. It comes before the test for empty data, so the shell may be told 0.
  if (callbacks_.onTransferSize != nullptr) callbacks_.onTransferSize(instance_, dataLength_);
  Trace(kTraceLevelDetail, kTraceCatUpdate, "Starting SW-Transmittion\n");
  if (data_ == nullptr || dataLength_ == 0) {
    return FailWith(kErrNoSoftwareData, Ending::R);
  }
  if (StartHashing(slot_, signatureState_) == 0) {
    Fail(Ending::R);
    return false;
  }
  if (TransmitData(slot_, data_, dataLength_, kTransferBlockTimeoutMs, instance_, callbacks_.onTransferProgress) == 0) {
    Fail(Ending::R);
    return false;
  }

  (void)SendEndOfTransmission(slot_);
  // From here on the data has been sent, so a missing end report gets a number of its own instead
  // of the transfer's.
  SetErrorNumber(slot_, kErrNumEndReport, kModule, __LINE__);
  if (WaitForCmdBlock(slot_, &answer_, kMsgEndReport, kEndReportTimeoutMs) == 0) {
    return FailWith(kErrEndReport, Ending::R);
  }
  return true;
}

void RunWorkerThread(const UpdateStartRecord* record) {
  UpdateWorker(record);
  // Must be the last action, since it may let WaitForUpdateWorkers return. UpdateWorker itself
  // does not touch the count, so it can also be called directly on the caller's thread.
  WorkerEnded();
}

}  // namespace

int StartUpdate(std::uint16_t instance, std::int32_t slot, std::uint32_t speed) {
  // A refused interface is recorded in the error lists; the three tests after it just return 0.
  // The instance must be tested before it indexes the start records.
  if (CheckInterfaceAccepted() == 0) return 0;
  if (!EnsureUpdateMutex()) return 0;
  if (!UpdateCallbacksRegistered()) return 0;
  if (instance >= kInstanceCount) return 0;

  UpdateStartRecord& record = g_startRecords[instance];
  // The record is static and so outlives this call, as the detached thread requires. The worker
  // copies the values when it begins; another start for the same instance must not come before
  // that.
  record.instance.store(instance);
  record.slot.store(slot);
  record.speed.store(speed);
  WorkerStarting();
  try {
    std::thread(RunWorkerThread, &record).detach();
  } catch (const std::system_error&) {
    // Without its thread no callback would ever tell the caller that the update ended.
    WorkerEnded();
    return 0;
  }
  return 1;
}

void UpdateWorker(const UpdateStartRecord* record) {
  Worker worker(record->instance.load(), record->slot.load(), record->speed.load());
  worker.Run();
}

int InvalidateBgj(std::int32_t slot, std::uint8_t bgjMode) {
  const image::XbiHeader& header = image::GetXbiHeader();
  // Without a BGJ address, or in a mode other than 5, there is nothing to write, and that counts
  // as success.
  if (header.bgjAddress == 0 || bgjMode != 5) return 1;
  if (EnableFlashWriteAll(slot) == 0) return 0;
  TraceOut(InstanceOfSlot(slot), kTraceLevelStep, kTraceCatUpdate, "Invalidate BGJ\n");
  // The block carries the low 24 bits of the address, high byte first: a BGJ address of 0x010000
  // gives 0x0101FC and the bytes 01 01 FC. A count of 1, the data byte 0 and the check byte
  // follow.
  const std::uint32_t address = header.bgjAddress + kBgjOffset;
  std::uint8_t block[6] = {static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
                           static_cast<std::uint8_t>(address), 1, 0x00, 0};
  // Computed over the five bytes before it, so it has to follow any change to them.
  block[5] = BlockCheckByte(block, 5);
  return SendBlock(slot, block, kBgjBlockTimeoutMs, nullptr);
}

bool WaitForUpdateWorkers(std::uint32_t timeoutMs) {
  WorkerCount& workers = Workers();
  std::unique_lock<std::mutex> lock(workers.mutex);
  // The condition is tested before waiting, so with no worker running this returns true at once,
  // even for a time of 0. After a timeout it returns false if a worker is still running.
  return workers.ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return workers.running == 0; });
}

int RunningUpdateWorkers() {
  std::lock_guard<std::mutex> lock(Workers().mutex);
  return Workers().running;
}

bool CompileDateOlder(const char* a, const char* b) {
  // Years are compared as numbers because of the century rule: 99 is older than 02. Month
  // (characters 3 and 4) and day (0 and 1) follow as text, so 18.11.02 is older than 05.12.02.
  // Equal dates are not older.
  const int yearA = DateYear(a);
  const int yearB = DateYear(b);
  if (yearA != yearB) return yearA < yearB;
  if (const int month = CompareField(a, b, 3); month != 0) return month < 0;
  return CompareField(a, b, 0) < 0;
}

std::uint32_t SvnOfIdentity(const SoftwareIdentity& identity) {
  // The extra zero byte terminates the text even if productSvn is filled to its last character.
  char text[sizeof identity.productSvn + 1] = {};
  std::memcpy(text, identity.productSvn, sizeof identity.productSvn);
  if (std::strncmp(text, "SVN: ", kSvnPrefixLength) != 0) return 0;
  // The number is hexadecimal: "SVN: 1A" gives 26. A text without the prefix gives 0 above and so
  // ranks as the oldest version.
  return static_cast<std::uint32_t>(std::strtoul(text + kSvnPrefixLength, nullptr, 16));
}

void FillPhoneIdentity(SoftwareIdentity& phone, const CmdBlockRecord& answer) {
  // Zero-filled, so that a short answer leaves the missing fields empty and the SVN 0. Date, time
  // and product type start at bytes 0, 8 and 16, and the SVN is byte 32.
  std::uint8_t data[kCmdBlockPayloadSize + 1] = {};
  std::memcpy(data, answer.payload, std::min<std::size_t>(answer.count, kCmdBlockPayloadSize));
  CopyText(phone.compileDate, sizeof phone.compileDate, data, 8);
  CopyText(phone.compileTime, sizeof phone.compileTime, data + 8, 8);
  CopyText(phone.productType, sizeof phone.productType, data + 16, 16);
  // Written in the form SvnOfIdentity reads back, hexadecimal without leading zeros: byte 0x1A
  // becomes "SVN: 1A" and 5 becomes "SVN: 5".
  std::snprintf(phone.productSvn, sizeof phone.productSvn, "SVN: %X", static_cast<unsigned>(data[32]));
}

void ResetUpdateWorkerForTesting() {
  // The created mutex and the worker count stay as they are, so let running workers end first.
  for (UpdateStartRecord& record : g_startRecords) {
    record.instance.store(0);
    record.slot.store(0);
    record.speed.store(0);
  }
  g_mutexNameForTesting.store(nullptr);
}

void SetUpdateMutexNameForTesting(const char* name) { g_mutexNameForTesting.store(name); }

}  // namespace brl
