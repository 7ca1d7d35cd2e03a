// A scripted phone on an in-memory line in place of a slot's serial port, living in the test's time: no
// pseudo-terminal, no thread, no real wait. The phone's steps run when the tool writes or reads, and a
// read that waits moves the test's manual clock on to the moment its byte arrives, or by its whole
// time-out when none does. So every time the protocol sees is the script's, and a loaded machine cannot
// make a byte late.
//
// Steps: Expect (the tool's next bytes, within a time-out counted from when the step begins; a
// differing byte fails at once), Send (bytes that arrive when the step is reached), Silence (the next
// step begins that much later) and Repeat (a pattern without end, its first byte some milliseconds after
// the step begins and each further one as long after the tool took the one before: a phone that never
// stops talking). The first failing step ends the script.
// One thread only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "brlupser/wseril1.h"
#include "platform/clock.h"
#include "tests/support/bytes.h"

namespace linktest {

struct LineStep {
  enum class Kind { Expect, Send, Silence, Repeat };
  Kind kind = Kind::Silence;
  testsupport::Bytes bytes;
  std::uint32_t milliseconds = 0;  // time-out of Expect, length of Silence, spacing of Repeat

  static LineStep Expect(testsupport::Bytes expected, std::uint32_t timeoutMs = 1000) {
    return {Kind::Expect, std::move(expected), timeoutMs};
  }
  static LineStep Send(testsupport::Bytes bytes) { return {Kind::Send, std::move(bytes), 0}; }
  static LineStep Silence(std::uint32_t milliseconds) { return {Kind::Silence, {}, milliseconds}; }
  // The last step of a script: the pattern over and over (at least 1 ms a byte, so that time moves).
  static LineStep Repeat(testsupport::Bytes pattern, std::uint32_t everyMs) {
    return {Kind::Repeat, std::move(pattern), std::max<std::uint32_t>(everyMs, 1)};
  }
};

class ScriptedLine final : public brl::ComTestLine {
 public:
  explicit ScriptedLine(platform::ManualClock& clock) : clock_(clock) {}

  // A new script, beginning now.
  void Start(std::vector<LineStep> steps) {
    StopRepeating();
    steps_ = std::move(steps);
    next_ = 0;
    peerMs_ = Now();
    failures_.clear();
  }
  // Ends the script: the tool has done its part, so what is left runs to its end, and a step that still
  // waits for the tool's bytes has waited in vain. The failures; empty when all went as scripted.
  std::vector<std::string> Finish() {
    Run(std::numeric_limits<std::int64_t>::max());
    if (failures_.empty() && next_ < steps_.size()) {
      Fail("timed out: expected " + testsupport::HexText(steps_[next_].bytes) + ", got " +
           testsupport::HexText(Taken(written_.size())));
    }
    steps_.clear();
    next_ = 0;
    return std::exchange(failures_, {});
  }

  // Bytes that arrive now, outside a script.
  void Send(const testsupport::Bytes& bytes) {
    for (const std::uint8_t byte : bytes) inbound_.push_back({byte, Now(), false});
  }
  // What the tool wrote and no step took, up to maxBytes.
  testsupport::Bytes Receive(std::size_t maxBytes) {
    const testsupport::Bytes got = Taken(std::min(maxBytes, written_.size()));
    written_.erase(written_.begin(), written_.begin() + static_cast<std::ptrdiff_t>(got.size()));
    return got;
  }
  // Drops what the phone sent and the tool did not read, and ends a Repeat.
  void DropInput() {
    StopRepeating();
    inbound_.clear();
  }

