// The simulated phone: AT mode, service (BFB) mode and the update loader's block protocol, with
// fault injection and a strict check of everything the tool sends.
//
// Transport-independent: the owner feeds the bytes the tool wrote (FromTool), tells the phone the line
// speed the tool set (SetToolSpeed), calls Poll whenever time has passed and sends what TakeOutput
// hands back. All timing comes from the clock given to the constructor; NextDueMs says when the phone
// next has something to do, so that an owner with a manual clock can jump there.
//
// Not thread-safe: one owner drives it.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "tools/phonesim/config.h"
#include "tools/phonesim/flash.h"
#include "tools/phonesim/report.h"
#include "tools/phonesim/steps.h"

namespace phonesim {

// A clock that also tells monotonic time in nanoseconds. A phone whose clock is one paces its line to
// the nanosecond; with any other clock it keeps milliseconds.
class NanosecondClock {
 public:
  virtual ~NanosecondClock() = default;
  virtual std::int64_t MonotonicNs() const = 0;
};

class Phone {
 public:
  Phone(PhoneConfig config, platform::Clock& clock);
  Phone(const Phone&) = delete;
  Phone& operator=(const Phone&) = delete;

  // The speed the tool has set on its end of the line, in bit/s (0: unknown, nothing is checked). A
  // broken phone's loader wakes when the tool sets 115200, the speed of the manual update.
  void SetToolSpeed(std::uint32_t baud);
  // Bytes the tool wrote, arriving now.
  void FromTool(std::span<const std::uint8_t> bytes);
  // Does everything that is due by the clock's time.
  void Poll();
  // The bytes due for the tool by now.
  Bytes TakeOutput();
  bool HasPendingOutput() const { return !output_.empty(); }
  // The clock's nanosecond at which the first byte not taken yet is due.
  std::optional<std::int64_t> OutputDueNs() const;
  // The clock's monotonic millisecond (rounded up), or nanosecond, at which the phone next has
  // something to do.
  std::optional<std::int64_t> NextDueMs() const;
  std::optional<std::int64_t> NextDueNs() const;
  // The phone's clock in nanoseconds.
  std::int64_t ClockNs() const;

  Mode CurrentMode() const { return mode_; }
  // Switched off or cable pulled: the phone takes nothing more.
  bool Finished() const;
  bool CablePulled() const { return report_.outcome == Outcome::CablePulled; }
  // Ends a run that is still going (the owner's time limit).
  void EndByTimeLimit();
  // The user presses the on/off key: a phone that is off (started off) or broken starts its update
  // loader, as a phone does that is switched on for a manual update. Ignored in every other mode.
  void PressOnOffKey();

  // The erase command arrived in this session and the update did not reach its end report: the phone
  // no longer has working software.
  bool UpdateBrokeOff() const;
  // The configuration of this phone when it is next switched on: this one without its faults, with the
  // flash as it is now, and broken when the update broke off. After an update that reached its end
  // report the phone runs the image's software (its identity is the image's; a phone that started
  // broken starts in Mode::At); otherwise it starts as this one did.
  PhoneConfig NextSession() const;

  const Report& CurrentReport() const { return report_; }
  // The report with the flash content compared to the image's data area (when an image is known).
  Report FinalReport() const;
  const FlashMemory& Flash() const { return flash_; }
  const PhoneConfig& Config() const { return config_; }

  // The identity the phone answers with now.
  std::uint8_t Svn() const { return svn_; }
  const std::string& ProductTypeText() const { return productType_; }
  const std::string& CompileDateText() const { return compileDate_; }

