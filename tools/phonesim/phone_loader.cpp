// The phone's update loader: the block protocol, the loader's commands, erase, signature negotiation
// and the software data written to flash.
#include <algorithm>

#include "tools/phonesim/phone.h"
#include "tools/phonesim/phone_internal.h"

namespace phonesim {

using internal::Hex2;
using internal::kMsNs;
using internal::U16Le;
using internal::XorOf;

namespace {

// Longest silence inside a block. LoaderByte starts this wait anew with each byte, so a slow block
// survives as long as no single gap reaches 500 ms.
constexpr std::int64_t kBlockGapNs = 500 * kMsNs;
constexpr std::int64_t kAnswerByteNs = 1 * kMsNs;  // an acknowledgement before an answer block
// Counted from the moment a block is emitted, with time for the bytes on the line added in
// PumpOut. When it runs out the phone records a violation and goes on as if acknowledged.
constexpr std::int64_t kAckTimeoutNs = 2000 * kMsNs;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;
// Sent ahead of the acknowledgement to stretch the answer time. It travels as a raw byte, so no
// acknowledgement is expected for it.
constexpr std::uint8_t kWait = 0x9B;
// The count byte covers everything between itself and the check byte. A full signature block
// reaches the limit: message id 1 + sub-command 1 + offset 2 + piece 60 = 64.
constexpr std::size_t kMaxCount = 64;
constexpr std::size_t kStreamPiece = 60;
// With the message id this makes a count of 63. Each piece except the last must have exactly this
// size, which EvaluateStream likewise demands of its 60-byte pieces.
constexpr std::size_t kAdditionalPiece = 62;
// Needed because one lost or extra block shifts all later comparisons in EvaluateData and would
// otherwise fill the report with a violation for each block.
constexpr std::uint64_t kDataMismatchesListed = 10;
// The update area the erase covers: all of the flash this phone models.
constexpr std::uint32_t kUpdateAreaFirst = 0x000000;
// The highest address that the three address bytes of a data block can express.
constexpr std::uint32_t kUpdateAreaLast = 0xFFFFFF;

// Commands and data blocks share one shape: three bytes, a count, the content and a check byte. FF
// FF FF in the place of the address marks a command, so no data block can be addressed to FFFFFF.
bool IsCommand(const Bytes& block) { return block.size() >= 3 && block[0] == 0xFF && block[1] == 0xFF && block[2] == 0xFF; }

// The address stands high byte first (12 34 56 is 0x123456), unlike the 16-bit values inside
// commands, which U16Le reads low byte first. The block must hold at least three bytes.
std::uint32_t AddressOf(const Bytes& block) {
  return (std::uint32_t{block[0]} << 16) | (std::uint32_t{block[1]} << 8) | std::uint32_t{block[2]};
}

// The shifted values are not masked, so six digits come out only as long as Hex2 prints just the
// low eight bits of what it gets.
std::string Address6(std::uint32_t address) { return Hex2(address >> 16) + Hex2(address >> 8) + Hex2(address); }

// The order of the update's steps; 0: no place in the order.
int PhaseOf(Step step) {
  // Steps with the same number may repeat or come in either order among themselves. OrderProblems
  // only objects to a number lower than the highest one reached; a skipped step is caught there by
  // separate checks. A new step left out here is exempt from the order.
  switch (step) {
    case Step::AdditionalInfo: return 1;
    case Step::SignatureOpening:
    case Step::SignatureAnnounce:
    case Step::SignatureNone:
    case Step::SignatureStream:
    case Step::HashListStream: return 2;
    case Step::FlashCode: return 3;
    case Step::FlashSize: return 4;
    case Step::SwVersion: return 5;
    case Step::BlockTimeOut:
    case Step::ByteTimeOut: return 6;
    case Step::EnableFlashWriteAll:
    case Step::BgjInvalidate: return 7;
    case Step::Erase: return 8;
    case Step::UpdateParameter: return 9;
    case Step::CompressionInfo: return 10;
    case Step::StartHashing: return 11;
    case Step::SoftwareData: return 12;
    case Step::EndOfTransmission: return 13;
    default: return 0;
  }
}

}  // namespace

// Builds FF FF FF, count, message id, data, check byte. The count includes the id and the check
// byte covers the three FF too: message 31 without data becomes FF FF FF 01 31 CF. The action runs
// when the block counts as acknowledged, not when it is sent.
Phone::OutItem Phone::AnswerBlock(std::uint8_t id, Bytes data, std::int64_t delayNs, Action after) const {
  OutItem item;
  Bytes& bytes = item.bytes;
  bytes.reserve(data.size() + 6);
  bytes.assign(3, 0xFF);
  bytes.push_back(static_cast<std::uint8_t>(data.size() + 1));
  bytes.push_back(id);
  for (const std::uint8_t byte : data) bytes.push_back(byte);
  bytes.push_back(XorOf(bytes));
  item.isBlock = true;
  item.delayNs = delayNs;
  item.ackTimeoutNs = kAckTimeoutNs;
  item.after = std::move(after);
  return item;
}

// Unlike AnswerBlock this leaves the item unmarked as a block, so PumpOut waits for no
// acknowledgement and runs the action right after the bytes are emitted.
Phone::OutItem Phone::RawItem(Bytes bytes, std::int64_t delayNs, Action after) const {
  OutItem item;
  item.bytes = std::move(bytes);
  item.delayNs = delayNs;
  item.after = std::move(after);
  return item;
}

// Items leave strictly in the order queued. Calling this while another item is scheduled or awaits
// its acknowledgement is fine: PumpOut returns at once and is called again when that item is
// finished.
void Phone::QueueOut(OutItem item) {
  outQueue_.push_back(std::move(item));
  PumpOut();
}

// Keeps at most one item under way: headScheduled_ covers its delay, awaitingAck_ the wait for the
// tool. A delay therefore counts from when the item reaches the free head of the queue, not from
// when it was queued.
void Phone::PumpOut() {
  if (awaitingAck_ || headScheduled_ || outQueue_.empty() || mode_ == Mode::Off) return;
  headScheduled_ = true;
  At(t_ + outQueue_.front().delayNs, [this] {
    headScheduled_ = false;
    // The queue can have been emptied while the delay ran, for instance by StartLoader.
    if (outQueue_.empty()) return;
    // Taken off the queue before anything else runs, because the item's action may itself queue
    // further items.
    OutItem item = std::move(outQueue_.front());
    outQueue_.pop_front();
    // The item is dropped together with its action, and the call to PumpOut drains the rest in the
    // same way. State that depends on an acknowledged answer, such as eraseAnswered_, thus stays
    // unchanged.
    if (silent_) {
      PumpOut();  // a silent phone sends nothing and goes no further
      return;
    }
    Emit(item.bytes);
    if (item.isBlock) {
      ++report_.counts.blocksSent;
      awaitingAck_ = true;
      afterAck_ = std::move(item.after);
      // Ties the timer below to this one block. If the block was acknowledged and a later one is
      // waiting by then, the numbers differ and the old timer does nothing.
      const std::uint64_t generation = ++ackGeneration_;
      if (item.ackTimeoutNs == 0) return;  // waits as long as it takes
      // Twice the line time of the block plus one acknowledgement byte. A nine-byte flash code
      // answer adds (9 + 1) * 2 = 20 byte times to the two seconds.
      const std::int64_t onLine = static_cast<std::int64_t>(item.bytes.size() + 1) * 2 * ByteNs();
      const std::uint8_t id = item.bytes[4];
      At(t_ + item.ackTimeoutNs + onLine, [this, generation, id] {
        if (!awaitingAck_ || ackGeneration_ != generation) return;
        AddViolation(lastLoaderStep_, "the tool did not acknowledge the phone's block with message id " + Hex2(id));
        // Treated as acknowledged so that the session can continue: the block's action still runs
        // and the next item is sent.
        ToolAcked();
      });
    } else {
      if (item.after) item.after();
      // If the action queued something, that item is already scheduled and this call returns
      // without effect.
      PumpOut();
    }
  });
}

// Ends the wait for the tool, whether 06 came, the time ran out or a new block began instead. The
// waiting state is cleared and the action moved out before it runs, because the action may queue
// blocks, change the mode or switch the phone off.
void Phone::ToolAcked() {
  awaitingAck_ = false;
  Action after = std::move(afterAck_);
  afterAck_ = {};
  if (after) after();
  PumpOut();
}

// Begins a loader session from a blank state, then announces it with block 31. ackGeneration_ and
// blockGeneration_ are not reset here: they keep counting, so a timer left from an earlier session
// cannot match a block of this one.
void Phone::StartLoader(std::uint32_t speed) {
  EnterMode(Mode::Loader);
  loaderSpeed_ = speed;
  report_.settings["loader_speed"] = speed;
  // Without this the first block of the new session could pass for a repetition of the last block
  // of the previous one.
  lastBlock_.clear();
  lastAnswer_ = Answer::None;
  pendingNaks_ = 0;
  garbageArmed_ = false;
  errorReportArmed_ = false;
  stopped_ = false;
  outQueue_.clear();
  headScheduled_ = false;
  awaitingAck_ = false;
  // phase_, seen_ and the flags below are what OrderProblems judges by. A value left over would
  // let the tool skip a step it has to repeat in each session.
  phase_ = 0;
  seen_.fill(false);
  openingSeen_ = false;
  signature_ = Signature::Idle;
  signatureContent_.clear();
  streamReceived_.clear();
  additionalLength_.reset();
  additionalInfo_.clear();
  additionalDone_ = false;
  lastPieceShort_ = false;
  blockTimeOuts_.clear();
  bgjDone_ = false;
  eraseAnswered_ = false;
  compressionAccepted_ = false;
  dataCursor_ = 0;
  softwareBytes_ = 0;

  const std::uint32_t occurrence = NewOccurrence(Step::Ready);
  NoteStep(Step::Ready, "speed " + std::to_string(speed));
  lastLoaderStep_ = Step::Ready;
  // Silence at this step means that the ready block is never queued, so the tool waits in vain for
  // the loader to report.
  if (Silenced(Step::Ready, occurrence)) return;
  // The tool opens its port when it is ready (or never, when it gave up before): the ready block waits
  // for its acknowledgement without a limit.
  OutItem ready = AnswerBlock(0x31, {}, 0, [this] { readyPending_ = false; });
  // Zero makes PumpOut start no acknowledgement timer.
  ready.ackTimeoutNs = 0;
  // Set before the block is queued. While it holds, LoaderByte can pass over noise in a woken
  // phone; the acknowledgement of the ready block ends that.
  readyPending_ = true;
  QueueOut(std::move(ready));
}

// Sorts incoming bytes into noise, acknowledgements and parts of a block. An acknowledgement is
// only looked for between blocks, because 06 is also an ordinary value inside one. A completed
// block goes to LoaderBlock.
void Phone::LoaderByte(const InByte& in) {
  const std::uint8_t byte = in.byte;
  // A loader woken in a broken phone may meet the tool's pre-check (pings, AT commands, at any speed)
  // before the tool opens the line for the update: until its ready block is acknowledged, what is no
  // acknowledgement and begins no block at its own speed is noise to it.
  if (wokenFromBroken_ && readyPending_ &&
      ((in.speed != 0 && loaderSpeed_ != 0 && !internal::SpeedMatches(in.speed, loaderSpeed_)) ||
       (block_.empty() && byte != kAck && byte != 0xFF))) {
    ++report_.counts.ignoredBytes;
    return;
  }
  // The phone's block has to be settled first. A byte other than 06 or FF is reported and dropped,
  // and the wait goes on.
  if (awaitingAck_ && block_.empty()) {
    if (byte == kAck) {
      ++report_.counts.acksReceived;
      ToolAcked();
      return;
    }
    if (byte != 0xFF) {
      AddViolation(lastLoaderStep_, "byte " + Hex2(byte) + " where the acknowledgement 06 of the phone's block was expected");
      return;
    }
    AddViolation(lastLoaderStep_, "a new block began before the phone's block was acknowledged with 06");
    // An FF begins a command, so it is kept. The outstanding action runs now, before the new block
    // is judged: after the erase result, for example, eraseAnswered_ is already set when the next
    // command is checked.
    ToolAcked();
  }
  if (block_.empty() && byte == kAck) {
    AddViolation(lastLoaderStep_, "acknowledgement 06 with no block of the phone to acknowledge");
    return;
  }
  // The speed of the first byte stands for the whole block when LoaderBlock compares speeds.
  if (block_.empty()) blockSpeed_ = in.speed;
  block_.push_back(byte);
  // Each byte makes the timers of the bytes before it stale, so only the timer of the last byte
  // received can find its number unchanged and discard the block.
  const std::uint64_t generation = ++blockGeneration_;
  At(t_ + kBlockGapNs, [this, generation] {
    if (blockGeneration_ != generation || block_.empty() || mode_ != Mode::Loader) return;
    AddViolation(lastLoaderStep_, "incomplete block (" + std::to_string(block_.size()) + " bytes): " + HexText(block_));
    block_.clear();
  });
  // The length is known once the fourth byte is in: three leading bytes, the count and the check
  // byte add five. A count of 1 gives 6 bytes. Counts of 0 or above 64 are collected as well, so
  // that LoaderBlock can report them; block[4] exists in each case.
  if (block_.size() >= 4 && block_.size() == block_[3] + 5u) {
    // Emptied before the block is handled, so that the next byte starts a new block. The explicit
    // clear is needed because a moved-from vector has no guaranteed content.
    Bytes block = std::move(block_);
    block_.clear();
    LoaderBlock(block, blockSpeed_);
  }
}

// Names the step from the bytes and the state of the session. It runs before the frame is checked,
// so it must cope with damaged blocks, and since it reads the state left by earlier blocks it must
// be called before the block is applied.
Step Phone::ClassifyBlock(const Bytes& block) const {
  if (!IsCommand(block)) {
    // Between enabling the flash write and the end of the erase, the first data block is the BGJ
    // one. Once that is taken bgjDone_ is set, and a second data block counts as software data,
    // which OrderProblems then reports as coming before the erase.
    if (seen_[static_cast<int>(Step::EnableFlashWriteAll)] && !bgjDone_ && !eraseAnswered_) return Step::BgjInvalidate;
    return Step::SoftwareData;
  }
  // A command block of the data area, recognised by the image.
  if (eraseAnswered_ && config_.image && dataCursor_ < expectedBlocks_.size()) {
    const auto [offset, length] = expectedBlocks_[dataCursor_];
    const Bytes& data = config_.image->dataArea;
    if (length == block.size() && std::equal(block.begin(), block.end(), data.begin() + static_cast<std::ptrdiff_t>(offset))) {
      return Step::SoftwareData;
    }
  }
  // With a count of 0 the fifth byte is the check byte, not a message id.
  if (block[3] == 0) return Step::LoaderOther;
  // The shortest command with a data byte has 7 bytes: FF FF FF, count, id, data, check. In a
  // block of 6, block[5] is the check byte and must not pass for a sub-command.
  const std::uint8_t sub = block.size() > 6 ? block[5] : 0;
  switch (block[4]) {
    case 0x94:
    case 0x95:
    case 0x96: return Step::AdditionalInfo;
    case 0x60:
      switch (sub) {
        case 0x01: return Step::SignatureOpening;
        // Both use sub-command 02; a following 00 means that the tool has no signature. The size
        // test makes sure that block[6] is data and not the check byte.
        case 0x02: return block.size() > 7 && block[6] == 0x00 ? Step::SignatureNone : Step::SignatureAnnounce;
        // 03 and 05 carry pieces before the last, 04 and 06 the last piece of their stream.
        case 0x03:
        case 0x04: return Step::SignatureStream;
        case 0x05:
        case 0x06: return Step::HashListStream;
        case 0x07: return Step::StartHashing;
        default: return Step::LoaderOther;
      }
    case 0x32: return Step::FlashCode;
    case 0x21: return Step::FlashSize;
    case 0xC2: return Step::SwVersion;
    case 0xD0: return Step::BlockTimeOut;
    case 0xD2: return Step::ByteTimeOut;
    case 0x58: return Step::EnableFlashWriteAll;
    case 0x59: return Step::Erase;
    case 0xA0: return Step::UpdateParameter;
    case 0x80: return Step::CompressionInfo;
    case 0x04: return Step::EndOfTransmission;
    case 0xF0: return Step::LoaderSwitchOff;
    // After the erase an unknown id is taken for a command block inside the software, even when it
    // does not match the image; EvaluateData reports the difference.
    default: return eraseAnswered_ ? Step::SoftwareData : Step::LoaderOther;
  }
}

// Takes one complete block through fixed stages: repetition or new, injected faults, silence,
// speed, frame, injected answers, then TakeBlock and the queued reply. Each early return first
// sets lastAnswer_ where the tool may send the block again, because the next call decides by it
// whether that is a repetition.
void Phone::LoaderBlock(const Bytes& block, std::uint32_t speed) {
  ++report_.counts.blocksReceived;
  const Step step = ClassifyBlock(block);
  // An equal block is a repetition only if the first one was refused, left unanswered or is still
  // being answered. After an acknowledgement it counts as new, so the same block time-out may be
  // sent twice and is recorded twice.
  const bool retry = !lastBlock_.empty() && block == lastBlock_ &&
                     (lastAnswer_ == Answer::Naked || lastAnswer_ == Answer::Unanswered || lastAnswer_ == Answer::Pending);
  const Faults& faults = config_.faults;
  std::uint32_t occurrence = 0;
  if (retry) {
    ++report_.counts.retries;
    // The reply is already queued; taking the block again would apply it twice and answer it
    // twice.
    if (lastAnswer_ == Answer::Pending) return;  // its answer is on the way
  } else {
    occurrence = NewOccurrence(step);
    const bool merge = step == Step::SoftwareData || step == Step::SignatureStream || step == Step::HashListStream ||
                       step == Step::AdditionalInfo;
    std::string detail;
    if (step == Step::SoftwareData) {
      detail = IsCommand(block) ? "command block" : "from " + Address6(AddressOf(block));
    } else if (step != Step::AdditionalInfo) {
      // From the count to the last data byte, without the leading FF FF FF and the check byte.
      detail = HexText(Bytes(block.begin() + 3, block.end() - 1));
    }
    NoteStep(step, std::move(detail), merge);
    // Set up only for a new block, so the number runs down over its repetitions. With a count of 2
    // the first two transmissions get 15 and the third is taken.
    pendingNaks_ = 0;
    for (const auto& [where, count] : faults.naks) {
      if (Matches(where, step, occurrence)) pendingNaks_ += count;
    }
    garbageArmed_ = faults.garbageBytes > 0 && (!faults.garbageStep || Matches(faults.garbageStep, step, occurrence));
    // The report is armed only when the block first arrives, and a repetition does not send it.
    errorReportArmed_ = faults.errorReport && Matches(faults.errorReport->at, step, occurrence);
    // Set on arrival, while seen_ is set only when a block is taken. OrderProblems uses this flag
    // to ask whether the tool tried to open the negotiation at all.
    if (step == Step::SignatureOpening) openingSeen_ = true;
    if (step == Step::Erase) eraseArrived_ = true;
    if (step == Step::SoftwareData && faults.pullCableAfterBytes) {
      // Counts whole blocks with address, count and check byte, but no repetitions. With a limit
      // of 100 and blocks of 69 bytes the second block brings 138, and the cable goes before that
      // block reaches the flash.
      softwareBytes_ += block.size();
      if (softwareBytes_ >= *faults.pullCableAfterBytes) {
        NoteStep(step, "cable pulled");
        SwitchOff(Outcome::CablePulled);
        return;
      }
    }
  }
  // Stored before the returns below, so that a block that gets no answer is recognised when it
  // comes again.
  lastBlock_ = block;
  // The result is not used; the checks that follow look at the state of the phone instead. A
  // repetition is left out because it has no occurrence number of its own.
  if (!retry) Silenced(step, occurrence);
  if (CablePulled()) return;
  if (silent_) {
    lastAnswer_ = Answer::Unanswered;
    return;
  }
  // Switching off is the one command still taken in this state.
  if (stopped_ && step != Step::LoaderSwitchOff) {
    lastAnswer_ = Answer::Unanswered;  // the loader gave up after its error report
    return;
  }

  // A speed of 0 on either side disables the comparison. Without realAnswers the mismatch is only
  // reported and the block is handled as usual; with it the phone stays mute.
  if (speed != 0 && loaderSpeed_ != 0 && !internal::SpeedMatches(speed, loaderSpeed_)) {
    if (!retry) {
      AddViolation(step, "block sent at " + std::to_string(speed) + " bit/s while the loader runs at " +
                             std::to_string(loaderSpeed_) + " bit/s");
    }
    if (config_.realAnswers) {
      lastAnswer_ = Answer::Unanswered;
      return;
    }
  }

  // The frame: a count of 1 to 64 and the XOR check byte.
  std::vector<std::string> framing;
  if (block[3] == 0 || block[3] > kMaxCount) framing.push_back("block with the count " + std::to_string(block[3]) + ", not 1 to 64");
  // The same rule as in AnswerBlock: all bytes before the check byte count, the leading FF FF FF
  // or the address included.
  const std::uint8_t check = XorOf(std::span<const std::uint8_t>(block.data(), block.size() - 1));
  if (check != block.back()) {
    framing.push_back("check byte " + Hex2(block.back()) + ", expected " + Hex2(check) + " (XOR of all bytes before it) in " +
                      HexText(Bytes(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(block.size(), 8)))) +
                      (block.size() > 8 ? " ..." : ""));
  }
  // Every fault of the frame is reported once, for the new block only. The refusal with 15 is
  // repeated for each damaged transmission when realAnswers is set.
  if (!framing.empty()) {
    if (!retry) {
      for (std::string& text : framing) AddViolation(step, std::move(text));
    }
    if (config_.realAnswers) {
      ++report_.counts.naks;
      QueueOut(RawItem({kNak}, kAnswerByteNs));
      lastAnswer_ = Answer::Naked;
      return;
    }
  }

