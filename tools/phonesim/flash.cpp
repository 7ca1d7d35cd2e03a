/*
 * Models NOR flash as pages made on their first write, each with one bit per byte that tells
 * whether the byte was written since its last erase. Write and Erase keep written_ equal to the
 * number of set bits, so counting needs no scan. Read and Runs go by the bits and can tell a
 * written FF from an untouched one; Value cannot. FlashOfDataArea replays an image's blocks into
 * such a memory, and CompareFlash then sets two memories against each other.
 */
#include "tools/phonesim/flash.h"

#include <algorithm>
#include <iterator>

namespace phonesim {

std::optional<FlashMemory::WriteConflict> FlashMemory::Write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  std::optional<WriteConflict> conflict;
  for (const std::uint8_t byte : bytes) {
    // The lookup inserts a null pointer for a new page number, which the next line must fill
    // before the page is used.
    std::unique_ptr<Page>& page = pages_[address / kPageSize];
    if (!page) page = std::make_unique<Page>();
    const std::uint32_t offset = address % kPageSize;
    std::uint8_t& cell = page->data[offset];
    // Finds bits that are 1 in the new byte but 0 in the cell. With F0 held, writing 0F is a
    // conflict and leaves 00; writing 30 is none and leaves 30.
    if ((byte & ~cell) != 0) {
      if (!conflict) conflict = WriteConflict{address, cell, byte, 0};
      ++conflict->bytes;
    }
    cell = static_cast<std::uint8_t>(cell & byte);
    // Test before set, so that writing an address twice counts it once.
    if (!page->written.test(offset)) ++written_;
    page->written.set(offset);
    ++address;
  }
  return conflict;
}

std::optional<std::uint8_t> FlashMemory::Read(std::uint32_t address) const {
  const auto found = pages_.find(address / kPageSize);
  if (found == pages_.end()) return std::nullopt;
  const std::uint32_t offset = address % kPageSize;
  if (!found->second->written.test(offset)) return std::nullopt;
  return found->second->data[offset];
}

// Needs no look at the written bits: cells not written hold FF from the page's constructor or from
// Erase.
std::uint8_t FlashMemory::Value(std::uint32_t address) const {
  const auto found = pages_.find(address / kPageSize);
  return found == pages_.end() ? kErased : found->second->data[address % kPageSize];
}

// Both ends are inclusive, and pages that do not exist are passed over. Erase(0x1FFE, 0x3001)
// clears the last two bytes of page 1, all of page 2 and the first two bytes of page 3.
void FlashMemory::Erase(std::uint32_t first, std::uint32_t last) {
  if (last < first) return;
  auto page = pages_.lower_bound(first / kPageSize);
  while (page != pages_.end() && page->first <= last / kPageSize) {
    const std::uint32_t pageStart = page->first * kPageSize;
    const std::uint32_t from = std::max(first, pageStart) - pageStart;
    // The loop condition guarantees pageStart <= last, so the subtraction cannot wrap.
    const std::uint32_t to = std::min(last - pageStart, kPageSize - 1);
    Page& p = *page->second;
    for (std::uint32_t offset = from; offset <= to; ++offset) {
      if (p.written.test(offset)) --written_;
      p.written.reset(offset);
      p.data[offset] = kErased;
    }
    // A page without written bytes holds nothing but FF, so dropping it loses nothing and lets
    // Empty() become true again. Both branches yield the next page.
    page = p.written.none() ? pages_.erase(page) : std::next(page);
  }
}

std::vector<FlashMemory::Run> FlashMemory::Runs() const {
  std::vector<Run> runs;
  for (const auto& [pageNumber, page] : pages_) {
    for (std::uint32_t offset = 0; offset < kPageSize; ++offset) {
      if (!page->written.test(offset)) continue;
      const std::uint32_t address = pageNumber * kPageSize + offset;
      // Compares full addresses, so a run goes on across a page boundary: 0FFF and 1000 share one.
      if (runs.empty() || runs.back().address + runs.back().bytes.size() != address) runs.push_back({address, {}});
      runs.back().bytes.push_back(page->data[offset]);
    }
  }
  return runs;
}

// A block is a 3-byte address, high byte first, a count, that many data bytes and one more byte.
// 01 02 03 02 AA BB and a last byte put AA BB at 010203 and advance by 7. When the result is
// false, the blocks before the broken one are already in out.
bool FlashOfDataArea(std::span<const std::uint8_t> dataArea, FlashMemory& out) {
  std::size_t at = 0;
  while (at < dataArea.size()) {
    if (dataArea.size() - at < 5) return false;
    const std::size_t count = dataArea[at + 3];
    if (dataArea.size() - at < count + 5) return false;
    // An address of FF FF FF marks a command block: it is stepped over by its length and writes
    // nothing.
    const bool command = dataArea[at] == 0xFF && dataArea[at + 1] == 0xFF && dataArea[at + 2] == 0xFF;
    if (!command) {
      const std::uint32_t address = (std::uint32_t{dataArea[at]} << 16) | (std::uint32_t{dataArea[at + 1]} << 8) |
                                    std::uint32_t{dataArea[at + 2]};
      out.Write(address, dataArea.subspan(at + 4, count));
    }
    at += count + 5;
  }
  return true;
}

FlashComparison CompareFlash(const FlashMemory& written, const FlashMemory& expected) {
  FlashComparison result;
  const auto noteDifference = [&](std::uint32_t address) {
    if (!result.firstDifference || address < *result.firstDifference) result.firstDifference = address;
  };
  for (const FlashMemory::Run& run : expected.Runs()) {
    for (std::size_t i = 0; i < run.bytes.size(); ++i) {
      const std::uint32_t address = run.address + static_cast<std::uint32_t>(i);
      ++result.expectedBytes;
      const std::optional<std::uint8_t> got = written.Read(address);
      if (!got) {
        ++result.missing;
        noteDifference(address);
      } else if (*got != run.bytes[i]) {
        ++result.different;
        noteDifference(address);
      }
    }
  }
  // The second pass counts only extra bytes, as the first has dealt with the shared addresses. It
  // can still find a lower address, which is why noteDifference keeps the minimum.
  for (const FlashMemory::Run& run : written.Runs()) {
    for (std::size_t i = 0; i < run.bytes.size(); ++i) {
      const std::uint32_t address = run.address + static_cast<std::uint32_t>(i);
      if (!expected.Read(address)) {
        ++result.extra;
        noteDifference(address);
      }
    }
  }
  result.equal = result.missing == 0 && result.different == 0 && result.extra == 0;
  return result;
}

}  // namespace phonesim
