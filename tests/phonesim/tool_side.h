// A small tool side for the phone's tests, written from the protocol's description byte by byte:
// AT commands, BFB frames and EES commands, the block protocol (send with retries, receive with the
// 0xFF synchronisation), and the whole update sequence. It runs over a ToolLine: the phone in process
// with a manual clock (InProcessLine, below) or the phone's pseudo-terminal (the pty tests).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "tests/phonesim/sim_image.h"
#include "tools/phonesim/phone.h"

namespace simtest {

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) Append(out, part);
  return out;
}

inline Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string AsText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// FF FF FF, count = data + 1, message id, data, check byte.
inline Bytes Command(std::uint8_t id, const Bytes& data = {}) {
  Bytes out = {0xFF, 0xFF, 0xFF, static_cast<std::uint8_t>(data.size() + 1), id};
  Append(out, data);
  out.push_back(XorAll(out));
  return out;
}

// type, L, type XOR L, payload.
inline Bytes Frame(std::uint8_t type, const Bytes& payload) {
  Bytes out = {type, static_cast<std::uint8_t>(payload.size()), static_cast<std::uint8_t>(type ^ payload.size())};
  Append(out, payload);
  return out;
}

// An EES request: type 0x14, the payload and the XOR of its bytes.
inline Bytes EesFrame(Bytes payload) {
  payload.push_back(XorAll(payload));
  return Frame(0x14, payload);
}

// --- The line -----------------------------------------------------------------------------------------

class ToolLine {
 public:
  virtual ~ToolLine() = default;
  virtual void SetSpeed(std::uint32_t baud) = 0;
  virtual void Send(const Bytes& bytes) = 0;
  // The bytes that arrive within timeoutMs; returns as soon as `count` are there.
  virtual Bytes Receive(std::size_t count, int timeoutMs) = 0;
  // The tool's own pause; bytes arriving meanwhile wait for the next Receive.
  virtual void Pause(int milliseconds) = 0;
  // The tool closes its port and opens it again (between its steps).
  virtual void Reopen() {}
};

// The phone in process: time moves only when the tool waits, in jumps to what the phone has due.
class InProcessLine : public ToolLine {
 public:
  explicit InProcessLine(phonesim::PhoneConfig config, std::uint32_t speed = 57600)
      : phone_(std::move(config), clock_) {
    phone_.SetToolSpeed(speed);
  }
  phonesim::Phone& Phone() { return phone_; }
  platform::ManualClock& Clock() { return clock_; }
  std::int64_t NowMs() const { return clock_.MonotonicMs(); }

  void SetSpeed(std::uint32_t baud) override { phone_.SetToolSpeed(baud); }
  void Send(const Bytes& bytes) override {
    phone_.FromTool(bytes);
    Collect();
  }
  Bytes Receive(std::size_t count, int timeoutMs) override {
    const std::int64_t deadline = clock_.MonotonicMs() + timeoutMs;
    for (;;) {
      Collect();
      if (inbox_.size() >= count) break;
      const std::optional<std::int64_t> due = phone_.NextDueMs();
      const std::int64_t now = clock_.MonotonicMs();
      if (!due || *due > deadline) {
        AdvanceTo(deadline);
        Collect();
        break;
      }
      AdvanceTo(std::max(*due, now));
    }
    const std::size_t take = std::min(count, inbox_.size());
    Bytes out(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(take));
    inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(take));
    return out;
  }
  void Pause(int milliseconds) override {
    const std::int64_t deadline = clock_.MonotonicMs() + milliseconds;
    for (;;) {
      Collect();
      const std::optional<std::int64_t> due = phone_.NextDueMs();
      if (!due || *due > deadline) break;
      AdvanceTo(std::max(*due, clock_.MonotonicMs()));
    }
    AdvanceTo(deadline);
    Collect();
  }
  // Everything that arrived and was not read yet.
  Bytes TakeInbox() {
    Collect();
    return std::exchange(inbox_, {});
  }

 private:
  void AdvanceTo(std::int64_t ms) {
    const std::int64_t now = clock_.MonotonicMs();
    if (ms > now) clock_.Advance(static_cast<std::uint32_t>(ms - now));
    phone_.Poll();
  }
  void Collect() {
    phone_.Poll();
    Append(inbox_, phone_.TakeOutput());
  }

  platform::ManualClock clock_;
  phonesim::Phone phone_;
  Bytes inbox_;
};