  // Injected answers instead of taking the block.
  if (pendingNaks_ > 0 ||
      (faults.nakRate > 0 && std::uniform_real_distribution<double>(0.0, 1.0)(random_) < faults.nakRate)) {
    if (pendingNaks_ > 0) --pendingNaks_;
    ++report_.counts.naks;
    QueueOut(RawItem({kNak}, kAnswerByteNs));
    lastAnswer_ = Answer::Naked;
    return;
  }
  if (garbageArmed_) {
    // Fires once per armed block. As the answer counts as missing, the tool's repetition is
    // recognised and then taken normally.
    garbageArmed_ = false;
    QueueOut(RawItem(Garbage(faults.garbageBytes, true), kAnswerByteNs));
    lastAnswer_ = Answer::Unanswered;
    return;
  }

  std::vector<OutItem> answers;
  // TakeBlock may set this for work that must wait until the acknowledgement is out, such as
  // switching off.
  afterOurAck_ = {};
  if (!TakeBlock(step, block, answers)) {
    lastAnswer_ = Answer::Unanswered;
    return;
  }
  // Holds until the acknowledgement is sent. A repetition arriving in between is ignored at the
  // top of this method.
  lastAnswer_ = Answer::Pending;

  std::vector<OutItem> items;
  const bool waits = faults.waitBytes > 0 && (!faults.waitStep || Matches(faults.waitStep, step, occurrence));
  // A step with answer blocks is acknowledged after 1 ms and spends its working time before the
  // answers. A step without any spends that time before the acknowledgement itself.
  std::int64_t ackDelay = answers.empty() ? StepNs(step) : kAnswerByteNs;
  if (waits) {
    const std::int64_t interval = std::int64_t{faults.waitIntervalMs} * kMsNs;
    for (unsigned i = 0; i < faults.waitBytes; ++i) {
      items.push_back(RawItem({kWait}, i == 0 ? kAnswerByteNs : interval));
      ++report_.counts.waitBytes;
    }
    // Takes the time of the wait bytes off the delay so that they do not lengthen the step. With
    // 1000 ms to go and four bytes 200 ms apart, 1000 - 1 - 600 leaves 399 ms after the last one.
    // When they take longer than the step, the acknowledgement follows at once.
    ackDelay = std::max<std::int64_t>(0, ackDelay - kAnswerByteNs - interval * (faults.waitBytes - 1));
  }
  // Moved into the queued item, because the member is cleared for the next block and could not
  // serve an acknowledgement still waiting to go out.
  Action afterAck = std::move(afterOurAck_);
  afterOurAck_ = {};
  OutItem ack = RawItem({kAck}, ackDelay, [this, afterAck = std::move(afterAck)] {
    ++report_.counts.acksSent;
    if (lastAnswer_ == Answer::Pending) lastAnswer_ = Answer::Acked;
    if (afterAck) afterAck();
  });
  if (errorReportArmed_ && !retry) {
    errorReportArmed_ = false;
    ++report_.counts.errorReports;
    const ErrorReportFault& fault = *faults.errorReport;
    OutItem errorReport = AnswerBlock(0x18, fault.payload, kAnswerByteNs);
    if (!fault.stop) {
      // Goes out before the acknowledgement of the tool's block, which PumpOut then holds back
      // until the tool has acknowledged this report.
      items.push_back(std::move(errorReport));
    } else if (answers.empty()) {
      // In place of the acknowledgement: the block failed; the loader takes nothing more.
      errorReport.delayNs = ackDelay;
      ack = std::move(errorReport);
      stopped_ = true;
      lastAnswer_ = Answer::Unanswered;
    } else {
      // Replaces the last answer and takes over its delay but not its action. For the erase this
      // means that the result never arrives and eraseAnswered_ stays false. The loader stops only
      // once the report is acknowledged.
      errorReport.delayNs = answers.back().delayNs;
      answers.back() = std::move(errorReport);
      answers.back().after = [this] { stopped_ = true; };
    }
  }
  // The order on the line is wait bytes, an extra error report if there is one, the
  // acknowledgement, then the answers, each of which waits for the tool's own acknowledgement.
  items.push_back(std::move(ack));
  for (OutItem& answer : answers) items.push_back(std::move(answer));
  for (OutItem& item : items) QueueOut(std::move(item));
}