 private:
  using Action = std::function<void()>;
  enum class Answer : std::uint8_t { None, Pending, Acked, Naked, Unanswered };
  enum class Signature : std::uint8_t {
    Idle,           // nothing opened
    NoneNeeded,     // status 1 sent
    Requested,      // status 2 sent, announcement awaited
    Unsupported,    // status 3 sent
    Withdrawn,      // the tool said it has no signature
    Receiving,      // announced; signature stream arriving
    SignatureOk,    // status 4 sent; hash list arriving
    Rejected,       // status 5 or 7 sent
    HashListOk,     // status 6 or 8 sent
    Hashing,        // start hashing received
  };
  struct InByte {
    std::int64_t due;
    std::uint8_t byte;
    std::uint32_t speed;
  };
  struct OutByte {
    std::int64_t due;
    std::uint8_t byte;
  };
  // One item of the loader's output: raw bytes (acknowledgements, wait bytes, garbage) or a command
  // block that waits for the tool's acknowledgement. `delayNs` counts from the moment it becomes the
  // head; `after` runs when it is done (emitted, or acknowledged); a block with an acknowledgement
  // time-out of 0 waits for it without a limit.
  struct OutItem {
    Bytes bytes;
    bool isBlock = false;
    std::int64_t delayNs = 0;
    std::int64_t ackTimeoutNs = 0;
    Action after;
  };

  // Engine.
  std::int64_t ByteNs() const;
  void At(std::int64_t dueNs, Action action);
  void Emit(std::span<const std::uint8_t> bytes);
  void Emit(std::initializer_list<std::uint8_t> bytes) { Emit(std::span<const std::uint8_t>(bytes.begin(), bytes.size())); }
  void EmitAt(std::int64_t dueNs, Bytes bytes, Action after = {});
  void ProcessByte(const InByte& in);
  std::int64_t MsNow() const;
  void NoteStep(Step step, std::string detail = {}, bool merge = false);
  void AddViolation(Step step, std::string description);
  void EnterMode(Mode mode);
  void SwitchOff(Outcome outcome);
  Bytes Garbage(unsigned count, bool avoidAnswerBytes);
  std::int64_t StepNs(Step step) const;
  std::uint32_t NewOccurrence(Step step);
  bool Matches(const std::optional<StepAt>& where, Step step, std::uint32_t occurrence) const;
  // Checks the silence fault and the pulled cable for a new request; true when the phone is silent
  // from now on (or gone).
  bool Silenced(Step step, std::uint32_t occurrence);
  // The cable fault at this request: pulls the cable and returns true.
  bool PullCableAt(Step step, std::uint32_t occurrence);
  // The on/off key or the manual update's speed: a phone that is off or broken starts its loader.
  void WakeLoader();
  void NoteSpeed(const char* key, std::uint32_t speed);

  // AT mode.
  void AtByte(const InByte& in);
  void AtLine(std::string line);
  // Service link.
  void ServiceByte(const InByte& in);
  void ServiceFrame(std::uint8_t type, const Bytes& payload);
  void ServiceReply(Step step, std::uint32_t occurrence, std::uint8_t type, Bytes payload, Action after = {});
  void EesRequest(const Bytes& payload);
  void CustomerReboot(const Bytes& payload);
  void CheckRecordWritten();
  // Loader.
  void StartLoader(std::uint32_t speed);
  void LoaderByte(const InByte& in);
  void LoaderBlock(const Bytes& block, std::uint32_t speed);
  Step ClassifyBlock(const Bytes& block) const;
  // Checks and takes a block; false when the phone does not take it (a real loader's silence).
  bool TakeBlock(Step step, const Bytes& block, std::vector<OutItem>& answers);
  // One pass over a block: finds its problems, and with `apply` also changes the loader's state and
  // adds the answers (the checks run first, on the state before the block).
  // The checks of one block: `hard` ones a real loader notices (it then stays silent), `soft` ones only
  // the comparison with the image finds.
  struct Problems {
    std::vector<std::string> hard;
    std::vector<std::string> soft;
  };
  void Evaluate(Step step, const Bytes& block, Problems& problems, std::vector<OutItem>& answers, bool apply);
  void EvaluateSignature(Step step, const Bytes& data, Problems& problems, std::vector<OutItem>& answers, bool apply);
  void EvaluateStream(Step step, const Bytes& block, Problems& problems, std::vector<OutItem>& answers, bool apply);
  void EvaluateData(const Bytes& block, Problems& problems, bool apply);
  void OrderProblems(Step step, const Bytes& block, std::vector<std::string>& hard, std::vector<std::string>& soft) const;
  bool BgjDue() const;
  void QueueEndlessProgress();
  // The tool acknowledged a progress block of the erase (the cable fault may be due).
  void EraseProgressAcked();
  void QueueOut(OutItem item);
  void PumpOut();
  void ToolAcked();
  OutItem AnswerBlock(std::uint8_t id, Bytes data, std::int64_t delayNs, Action after = {}) const;
  OutItem RawItem(Bytes bytes, std::int64_t delayNs, Action after = {}) const;
  bool SignatureFailed() const;
  bool SignatureNegotiated() const { return signature_ == Signature::HashListOk || signature_ == Signature::Hashing; }

