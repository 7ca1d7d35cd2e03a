// Hand-made image bytes for the reader's tests, written from the layouts of elements, blocks, signature
// file and hash area; nothing here calls the reader or the packager.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "brlplib/shardsrc/error_list.h"
#include "brlplib/shardsrc/swupwork.h"
#include "brlplib/shardsrc/trace.h"
#include "image/heaplib.h"
#include "image/keys.h"
#include "tests/brlplib/trace_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/library_state.h"

namespace xbitest {

using testsupport::Block;
using testsupport::Bytes;
using testsupport::Cat;
using testsupport::Filler;

inline Bytes Raw(const std::string& text) { return Bytes(text.begin(), text.end()); }
inline Bytes U16(std::uint16_t v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }
inline Bytes U32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}
inline Bytes U16Le(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }

// The text XORed with the key stream from its first byte; only the first `scrambled` bytes (all when
// negative).
inline Bytes Scrambled(const std::string& text, int scrambled = -1) {
  Bytes out = Raw(text);
  const std::size_t count = scrambled < 0 ? out.size() : static_cast<std::size_t>(scrambled);
  for (std::size_t i = 0; i < count && i < out.size(); ++i) out[i] ^= image::keys::kXbiScramble[i % 31];
  return out;
}
// A text in the old scheme: the first ceil(k/2) bytes scrambled.
inline Bytes OldScrambled(const std::string& text) { return Scrambled(text, static_cast<int>((text.size() + 1) / 2)); }

// FF FF FE n tag data check, n = data + 1.
inline Bytes Element(std::uint8_t tag, const Bytes& data) {
  Bytes out = {0xFF, 0xFF, 0xFE, static_cast<std::uint8_t>(data.size() + 1), tag};
  out.insert(out.end(), data.begin(), data.end());
  std::uint8_t check = 0;
  for (std::uint8_t b : out) check ^= b;
  out.push_back(check);
  return out;
}

inline const Bytes kEndElement = {0xFF, 0xFF, 0xFE, 0x01, 0x04, 0xFB};

// The header text, 0x1A, the elements, the tag-4 element.
inline Bytes Header(std::initializer_list<Bytes> elements) {
  Bytes out = Raw("Tavonel Mobile Phones Software");
  out.push_back(0x1A);
  for (const Bytes& e : elements) out.insert(out.end(), e.begin(), e.end());
  out.insert(out.end(), kEndElement.begin(), kEndElement.end());
  return out;
}

// The elements every image that should read needs: format 1.00, library 2.30, project kind 3.
inline Bytes Element16(std::uint8_t major, std::uint8_t minor) { return Element(16, {major, minor}); }
inline Bytes ReadableBasics() { return Cat({Element16(1, 0), Element(17, {2, 30}), Element(52, {3})}); }

// The signature file: text, zero, entries (key BE, S LE, S bytes), key 0.
struct SigEntry {
  std::uint32_t key;
  Bytes signature;
};
inline Bytes SignatureFile(std::initializer_list<SigEntry> entries, bool closed = true) {
  Bytes out = Raw("Tavonel Mobile Phones Signature File");
  out.push_back(0);
  for (const SigEntry& e : entries) {
    out = Cat({out, U32(e.key), U16Le(static_cast<std::uint16_t>(e.signature.size())), e.signature});
  }
  if (closed) out = Cat({out, U32(0)});
  return out;
}

// The hash area: text, zero, two value bytes, two u16 LE, the hash list.
inline Bytes HashAreaBytes(std::uint8_t v1, std::uint8_t v2, std::uint16_t w1, std::uint16_t w2, const Bytes& list) {
  Bytes out = Raw("EXT_SIGNATURE_HASH_AREA");
  out.push_back(0);
  return Cat({out, {v1, v2}, U16Le(w1), U16Le(w2), list});
}
// Tag-86 data for K.
inline Bytes ExtensionData(std::uint32_t k) {
  return {static_cast<std::uint8_t>(k & 0xFF), static_cast<std::uint8_t>((k >> 8) & 0xFF),
          static_cast<std::uint8_t>((k >> 20) & 0xFF), static_cast<std::uint8_t>((k >> 28) & 0xFF)};
}

// Library initialised in mode 1, error lists, trace and image state fresh.
class ImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image::SetFailingAllocationForTesting(std::nullopt);
    ASSERT_TRUE(testsupport::StartFreshLibrary());
  }
  void TearDown() override {
    image::SetFailingAllocationForTesting(std::nullopt);
    image::ResetImageForTesting();
    brl::ResetTraceForTesting();
    brl::ResetErrorRecordingForTesting();
    brl::ResetLibraryForTesting();
  }

  int Read(const Bytes& image) {
    buffer_ = image;
    identity_ = {};
    return image::ReadFileFromHeap(&identity_, buffer_.data(), buffer_.size());
  }
  const brl::ErrorEntry& Last() const { return brl::GetLastErrorEntry(0); }
  // Codes of instance 0's list, oldest first.
  std::vector<std::uint32_t> Codes() const {
    std::vector<std::uint32_t> codes;
    for (std::size_t i = 1; i <= brl::ErrorCount(0); ++i) codes.push_back(brl::GetErrorEntry(0, i).code);
    return codes;
  }

  // Sends the trace (all levels and categories) to a new temporary stream.
  void CaptureTrace() {
    trace_.emplace();
    brl::SetDebuggerStream(trace_->get());
    brl::SetDebuggerTrace({true, 3, 0xFFFF});
  }
  std::string TraceText() const { return trace_->Text(); }

  Bytes buffer_;
  image::SoftwareIdentity identity_{};
  std::optional<brltest::CapturedStream> trace_;
};

}  // namespace xbitest