// Evaluates the block twice. The first pass only collects problems; with realAnswers a hard one
// then refuses the block with the session state unchanged. The second pass applies it and gathers
// the answers; its problems are dropped because they have been reported already.
bool Phone::TakeBlock(Step step, const Bytes& block, std::vector<OutItem>& answers) {
  Problems problems;
  std::vector<OutItem> unused;
  Evaluate(step, block, problems, unused, false);
  for (std::string& text : problems.hard) AddViolation(step, std::move(text));
  for (std::string& text : problems.soft) AddViolation(step, std::move(text));
  if (!problems.hard.empty() && config_.realAnswers) return false;
  Problems ignored;
  Evaluate(step, block, ignored, answers, true);
  // Updated after both passes, since OrderProblems compares the block with the state before it.
  // The maximum keeps an out-of-order block from turning the order back: a flash code (3) taken
  // after the erase (8) leaves the phase at 8.
  phase_ = std::max(phase_, PhaseOf(step));
  seen_[static_cast<int>(step)] = true;
  lastLoaderStep_ = step;
  return true;
}

// Decides whether the tool should clear a BGJ byte before the erase. An address of 0 means that
// the image names none, and a negotiated signature makes the step unnecessary.
bool Phone::BgjDue() const {
  return config_.image && !SignatureNegotiated() && config_.image->bgjAddress != 0 && config_.image->projectKind == 5;
}

