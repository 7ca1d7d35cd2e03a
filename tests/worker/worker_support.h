// Shared pieces of the update worker's tests: test images built with the packager and read with the
// library's reader, the recording update callbacks, and the fixture that resets the library around each
// test with a fast clock and a captured trace.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "brlplib/shardsrc/error_list.h"
#include "brlplib/shardsrc/swupwork.h"
#include "brlplib/shardsrc/trace.h"
#include "brlplib/shardsrc/update_worker.h"
#include "brlplib/shardsrc/wseril3.h"
#include "brlupser/wseril1.h"
#include "brlupser/wseril2.h"
#include "image/heaplib.h"
#include "platform/clock.h"
#include "tests/brlplib/trace_capture.h"
#include "tests/brlupser/block_bytes.h"
#include "tests/support/library_state.h"
#include "tests/support/stepping_clock.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_image.h"
#include "tools/updatepack/xbi_builder.h"

namespace workertest {

using testsupport::Bytes;

// --- Images --------------------------------------------------------------------------------------------

// A small MobSw image: 300 bytes of software for 0x020000 in blocks of 64, led by two command blocks
// with 8 data bytes each (2 x 14 bytes); product type "Q83-MAIN", compile date "05.03.02", SVN 0x1A.
inline nlohmann::json BaseManifest() {
  testsupport::TestImageOptions options;
  options.size = 300;
  options.productType = "Q83-MAIN";
  nlohmann::json manifest = testsupport::TestManifest(options);
  manifest["data"]["command_blocks"] = nlohmann::json::parse(R"([{"message_id": "0x43", "hex": "01 02 03 04 05 06 07 08"},
                                                                 {"message_id": "0x43", "hex": "11 12 13 14 15 16 17 18"}])");
  return manifest;
}

// The manifest keys of a signed image: one signature for key 0x00000007 and a hash list.
inline nlohmann::json SignedPatch() {
  return nlohmann::json::parse(R"({
    "signature_file": {"entries": [{"key": "0x00000007", "text":
      "SIGNATURE-0123456789-0123456789-0123456789-0123456789-0123456789-0123456789-0123"}]},
    "hash_area": {"first_value": 1, "second_value": 0, "first_word": 20, "second_word": 48,
                  "hash_list": {"text": "HASHLIST-0123456789-0123456789-0123456789-0123456789-0123456789-01"}}
  })");
}

struct TestImage {
  Bytes bytes;                // the heap buffer; the library reads the data area in place
  std::vector<Bytes> blocks;  // the data area's blocks, in order
  std::size_t dataLength = 0;

  Bytes DataArea(bool withCommandBlocks) const {
    Bytes out;
    for (const Bytes& block : blocks) {
      const bool command = block[0] == 0xFF && block[1] == 0xFF && block[2] == 0xFF;
      if (command && !withCommandBlocks && out.empty()) continue;
      out.insert(out.end(), block.begin(), block.end());
    }
    return out;
  }
};