  PhoneConfig config_;
  platform::Clock& clock_;
  const NanosecondClock* nanosecondClock_ = nullptr;
  std::mt19937_64 random_;
  std::int64_t startNs_ = 0;
  std::int64_t t_ = 0;  // the logical time of what is being done, ns
  std::uint32_t toolSpeed_ = 0;
  Mode mode_ = Mode::At;
  bool silent_ = false;

  std::multimap<std::int64_t, Action> events_;
  std::deque<InByte> input_;
  std::int64_t lastInDue_ = 0;
  std::deque<OutByte> output_;
  std::int64_t lastOutDue_ = 0;

  Report report_;
  FlashMemory flash_;
  std::array<std::uint32_t, kStepCount> occurrences_{};
  std::array<bool, kStepCount> seen_{};

  // Identity.
  std::uint8_t svn_ = 0;
  std::string productType_;
  std::string compileDate_;
  std::string compileTime_;
  std::uint16_t voltage_ = 0;
  std::uint16_t flashSizeMbit_ = 0;
  std::optional<Bytes> heldRecord_;
  bool heldRecordValid_ = false;

  // AT mode.
  std::string atLine_;
  bool atErrorGiven_ = false;

  // Service link.
  Bytes frame_;
  std::uint64_t frameGeneration_ = 0;
  bool resyncNoted_ = false;
  bool pinged_ = false;
  std::uint16_t recordReadNext_ = 0;  // the next offset of a rising read of the record
  bool recordRead_ = false;
  bool recordOpen_ = false;
  Bytes recordBuffer_;
  std::uint8_t recordAttribute_ = 0;
  std::uint16_t recordWriteNext_ = 0;
  bool recordWrittenThisRun_ = false;

  // Loader.
  std::uint32_t loaderSpeed_ = 0;
  Bytes block_;
  std::uint32_t blockSpeed_ = 0;
  std::uint64_t blockGeneration_ = 0;
  Bytes lastBlock_;
  Answer lastAnswer_ = Answer::None;
  unsigned pendingNaks_ = 0;
  bool garbageArmed_ = false;
  bool errorReportArmed_ = false;
  bool stopped_ = false;
  std::deque<OutItem> outQueue_;
  bool headScheduled_ = false;
  bool awaitingAck_ = false;
  std::uint64_t ackGeneration_ = 0;
  Action afterAck_;
  int phase_ = 0;
  Step lastLoaderStep_ = Step::Ready;
  Action afterOurAck_;  // what the acknowledgement of the block being taken completes
  bool lastPieceShort_ = false;
  bool openingSeen_ = false;
  Signature signature_ = Signature::Idle;
  std::uint16_t signatureLength_ = 0;
  Bytes signatureContent_;
  Bytes streamReceived_;  // the signature or hash-list stream as it arrived
  std::optional<std::uint16_t> additionalLength_;
  Bytes additionalInfo_;
  bool additionalDone_ = false;
  std::vector<std::uint32_t> blockTimeOuts_;
  bool bgjDone_ = false;
  bool eraseAnswered_ = false;
  bool compressionAccepted_ = false;
  std::vector<std::pair<std::size_t, std::size_t>> expectedBlocks_;  // offset, length in the data area
  std::size_t leadingCommandBlocks_ = 0;
  std::size_t dataCursor_ = 0;
  std::uint64_t softwareBytes_ = 0;
  std::uint64_t dataMismatches_ = 0;
  std::uint32_t eraseProgressAcked_ = 0;
  bool eraseArrived_ = false;  // in this session: from here on the old software is gone
  // A loader woken in a broken phone, whose ready block the tool has not acknowledged yet: the tool may
  // still be talking at another speed (its pre-check), and may open the line anew.
  bool wokenFromBroken_ = false;
  bool readyPending_ = false;
};

}  // namespace phonesim