// True for a negotiation that was opened but has not reached an accepted hash list. SignatureOk is
// among these because the hash list is still outstanding then. Never opened and none needed both
// count as no failure.
bool Phone::SignatureFailed() const {
  switch (signature_) {
    case Signature::Requested:
    case Signature::Unsupported:
    case Signature::Withdrawn:
    case Signature::Receiving:
    case Signature::SignatureOk:
    case Signature::Rejected: return true;
    default: return false;
  }
}

// Checks the block against the state left by the blocks before it and changes nothing. Hard
// problems make a phone with realAnswers refuse the block, soft ones are only reported.
void Phone::OrderProblems(Step step, const Bytes& block, std::vector<std::string>& hard, std::vector<std::string>& soft) const {
  const int phase = PhaseOf(step);
  if (phase > 0 && phase < phase_) {
    hard.push_back(std::string(StepName(step)) + " after " + StepName(lastLoaderStep_) + ": out of the update's order");
  }
  // Looks only at the step that crosses from the negotiation into the rest of the update. Once a
  // block has been taken there, phase_ is past this point and the message does not come again.
  if (phase >= PhaseOf(Step::FlashCode) && phase_ < PhaseOf(Step::FlashCode) && SignatureFailed()) {
    hard.push_back("the update goes on although the signature negotiation did not succeed");
  }
  // Asks whether an earlier step was taken, not merely sent: seen_ stays false for a refused
  // block.
  const auto need = [&](Step before, const char* text) {
    if (!seen_[static_cast<int>(before)]) hard.push_back(text);
  };
  const ExpectedImage* image = config_.image ? &*config_.image : nullptr;
  switch (step) {
    case Step::FlashCode:
      if (image && image->hashArea && !openingSeen_) {
        soft.push_back("flash code requested without opening the signature negotiation, though the image carries hash data");
      }
      if (image && image->additionalInfo && !additionalDone_) {
        soft.push_back("flash code requested without the image's additional info sent before");
      }
      break;
    case Step::FlashSize: need(Step::FlashCode, "flash size requested before the flash code"); break;
    case Step::SwVersion: need(Step::FlashSize, "software version requested before the flash size"); break;
    case Step::BlockTimeOut:
    case Step::ByteTimeOut: need(Step::SwVersion, "time-out sent before the software version was asked for"); break;
    case Step::EnableFlashWriteAll: need(Step::ByteTimeOut, "flash write enabled before the time-outs were sent"); break;
    case Step::BgjInvalidate: need(Step::EnableFlashWriteAll, "data block before the flash write was enabled"); break;
    case Step::Erase:
      need(Step::ByteTimeOut, "erase before the time-outs were sent");
      if (BgjDue() && !bgjDone_) soft.push_back("erase before the BGJ area was invalidated (BGJ mode 5, no signature)");
      // Only the last value counts, so 208 followed by 200 is accepted.
      if (!blockTimeOuts_.empty() && blockTimeOuts_.back() != 200) {
        soft.push_back("the last block time-out before the erase is " + std::to_string(blockTimeOuts_.back()) + ", not 200");
      }
      break;
    case Step::UpdateParameter:
      // The erase command alone is not enough. eraseAnswered_ is set when the tool acknowledges
      // the result block 5B, or when the wait for that acknowledgement ends.
      if (!eraseAnswered_) hard.push_back("update parameter before the erase reported its end");
      break;
    case Step::CompressionInfo: need(Step::UpdateParameter, "compression info before the update parameter"); break;
    case Step::StartHashing:
      need(Step::UpdateParameter, "start hashing before the update parameter");
      if (image && image->compressionKind == 3 && !seen_[static_cast<int>(Step::CompressionInfo)]) {
        soft.push_back("start hashing before the compression info of the compressed image");
      }
      break;
    case Step::SoftwareData:
      if (!eraseAnswered_) {
        // Flash written before this session's erase ended keeps old bits that the new software needs.
        hard.push_back(IsCommand(block) ? std::string("software data before the erase reported its end")
                                        : "software data written at " + Address6(AddressOf(block)) +
                                              " before the erase reported its end");
      }
      need(Step::UpdateParameter, "software data before the update parameter");
      // A negotiated signature obliges the tool to send start hashing first, which is what moves
      // the state to Hashing.
      if (SignatureNegotiated() && signature_ != Signature::Hashing) {
        hard.push_back("software data without start hashing after the signature was negotiated");
      }
      if (seen_[static_cast<int>(Step::CompressionInfo)] && !compressionAccepted_) {
        hard.push_back("software data after the compression was refused");
      }
      if (image && image->compressionKind == 3 && !seen_[static_cast<int>(Step::CompressionInfo)]) {
        soft.push_back("software data without the compression info of the compressed image");
      }
      break;
    case Step::EndOfTransmission: need(Step::SoftwareData, "end of transmission before any software data"); break;
    default: break;
  }
}