  bool ReadByte(std::uint8_t& byte, std::uint32_t timeoutMs) override {
    const std::int64_t now = Now();
    const std::int64_t deadline = now + timeoutMs;
    Run(deadline);
    if (inbound_.empty() || inbound_.front().atMs > deadline) {
      MoveTo(deadline);
      return false;
    }
    const Arrival arrival = inbound_.front();
    inbound_.pop_front();
    MoveTo(std::max(now, arrival.atMs));
    byte = arrival.byte;
    if (arrival.repeated) {
      repeatAt_ = (repeatAt_ + 1) % repeat_.size();
      inbound_.push_back({repeat_[repeatAt_], Now() + repeatEveryMs_, true});
    }
    return true;
  }
  bool Write(const std::uint8_t* data, std::uint32_t count) override {
    for (std::uint32_t i = 0; i < count; ++i) written_.push_back({data[i], Now(), false});
    Run(Now());
    return true;
  }

 private:
  struct Arrival {
    std::uint8_t byte;
    std::int64_t atMs;
    bool repeated;  // a byte of the Repeat step, which brings the next one when it is read
  };

  std::int64_t Now() const { return clock_.MonotonicMs(); }
  void MoveTo(std::int64_t ms) {
    if (ms > Now()) clock_.Advance(static_cast<std::uint32_t>(ms - Now()));
  }
  testsupport::Bytes Taken(std::size_t count) const {
    testsupport::Bytes out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(written_[i].byte);
    return out;
  }
  void Fail(const std::string& what) { failures_.push_back("step " + std::to_string(next_ + 1) + ": " + what); }
  void StopRepeating() {
    std::erase_if(inbound_, [](const Arrival& a) { return a.repeated; });
  }

  // Runs the phone's steps that begin no later than `untilMs`; an Expect waits for the tool's bytes.
  void Run(std::int64_t untilMs) {
    while (next_ < steps_.size() && failures_.empty() && peerMs_ <= untilMs) {
      const LineStep& step = steps_[next_];
      switch (step.kind) {
        case LineStep::Kind::Send:
          for (const std::uint8_t byte : step.bytes) inbound_.push_back({byte, peerMs_, false});
          break;
        case LineStep::Kind::Silence: peerMs_ += step.milliseconds; break;
        case LineStep::Kind::Repeat:
          if (step.bytes.empty()) break;
          repeat_ = step.bytes;
          repeatAt_ = 0;
          repeatEveryMs_ = step.milliseconds;
          inbound_.push_back({repeat_[0], peerMs_ + repeatEveryMs_, true});
          break;
        case LineStep::Kind::Expect: {
          const std::size_t wanted = step.bytes.size();
          const std::size_t have = std::min(wanted, written_.size());
          if (!std::equal(step.bytes.begin(), step.bytes.begin() + static_cast<std::ptrdiff_t>(have),
                          written_.begin(), [](std::uint8_t b, const Arrival& a) { return b == a.byte; })) {
            Fail("expected " + testsupport::HexText(step.bytes) + ", got " + testsupport::HexText(Taken(have)));
            return;
          }
          if (have < wanted) return;  // the tool has not written them yet
          const std::int64_t doneMs = wanted == 0 ? peerMs_ : std::max(peerMs_, written_[wanted - 1].atMs);
          if (doneMs > peerMs_ + step.milliseconds) {
            Fail("timed out: expected " + testsupport::HexText(step.bytes) + ", which came " +
                 std::to_string(doneMs - peerMs_) + " ms later");
            return;
          }
          written_.erase(written_.begin(), written_.begin() + static_cast<std::ptrdiff_t>(wanted));
          peerMs_ = doneMs;
          break;
        }
      }
      ++next_;
    }
  }

  platform::ManualClock& clock_;
  std::vector<LineStep> steps_;
  std::size_t next_ = 0;
  std::int64_t peerMs_ = 0;  // when the phone's next step begins
  std::vector<std::string> failures_;
  std::deque<Arrival> inbound_;  // from the phone, in order of arrival
  std::deque<Arrival> written_;  // from the tool, not yet taken by a step
  testsupport::Bytes repeat_;
  std::size_t repeatAt_ = 0;
  std::uint32_t repeatEveryMs_ = 1;
};

}  // namespace linktest