// --- The tool ------------------------------------------------------------------------------------------

struct CmdBlock {
  std::uint8_t id = 0;
  Bytes data;  // after the message id
};

class ToolDriver {
 public:
  explicit ToolDriver(ToolLine& line) : line_(line) {}
  ToolLine& Line() { return line_; }

  // AT: sends the command and collects the answer until "OK\r\n" or "ERROR\r\n" or the wait is over.
  std::string At(std::string_view command, int waitMs = 2000) {
    line_.Send(Text(command));
    std::string answer;
    for (int waited = 0; waited < waitMs; waited += 50) {
      answer += AsText(line_.Receive(1000, 50));
      if (answer.find("OK\r\n") != std::string::npos || answer.find("ERROR\r\n") != std::string::npos) {
        answer += AsText(line_.Receive(1000, 20));
        break;
      }
    }
    return answer;
  }

  // The AT probe: true when the manufacturer and a supported model answered; the IMEI (15 characters
  // after the first blank line) when there is one.
  bool Probe(std::string* imei = nullptr) {
    std::string answer = At("AT+CGSN;I9\r\n");
    if (answer.size() < 14) return false;
    if (answer.find("ERROR") != std::string::npos) {
      if (At("AT^SQWE=2\r\n").size() < 13) return false;
      answer = At("AT+CGSN;I9\r\n");
      if (answer.size() < 14) return false;
    }
    const bool maker = answer.find("Tavonel") != std::string::npos || answer.find("TAVONEL") != std::string::npos ||
                       answer.find("tavonel") != std::string::npos;
    const bool model = answer.find("Q83") != std::string::npos || answer.find("Q84") != std::string::npos;
    if (!maker || !model) return false;
    const std::size_t blank = answer.find("\r\n\r\n");
    if (imei != nullptr && blank != std::string::npos && answer.size() >= blank + 4 + 15) *imei = answer.substr(blank + 4, 15);
    return true;
  }

  // One frame within the time-out, sliding over bytes that begin no header.
  std::optional<std::pair<std::uint8_t, Bytes>> ReceiveFrame(int timeoutMs = 250) {
    Bytes window = line_.Receive(3, timeoutMs);
    if (window.size() < 3) return std::nullopt;
    for (int slid = 0; window[2] != (window[0] ^ window[1]); ++slid) {
      const Bytes next = line_.Receive(1, timeoutMs);
      if (next.empty() || slid == 100) return std::nullopt;
      window.erase(window.begin());
      window.push_back(next[0]);
    }
    const std::size_t length = window[1];
    if (length == 0 || length > 32) return std::nullopt;
    Bytes payload = line_.Receive(length, timeoutMs);
    if (payload.size() < length) return std::nullopt;
    return std::make_pair(window[0], std::move(payload));
  }
  // Waits for a frame of the type whose payload starts with `first`, dropping others.
  std::optional<Bytes> WaitFrame(std::uint8_t type, std::uint8_t first, int timeoutMs = 250) {
    for (int waited = 0; waited < timeoutMs; waited += 50) {
      const auto frame = ReceiveFrame(50);
      if (frame && frame->first == type && !frame->second.empty() && frame->second[0] == first) return frame->second;
    }
    return std::nullopt;
  }