// TakeBlock calls this twice for a block, so a change of state, an entry in settings or an answer
// belongs under apply, otherwise it happens twice or for a refused block. Without realAnswers
// malformed data reaches the apply pass too, so the length has to be checked before any indexing.
void Phone::Evaluate(Step step, const Bytes& block, Problems& problems, std::vector<OutItem>& answers, bool apply) {
  OrderProblems(step, block, problems.hard, problems.soft);
  const bool command = IsCommand(block);
  // The command's data after the message id.
  const Bytes data = command && block.size() >= 6 ? Bytes(block.begin() + 5, block.end() - 1) : Bytes{};
  const ExpectedImage* image = config_.image ? &*config_.image : nullptr;
  // Returns whether the length is right so that callers can guard their access to data with it.
  const auto wantData = [&](std::size_t size) {
    if (data.size() != size) {
      problems.hard.push_back(std::string(StepName(step)) + " carries " + std::to_string(data.size()) + " data bytes, not " +
                              std::to_string(size));
      return false;
    }
    return true;
  };
  nlohmann::json& settings = report_.settings;

  switch (step) {
    case Step::AdditionalInfo: {
      const std::uint8_t id = block[4];
      if (id == 0x94) {
        const bool sized = wantData(2);
        // A malformed length counts as 0, so any piece that follows exceeds it and is reported.
        const std::uint16_t length = sized ? U16Le(data.data()) : 0;
        if (image && !image->additionalInfo) {
          problems.soft.push_back("additional info sent though the image has none");
        } else if (image && sized && length != image->additionalInfo->size()) {
          problems.soft.push_back("additional info of " + std::to_string(length) + " bytes announced; the image's has " +
                                  std::to_string(image->additionalInfo->size()));
        }
        if (apply) {
          additionalLength_ = length;
          additionalInfo_.clear();
          additionalDone_ = false;
          lastPieceShort_ = false;
        }
      } else if (id == 0x95) {
        if (!additionalLength_) problems.hard.push_back("piece of additional info (0x95) before its length (0x94)");
        if (data.empty() || data.size() > kAdditionalPiece) {
          problems.hard.push_back("piece of additional info with " + std::to_string(data.size()) + " bytes, not 1 to 62");
        }
        // Only the last piece may be short. 130 bytes arrive as 62, 62 and 6; anything after the 6
        // is a fault.
        if (lastPieceShort_) problems.hard.push_back("piece of additional info after a piece shorter than 62 bytes");
        if (additionalLength_ && additionalInfo_.size() + data.size() > *additionalLength_) {
          problems.hard.push_back("more additional info than the " + std::to_string(*additionalLength_) + " bytes announced");
        }
        if (apply) {
          additionalInfo_.insert(additionalInfo_.end(), data.begin(), data.end());
          lastPieceShort_ = data.size() < kAdditionalPiece;
        }
      } else {
        wantData(0);
        if (!additionalLength_) {
          problems.hard.push_back("end of additional info (0x96) without its length (0x94)");
        } else if (additionalInfo_.size() != *additionalLength_) {
          problems.hard.push_back("additional info ends after " + std::to_string(additionalInfo_.size()) + " of " +
                                  std::to_string(*additionalLength_) + " bytes");
        }
        if (image && image->additionalInfo && additionalInfo_ != *image->additionalInfo) {
          problems.soft.push_back("additional info differs from the image's");
        }
        if (apply) {
          additionalDone_ = true;
          settings["additional_info"] = HexText(additionalInfo_);
        }
      }
      break;
    }
    case Step::SignatureOpening:
    case Step::SignatureAnnounce:
    case Step::SignatureNone:
    case Step::StartHashing: EvaluateSignature(step, data, problems, answers, apply); break;
    case Step::SignatureStream:
    case Step::HashListStream: EvaluateStream(step, block, problems, answers, apply); break;
    case Step::FlashCode:
      if (wantData(1) && image && data[0] != image->flashCodeRequest) {
        problems.soft.push_back("flash code request value " + Hex2(data[0]) + "; the image's is " + Hex2(image->flashCodeRequest));
      }
      if (apply) {
        if (!data.empty()) settings["flash_code_request"] = data[0];
        // Whether the flash is known, then its code low byte first: 0x1234 goes out as 34 12.
        answers.push_back(AnswerBlock(0x33,
                                      {static_cast<std::uint8_t>(config_.flashKnown ? 1 : 0),
                                       static_cast<std::uint8_t>(config_.flashCode & 0xFF),
                                       static_cast<std::uint8_t>(config_.flashCode >> 8)},
                                      StepNs(step)));
      }
      break;
    case Step::FlashSize:
      wantData(0);
      if (apply) {
        answers.push_back(AnswerBlock(0x22,
                                      {static_cast<std::uint8_t>(flashSizeMbit_ & 0xFF), static_cast<std::uint8_t>(flashSizeMbit_ >> 8)},
                                      StepNs(step)));
      }
      break;
    case Step::SwVersion:
      wantData(0);
      if (apply) {
        // The answer has a fixed layout of 8 + 8 + 16 + 1 + 1 = 34 bytes. Shorter texts are filled
        // with zeros and longer ones cut, so the fields after them keep their places.
        Bytes answer;
        const auto put = [&](const std::string& text, std::size_t width) {
          for (std::size_t i = 0; i < width; ++i) answer.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
        };
        put(compileDate_, 8);
        put(compileTime_, 8);
        put(productType_, 16);
        answer.push_back(svn_);
        answer.push_back(0);
        answers.push_back(AnswerBlock(0xC3, std::move(answer), StepNs(step)));
      }
      break;
    case Step::BlockTimeOut:
      // The field is a single byte, so 2000 arrives as its low byte: 2000 - 7 * 256 = 208.
      if (wantData(1) && data[0] != 200 && data[0] != (2000 & 0xFF)) {
        problems.soft.push_back("block time-out " + std::to_string(data[0]) +
                                "; the update uses 200, and 2000 (low byte 208) before a question to the user");
      }
      if (apply && !data.empty()) {
        blockTimeOuts_.push_back(data[0]);
        settings["block_timeouts"].push_back(data[0]);
      }
      break;
    case Step::ByteTimeOut:
      if (wantData(1) && data[0] != 30) problems.soft.push_back("byte time-out " + std::to_string(data[0]) + ", not 30");
      if (apply && !data.empty()) settings["byte_timeouts"].push_back(data[0]);
      break;
    // Nothing is applied here. The effect comes from seen_, by which ClassifyBlock takes the next
    // data block for the BGJ one.
    case Step::EnableFlashWriteAll:
      wantData(0);
      if (image && !BgjDue()) problems.soft.push_back("flash write enabled though no BGJ invalidation is due for this image");
      break;
    case Step::BgjInvalidate: {
      const std::uint32_t address = AddressOf(block);
      if (block[3] != 1) problems.hard.push_back("the BGJ block carries " + std::to_string(block[3]) + " bytes, not 1");
      if (block.size() > 4 && block[4] != 0) problems.soft.push_back("the BGJ block writes " + Hex2(block[4]) + ", not 00");
      if (image && !BgjDue()) problems.soft.push_back("BGJ area invalidated though the image does not call for it");
      // Wrapped to 24 bits like the address in the block. A BGJ address of 640000 expects the byte
      // at 6401FC.
      if (image && address != ((image->bgjAddress + 0x1FC) & 0xFFFFFF)) {
        problems.soft.push_back("BGJ byte written at " + Address6(address) + "; the image's BGJ address + 1FC is " +
                                Address6(image->bgjAddress + 0x1FC));
      }
      if (apply) {
        bgjDone_ = true;
        report_.bgjWriteAddress = address;
      }
      break;
    }
    case Step::Erase:
      wantData(0);
      if (apply) {
        const std::int64_t interval = StepNs(step);
        const auto& progress = config_.eraseProgress;
        // The old content of the update area goes (unless this phone reports that it did not erase).
        if (config_.eraseResult != 0xAA) flash_.Erase(kUpdateAreaFirst, kUpdateAreaLast);
        // The progress blocks are counted anew for each erase, because the cable fault names one
        // of them by its number.
        eraseProgressAcked_ = 0;
        for (std::size_t i = 0; i < progress.size(); ++i) {
          // The last configured progress block starts the endless series when it is acknowledged,
          // and no result block is queued in that case.
          const bool endless = config_.faults.eraseNeverEnds && i + 1 == progress.size();
          answers.push_back(AnswerBlock(0x5A, {progress[i].first, progress[i].second}, interval, [this, endless] {
            EraseProgressAcked();
            if (endless && !CablePulled()) QueueEndlessProgress();
          }));
        }
        if (config_.faults.eraseNeverEnds) {
          if (progress.empty()) {
            answers.push_back(AnswerBlock(0x5A, {0, 0}, interval, [this] {
              EraseProgressAcked();
              if (!CablePulled()) QueueEndlessProgress();
            }));
          }
        } else {
          const std::uint8_t result = config_.eraseResult;
          // Takes effect at the acknowledgement, so data sent earlier is still reported. A phone
          // that erased by itself does not expect the image's leading command blocks: with three
          // of them the comparison starts at block 3, after the result AA at block 0.
          answers.push_back(AnswerBlock(0x5B, {result}, interval, [this, result] {
            eraseAnswered_ = true;
            dataCursor_ = result != 0xAA ? leadingCommandBlocks_ : 0;
          }));
          settings["erase_result"] = result;
        }
      }
      break;
    case Step::UpdateParameter:
      if (wantData(2) && image && U16Le(data.data()) != image->updateParameter) {
        problems.soft.push_back("update parameter " + std::to_string(U16Le(data.data())) + "; the image's is " +
                                std::to_string(image->updateParameter));
      }
      if (apply && data.size() == 2) settings["update_parameter"] = U16Le(data.data());
      break;
    case Step::CompressionInfo:
      if (wantData(10) && image) {
        if (image->compressionKind != 3) {
          problems.soft.push_back("compression info sent though the image is not compressed");
        } else if (data != image->compressionInfo) {
          problems.soft.push_back("compression info " + HexText(data) + "; the image's record gives " + HexText(image->compressionInfo));
        }
      }
      if (apply) {
        // Any answer other than 1 is a refusal, after which OrderProblems objects to software
        // data.
        compressionAccepted_ = config_.compressionAnswer == 1;
        settings["compression_info"] = HexText(data);
        answers.push_back(AnswerBlock(0x81, {config_.compressionAnswer}, StepNs(step)));
      }
      break;
    case Step::SoftwareData: EvaluateData(block, problems, apply); break;
    case Step::EndOfTransmission:
      wantData(0);
      if (image && dataCursor_ != expectedBlocks_.size()) {
        problems.soft.push_back("end of transmission after " + std::to_string(dataCursor_) + " of the image's " +
                                std::to_string(expectedBlocks_.size()) + " blocks");
      }
      if (apply) {
        // The update counts as done only when the tool has acknowledged this block or its time is
        // up. The new identity appears after the restart time, so until then the old values stay
        // in place.
        answers.push_back(AnswerBlock(0x00, {}, StepNs(step), [this] {
          report_.updateDone = true;
          EnterMode(Mode::Rebooting);
          At(t_ + std::int64_t{config_.restartTimeMs} * kMsNs, [this] {
            // The new software answers with the image's identity.
            if (config_.image) {
              const ExpectedImage& installed = *config_.image;
              svn_ = static_cast<std::uint8_t>(installed.svn & 0xFF);
              // Dates and times of another length are left out and the old value stays; the
              // version answer has eight bytes for each.
              if (installed.compileDate.size() == 8) compileDate_ = installed.compileDate;
              if (installed.compileTime.size() == 8) compileTime_ = installed.compileTime;
              productType_ = installed.productType.substr(0, 16);
            }
            EnterMode(config_.newSoftwareMode == Mode::Service ? Mode::Service : Mode::At);
          });
        }));
      }
      break;
    case Step::LoaderSwitchOff:
      wantData(0);
      // Delayed until the acknowledgement has been sent. Switching off at once would leave the
      // tool without its 06.
      if (apply) afterOurAck_ = [this] { SwitchOff(Outcome::SwitchedOffInLoader); };
      break;
    case Step::LoaderOther:
      if (block[3] == 0) {
        problems.hard.push_back("command block with the count 0");
      } else {
        problems.hard.push_back("command block with the unknown message id " + Hex2(block[4]) + " (" + HexText(block) + ")");
      }
      break;
    default: break;
  }
}

