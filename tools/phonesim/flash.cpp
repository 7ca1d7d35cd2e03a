#include "tools/phonesim/flash.h"

namespace phonesim {

void FlashMemory::Write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t byte : bytes) {
    const std::uint32_t pageNumber = address / kPageSize;
    std::unique_ptr<Page>& page = pages_[pageNumber];
    if (!page) page = std::make_unique<Page>();
    const std::uint32_t offset = address % kPageSize;
    if (!page->written.test(offset)) ++written_;
    page->written.set(offset);
    page->data[offset] = byte;
    ++address;
  }
}

std::optional<std::uint8_t> FlashMemory::Read(std::uint32_t address) const {
  const auto found = pages_.find(address / kPageSize);
  if (found == pages_.end()) return std::nullopt;
  const std::uint32_t offset = address % kPageSize;
  if (!found->second->written.test(offset)) return std::nullopt;
  return found->second->data[offset];
}

void FlashMemory::Clear() {
  pages_.clear();
  written_ = 0;
}

std::vector<FlashMemory::Run> FlashMemory::Runs() const {
  std::vector<Run> runs;
  for (const auto& [pageNumber, page] : pages_) {
    for (std::uint32_t offset = 0; offset < kPageSize; ++offset) {
      if (!page->written.test(offset)) continue;
      const std::uint32_t address = pageNumber * kPageSize + offset;
      if (runs.empty() || runs.back().address + runs.back().bytes.size() != address) runs.push_back({address, {}});
      runs.back().bytes.push_back(page->data[offset]);
    }
  }
  return runs;
}

bool FlashOfDataArea(std::span<const std::uint8_t> dataArea, FlashMemory& out) {
  std::size_t at = 0;
  while (at < dataArea.size()) {
    if (dataArea.size() - at < 5) return false;
    const std::size_t count = dataArea[at + 3];
    if (dataArea.size() - at < count + 5) return false;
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
