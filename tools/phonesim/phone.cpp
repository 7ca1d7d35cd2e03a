// The phone's engine (time, input and output queues, faults, report) and its AT mode.
#include "tools/phonesim/phone.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

#include "tools/phonesim/phone_internal.h"

namespace phonesim {

using internal::kMsNs;

namespace {

// Violations beyond this number are only counted, in violationsDropped, so a tool that goes wrong
// for a whole run cannot swell the report.
constexpr std::size_t kViolationLimit = 500;
constexpr std::size_t kAtLineLimit = 512;

std::string WithNewerYear(const std::string& date) {
  // "dd.mm.yy": one year later, which stays later across the century's turn at 90.
  if (date.size() != 8) return date;
  const int year = (date[6] - '0') * 10 + (date[7] - '0');
  // Adding a year to 89 would give 90, which is read as 1990 and so as earlier. The last day of 89
  // is used instead: "15.06.89" becomes "31.12.89".
  if (year == 89) return "31.12.89";
  // The modulo carries 99 over to 00, so "15.06.99" becomes "15.06.00".
  const int next = (year + 1) % 100;
  std::string out = date;
  out[6] = static_cast<char>('0' + next / 10);
  out[7] = static_cast<char>('0' + next % 10);
  return out;
}

// Changes the last character only, so the length stays and the result differs from the input:
// "Q83" gives "Q8X", and "Q8X" gives "Q8Y".
std::string OtherProductType(std::string type) {
  if (type.empty()) return "X";
  char& last = type.back();
  last = last == 'X' ? 'Y' : 'X';
  return type;
}

}  // namespace

namespace internal {

// Accepts a deviation of up to 3 % of the wanted speed, both ends included. For 115200 that is
// 3456, so 111744 to 118656 match. The 64-bit operands keep the multiplication by 100 from
// overflowing.
bool SpeedMatches(std::uint32_t got, std::uint32_t wanted) {
  const std::uint64_t a = got;
  const std::uint64_t b = wanted;
  const std::uint64_t difference = a > b ? a - b : b - a;
  return difference * 100 <= b * 3;
}

std::uint8_t XorOf(std::span<const std::uint8_t> bytes) {
  std::uint8_t check = 0;
  for (const std::uint8_t byte : bytes) check = static_cast<std::uint8_t>(check ^ byte);
  return check;
}

// The mask keeps the low byte, so the text has two digits whatever comes in: 0x1A5 gives "A5".
std::string Hex2(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
  return text;
}

}  // namespace internal

// The clock is held by reference and must outlive the phone. The random generator is seeded from
// config_, not from the parameter, which has been moved from by then; this relies on config_ being
// declared before random_.
Phone::Phone(PhoneConfig config, platform::Clock& clock)
    : config_(std::move(config)),
      clock_(clock),
      nanosecondClock_(dynamic_cast<const NanosecondClock*>(&clock)),
      random_(config_.seed) {
  startNs_ = ClockNs();
  t_ = startNs_;
  lastInDue_ = startNs_;
  lastOutDue_ = startNs_;

  const ExpectedImage* image = config_.image ? &*config_.image : nullptr;
  const Faults& faults = config_.faults;
  const std::uint8_t imageSvn = image ? static_cast<std::uint8_t>(image->svn & 0xFF) : 0x10;
  // A version set in the configuration wins over the phoneSvnNewer fault. The cast keeps one byte,
  // so an image version of 0xFF would wrap to 0.
  svn_ = config_.svn.value_or(faults.phoneSvnNewer ? static_cast<std::uint8_t>(imageSvn + 1) : imageSvn);
  productType_ = config_.productType.value_or(image ? image->productType : std::string("Q83"));
  if (faults.wrongProductType && !config_.productType) productType_ = OtherProductType(productType_);
  if (productType_.size() > 16) productType_.resize(16);
  const std::string imageDate = image && image->compileDate.size() == 8 ? image->compileDate : "15.06.02";
  compileDate_ = config_.compileDate.value_or(faults.phoneDateNewer ? WithNewerYear(imageDate) : imageDate);
  compileTime_ = config_.compileTime.value_or(image && image->compileTime.size() == 8 ? image->compileTime
                                                                                       : std::string("12:00:00"));
  // The fault only lowers the voltage: a configured value below 3500 stays as it is.
  voltage_ = faults.lowBattery ? std::min<std::uint16_t>(config_.voltageMv, 3500) : config_.voltageMv;
  if (config_.flashSizeMbit) {
    flashSizeMbit_ = *config_.flashSizeMbit;
  } else {
    // Rounds up to whole megabits of 0x20000 bytes: 0x20001 bytes need 2. The next line raises
    // anything smaller to 16.
    const std::uint32_t needed = image ? (image->softwareSize + 0x1FFFF) / 0x20000 : 0;
    flashSizeMbit_ = static_cast<std::uint16_t>(std::max<std::uint32_t>(16, needed));
  }

  if (config_.record != HeldRecord::None) {
    // A record of an earlier update: its date, time and version fields, the rest unused.
    Bytes record(64, 0xFF);
    const std::uint8_t earlier[] = {0xFF, 0xA7, 10, 30, 0, 2, 3, 14, 0x0F, 0x01, 0x02};
    std::copy(std::begin(earlier), std::end(earlier), record.begin());
    record[11] = 2;
    record[12] = 30;
    // The last byte is the XOR of the 63 before it. Changing it by a nonzero mask, as the next
    // line does, is therefore certain to make the record invalid.
    record[63] = internal::XorOf(std::span<const std::uint8_t>(record.data(), 63));
    if (config_.record == HeldRecord::Invalid) record[63] = static_cast<std::uint8_t>(record[63] ^ 0x5A);
    heldRecord_ = record;
    heldRecordValid_ = config_.record == HeldRecord::Valid;
    report_.heldRecord = record;
  }

  if (image) {
    // The data area as blocks, and how many command blocks lead it.
    const Bytes& data = image->dataArea;
    std::size_t at = 0;
    bool leading = true;
    // Byte 3 of a block holds a count n, and the block takes n + 5 bytes in all: a count of 16
    // makes 21 bytes. The first test makes sure the count can be read, the second that the whole
    // block is there; a cut-off block at the end is left out.
    while (at + 5 <= data.size() && at + data[at + 3] + 5u <= data.size()) {
      const std::size_t length = data[at + 3] + 5u;
      expectedBlocks_.emplace_back(at, length);
      const bool command = data[at] == 0xFF && data[at + 1] == 0xFF && data[at + 2] == 0xFF;
      if (leading && command) ++leadingCommandBlocks_;
      // Command blocks after the first other block no longer count as leading.
      if (!command) leading = false;
      at += length;
    }
  }

  // Lists only the faults that are set. Indexing a missing key creates it, and push_back turns the
  // new null value into an array.
  nlohmann::json& f = report_.faults;
  if (faults.nakRate > 0) f["nak_rate"] = faults.nakRate;
  for (const auto& [where, count] : faults.naks) f["naks"].push_back({{"step", ToString(where)}, {"count", count}});
  if (faults.waitBytes > 0) {
    f["wait_bytes"] = {{"count", faults.waitBytes},
                       {"step", faults.waitStep ? ToString(*faults.waitStep) : std::string("every")},
                       {"interval_ms", faults.waitIntervalMs}};
  }
  if (faults.garbageBytes > 0) {
    f["garbage"] = {{"count", faults.garbageBytes},
                    {"step", faults.garbageStep ? ToString(*faults.garbageStep) : std::string("every")}};
  }
  if (faults.errorReport) {
    f["error_report"] = {{"step", ToString(faults.errorReport->at)},
                         {"payload", HexText(faults.errorReport->payload)},
                         {"then", faults.errorReport->stop ? "stop" : "continue"}};
  }
  if (faults.silentFrom) f["silent_from"] = ToString(*faults.silentFrom);
  if (faults.pullCableAfterBytes) f["pull_cable_after_bytes"] = *faults.pullCableAfterBytes;
  if (faults.pullCableAt) f["pull_cable_at"] = ToString(*faults.pullCableAt);
  if (faults.refuseSignature) f["refuse_signature"] = true;
  if (faults.refuseHashList) f["refuse_hash_list"] = true;
  if (faults.eraseNeverEnds) f["erase_never_ends"] = true;
  if (faults.lowBattery) f["low_battery"] = true;
  if (faults.wrongProductType) f["wrong_product_type"] = true;
  if (faults.phoneSvnNewer) f["phone_svn_newer"] = true;
  if (faults.phoneDateNewer) f["phone_date_newer"] = true;

  for (const FlashMemory::Run& run : config_.initialFlash) flash_.Write(run.address, run.bytes);

  if (config_.startMode == Mode::Loader) {
    StartLoader(config_.loaderSpeed);
  } else if (config_.startMode == Mode::Off || config_.startMode == Mode::Broken) {
    EnterMode(config_.startMode);  // deaf until the loader wakes
  } else {
    // Any start mode not handled so far, Rebooting included, begins in AT mode.
    EnterMode(config_.startMode == Mode::Service ? Mode::Service : Mode::At);
  }
}

// --- Engine ------------------------------------------------------------------------------------------

std::int64_t Phone::ClockNs() const {
  // With a millisecond clock the result moves in steps of kMsNs, yet bytes can still be given due
  // times in between.
  return nanosecondClock_ != nullptr ? nanosecondClock_->MonotonicNs() : clock_.MonotonicMs() * kMsNs;
}

// Report times come from the logical time t_, not the clock, so a late Poll still records each
// step at the moment it was due.
std::int64_t Phone::MsNow() const { return (t_ - startNs_) / kMsNs; }

std::int64_t Phone::ByteNs() const {
  // Without pacing a byte takes no time, and neither does it while no speed is known.
  if (!config_.paceLine) return 0;
  const std::uint32_t rate = config_.lineRate != 0 ? config_.lineRate : toolSpeed_;
  if (rate == 0) return 0;
  // At 115200 bit/s this gives 86805 ns, the fraction being dropped.
  return 10'000'000'000LL / rate;  // 8N1: start bit, 8 data bits, stop bit
}

void Phone::SetToolSpeed(std::uint32_t baud) {
  constexpr std::uint32_t kManualUpdateSpeed = 115200;
  // Must be compared before toolSpeed_ is overwritten.
  const bool changed = baud != toolSpeed_;
  toolSpeed_ = baud;
  if (report_.outcome != Outcome::Running) return;
  if (mode_ == Mode::Broken && internal::SpeedMatches(baud, kManualUpdateSpeed)) {
    WakeLoader();
    return;
  }
  // The tool opens the line at the loader's speed again while the ready block still waits for its
  // acknowledgement (it went out while the tool was busy elsewhere): the block comes once more, unless
  // it is still on its way.
  if (changed && wokenFromBroken_ && readyPending_ && awaitingAck_ && output_.empty() && mode_ == Mode::Loader &&
      internal::SpeedMatches(baud, loaderSpeed_)) {
    Poll();
    // Emit counts from t_, which Poll leaves at the last thing done. Moving it up to the clock
    // makes the block start now and not in the past.
    t_ = std::max(t_, ClockNs());
    // Sent directly and not through outQueue_, so awaitingAck_ stays as it is and one
    // acknowledgement settles both copies. The block count has to be raised by hand for the same
    // reason.
    Emit(AnswerBlock(0x31, {}, 0).bytes);
    ++report_.counts.blocksSent;
  }
}

void Phone::FromTool(std::span<const std::uint8_t> bytes) {
  const std::int64_t now = ClockNs();
  const std::int64_t byteNs = ByteNs();
  for (const std::uint8_t byte : bytes) {
    // Each byte follows the one before it on the line, even across calls. Three bytes written at
    // time 0 at 115200 bit/s are due at 86805, 173610 and 260415 ns.
    const std::int64_t due = byteNs > 0 ? std::max(now, lastInDue_) + byteNs : std::max(now, lastInDue_);
    lastInDue_ = due;
    // The speed is stored with the byte, so a later speed change does not alter how bytes already
    // on their way are judged.
    input_.push_back({due, byte, toolSpeed_});
    ++report_.counts.bytesReceived;
  }
}

// A time in the past is raised to t_, which keeps logical time from running backwards. Actions
// with the same due time run in the order they were added.
void Phone::At(std::int64_t dueNs, Action action) { events_.emplace(std::max(dueNs, t_), std::move(action)); }

// Merges events and input by due time, so a late call has the same order of effects as many early
// ones. The clock is read once, but the queues are looked at anew in each round: an action that
// schedules another one due by then gets it run in this same call.
void Phone::Poll() {
  const std::int64_t now = ClockNs();
  for (;;) {
    const bool haveEvent = !events_.empty() && events_.begin()->first <= now;
    const bool haveInput = !input_.empty() && input_.front().due <= now;
    if (!haveEvent && !haveInput) break;
    // On a tie the event goes first, so a mode switch due at the moment a byte arrives already
    // applies to that byte.
    if (haveEvent && (!haveInput || events_.begin()->first <= input_.front().due)) {
      auto first = events_.begin();
      t_ = std::max(t_, first->first);
      Action action = std::move(first->second);
      // Moved out and erased before the call, because the action may add events or, through
      // SwitchOff, clear them all.
      events_.erase(first);
      action();
    } else {
      // A copy, since handling the byte may clear input_ through SwitchOff.
      const InByte in = input_.front();
      input_.pop_front();
      t_ = std::max(t_, in.due);
      ProcessByte(in);
    }
  }
}

// Only hands over what has been emitted already. Poll has to run first for answers that have just
// become due to be in the queue.
Bytes Phone::TakeOutput() {
  const std::int64_t now = ClockNs();
  Bytes out;
  while (!output_.empty() && output_.front().due <= now) {
    out.push_back(output_.front().byte);
    output_.pop_front();
  }
  return out;
}

std::optional<std::int64_t> Phone::OutputDueNs() const {
  if (output_.empty()) return std::nullopt;
  return output_.front().due;
}

std::optional<std::int64_t> Phone::NextDueMs() const {
  const std::optional<std::int64_t> next = NextDueNs();
  if (!next) return std::nullopt;
  // Rounded up because waking at the rounded-down millisecond would be too early and find nothing
  // due: 1,000,001 ns becomes 2 ms.
  return (*next + kMsNs - 1) / kMsNs;
}

// The fronts are enough: events are sorted by time, and due times in both byte queues never fall.
std::optional<std::int64_t> Phone::NextDueNs() const {
  std::optional<std::int64_t> next;
  const auto consider = [&](std::int64_t ns) {
    if (!next || ns < *next) next = ns;
  };
  if (!events_.empty()) consider(events_.begin()->first);
  if (!input_.empty()) consider(input_.front().due);
  if (!output_.empty()) consider(output_.front().due);
  return next;
}

bool Phone::Finished() const {
  return report_.outcome != Outcome::Running;
}

void Phone::PressOnOffKey() {
  // SwitchOff also leaves the phone in Mode::Off, so the outcome is checked as well: a phone that
  // has finished its run does not start again.
  if ((mode_ != Mode::Off && mode_ != Mode::Broken) || report_.outcome != Outcome::Running) return;
  WakeLoader();
}

void Phone::WakeLoader() {
  Poll();  // what is due by now still meets the deaf phone
  t_ = std::max(t_, ClockNs());
  // Has to be read before StartLoader, while mode_ still tells a broken phone from one that is
  // off.
  wokenFromBroken_ = mode_ == Mode::Broken;
  StartLoader(config_.loaderSpeed);
}

bool Phone::UpdateBrokeOff() const { return eraseArrived_ && !report_.updateDone; }

PhoneConfig Phone::NextSession() const {
  PhoneConfig next = config_;
  next.faults = Faults{};
  next.initialFlash = flash_.Runs();
  if (UpdateBrokeOff()) {
    next.startMode = Mode::Broken;
  } else if (report_.updateDone) {
    if (next.startMode == Mode::Broken) next.startMode = Mode::At;
    if (config_.image) {
      // The new software answers with the image's identity.
      next.svn.reset();
      next.productType.reset();
      next.compileDate.reset();
      next.compileTime.reset();
    }
  }
  return next;
}

void Phone::EndByTimeLimit() {
  if (report_.outcome == Outcome::Running) report_.outcome = Outcome::TimeLimit;
}

void Phone::Emit(std::span<const std::uint8_t> bytes) {
  // Dropped bytes are not counted as sent. The test is made when the bytes would go out, so an
  // answer scheduled before the phone fell silent is lost too.
  if (silent_ || mode_ == Mode::Off || mode_ == Mode::Broken) return;
  const std::int64_t byteNs = ByteNs();
  for (const std::uint8_t byte : bytes) {
    // Starts after the last byte queued, so answers that overlap in time go out one behind the
    // other.
    const std::int64_t due = std::max(t_, lastOutDue_) + byteNs;
    lastOutDue_ = due;
    output_.push_back({due, byte});
    ++report_.counts.bytesSent;
  }
}

// `after` runs once the bytes are queued, not once the last has left the line, and it runs even
// when Emit drops them. SwitchOff discards both.
void Phone::EmitAt(std::int64_t dueNs, Bytes bytes, Action after) {
  At(dueNs, [this, bytes = std::move(bytes), after = std::move(after)] {
    Emit(bytes);
    if (after) after();
  });
}

void Phone::ProcessByte(const InByte& in) {
  switch (mode_) {
    case Mode::At: AtByte(in); break;
    case Mode::Service: ServiceByte(in); break;
    case Mode::Loader: LoaderByte(in); break;
    case Mode::Rebooting:
    case Mode::Off:
    case Mode::Broken: ++report_.counts.ignoredBytes; break;
  }
}

void Phone::NoteStep(Step step, std::string detail, bool merge) {
  std::vector<StepRecord>& steps = report_.steps;
  // A merged step keeps the time and detail of its first occurrence and only counts up.
  if (merge && !steps.empty() && steps.back().step == step) {
    ++steps.back().count;
    return;
  }
  steps.push_back({step, MsNow(), 1, std::move(detail)});
}

void Phone::AddViolation(Step step, std::string description) {
  if (report_.violations.size() >= kViolationLimit) {
    ++report_.violationsDropped;
    return;
  }
  report_.violations.push_back({MsNow(), step, std::move(description)});
}

void Phone::EnterMode(Mode mode) {
  mode_ = mode;
  // Drops half-received input, so that a line or frame begun in one mode is not continued in the
  // next.
  atLine_.clear();
  frame_.clear();
  block_.clear();
  resyncNoted_ = false;
  if (mode == Mode::Service) pinged_ = false;
}

// Discards everything scheduled or still arriving. output_ is left alone, so bytes already emitted
// can still be taken.
void Phone::SwitchOff(Outcome outcome) {
  mode_ = Mode::Off;
  report_.outcome = outcome;
  events_.clear();
  outQueue_.clear();
  awaitingAck_ = false;
  headScheduled_ = false;
  input_.clear();
}

Bytes Phone::Garbage(unsigned count, bool avoidAnswerBytes) {
  Bytes bytes;
  std::uniform_int_distribution<int> any(0, 255);
  while (bytes.size() < count) {
    const auto byte = static_cast<std::uint8_t>(any(random_));
    // Draws again, so the result still has exactly `count` bytes.
    if (avoidAnswerBytes && (byte == 0x06 || byte == 0x15 || byte == 0x9B || byte == 0xA5 || byte == 0xFF)) continue;
    bytes.push_back(byte);
  }
  report_.counts.garbageBytes += count;
  return bytes;
}

std::int64_t Phone::StepNs(Step step) const { return std::int64_t{StepTimeMs(config_, step)} * kMsNs; }

// Returns the count before this request, so the first one has index 0, as StepAt counts.
std::uint32_t Phone::NewOccurrence(Step step) { return occurrences_[static_cast<int>(step)]++; }

bool Phone::Matches(const std::optional<StepAt>& where, Step step, std::uint32_t occurrence) const {
  return where && where->step == step && where->index == occurrence;
}

bool Phone::PullCableAt(Step step, std::uint32_t occurrence) {
  const std::optional<StepAt>& at = config_.faults.pullCableAt;
  // Erase#N (N >= 1) counts progress blocks, not erase commands.
  if (!at || (at->step == Step::Erase && at->index != 0) || !Matches(at, step, occurrence)) return false;
  NoteStep(step, "cable pulled");
  SwitchOff(Outcome::CablePulled);
  return true;
}

bool Phone::Silenced(Step step, std::uint32_t occurrence) {
  if (PullCableAt(step, occurrence)) return true;
  // The fault matches one request, but silent_ stays set, so later requests of every step go
  // unanswered too.
  if (!silent_ && Matches(config_.faults.silentFrom, step, occurrence)) silent_ = true;
  return silent_;
}

void Phone::NoteSpeed(const char* key, std::uint32_t speed) {
  if (speed == 0) return;
  nlohmann::json& list = report_.settings[key];
  if (!list.is_array()) list = nlohmann::json::array();
  for (const auto& known : list) {
    if (known.get<std::uint32_t>() == speed) return;
  }
  list.push_back(speed);
}

// Works on a copy, so it can be called while the run is still going.
Report Phone::FinalReport() const {
  Report report = report_;
  report.updateBrokeOff = UpdateBrokeOff();
  if (config_.image) {
    FlashMemory expected;
    FlashOfDataArea(config_.image->dataArea, expected);
    report.imageComparison = CompareFlash(flash_, expected);
  }
  return report;
}

// --- AT mode -----------------------------------------------------------------------------------------

void Phone::AtByte(const InByte& in) {
  // An empty list accepts any speed, and speed 0 means unknown and is let through.
  if (!config_.atSpeeds.empty() && in.speed != 0 &&
      std::none_of(config_.atSpeeds.begin(), config_.atSpeeds.end(),
                   [&](std::uint32_t speed) { return internal::SpeedMatches(in.speed, speed); })) {
    ++report_.counts.ignoredBytes;  // the phone hears noise at a speed it does not listen at
    return;
  }
  const std::uint8_t byte = in.byte;
  const bool printable = byte >= 0x20 && byte < 0x7F;
  // Echoed before the line is handled, so the echo of the carriage return precedes the answer. A
  // line feed is echoed but not stored.
  if (config_.atEcho && (printable || byte == '\r' || byte == '\n')) Emit({byte});
  if (byte == '\r') {
    std::string line = std::move(atLine_);
    atLine_.clear();
    NoteSpeed("at_speeds", in.speed);
    AtLine(std::move(line));
  } else if (printable) {
    atLine_.push_back(static_cast<char>(byte));
    // Drops the oldest characters: a command is found at the end of the line even after a long run
    // of noise.
    if (atLine_.size() > kAtLineLimit) atLine_.erase(0, atLine_.size() - kAtLineLimit);
  }
}

void Phone::AtLine(std::string line) {
  std::string upper = line;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // Skips noise in front and ignores case: "~~at+cgsn;i9" is taken as "AT+CGSN;I9". Upper-casing
  // keeps the length, so the position also fits the original line, which the violation quotes.
  const std::size_t start = upper.find("AT");
  if (start == std::string::npos) return;  // noise without a command
  std::string command = upper.substr(start);
  while (!command.empty() && command.back() == ' ') command.pop_back();
  ++report_.counts.atCommands;

  Step step = Step::AtOther;
  if (command == "AT+CGSN;I9") step = Step::AtIdentify;
  else if (command == "AT^SQWE=2") step = Step::AtSqwe2;
  else if (command == "AT^SQWE=1") step = Step::AtBfbSwitch;
  else if (command == "AT^SBFB=1") step = Step::AtSbfb;

  // Counted and noted before the silence check, so the report also shows requests that got no
  // answer.
  const std::uint32_t occurrence = NewOccurrence(step);
  NoteStep(step, command);
  if (step == Step::AtOther && command != "AT") AddViolation(step, "unknown AT command \"" + line.substr(start) + "\"");
  if (Silenced(step, occurrence)) return;

  std::string answer = "\r\nOK\r\n";
  Action after;
  switch (step) {
    case Step::AtIdentify:
      if (config_.atErrorFirst && !atErrorGiven_) {
        atErrorGiven_ = true;
        answer = "\r\nERROR\r\n";
      } else {
        answer = "\r\n" + config_.imei + "\r\n\r\nTavonel " + config_.model + "\r\n\r\nOK\r\n";
      }
      break;
    case Step::AtBfbSwitch:
    // The switch waits until the OK has been emitted. Bytes arriving during the answer delay are
    // still read as AT input.
    case Step::AtSbfb: after = [this] { EnterMode(Mode::Service); }; break;
    case Step::AtOther:
      if (command != "AT") answer = "\r\nERROR\r\n";
      break;
    default: break;
  }
  Bytes bytes;
  const Faults& faults = config_.faults;
  // Without a step the garbage precedes each AT answer. It shares one EmitAt with the answer, so
  // nothing can come between them.
  if (faults.garbageBytes > 0 && (!faults.garbageStep || Matches(faults.garbageStep, step, occurrence))) {
    bytes = Garbage(faults.garbageBytes, false);
  }
  bytes.insert(bytes.end(), answer.begin(), answer.end());
  EmitAt(t_ + StepNs(step), std::move(bytes), std::move(after));
}

}  // namespace phonesim