// Repeats the last configured progress pair, or 0 0 when there is none. Each acknowledgement
// queues just one more block, so the series lasts until the cable is pulled or the queue stops for
// another reason.
void Phone::QueueEndlessProgress() {
  const auto& progress = config_.eraseProgress;
  const std::pair<std::uint8_t, std::uint8_t> last = progress.empty() ? std::pair<std::uint8_t, std::uint8_t>{0, 0} : progress.back();
  QueueOut(AnswerBlock(0x5A, {last.first, last.second}, StepNs(Step::Erase), [this] {
    EraseProgressAcked();
    if (!CablePulled()) QueueEndlessProgress();
  }));
}

// Runs for configured and endless progress blocks alike, so the number of the cable fault may lie
// beyond the configured list. Callers test CablePulled afterwards and queue nothing more if it
// struck here.
void Phone::EraseProgressAcked() {
  ++eraseProgressAcked_;
  const std::optional<StepAt>& at = config_.faults.pullCableAt;
  if (at && at->step == Step::Erase && at->index == eraseProgressAcked_ && !Finished()) {
    NoteStep(Step::Erase, "cable pulled after progress block " + std::to_string(eraseProgressAcked_));
    SwitchOff(Outcome::CablePulled);
  }
}

// Moves signature_ from Idle to Requested, to Receiving with the announcement, and from HashListOk
// to Hashing. The states between are set by EvaluateStream. NoneNeeded ends the negotiation well;
// Unsupported and Withdrawn end it as failed.
void Phone::EvaluateSignature(Step step, const Bytes& data, Problems& problems, std::vector<OutItem>& answers, bool apply) {
  const ExpectedImage* image = config_.image ? &*config_.image : nullptr;
  const std::uint32_t key = config_.signatureKey;
  nlohmann::json& settings = report_.settings;
  switch (step) {
    case Step::SignatureOpening: {
      if (data.size() != 6) problems.hard.push_back("signature opening with " + std::to_string(data.size()) + " data bytes, not 6");
      if (signature_ != Signature::Idle) problems.hard.push_back("signature negotiation opened a second time");
      if (image && !image->hashArea) {
        problems.soft.push_back("signature negotiation opened though the image carries no hash data");
      } else if (image && data.size() == 6) {
        const ExpectedHashArea& area = *image->hashArea;
        // The second word stands before the first, each low byte first. Words of 0x1234 and 0x5678
        // arrive as 78 56 34 12 after the first value.
        if (data[1] != area.firstValue || U16Le(data.data() + 2) != area.secondWord || U16Le(data.data() + 4) != area.firstWord) {
          problems.soft.push_back("signature opening " + HexText(data) + "; the image's hash area gives 01 " + Hex2(area.firstValue) +
                                  " and the second, then the first 16-bit value: " +
                                  HexText({static_cast<std::uint8_t>(area.secondWord & 0xFF), static_cast<std::uint8_t>(area.secondWord >> 8),
                                           static_cast<std::uint8_t>(area.firstWord & 0xFF), static_cast<std::uint8_t>(area.firstWord >> 8)}));
        }
      }
      if (!apply) break;
      settings["signature_opening"] = HexText(data);
      Bytes answer;
      switch (config_.signature) {
        case SignatureDemand::None:
          answer = {1};
          signature_ = Signature::NoneNeeded;
          break;
        case SignatureDemand::Key:
          // The key goes out high byte first, unlike the lengths: 0x01020304 becomes 02 00 01 02
          // 03 04. The announcement must repeat these four bytes in the same order.
          answer = {2, 0, static_cast<std::uint8_t>(key >> 24), static_cast<std::uint8_t>(key >> 16), static_cast<std::uint8_t>(key >> 8),
                    static_cast<std::uint8_t>(key)};
          signature_ = Signature::Requested;
          break;
        case SignatureDemand::Unsupported:
          answer = {3};
          signature_ = Signature::Unsupported;
          break;
      }
      answers.push_back(AnswerBlock(0x61, std::move(answer), StepNs(step)));
      break;
    }
    case Step::SignatureAnnounce: {
      if (data.size() != 8) problems.hard.push_back("signature announcement with " + std::to_string(data.size()) + " data bytes, not 8");
      if (signature_ != Signature::Requested) problems.hard.push_back("signature announced though the phone asked for none");
      // The eight bytes are sub-command, one more byte, the key in four and the length in two, low
      // byte first.
      const std::uint16_t length = data.size() == 8 ? U16Le(data.data() + 6) : 0;
      if (data.size() == 8) {
        const Bytes keyBytes{static_cast<std::uint8_t>(key >> 24), static_cast<std::uint8_t>(key >> 16), static_cast<std::uint8_t>(key >> 8),
                             static_cast<std::uint8_t>(key)};
        if (!std::equal(keyBytes.begin(), keyBytes.end(), data.begin() + 2)) {
          problems.hard.push_back("signature announced for the key " + HexText(Bytes(data.begin() + 2, data.begin() + 6)) +
                                  "; the phone asked for " + HexText(keyBytes));
        }
        if (image) {
          const ExpectedSignature* entry = image->FindSignature(key);
          if (!entry) {
            problems.soft.push_back("signature announced, but the image carries none for the key");
          } else if (entry->length != length) {
            problems.soft.push_back("signature length " + std::to_string(length) + " announced; the image's is " +
                                    std::to_string(entry->length));
          }
        }
      }
      if (apply) {
        // Sets the limit for the stream that follows and empties both buffers, so that its first
        // block is expected at offset 0.
        signatureLength_ = length;
        signatureContent_.clear();
        streamReceived_.clear();
        signature_ = Signature::Receiving;
        settings["signature_announcement"] = HexText(data);
        settings["signature_length"] = length;
      }
      break;
    }
    case Step::SignatureNone:
      if (data.size() != 2) problems.hard.push_back("\"no signature\" with " + std::to_string(data.size()) + " data bytes, not 2");
      if (signature_ != Signature::Requested) problems.hard.push_back("\"no signature\" though the phone asked for none");
      if (image && image->FindSignature(key)) {
        problems.soft.push_back("the tool says it has no signature for the key, but the image carries one");
      }
      // Counts as a failed negotiation, so going on with the flash code is reported.
      if (apply) signature_ = Signature::Withdrawn;
      break;
    case Step::StartHashing:
      if (data.size() != 1) problems.hard.push_back("start hashing with " + std::to_string(data.size()) + " data bytes, not 1");
      if (signature_ != Signature::HashListOk) problems.hard.push_back("start hashing without a negotiated signature");
      if (apply) signature_ = Signature::Hashing;
      break;
    default: break;
  }
}

