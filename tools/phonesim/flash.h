// The phone's flash as the loader writes it, with the rules of NOR flash: erased bytes read FF, a write
// can only turn 1 bits into 0 bits, and only an erase brings bytes back to FF. Kept as a sparse map of
// 24-bit addresses; it also remembers which bytes were written since their last erase.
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
  static constexpr std::uint8_t kErased = 0xFF;

  // A write that needed 0 bits to become 1 again: the flash keeps old AND new there.
  struct WriteConflict {
    std::uint32_t address = 0;  // the first such byte
    std::uint8_t held = kErased;
    std::uint8_t wanted = kErased;
    std::uint64_t bytes = 0;  // how many bytes of the write were so
  };

  // Programs the bytes from address on (each byte becomes old AND new, as on NOR flash); the conflict
  // when any byte needed a 0 bit to become 1.
  std::optional<WriteConflict> Write(std::uint32_t address, std::span<const std::uint8_t> bytes);
  // The byte written at the address since its last erase; nothing when none was.
  std::optional<std::uint8_t> Read(std::uint32_t address) const;
  // What the address reads: FF when erased.
  std::uint8_t Value(std::uint32_t address) const;
  // Distinct addresses written since their last erase.
  std::uint64_t BytesWritten() const { return written_; }
  bool Empty() const { return pages_.empty(); }
  // Sets every byte of [first, last] to FF.
  void Erase(std::uint32_t first, std::uint32_t last);

  struct Run {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> bytes;
  };
  // The written bytes as runs of consecutive addresses, in address order.
  std::vector<Run> Runs() const;

 private:
  struct Page {
    Page() { data.fill(kErased); }
    std::array<std::uint8_t, kPageSize> data;
    std::bitset<kPageSize> written;
  };
  std::map<std::uint32_t, std::unique_ptr<Page>> pages_;
  std::uint64_t written_ = 0;
};

// The content against the content a data area writes (its non-command blocks).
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