  bool Ping() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      line_.Send(Frame(0x02, {0x14}));
      const std::optional<Bytes> reply = WaitFrame(0x02, 0x14);
      if (reply && reply->size() >= 2 && (*reply)[1] == 0xAA) return true;
    }
    return false;
  }

  // "at^sqwe=1\r" at 19200, 115200, 57600, 38400 until "OK\r" comes; the speed is restored after.
  bool SetBfbMode(std::uint32_t restore = 57600) {
    for (const std::uint32_t speed : {19200u, 115200u, 57600u, 38400u}) {
      line_.SetSpeed(speed);
      line_.Send(Text("at^sqwe=1\r"));
      line_.Pause(500);
      if (AsText(line_.Receive(19, 50)).find("OK\r") != std::string::npos) {
        line_.SetSpeed(restore);
        return true;
      }
    }
    line_.SetSpeed(19200);
    line_.Send(Text("at^sbf"));
    line_.Pause(500);
    const bool heard = !line_.Receive(19, 50).empty();
    bool ok = false;
    if (heard) {
      line_.Send(Text("b=1\r"));
      line_.Pause(500);
      ok = AsText(line_.Receive(19, 50)).find("OK\r") != std::string::npos;
    }
    line_.SetSpeed(restore);
    return ok;
  }

  // A service information request (type 0x0E); the answer's data after the request number.
  std::optional<Bytes> Service(std::uint8_t number, const Bytes& extra = {}) {
    Bytes payload = {number};
    Append(payload, extra);
    line_.Send(Frame(0x0E, payload));
    std::optional<Bytes> reply = WaitFrame(0x0E, number);
    if (!reply) return std::nullopt;
    return Bytes(reply->begin() + 1, reply->end());
  }

  // An EES command; the valid reply payload without its check byte.
  std::optional<Bytes> Ees(const Bytes& request) {
    line_.Send(EesFrame(request));
    for (int i = 0; i < 6; ++i) {
      const auto frame = ReceiveFrame(250);
      if (!frame) continue;
      const Bytes& p = frame->second;
      if (p.size() < 2 || XorAll(Bytes(p.begin(), p.end() - 1)) != p.back()) return std::nullopt;
      return Bytes(p.begin(), p.end() - 1);
    }
    return std::nullopt;
  }

  // Reads block 5163: its information, then pieces of 20 bytes. False when refused.
  bool ReadRecord(Bytes& record) {
    const auto info = Ees(Cat({{0x15}, Le16(5163)}));
    if (!info || (*info)[0] != 0x15 || info->size() < 4) return false;
    const std::uint16_t size = static_cast<std::uint16_t>((*info)[1] | ((*info)[2] << 8));
    record.assign(size, 0);
    for (std::uint16_t offset = 0; offset < size; offset = static_cast<std::uint16_t>(offset + 20)) {
      const std::uint16_t length = static_cast<std::uint16_t>(std::min<int>(20, size - offset));
      const auto piece = Ees(Cat({{0x14}, Le16(5163), Le16(offset), Le16(length)}));
      if (!piece || (*piece)[0] != 0x14 || piece->size() != length + 1u) return false;
      std::copy(piece->begin() + 1, piece->end(), record.begin() + offset);
    }
    return true;
  }

  // Marker, check byte, then open (size 64, attribute byte 0), pieces of 20 bytes, close.
  bool WriteRecord(Bytes record) {
    record[1] = 0xA7;
    record[63] = XorAll(Bytes(record.begin(), record.begin() + 63));
    return WriteRecordAsIs(record, record[0]);
  }
  bool WriteRecordAsIs(const Bytes& record, std::uint8_t attribute) {
    const auto opened = Ees(Cat({{0x11}, Le16(5163), Le16(64), {attribute}}));
    if (!opened || (*opened)[0] != 0x11) return false;
    bool all = true;
    for (std::uint16_t offset = 0; offset < 64 && all; offset = static_cast<std::uint16_t>(offset + 20)) {
      const std::size_t length = std::min<std::size_t>(20, 64 - offset);
      Bytes request = Cat({{0x12}, Le16(5163), Le16(offset)});
      request.insert(request.end(), record.begin() + offset, record.begin() + offset + static_cast<std::ptrdiff_t>(length));
      const auto written = Ees(request);
      all = written && (*written)[0] == 0x12;
    }
    const auto closed = Ees(Cat({{0x13}, Le16(5163)}));
    return all && closed && (*closed)[0] == 0x13;
  }

  // Block protocol: a command block after `ffWanted` bytes 0xFF (bytes other than 0xFF before them
  // are skipped), acknowledged with 06 when its check byte is right.
  std::optional<CmdBlock> ReceiveCmdBlock(int ffWanted, int firstTimeoutMs) {
    int timeout = ffWanted == 3 ? firstTimeoutMs : 100;
    while (ffWanted > 0) {
      const Bytes b = line_.Receive(1, timeout);
      if (b.empty()) return std::nullopt;
      if (b[0] == 0xFF) {
        --ffWanted;
        timeout = 100;
      }
    }
    const Bytes head = line_.Receive(2, 100);
    if (head.size() < 2 || head[0] == 0) return std::nullopt;
    CmdBlock block{head[1], line_.Receive(head[0] - 1u, 100)};
    const Bytes check = line_.Receive(1, 100);
    if (block.data.size() != head[0] - 1u || check.empty()) return std::nullopt;
    Bytes all = {0xFF, 0xFF, 0xFF, head[0], head[1]};
    Append(all, block.data);
    if (XorAll(all) != check[0]) return std::nullopt;
    line_.Send({0x06});
    return block;
  }

  // One block, up to five counted tries: 06 done; 15 again; 9B keep waiting; FF a command block of the
  // phone (acknowledged and kept, no try counted); silence again (unless waiting); anything else:
  // flush the input and send again.
  bool SendBlock(const Bytes& block, int timeoutMs) {
    int tries = 0;
    bool send = true;
    bool waiting = false;
    int idleCycles = 0;
    for (;;) {
      if (send) {
        line_.Send(block);
        ++writes;
      }
      const Bytes answer = line_.Receive(1, timeoutMs);
      if (answer.empty()) {
        if (waiting && ++idleCycles < 20) {
          send = false;
        } else {
          send = true;
          waiting = false;
          ++tries;
        }
      } else if (answer[0] == 0x06) {
        return true;
      } else if (answer[0] == 0x9B) {
        waiting = true;
        send = false;
      } else if (answer[0] == 0xFF) {
        if (const auto unaskedBlock = ReceiveCmdBlock(2, 100)) {
          unasked.push_back(*unaskedBlock);
          send = false;
        } else {
          send = true;
          waiting = false;
          ++tries;
        }
      } else {
        if (answer[0] != 0x15 && answer[0] != 0xA5) {
          ++flushes;
          while (!line_.Receive(1, timeoutMs).empty()) {
          }
        }
        send = true;
        waiting = false;
        ++tries;
      }
      if (tries >= 5) return false;
    }
  }
  bool SendCommand(std::uint8_t id, const Bytes& data = {}) { return SendBlock(Command(id, data), 1000); }

  // The loader's software version block (0xC3), asked as the tool asks it: after the flash code (of
  // request `flashCodeRequest`) and the flash size. Nothing when one of the three goes unanswered.
  std::optional<CmdBlock> AskSoftwareVersion(std::uint8_t flashCodeRequest = 0) {
    if (!SendCommand(0x32, {flashCodeRequest}) || !WaitFor(0x33, 2000)) return std::nullopt;
    if (!SendCommand(0x21) || !WaitFor(0x22, 2000)) return std::nullopt;
    if (!SendCommand(0xC2)) return std::nullopt;
    return WaitFor(0xC3, 2000);
  }

  // Waits for the block `id`; progress blocks (0x5A) are kept and the waiting goes on; any other block
  // ends it (an error report is kept in `unasked`).
  std::optional<CmdBlock> WaitFor(std::uint8_t id, int timeoutMs) {
    for (;;) {
      std::optional<CmdBlock> block = ReceiveCmdBlock(3, timeoutMs);
      if (!block) return std::nullopt;
      if (block->id == id) return block;
      if (block->id == 0x5A && block->data.size() >= 2) {
        progress.emplace_back(block->data[0], block->data[1]);
        continue;
      }
      unasked.push_back(*block);
      return std::nullopt;
    }
  }

  // A stream of whole blocks, one after the other.
  bool TransmitData(const Bytes& stream, int timeoutMs) {
    std::size_t at = 0;
    while (at < stream.size()) {
      const std::size_t length = stream[at + 3] + 5u;
      if (!SendBlock(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at), stream.begin() + static_cast<std::ptrdiff_t>(at + length)),
                     timeoutMs)) {
        return false;
      }
      at += length;
    }
    return true;
  }

  int writes = 0;
  int flushes = 0;
  std::vector<CmdBlock> unasked;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> progress;

 private:
  ToolLine& line_;
};