// Receives the signature or the hash list, which differ only in sub-commands, required state and
// status. signatureContent_ holds the bare pieces and gives the expected offset; streamReceived_
// holds the complete blocks, headers and check bytes included, for the comparison with the image.
void Phone::EvaluateStream(Step step, const Bytes& block, Problems& problems, std::vector<OutItem>& answers, bool apply) {
  const bool isSignature = step == Step::SignatureStream;
  const char* name = isSignature ? "signature" : "hash list";
  if (signature_ != (isSignature ? Signature::Receiving : Signature::SignatureOk)) {
    problems.hard.push_back(std::string(name) + " block " +
                            (isSignature ? "without a signature announced" : "before the signature was accepted"));
  }
  // 0x60, sub-command, offset (u16 LE), the piece.
  const std::size_t count = block[3];
  // Message id, sub-command, two offset bytes and at least one byte of content make 5. Returning
  // here also protects the reads of offset and piece below.
  if (count < 5 || block.size() != count + 5) {
    problems.hard.push_back(std::string(name) + " block without offset and data");
    return;
  }
  const std::uint8_t sub = block[5];
  const std::uint16_t offset = U16Le(block.data() + 6);
  const std::size_t piece = count - 4;
  const bool last = sub == (isSignature ? 0x04 : 0x06);
  if (piece > kStreamPiece) problems.hard.push_back(std::string(name) + " block with a piece of " + std::to_string(piece) + " bytes");
  if (!last && piece != kStreamPiece) {
    problems.hard.push_back(std::string(name) + " block before the last with " + std::to_string(piece) + " bytes, not 60");
  }
  // Pieces must follow without gap or repetition. A signature of 130 bytes comes as 60 at offset
  // 0, 60 at offset 60 and 10 at offset 120, the last with sub-command 04.
  if (offset != signatureContent_.size()) {
    problems.hard.push_back(std::string(name) + " block at offset " + std::to_string(offset) + ", expected " +
                            std::to_string(signatureContent_.size()));
  }
  const std::size_t total = signatureContent_.size() + piece;
  // Only the signature has an announced length; a hash list is measured by the comparison with the
  // image alone.
  if (isSignature && total > signatureLength_) {
    problems.hard.push_back("signature longer than the " + std::to_string(signatureLength_) + " bytes announced");
  }
  if (!last) {
    if (apply) {
      signatureContent_.insert(signatureContent_.end(), block.begin() + 8, block.end() - 1);
      streamReceived_.insert(streamReceived_.end(), block.begin(), block.end());
    }
    // Blocks before the last get the plain acknowledgement; the verdict follows the last one.
    return;
  }
  if (isSignature && total != signatureLength_) {
    problems.hard.push_back("signature of " + std::to_string(total) + " bytes; " + std::to_string(signatureLength_) + " were announced");
  }
  // Joined in a copy, because the pass that only looks for problems comes through here too and
  // must leave the buffers as they are.
  Bytes stream = streamReceived_;
  stream.insert(stream.end(), block.begin(), block.end());
  const Bytes* expected = nullptr;
  if (config_.image) {
    if (isSignature) {
      if (const ExpectedSignature* entry = config_.image->FindSignature(config_.signatureKey)) expected = &entry->stream;
    } else if (config_.image->hashArea) {
      expected = &config_.image->hashArea->stream;
    }
  }
  // With no image, or none of this kind in it, there is nothing to compare and the stream counts
  // as matching.
  const bool matches = expected == nullptr || stream == *expected;
  if (!matches) problems.soft.push_back(std::string("the ") + name + " stream differs from the image's; the phone rejects it");
  if (!apply) return;
  const bool accept = matches && !(isSignature ? config_.faults.refuseSignature : config_.faults.refuseHashList);
  std::uint8_t status = 0;
  if (isSignature) {
    status = accept ? 4 : 5;
    signature_ = accept ? Signature::SignatureOk : Signature::Rejected;
  } else {
    status = accept ? config_.hashListAccepted : 7;
    signature_ = accept ? Signature::HashListOk : Signature::Rejected;
  }
  // The hash list uses the same buffers and starts again at offset 0.
  signatureContent_.clear();
  streamReceived_.clear();
  answers.push_back(AnswerBlock(0x61, {status}, StepNs(step)));
  if (isSignature && accept && config_.image && config_.image->hashArea && config_.image->hashArea->stream.empty()) {
    // An empty hash list has no blocks: it is verified at once.
    answers.push_back(AnswerBlock(0x61, {config_.hashListAccepted}, StepNs(Step::HashListStream)));
    signature_ = Signature::HashListOk;
  }
}

