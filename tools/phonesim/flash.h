// The phone's flash as the loader writes it: a sparse map of 24-bit addresses to the bytes written.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace phonesim {

class FlashMemory {
 public:
  static constexpr std::uint32_t kPageSize = 4096;

  void Write(std::uint32_t address, std::span<const std::uint8_t> bytes);
  std::optional<std::uint8_t> Read(std::uint32_t address) const;
  std::uint64_t BytesWritten() const { return written_; }
  bool Empty() const { return pages_.empty(); }
  void Clear();

  struct Run {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> bytes;
  };
  // The written bytes as runs of consecutive addresses, in address order.
  std::vector<Run> Runs() const;

 private:
  struct Page {
    std::array<std::uint8_t, kPageSize> data{};
    std::bitset<kPageSize> written;
  };
  std::map<std::uint32_t, std::unique_ptr<Page>> pages_;
  std::uint64_t written_ = 0;  // distinct addresses written
};

// The flash content against the content a data area writes (its non-command blocks).
struct FlashComparison {
  bool equal = false;
  std::uint64_t expectedBytes = 0;
  std::uint64_t missing = 0;    // expected, never written
  std::uint64_t different = 0;  // written with another value
  std::uint64_t extra = 0;      // written, not in the image
  std::optional<std::uint32_t> firstDifference;
};

// The content the data area's blocks write. False when the data area is not whole blocks.
bool FlashOfDataArea(std::span<const std::uint8_t> dataArea, FlashMemory& out);
FlashComparison CompareFlash(const FlashMemory& written, const FlashMemory& expected);

}  // namespace phonesim