inline TestImage BuildImage(const nlohmann::json& patch = nlohmann::json::object()) {
  nlohmann::json manifest = BaseManifest();
  if (patch.is_object()) manifest.merge_patch(patch);
  const updatepack::XbiBuildResult built = updatepack::BuildXbiImage(manifest, ".");
  TestImage image;
  image.bytes = built.image;
  image.dataLength = built.dataLength;
  std::size_t at = built.image.size() - built.dataLength;
  while (at < built.image.size()) {
    const std::size_t length = std::size_t{built.image[at + 3]} + 5;
    image.blocks.emplace_back(built.image.begin() + static_cast<std::ptrdiff_t>(at),
                              built.image.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
  }
  return image;
}

// --- Recording callbacks -------------------------------------------------------------------------------

struct InstanceLog {
  std::int32_t slot = -1;   // the test's slot of the instance, for portOpenAtEnd
  int queryAnswer = 1;      // what OnConsistencyQuery answers
  std::vector<std::uint16_t> flashCodes;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> erase;
  std::vector<std::uint32_t> transferSizes;
  std::vector<std::uint32_t> progress;
  std::vector<std::uint16_t> queryKinds;
  image::SoftwareIdentity queriedPhone{};
  image::SoftwareIdentity queriedImage{};
  int done = 0;
  int errors = 0;
  bool portOpenAtEnd = false;  // the slot was still open when OnUpdateDone / OnUpdateError came
  // Last entry and list length as OnUpdateError saw them.
  std::uint32_t lastCodeAtError = 0;
  std::uint8_t countAtError = 0;
};

class Recorder {
 public:
  static Recorder& Get() {
    static Recorder recorder;
    return recorder;
  }
  void Reset() {
    std::lock_guard lock(mutex_);
    for (InstanceLog& log : logs_) log = InstanceLog{};
  }
  void Set(std::uint16_t instance, std::int32_t slot, int queryAnswer = 1) {
    std::lock_guard lock(mutex_);
    logs_[instance].slot = slot;
    logs_[instance].queryAnswer = queryAnswer;
  }
  InstanceLog Log(std::uint16_t instance) {
    std::lock_guard lock(mutex_);
    return logs_[instance];
  }
  template <typename F>
  auto With(std::uint16_t instance, F&& f) {
    std::lock_guard lock(mutex_);
    return f(logs_[instance % brl::kInstanceCount]);
  }

 private:
  std::mutex mutex_;
  std::array<InstanceLog, brl::kInstanceCount> logs_{};
};

inline void OnConnectProgress(std::uint16_t, std::uint16_t, std::uint16_t) {}
inline void OnLoaderStart(std::uint16_t) {}
inline void OnLoaderProgress(std::uint16_t, std::uint32_t) {}
inline void OnFlashCode(std::uint16_t instance, std::uint16_t code, const char*) {
  Recorder::Get().With(instance, [&](InstanceLog& log) { log.flashCodes.push_back(code); });
}
inline void OnEraseProgress(std::uint16_t instance, std::uint16_t total, std::uint16_t current) {
  Recorder::Get().With(instance, [&](InstanceLog& log) { log.erase.emplace_back(total, current); });
}
inline void OnTransferSize(std::uint16_t instance, std::uint32_t total) {
  Recorder::Get().With(instance, [&](InstanceLog& log) { log.transferSizes.push_back(total); });
}
inline void OnTransferProgress(std::uint16_t instance, std::uint32_t sent) {
  Recorder::Get().With(instance, [&](InstanceLog& log) { log.progress.push_back(sent); });
}
inline void OnUpdateDone(std::uint16_t instance) {
  Recorder::Get().With(instance, [&](InstanceLog& log) {
    ++log.done;
    log.portOpenAtEnd = brl::ComIsOpen(log.slot);
  });
}
inline void OnUpdateError(std::uint16_t instance) {
  Recorder::Get().With(instance, [&](InstanceLog& log) {
    ++log.errors;
    log.portOpenAtEnd = brl::ComIsOpen(log.slot);
    log.lastCodeAtError = brl::GetLastErrorEntry(instance).code;
    log.countAtError = brl::ErrorCount(instance);
  });
}
inline int OnConsistencyQuery(std::uint16_t instance, const image::SoftwareIdentity* phone,
                              const image::SoftwareIdentity* image, std::uint16_t kind) {
  return Recorder::Get().With(instance, [&](InstanceLog& log) {
    log.queryKinds.push_back(kind);
    log.queriedPhone = *phone;
    log.queriedImage = *image;
    return log.queryAnswer;
  });
}

inline void RegisterRecordingCallbacks() {
  brl::RegisterUpdateCallbacks(OnConnectProgress, OnLoaderStart, OnLoaderProgress, OnFlashCode, OnEraseProgress,
                               OnTransferSize, OnTransferProgress, OnUpdateDone, OnUpdateError, OnConsistencyQuery);
}

// Codes of an instance's list, oldest first.
inline std::vector<std::uint32_t> Codes(std::uint16_t instance) {
  std::vector<std::uint32_t> codes;
  for (std::size_t i = 1; i <= brl::ErrorCount(instance); ++i) codes.push_back(brl::GetErrorEntry(instance, i).code);
  return codes;
}

// --- Fixture -------------------------------------------------------------------------------------------

// The library initialised in mode 1 with the recording callbacks, everything else fresh; the current
// directory a temporary one (no "addifast.ini"); a clock whose sleeps pass at once; the trace of all
// instances captured.
class WorkerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAll();
    platform::SetClock(&clock_);
    for (std::uint16_t instance = 0; instance < brl::kTraceInstanceCount; ++instance) {
      brl::SetTraceFile(instance, trace_.get());
    }
    brl::SetFileTrace({true, 3, 0xFFFF});
    traceStart_ = trace_.Text().size();
    ASSERT_EQ(brl::InitLibrary(1, 29), 1);
    brl::SetLibraryMode(1);
    RegisterRecordingCallbacks();
  }
  void TearDown() override {
    EXPECT_TRUE(brl::WaitForUpdateWorkers(120000)) << "a worker did not end";
    ResetAll();
    platform::SetClock(nullptr);
  }

  static void ResetAll() {
    testsupport::ResetLibraryState();
    Recorder::Get().Reset();
  }

  // Builds the image and reads it as the initialisation run does.
  void LoadImage(const nlohmann::json& patch = nlohmann::json::object()) {
    image_ = BuildImage(patch);
    image::SoftwareIdentity identity{};
    ASSERT_EQ(image::ReadFileFromHeap(&identity, image_.bytes.data(), image_.bytes.size()), 1)
        << std::hex << brl::GetLastErrorEntry(0).code;
  }

  // The trace without the time stamps that open its lines.
  std::string Trace() const {
    static const std::regex stamp("(^|\n)\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d : ");
    return std::regex_replace(trace_.Text().substr(traceStart_), stamp, "$1");
  }
  bool TraceHas(const std::string& text) const { return Trace().find(text) != std::string::npos; }

  testsupport::TempDir dir_;
  testsupport::ScopedCurrentDir cwd_{dir_.Path()};
  testsupport::SteppingClock clock_{testsupport::SteppingClock::EverySleep(10)};
  brltest::CapturedStream trace_;
  std::size_t traceStart_ = 0;  // where this test's trace begins (a loop of cases calls SetUp again)
  TestImage image_;
};

}  // namespace workertest
