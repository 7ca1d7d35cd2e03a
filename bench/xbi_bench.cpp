// Reading a 16 MiB image (signature file, hash area, data area of 64-byte blocks) with ReadFileFromHeap,
// next to a plain memcpy of the same buffer. Goal: the reading takes under 4 times the copy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "brlplib/shardsrc/swupwork.h"
#include "image/heaplib.h"
#include "tools/updatepack/xbi_builder.h"

namespace {

// This is the target, 16 x 1048576 = 16777216 bytes. The finished image only comes near it, so the
// figures below use image.size().
constexpr std::size_t kImageSize = 16u << 20;

// An image of about 16 MiB: the data source is sized so that data blocks and headers fill it.
const std::vector<std::uint8_t>& Image() {
  // Built on the first call and kept until the process ends, so both benchmarks work on the same
  // bytes. Both call Image() ahead of their timed loop, which keeps the building out of the
  // measurement.
  static const std::vector<std::uint8_t> image = [] {
    std::string signature(256, '\0');
    for (std::size_t i = 0; i < signature.size(); ++i) signature[i] = static_cast<char>('A' + i % 26);
    const nlohmann::json manifest = {
        {"format_version", "1.05"},
        {"required_library_version", "2.30"},
        {"project_name", "Q83_EG"},
        {"product_type", "Q83"},
        {"svn", 0x123},
        {"project_kind", 3},
        {"compile", {{"date", "15.03.04"}, {"time", "12:30:00"}}},
        {"erase_areas", {{{"first", 0}, {"last", 0xFFFFFF}}}},
        {"new_split", {{{"kind", 0}, {"comment", "bench"}}}},
        {"signature_file",
         {{"entries", {{{"key", 1}, {"text", signature}}, {{"key", 2}, {"text", signature}}}}}},
        {"hash_area", {{"first_value", 1}, {"hash_list", {{"text", std::string(20 * 1000, 'h')}}}}},
        {"data",
         {{"base_address", 0},
          {"command_blocks", {{{"message_id", 0x58}}}},
          {"source", {{"generate", {{"size", kImageSize / 69 * 64}, {"seed", 16}}}}}}},
    };
    // The generated size divides first: 16777216 / 69 = 243148, times 64 = 15561472 bytes. As a
    // multiple of 64 it ends on a whole data block.
    auto built = updatepack::BuildXbiImage(manifest, ".");
    return built.image;
  }();
  return image;
}

void BM_ReadFileFromHeap(benchmark::State& state) {
  const auto& image = Image();
  brl::InitLibrary(brl::kInterfaceMajor, brl::kInterfaceMinor);
  brl::SetLibraryMode(1);
  image::SoftwareIdentity identity{};
  for (auto _ : state) {
    if (image::ReadFileFromHeap(&identity, image.data(), image.size()) != 1) {
      state.SkipWithError("the image was not read");
      // SkipWithError only marks the run as failed; the loop has to be left by hand.
      break;
    }
    // Inside the timed loop, so the release counts towards the cost of reading.
    image::ReleaseImage();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
  state.counters["image_MiB"] = static_cast<double>(image.size()) / (1 << 20);
}

void BM_Memcpy(benchmark::State& state) {
  const auto& image = Image();
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[image.size()]);
  for (auto _ : state) {
    std::memcpy(copy.get(), image.data(), image.size());
    // Nothing reads the copy, so without these two calls the compiler could drop the memcpy and
    // the baseline would measure nothing.
    benchmark::DoNotOptimize(copy.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}

// Both report in milliseconds, so the two times can be divided directly to judge the goal; no code
// here checks it.
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFileFromHeap)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
