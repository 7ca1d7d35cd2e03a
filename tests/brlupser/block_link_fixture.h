// Shared set-up of the boot-mode link tests: slot 2 ("COM3") open at 115200 on a scripted
// pseudo-terminal peer, error recording, trace, handler table and receive buffers fresh, the trace of all
// instances captured; block builders; the stepping clock.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "brlplib/shardsrc/error_list.h"
#include "brlplib/shardsrc/trace.h"
#include "brlupser/wseril1.h"
#include "brlupser/wseril2.h"
#include "platform/clock.h"
#include "tests/brlplib/trace_capture.h"
#include "tests/support/pty_peer.h"
#include "tests/support/pty_spewer.h"
#include "tests/support/stepping_clock.h"
#include "tests/support/temp_dir.h"

namespace linktest {

using testsupport::Bytes;
using testsupport::PtyPeer;
using testsupport::PtyStep;

inline constexpr std::int32_t kSlot = 2;  // COM3

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Address (3 bytes), count, payload, check byte.
inline Bytes Block(std::uint32_t address, const Bytes& payload) {
  Bytes out = {static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
               static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(payload.size())};
  out.insert(out.end(), payload.begin(), payload.end());
  std::uint8_t check = 0;
  for (std::uint8_t b : out) check ^= b;
  out.push_back(check);
  return out;
}

// A command block: FF FF FF, count, message id, data, check byte.
inline Bytes Cmd(std::uint8_t messageId, const Bytes& data = {}) {
  return Block(0xFFFFFF, Cat({{messageId}, data}));
}

inline Bytes Filler(std::size_t size, std::uint8_t seed) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7);
  return out;
}

inline const Bytes kAck = {0x06};
inline const Bytes kNak = {0x15};
inline const Bytes kWait = {0x9B};

using testsupport::SteppingClock;
using testsupport::Spewer;

class ScopedClock {
 public:
  explicit ScopedClock(platform::Clock& clock) { platform::SetClock(&clock); }
  ~ScopedClock() { platform::SetClock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

class BlockLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    brl::ComResetForTesting();
    brl::ResetErrorRecordingForTesting();
    brl::ResetTraceForTesting();
    brl::ResetBlockProtocolForTesting();
    for (std::uint16_t instance = 0; instance < brl::kTraceInstanceCount; ++instance) {
      brl::SetTraceFile(instance, trace_.get());
    }
    brl::SetFileTrace({true, 3, 0xFFFF});
    ASSERT_EQ(brl::ComOpen(kSlot, 115200, 0), 1);
  }
  void TearDown() override {
    brl::ComResetForTesting();
    brl::ResetTraceForTesting();
    brl::ResetErrorRecordingForTesting();
    brl::ResetBlockProtocolForTesting();
    platform::SetClock(nullptr);
  }

  // The trace without the time stamps ("hh:mm:ss:mmm : ") that open its lines.
  std::string Trace() const {
    static constexpr char kStamp[] = "dd:dd:dd:ddd : ";  // d: a digit
    constexpr std::size_t kStampSize = sizeof kStamp - 1;
    const std::string text = trace_.Text();
    std::string out;
    out.reserve(text.size());
    for (std::size_t line = 0; line < text.size();) {
      bool stamped = text.size() - line >= kStampSize;
      for (std::size_t i = 0; stamped && i < kStampSize; ++i) {
        const char c = text[line + i];
        stamped = kStamp[i] == 'd' ? c >= '0' && c <= '9' : c == kStamp[i];
      }
      const std::size_t from = stamped ? line + kStampSize : line;
      const std::size_t end = text.find('\n', from);
      const std::size_t next = end == std::string::npos ? text.size() : end + 1;
      out.append(text, from, next - from);
      line = next;
    }
    return out;
  }
  bool TraceHas(const std::string& text) const { return Trace().find(text) != std::string::npos; }

  // Codes of instance 0's list, oldest first.
  static std::vector<std::uint32_t> Codes() {
    std::vector<std::uint32_t> codes;
    for (std::size_t i = 1; i <= brl::ErrorCount(0); ++i) codes.push_back(brl::GetErrorEntry(0, i).code);
    return codes;
  }
  static const brl::ErrorEntry& Last() { return brl::GetLastErrorEntry(0); }

  // Drops what the phone sent and the tool did not read.
  static void DropInput() { ::tcflush(brl::ComNativeHandle(kSlot), TCIFLUSH); }

  // How often `text` occurs in the trace (a text that does not begin a line, so the stamps do not matter).
  std::size_t TraceCount(const std::string& text) const {
    const std::string trace = trace_.Text();
    std::size_t count = 0;
    for (std::size_t at = trace.find(text); at != std::string::npos; at = trace.find(text, at + text.size())) ++count;
    return count;
  }

  // Runs the script, then checks that it went as written and that nothing more reached the peer.
  void ExpectScriptDone(const char* what = "") {
    const std::vector<std::string> failures = peer_.Finish();
    EXPECT_TRUE(failures.empty()) << what << ": " << (failures.empty() ? "" : failures.front());
    EXPECT_EQ(testsupport::HexText(peer_.Receive(512, 30)), "(nothing)") << what;
  }

  testsupport::TempDir dir_;
  testsupport::ScopedCurrentDir cwd_{dir_.Path()};
  brltest::CapturedStream trace_;
  PtyPeer peer_{"COM3"};
};

}  // namespace linktest