// Compares the block with the one the image has next, then writes it to the flash. The position
// advances by one for each block taken, matching or not, so a block left out makes the following
// ones differ as well.
void Phone::EvaluateData(const Bytes& block, Problems& problems, bool apply) {
  if (config_.image) {
    const Bytes& data = config_.image->dataArea;
    if (dataCursor_ < expectedBlocks_.size()) {
      const auto [offset, length] = expectedBlocks_[dataCursor_];
      const bool same = length == block.size() && std::equal(block.begin(), block.end(), data.begin() + static_cast<std::ptrdiff_t>(offset));
      if (!same) {
        // The first ten differences are listed, the eleventh gets the closing remark and later
        // ones pass unmentioned. The counter moves only in the apply pass, so both passes for a
        // block see the same value.
        if (dataMismatches_ < kDataMismatchesListed) {
          problems.soft.push_back("software block " + HexText(Bytes(block.begin(), block.begin() + 4)) +
                                  " ... differs from the image's block " + std::to_string(dataCursor_) + " (" +
                                  HexText(Bytes(data.begin() + static_cast<std::ptrdiff_t>(offset),
                                                data.begin() + static_cast<std::ptrdiff_t>(offset + 4))) +
                                  " ...)");
        } else if (dataMismatches_ == kDataMismatchesListed) {
          problems.soft.push_back("further software blocks differ from the image's (not listed one by one)");
        }
        if (apply) ++dataMismatches_;
      }
    } else {
      problems.soft.push_back("software block beyond the image's " + std::to_string(expectedBlocks_.size()) + " blocks");
    }
  }
  if (!apply) return;
  ++dataCursor_;
  // Command blocks go no further into the flash model. With three leading ones and the result AA,
  // the third brings the position to 3 and erases the area before the first data block is written.
  if (IsCommand(block)) {
    // A phone that did not erase its update area itself (0xAA) erases it with the image's leading
    // command blocks.
    if (config_.eraseResult == 0xAA && leadingCommandBlocks_ > 0 && dataCursor_ == leadingCommandBlocks_) {
      flash_.Erase(kUpdateAreaFirst, kUpdateAreaLast);
    }
  } else if (const auto conflict = flash_.Write(AddressOf(block), std::span<const std::uint8_t>(block.data() + 4, block.size() - 5))) {
    // A write can only turn 1 bits into 0: 0E over 0F works, 1F over 0F does not. Reported
    // directly, because TakeBlock drops the problems of the apply pass, and only that pass writes.
    AddViolation(Step::SoftwareData, "flash write at " + Address6(conflict->address) + " needs 0 bits to become 1 (the flash holds " +
                                         Hex2(conflict->held) + ", the block writes " + Hex2(conflict->wanted) + "; " +
                                         std::to_string(conflict->bytes) + " of its bytes so), which only an erase does");
  }
  ++report_.counts.dataBlocks;
  // Counts the whole block: 64 bytes of content add 69.
  report_.counts.dataBytes += block.size();
}

}  // namespace phonesim
