// Shared set-up of the boot-mode link tests: slot 2 ("COM3") open at 115200 on a scripted phone's
// in-memory line, error recording, trace, handler table and receive buffers fresh, the trace of all
// instances captured; the manual clock that is the tests' only time, moved on by the line's reads and
// the protocol's sleeps.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "brlplib/shardsrc/error_list.h"
#include "brlplib/shardsrc/trace.h"
#include "brlupser/wseril1.h"
#include "brlupser/wseril2.h"
#include "platform/clock.h"
#include "tests/brlplib/trace_capture.h"
#include "tests/brlupser/block_bytes.h"
#include "tests/brlupser/scripted_line.h"
#include "tests/support/temp_dir.h"

namespace linktest {

inline constexpr std::int32_t kSlot = 2;  // COM3

class BlockLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    brl::ComResetForTesting();
    brl::ResetErrorRecordingForTesting();
    brl::ResetTraceForTesting();
    brl::ResetBlockProtocolForTesting();
    platform::SetClock(&clock_);
    for (std::uint16_t instance = 0; instance < brl::kTraceInstanceCount; ++instance) {
      brl::SetTraceFile(instance, trace_.get());
    }
    brl::SetFileTrace({true, 3, 0xFFFF});
    brl::ComUseLineForTesting(kSlot, &line_);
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

  // How often `text` occurs in the trace (a text that does not begin a line, so the stamps do not matter).
  std::size_t TraceCount(const std::string& text) const {
    const std::string trace = trace_.Text();
    std::size_t count = 0;
    for (std::size_t at = trace.find(text); at != std::string::npos; at = trace.find(text, at + text.size())) ++count;
    return count;
  }

  // Ends the script, then checks that it went as written and that nothing more reached the phone.
  void ExpectScriptDone(const char* what = "") {
    const std::vector<std::string> failures = line_.Finish();
    EXPECT_TRUE(failures.empty()) << what << ": " << (failures.empty() ? "" : failures.front());
    EXPECT_EQ(testsupport::HexText(line_.Receive(512)), "(nothing)") << what;
  }

  testsupport::TempDir dir_;
  testsupport::ScopedCurrentDir cwd_{dir_.Path()};
  brltest::CapturedStream trace_;
  platform::ManualClock clock_;
  ScriptedLine line_{clock_};
};

}  // namespace linktest