// --- The whole update ------------------------------------------------------------------------------------

struct UpdateRun {
  std::string failedAt;  // empty: the update and the new-software test went through
  std::string imei;
  std::uint16_t voltage = 0;
  Bytes phoneRecord;
  Bytes writtenRecord;
  std::uint8_t eraseResult = 0;
  int signatureState = 0;  // 1 no hash data, 2 no signature needed, 4 negotiated
};

struct UpdateOptions {
  std::uint32_t speed = 115200;  // of the customer reboot and the loader
  bool probe = true;
  bool reopenBetweenSteps = false;
  int pauseAfterPingMs = 1500;
  // The manual update: no probe and no preparation; the tool opens the line at `speed` and waits for
  // the loader the user switched on.
  bool manual = false;
};

// The update concept record for the image: FF, (marker), tag 19's hour, minute, second, year, month
// and day as numbers, SVN, tag 27 bits 15-8 and 7-0, 2, 30, bytes 2-10 of the phone's record, FF up to
// the check byte (marker and check byte are set when it is written).
inline Bytes NewUpdateConceptRecord(const ImageRecipe& recipe, const Bytes& old) {
  Bytes record(64, 0xFF);
  const auto two = [](const std::string& text, std::size_t at) {
    return static_cast<std::uint8_t>((text[at] - '0') * 10 + (text[at + 1] - '0'));
  };
  record[2] = two(recipe.secondTime, 0);
  record[3] = two(recipe.secondTime, 3);
  record[4] = two(recipe.secondTime, 6);
  record[5] = two(recipe.secondDate, 6);
  record[6] = two(recipe.secondDate, 3);
  record[7] = two(recipe.secondDate, 0);
  record[8] = static_cast<std::uint8_t>(recipe.svn);
  record[9] = static_cast<std::uint8_t>(recipe.value27 >> 8);
  record[10] = static_cast<std::uint8_t>(recipe.value27);
  record[11] = 2;
  record[12] = 30;
  std::copy(old.begin() + 2, old.begin() + 11, record.begin() + 13);
  return record;
}

