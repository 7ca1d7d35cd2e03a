// The phone's service link: BFB frames, the service information requests, the EEPROM emulation's
// update concept record, the customer reboot and the switch-off.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "tools/phonesim/phone.h"
#include "tools/phonesim/phone_internal.h"

namespace phonesim {

using internal::Hex2;
using internal::kMsNs;
using internal::U16Le;
using internal::XorOf;

namespace {

// The line must stay quiet this long before ServiceByte gives up on a half-received frame.
constexpr std::int64_t kFrameGapNs = 250 * kMsNs;
// The reply to the customer reboot comes at once; the step's time is the reboot itself.
constexpr std::int64_t kRebootReplyNs = 5 * kMsNs;
// A frame's first byte is its type. ServiceFrame branches on these three values, and each reply
// goes out under the type of its request.
constexpr std::uint8_t kFramePing = 0x02;
constexpr std::uint8_t kFrameService = 0x0E;
constexpr std::uint8_t kFrameEes = 0x14;
// The one EEPROM block modelled here. Information and read requests for another block get the
// configured missing status instead of data.
constexpr std::uint16_t kRecordBlock = 5163;
constexpr std::size_t kRecordSize = 64;
constexpr std::uint8_t kRecordMarker = 0xA7;
// Data bytes expected in one read or write piece, so the 64-byte record takes at least four
// pieces: 20, 20, 20 and 4. A longer piece is recorded as a violation, but that alone does not
// refuse it.
constexpr std::size_t kEesPieceLimit = 20;

// Two decimal digits at text[at], or -1.
int TwoDigits(const std::string& text, std::size_t at) {
  // The size test comes first so that both digits exist before they are read. The casts matter
  // because isdigit is undefined for negative char values. With "12:34:56" and at = 3 the result
  // is 34.
  if (text.size() < at + 2 || !std::isdigit(static_cast<unsigned char>(text[at])) ||
      !std::isdigit(static_cast<unsigned char>(text[at + 1]))) {
    return -1;
  }
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

// Printable characters, CR and LF.
bool IsText(std::uint8_t byte) { return (byte >= 0x20 && byte < 0x7F) || byte == '\r' || byte == '\n'; }

}  // namespace

// Collects bytes until they form a frame: type, length, check byte, then the payload. In the ping
// 02 01 03 14 the check byte is 02 XOR 01 = 03 and one payload byte follows. Each call adds one
// byte, so at most one frame can complete in a call.
void Phone::ServiceByte(const InByte& in) {
  // A speed of 0 skips the comparison. A byte at a wrong speed is only counted: it neither enters
  // the buffer nor restarts the gap timer.
  if (in.speed != 0 && !internal::SpeedMatches(in.speed, config_.serviceSpeed)) {
    ++report_.counts.ignoredBytes;  // noise at a speed the service link does not run at
    return;
  }
  frame_.push_back(in.byte);
  // Each accepted byte sets a new timer and raises the generation. Timers set by earlier bytes
  // then find a different number and do nothing, so only silence after the last byte can clear the
  // buffer.
  const std::uint64_t generation = ++frameGeneration_;
  At(t_ + kFrameGapNs, [this, generation] {
    if (frameGeneration_ != generation || frame_.empty() || mode_ != Mode::Service) return;
    // Leftovers made up wholly of text are dropped without a violation; one byte outside text is
    // enough to record the whole remainder.
    if (!std::all_of(frame_.begin(), frame_.end(), IsText)) AddViolation(Step::ServiceOther, "incomplete frame: " + HexText(frame_));
    frame_.clear();
  });
  for (;;) {
    if (frame_.size() < 3) return;
    // Refusing length 0 here lets ServiceFrame and EesRequest read payload[0] without a size test
    // of their own.
    if (frame_[2] != (frame_[0] ^ frame_[1]) || frame_[1] == 0 || frame_[1] > 32) {
      // Text is an AT command meant for a phone not yet in BFB mode: the tool may send one.
      if (!resyncNoted_ && !IsText(frame_[0])) {
        AddViolation(Step::ServiceOther, "bytes that begin no frame (header " + HexText(Bytes(frame_.begin(), frame_.begin() + 3)) +
                                             ": check byte must be type XOR length, length 1 to 32)");
        resyncNoted_ = true;
      }
      // Only one byte goes at a time, so a frame that starts further on is still found. With 00 02
      // 01 03 the first header fails, as 00 XOR 02 is not 01; after dropping 00, the header 02 01
      // 03 fits.
      frame_.erase(frame_.begin());
      continue;
    }
    const std::size_t length = frame_[1];
    if (frame_.size() < 3 + length) return;
    const std::uint8_t type = frame_[0];
    const Bytes payload(frame_.begin() + 3, frame_.begin() + 3 + static_cast<std::ptrdiff_t>(length));
    // Type and payload have been copied out by now. Clearing before the dispatch leaves nothing
    // for the gap timer to report and lets the next byte start a new frame.
    frame_.clear();
    // A complete frame ends the run of misfit bytes, so the next run may be reported again. Within
    // one run a single violation is enough.
    resyncNoted_ = false;
    NoteSpeed("service_speeds", in.speed);
    ServiceFrame(type, payload);
    return;
  }
}

// Puts the header in front of the payload and schedules the result from the current time. The
// payload size must fit the one-byte length field; the follow-up action is handed on with the
// bytes.
void Phone::ServiceReply(Step step, std::uint32_t occurrence, std::uint8_t type, Bytes payload, Action after) {
  Bytes bytes;
  const Faults& faults = config_.faults;
  // Garbage goes in front of the frame, so the receiver has to find the header behind it. With no
  // step configured, every service reply gets it.
  if (faults.garbageBytes > 0 && (!faults.garbageStep || Matches(faults.garbageStep, step, occurrence))) {
    bytes = Garbage(faults.garbageBytes, false);
  }
  const auto length = static_cast<std::uint8_t>(payload.size());
  bytes.push_back(type);
  bytes.push_back(length);
  bytes.push_back(static_cast<std::uint8_t>(type ^ length));
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  ++report_.counts.framesSent;
  // CustomerReboot spends the step's time itself, between leaving service mode and starting the
  // loader. Using StepNs here too would count that time twice.
  const std::int64_t delay = step == Step::CustomerReboot ? kRebootReplyNs : StepNs(step);
  EmitAt(t_ + delay, std::move(bytes), std::move(after));
}

// Sorts a complete frame by type and, for service frames, by the first payload byte. Most
// deviations are recorded and the request is still answered, so a run can go on and collect
// further violations; unknown types and requests get no answer.
void Phone::ServiceFrame(std::uint8_t type, const Bytes& payload) {
  ++report_.counts.framesReceived;
  if (type == kFramePing) {
    const std::uint32_t occurrence = NewOccurrence(Step::Ping);
    NoteStep(Step::Ping);
    if (payload != Bytes{0x14}) AddViolation(Step::Ping, "ping with the payload " + HexText(payload) + ", not 14");
    // A silenced ping returns before pinged_ is set. If no ping has been answered yet, later
    // requests then still count as sent too early.
    if (Silenced(Step::Ping, occurrence)) return;
    pinged_ = true;
    ServiceReply(Step::Ping, occurrence, kFramePing, {0x14, 0xAA});
    return;
  }
  if (type == kFrameEes) {
    EesRequest(payload);
    return;
  }
  if (type != kFrameService) {
    NewOccurrence(Step::ServiceOther);
    NoteStep(Step::ServiceOther, "frame type " + Hex2(type));
    AddViolation(Step::ServiceOther, "frame of the unknown type " + Hex2(type));
    return;
  }

  const std::uint8_t request = payload[0];
  Step step = Step::ServiceOther;
  switch (request) {
    case 0x02: step = Step::Voltage; break;
    case 0x03: step = Step::Svn; break;
    case 0x07: step = Step::ProductType; break;
    case 0x08: step = Step::CompileDate; break;
    case 0x20: step = Step::CustomerReboot; break;
    case 0x04: step = Step::ServiceSwitchOff; break;
    default: break;
  }
  // This branch comes before NewOccurrence because CustomerReboot counts its own occurrence; the
  // request would otherwise be counted twice.
  if (step == Step::CustomerReboot) {
    CustomerReboot(payload);
    return;
  }
  const std::uint32_t occurrence = NewOccurrence(step);
  NoteStep(step, step == Step::ServiceOther ? "request " + Hex2(request) : std::string());
  if (step == Step::ServiceOther) {
    AddViolation(step, "unknown service request " + Hex2(request));
    return;
  }
  if (payload.size() != 1) AddViolation(step, "the request carries " + std::to_string(payload.size()) + " bytes, not 1");
  if (!pinged_) AddViolation(step, "service request before the phone answered a ping");
  if (Silenced(step, occurrence)) return;

  // Every answer starts with the request byte it belongs to.
  Bytes answer{request};
  Action after;
  switch (step) {
    case Step::Voltage:
      // Low byte first: a value of 3700, which is 0x0E74, goes out as 74 0E.
      answer.push_back(static_cast<std::uint8_t>(voltage_ & 0xFF));
      answer.push_back(static_cast<std::uint8_t>(voltage_ >> 8));
      break;
    case Step::Svn:
      answer.push_back(svn_);
      answer.push_back(0);
      break;
    case Step::ProductType:
      // The text fills a fixed field of 16 bytes: a shorter one is padded with zeros, a longer one
      // is cut. The compile date does the same with 8 bytes.
      for (std::size_t i = 0; i < 16; ++i) answer.push_back(i < productType_.size() ? static_cast<std::uint8_t>(productType_[i]) : 0);
      break;
    case Step::CompileDate:
      for (std::size_t i = 0; i < 8; ++i) answer.push_back(i < compileDate_.size() ? static_cast<std::uint8_t>(compileDate_[i]) : 0);
      break;
    case Step::ServiceSwitchOff:
      // The switch-off travels with the reply as its follow-up action, so it does not happen
      // before the reply is even queued.
      after = [this] { SwitchOff(Outcome::SwitchedOff); };
      break;
    default: break;
  }
  ServiceReply(step, occurrence, kFrameService, std::move(answer), std::move(after));
}

// Checks the conditions for a reboot, answers, and then goes through Mode::Rebooting into the
// loader or back to AT mode. The request is 20 00 and the speed with its low byte first: 20 00 00
// 10 0E 00 asks for 0x000E1000, that is 921600.
void Phone::CustomerReboot(const Bytes& payload) {
  const std::uint32_t occurrence = NewOccurrence(Step::CustomerReboot);
  std::uint32_t speed = 0;
  // With another payload size the speed stays 0. The size violation then stands alone, since the
  // test for speed 0 is made only when six bytes came.
  if (payload.size() == 6) speed = internal::U32Le(payload.data() + 2);
  NoteStep(Step::CustomerReboot, "speed " + std::to_string(speed));
  report_.settings["reboot_speed"] = speed;
  bool intoLoader = true;
  if (payload.size() != 6) {
    AddViolation(Step::CustomerReboot, "customer reboot with " + std::to_string(payload.size()) + " bytes, not 20 00 and a 32-bit speed");
  } else {
    if (payload[1] != 0) AddViolation(Step::CustomerReboot, "customer reboot's second byte is " + Hex2(payload[1]) + ", not 00");
    if (speed == 0) AddViolation(Step::CustomerReboot, "customer reboot asks for the speed 0");
  }
  if (!pinged_) AddViolation(Step::CustomerReboot, "service request before the phone answered a ping");
  // A missing or invalid record is recorded as a violation in either case. Only with realAnswers
  // does it also change the outcome: the phone then comes back in AT mode instead of the loader.
  if (!recordWrittenThisRun_) {
    AddViolation(Step::CustomerReboot, "customer reboot without a new update concept record written");
    if (config_.realAnswers) intoLoader = false;
  } else if (!heldRecordValid_) {
    AddViolation(Step::CustomerReboot, "customer reboot while the update concept record is not valid");
    if (config_.realAnswers) intoLoader = false;
  }
  if (occurrences_[static_cast<int>(Step::Voltage)] == 0) {
    AddViolation(Step::CustomerReboot, "customer reboot before the supply voltage was read");
  }
  if (Silenced(Step::CustomerReboot, occurrence)) return;
  const std::uint32_t loaderSpeed = speed;
  // The two steps are nested because the reboot time counts from the moment the follow-up action
  // runs, not from the request. Both lambdas hold copies, as the locals are gone by then.
  ServiceReply(Step::CustomerReboot, occurrence, kFrameService, {0x20}, [this, intoLoader, loaderSpeed] {
    EnterMode(Mode::Rebooting);
    At(t_ + StepNs(Step::CustomerReboot), [this, intoLoader, loaderSpeed] {
      if (intoLoader) {
        StartLoader(loaderSpeed);
      } else {
        EnterMode(Mode::At);
      }
    });
  });
}

// Handles one EES request: command, parameters, then the XOR of all bytes before it. An
// information request for block 5163 is 15 2B 14 2A, where 15 XOR 2B XOR 14 = 2A. Problems are
// gathered while the answer is built and recorded together at the end, under the command's step.
void Phone::EesRequest(const Bytes& payload) {
  const auto reply = [this](Step step, std::uint32_t occurrence, Bytes answer) {
    // With the check byte appended, the XOR over the whole answer is 0.
    answer.push_back(XorOf(answer));
    ServiceReply(step, occurrence, kFrameEes, std::move(answer));
  };
  const std::uint8_t command = payload[0];
  Step step = Step::ServiceOther;
  switch (command) {
    case 0x15: step = Step::EesInfo; break;
    case 0x14: step = Step::EesRead; break;
    case 0x11: step = Step::EesOpen; break;
    case 0x12: step = Step::EesWrite; break;
    case 0x13: step = Step::EesClose; break;
    default: break;
  }
  const std::uint32_t occurrence = NewOccurrence(step);
  NoteStep(step, step == Step::ServiceOther ? "EES command " + Hex2(command) : std::string(),
           step == Step::EesRead || step == Step::EesWrite);
  std::vector<std::string> problems;
  const bool checked = payload.size() >= 2 && XorOf(std::span<const std::uint8_t>(payload.data(), payload.size() - 1)) == payload.back();
  if (!checked) problems.push_back("EES request whose last byte is not the XOR of the bytes before it: " + HexText(payload));
  if (step == Step::ServiceOther) problems.push_back("unknown EES command " + Hex2(command));
  if (!pinged_) problems.push_back("service request before the phone answered a ping");

  // The command's parameters, without command and check byte.
  const Bytes body = payload.size() >= 2 ? Bytes(payload.begin() + 1, payload.end() - 1) : Bytes{};
  // Block numbers come low byte first, so 2B 14 is 5163. A body too short for one gives 0, which
  // does not match the record's block and so yields no record data.
  const std::uint16_t block = body.size() >= 2 ? U16Le(body.data()) : 0;
  const auto wantSize = [&](std::size_t size, const char* what) {
    if (body.size() != size) {
      problems.push_back(std::string(what) + " with " + std::to_string(body.size()) + " parameter bytes, not " + std::to_string(size));
      return false;
    }
    return true;
  };
  const auto wantRecordBlock = [&] {
    // A body shorter than two bytes is left to the size check, so that it does not also count as a
    // wrong block.
    if (body.size() >= 2 && block != kRecordBlock) {
      problems.push_back("EES block " + std::to_string(block) + " asked for; only the update concept record's block 5163 is expected");
    }
  };

  Bytes answer;
  switch (step) {
    case Step::EesInfo:
      wantSize(2, "block information");
      wantRecordBlock();
      // Asking for the block information restarts the read sequence: the next piece is expected at
      // offset 0.
      recordReadNext_ = 0;
      if (heldRecord_ && block == kRecordBlock) {
        answer = {0x15, static_cast<std::uint8_t>(kRecordSize), 0, (*heldRecord_)[0]};
      } else {
        answer = {config_.eesMissingStatus};
      }
      break;
    case Step::EesRead: {
      // A wrong parameter count leaves the answer empty, so the request gets no reply. The size
      // test also has to come before the offset and length are read from the body.
      if (!wantSize(6, "read piece")) break;
      wantRecordBlock();
      const std::uint16_t offset = U16Le(body.data() + 2);
      const std::uint16_t length = U16Le(body.data() + 4);
      if (!seen_[static_cast<int>(Step::EesInfo)] && occurrences_[static_cast<int>(Step::EesInfo)] == 0) {
        problems.push_back("record read before its block information was asked for");
      }
      if (length == 0 || length > kEesPieceLimit) problems.push_back("read piece of " + std::to_string(length) + " bytes, not 1 to 20");
      if (offset != recordReadNext_) {
        problems.push_back("read piece at offset " + std::to_string(offset) + ", expected " + std::to_string(recordReadNext_));
      }
      if (offset + length > kRecordSize) problems.push_back("read piece beyond the record's 64 bytes");
      // This limit is wider than the 20 bytes expected of the tool: pieces of 21 to 30 bytes are
      // reported but still served. With 30 bytes, the command and the check byte bring the payload
      // to 32, the longest that ServiceByte accepts in a frame.
      if (!heldRecord_ || block != kRecordBlock || length == 0 || offset + length > kRecordSize || length > 30) {
        answer = {config_.eesMissingStatus};
        break;
      }
      answer = {0x14};
      answer.insert(answer.end(), heldRecord_->begin() + offset, heldRecord_->begin() + offset + length);
      // An out-of-order piece has been reported above but is served, and the sequence goes on from
      // its end.
      recordReadNext_ = static_cast<std::uint16_t>(offset + length);
      if (recordReadNext_ == kRecordSize) recordRead_ = true;
      break;
    }
    case Step::EesOpen: {
      if (!wantSize(5, "open block")) break;
      wantRecordBlock();
      const std::uint16_t size = U16Le(body.data() + 2);
      recordAttribute_ = body[4];
      if (size != kRecordSize) problems.push_back("record block opened with the size " + std::to_string(size) + ", not 64");
      if (recordAttribute_ != 0xFF) problems.push_back("record block opened with the attribute " + Hex2(recordAttribute_) + ", not FF");
      if (occurrences_[static_cast<int>(Step::EesInfo)] == 0) {
        problems.push_back("update concept record written without reading the phone's record first");
      }
      recordOpen_ = true;
      // Opening starts over: earlier pieces are lost, and bytes not written afterwards read as FF.
      recordBuffer_.assign(kRecordSize, 0xFF);
      recordWriteNext_ = 0;
      answer = {0x11};
      break;
    }
    case Step::EesWrite: {
      // The block and offset take four bytes, so five is the least that carries data. A shorter
      // request gets no reply.
      if (body.size() < 5) {
        problems.push_back("write piece without data");
        break;
      }
      wantRecordBlock();
      const std::uint16_t offset = U16Le(body.data() + 2);
      const std::size_t length = body.size() - 4;
      if (!recordOpen_) problems.push_back("write piece to a block that is not open");
      if (length > kEesPieceLimit) problems.push_back("write piece of " + std::to_string(length) + " bytes, more than 20");
      if (offset != recordWriteNext_) {
        problems.push_back("write piece at offset " + std::to_string(offset) + ", expected " + std::to_string(recordWriteNext_));
      }
      // The bounds test keeps the copy inside the 64-byte buffer. At offset 60 a piece of 4 bytes
      // ends exactly at 64 and fits; one of 5 is reported and not stored, though still
      // acknowledged.
      if (offset + length > kRecordSize) {
        problems.push_back("write piece beyond the record's 64 bytes");
      } else if (recordOpen_) {
        std::copy(body.begin() + 4, body.end(), recordBuffer_.begin() + offset);
        recordWriteNext_ = static_cast<std::uint16_t>(offset + length);
      }
      answer = {0x12};
      break;
    }
    case Step::EesClose:
      wantSize(2, "close block");
      wantRecordBlock();
      if (!recordOpen_) {
        problems.push_back("close of a block that is not open");
      } else {
        // Closing the block is what turns the buffer into the phone's record. Clearing the flag
        // first means that a second close is reported and does not check the record again.
        recordOpen_ = false;
        CheckRecordWritten();
      }
      answer = {0x13};
      break;
    default: break;
  }
  // Recorded before the silence test, so a request that gets no reply still leaves its violations
  // in the report.
  for (std::string& problem : problems) AddViolation(step, std::move(problem));
  if (Silenced(step, occurrence)) return;
  // An empty answer means an unknown command or a wrong parameter count. A bad check byte
  // suppresses the reply only with realAnswers.
  if (answer.empty() || (!checked && config_.realAnswers)) return;
  reply(step, occurrence, std::move(answer));
}

// Compares the written buffer byte by byte with what the tool should have sent, then makes it the
// record the phone holds. Violations do not stop this: even a faulty record replaces the old one.
void Phone::CheckRecordWritten() {
  const Bytes& r = recordBuffer_;
  const auto problem = [this](std::string text) { AddViolation(Step::EesClose, "update concept record: " + std::move(text)); };
  const auto expectByte = [&](std::size_t index, unsigned expected, const char* what) {
    if (r[index] != expected) {
      problem("byte " + std::to_string(index) + " (" + what + ") is " + Hex2(r[index]) + ", expected " + Hex2(expected));
    }
  };
  if (recordWriteNext_ != kRecordSize) problem("only " + std::to_string(recordWriteNext_) + " of 64 bytes written");
  expectByte(0, 0xFF, "attribute");
  if (recordAttribute_ != r[0]) problem("the block attribute " + Hex2(recordAttribute_) + " differs from byte 0");
  expectByte(1, kRecordMarker, "marker");
  expectByte(63, XorOf(std::span<const std::uint8_t>(r.data(), 63)), "XOR of bytes 0 to 62");
  expectByte(11, 2, "library major version");
  expectByte(12, 30, "library minor version");
  // Only the first wrong byte is reported, to keep one cause from filling the report with up to 41
  // violations.
  for (std::size_t i = 22; i < 63; ++i) {
    if (r[i] != 0xFF) {
      problem("bytes 22 to 62 must be FF; byte " + std::to_string(i) + " is " + Hex2(r[i]));
      break;
    }
  }
  if (heldRecord_ && heldRecordValid_) {
    for (std::size_t i = 13; i <= 21; ++i) {
      // The shift is 11: byte 13 is compared with the old byte 2, byte 21 with the old byte 10.
      // The new record thus carries on the time, date, SVN and tag 27 fields of the one before.
      if (r[i] != (*heldRecord_)[i - 11]) {
        problem("bytes 13 to 21 must repeat bytes 2 to 10 of the record the phone held; byte " + std::to_string(i) + " is " +
                Hex2(r[i]) + ", expected " + Hex2((*heldRecord_)[i - 11]));
        break;
      }
    }
  } else {
    // Without a valid record in the phone there is nothing to repeat: the tool fills FF.
    for (std::size_t i = 13; i <= 21; ++i) {
      if (r[i] != 0xFF) {
        problem("without a valid record in the phone, bytes 13 to 21 must be FF; byte " + std::to_string(i) + " is " +
                Hex2(r[i]));
        break;
      }
    }
  }
  if (config_.image) {
    const ExpectedImage& image = *config_.image;
    // Time "hh:mm:ss" and date "dd.mm.yy" of the image's second date and time, as numbers.
    const int fields[6] = {TwoDigits(image.secondTime, 0), TwoDigits(image.secondTime, 3), TwoDigits(image.secondTime, 6),
                           TwoDigits(image.secondDate, 6), TwoDigits(image.secondDate, 3), TwoDigits(image.secondDate, 0)};
    const char* names[6] = {"hour", "minute", "second", "year", "month", "day"};
    // Values are plain binary numbers in the order hour to day. For "14:05:09" and "23.11.04",
    // bytes 2 to 7 must be 14, 5, 9, 4, 11 and 23. A field that is not two digits gives -1 and is
    // not checked.
    for (std::size_t i = 0; i < 6; ++i) {
      if (fields[i] >= 0) expectByte(2 + i, static_cast<unsigned>(fields[i]), names[i]);
    }
    expectByte(8, image.svn & 0xFFu, "SVN");
    // High byte first, unlike the block numbers and offsets: 0x1234 must appear as 12 34.
    expectByte(9, (image.value27 >> 8) & 0xFFu, "tag 27 bits 15-8");
    expectByte(10, image.value27 & 0xFFu, "tag 27 bits 7-0");
  }
  report_.recordWritten = r;
  // Validity asks for less than the checks above: a complete record, the marker and an XOR of 0
  // over all 64 bytes. A wrong version or date is a violation but leaves the record valid.
  const bool valid = recordWriteNext_ == kRecordSize && r[1] == kRecordMarker && XorOf(r) == 0;
  // This has to follow the comparison of bytes 13 to 21, which needs the previous record. The last
  // flag is set for an invalid record too; CustomerReboot tells the two cases apart.
  heldRecord_ = r;
  heldRecordValid_ = valid;
  recordWrittenThisRun_ = true;
}

}  // namespace phonesim