// The preparation over the service link at 57600, up to the customer reboot; false (with failedAt) when
// a step fails.
inline bool Prepare(ToolDriver& tool, const ImageRecipe& recipe, const UpdateOptions& options, UpdateRun& run) {
  ToolLine& line = tool.Line();
  const auto fail = [](UpdateRun& failed, const char* where) {
    failed.failedAt = where;
    return false;
  };
  line.SetSpeed(57600);
  if (!tool.Ping()) {
    tool.SetBfbMode();
    if (!tool.Ping()) return fail(run, "ping");
  }
  line.Pause(options.pauseAfterPingMs);
  const auto voltage = tool.Service(0x02);
  if (voltage && voltage->size() >= 2) run.voltage = static_cast<std::uint16_t>((*voltage)[0] | ((*voltage)[1] << 8));
  if (!tool.Service(0x03) || !tool.Service(0x07) || !tool.Service(0x08)) return fail(run, "identity");
  Bytes old(64, 0);
  const bool read = tool.ReadRecord(old);  // a missing or invalid record is replaced all the same
  run.phoneRecord = old;
  old.resize(64, 0);
  const bool valid = read && old[1] == 0xA7 && XorAll(Bytes(old.begin(), old.begin() + 63)) == old[63];
  if (!valid) std::fill(old.begin() + 2, old.begin() + 11, std::uint8_t{0xFF});  // nothing to repeat
  Bytes record = NewUpdateConceptRecord(recipe, old);
  if (!tool.WriteRecord(record)) return fail(run, "record");
  record[1] = 0xA7;
  record[63] = XorAll(Bytes(record.begin(), record.begin() + 63));
  run.writtenRecord = record;
  if (!tool.Service(0x20, Cat({{0x00}, Le32(options.speed)}))) return fail(run, "customer reboot");
  if (options.reopenBetweenSteps) line.Reopen();
  return true;
}

// The preparation over the service link (not in the manual update), the update in the loader and the
// new-software test, as the tool strings them together.
inline UpdateRun RunFullUpdate(ToolDriver& tool, const TestImage& image, const UpdateOptions& options = {}) {
  UpdateRun run;
  ToolLine& line = tool.Line();
  const auto fail = [&](const char* where) {
    run.failedAt = where;
    return run;
  };
  const ImageRecipe& recipe = image.recipe;

  if (options.probe && !options.manual) {
    line.SetSpeed(57600);
    if (!tool.Probe(&run.imei)) return fail("AT probe");
    if (options.reopenBetweenSteps) line.Reopen();
  }

  if (!options.manual && !Prepare(tool, recipe, options, run)) return run;

  // The loader.
  line.SetSpeed(options.speed);
  if (!tool.WaitFor(0x31, 30000)) return fail("ready");
  line.Pause(10);
  if (recipe.mapInfo) {
    const Bytes& info = *recipe.mapInfo;
    tool.SendCommand(0x94, Le16(static_cast<std::uint16_t>(info.size())));
    for (std::size_t at = 0; at < info.size(); at += 62) {
      const std::size_t piece = std::min<std::size_t>(62, info.size() - at);
      tool.SendCommand(0x95, Bytes(info.begin() + static_cast<std::ptrdiff_t>(at), info.begin() + static_cast<std::ptrdiff_t>(at + piece)));
    }
    tool.SendCommand(0x96);
  }
  line.Pause(10);

  // Signature negotiation.
  run.signatureState = 1;
  if (recipe.hashList) {
    const Bytes opening = Cat({{0x01, recipe.hashFirstValue}, Le16(recipe.hashSecondWord), Le16(recipe.hashFirstWord)});
    if (tool.SendCommand(0x60, opening)) {
      const auto answer = tool.WaitFor(0x61, 100);
      if (!answer || answer->data.empty()) return fail("signature answer");
      if (answer->data[0] == 1) {
        run.signatureState = 2;
      } else if (answer->data[0] == 2 && answer->data.size() >= 6) {
        const Bytes key(answer->data.begin() + 2, answer->data.begin() + 6);
        const std::uint32_t id = (std::uint32_t{key[0]} << 24) | (std::uint32_t{key[1]} << 16) | (std::uint32_t{key[2]} << 8) | key[3];
        const auto entry = std::find_if(recipe.signatures.begin(), recipe.signatures.end(), [&](const TestSignature& s) { return s.key == id; });
        if (entry == recipe.signatures.end()) {
          tool.SendCommand(0x60, {0x02, 0x00});
          return fail("no signature for the key");
        }
        if (!tool.SendCommand(0x60, Cat({{0x02, 0x01}, key, Le16(static_cast<std::uint16_t>(entry->signature.size()))}))) {
          return fail("signature announcement");
        }
        if (!tool.TransmitData(image.signatureStreams.at(id), 5000)) return fail("signature stream");
        const auto signatureAnswer = tool.WaitFor(0x61, 6000);
        if (!signatureAnswer || signatureAnswer->data.empty() || signatureAnswer->data[0] != 4) return fail("signature verdict");
        if (!tool.TransmitData(image.hashStream, 5000)) return fail("hash list stream");
        const auto hashAnswer = tool.WaitFor(0x61, 10000);
        if (!hashAnswer || hashAnswer->data.empty() || (hashAnswer->data[0] != 6 && hashAnswer->data[0] != 8)) {
          return fail("hash list verdict");
        }
        run.signatureState = 4;
      } else {
        return fail("signature status");
      }
    }
  }

  if (!tool.SendCommand(0x32, {recipe.flashCodeRequest})) return fail("flash code request");
  const auto code = tool.WaitFor(0x33, 2000);
  if (!code || code->data.size() < 3 || code->data[0] != 1) return fail("flash code");
  tool.SendCommand(0x21);
  const auto size = tool.WaitFor(0x22, 2000);
  if (!size || size->data.size() < 2) return fail("flash size");
  const std::uint32_t flashBytes = static_cast<std::uint32_t>(size->data[0] | (size->data[1] << 8)) << 17;
  if (flashBytes < image.softwareSize) return fail("too big");
  tool.SendCommand(0xC2);
  const auto version = tool.WaitFor(0xC3, 2000);
  if (!version || version->data.size() < 33) return fail("software version");
  const std::string phoneType(version->data.begin() + 16, std::find(version->data.begin() + 16, version->data.begin() + 32, 0));
  if (phoneType != recipe.productType) return fail("product type");
  tool.SendCommand(0xD0, {200});
  tool.SendCommand(0xD2, {30});
  line.Pause(10);

  if (run.signatureState != 4 && recipe.bgjAddress != 0 && recipe.projectKind == 5) {
    if (!tool.SendCommand(0x58)) return fail("enable flash write");
    const std::uint32_t a = recipe.bgjAddress + 0x1FC;
    if (!tool.SendBlock(DataBlock(a & 0xFFFFFF, {0x00}), 1000)) return fail("BGJ");
  }
  tool.SendCommand(0x59);
  const auto erased = tool.WaitFor(0x5B, 500000);
  if (!erased || erased->data.empty()) return fail("erase");
  run.eraseResult = erased->data[0];
  line.Pause(100);
  tool.SendCommand(0xA0, Le16(recipe.updateParameter));
  if (recipe.compressionKind == 3) {
    tool.SendCommand(0x80, image.CompressionCommandData());
    const auto compression = tool.WaitFor(0x81, 5000);
    if (!compression || compression->data.empty() || compression->data[0] != 1) return fail("compression");
  }
  if (run.signatureState == 4 && !tool.SendCommand(0x60, {0x07})) return fail("start hashing");
  Bytes data = image.dataArea;
  if (run.eraseResult != 0xAA) {
    while (data.size() >= 5 && data[0] == 0xFF && data[1] == 0xFF && data[2] == 0xFF) data.erase(data.begin(), data.begin() + data[3] + 5);
  }
  if (!tool.TransmitData(data, 5000)) return fail("software data");
  tool.SendCommand(0x04);
  if (!tool.WaitFor(0x00, 10000)) return fail("end report");
  if (options.reopenBetweenSteps) line.Reopen();

  // The new software.
  line.SetSpeed(57600);
  line.Pause(300);
  if (!tool.Ping()) {
    tool.SetBfbMode();
    line.Pause(300);
    if (!tool.Ping()) return fail("new software ping");
  }
  line.Pause(300);
  line.Send(Frame(0x0E, {0x04}));
  if (!tool.WaitFrame(0x0E, 0x04)) return fail("switch-off");
  return run;
}

// The violations of a report as one text, for failure messages.
inline std::string ViolationsText(const phonesim::Report& report) {
  std::string text;
  for (const phonesim::Violation& v : report.violations) {
    text += std::string(phonesim::StepName(v.step)) + ": " + v.description + "\n";
  }
  return text;
}

// Whether one of the report's violations says `part`.
inline bool HasViolation(const phonesim::Report& report, const std::string& part) {
  for (const phonesim::Violation& v : report.violations) {
    if (v.description.find(part) != std::string::npos) return true;
  }
  return false;
}

}  // namespace simtest
