#include "image/program_end.h"

#include <cstring>

namespace image {
namespace {

constexpr std::uint64_t kLfanewAt = 0x3C;          // DOS header: file offset of the "PE\0\0" signature
constexpr std::uint64_t kCoffHeaderSize = 20;      // after the 4-byte signature
constexpr std::uint64_t kOptionalSizeAt = 16;      // in the COFF header: size of the optional header
constexpr std::uint64_t kChecksumAt = 64;          // in the optional header, PE32 and PE32+ alike
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::uint32_t kSecurityEntry = 4;        // index in the data directory
constexpr std::uint64_t kDirectoryEntrySize = 8;   // offset (here a file offset) and size
constexpr std::uint64_t kTableAlignment = 8;

std::uint32_t Le(const std::uint8_t* bytes, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// Reads within the file only; every offset is a sum of 32-bit values, so 64-bit sums cannot overflow.
class Headers {
 public:
  Headers(std::uint64_t fileSize, const ReadAtFunction& readAt) : size_(fileSize), readAt_(readAt) {}
  bool Read(std::uint64_t offset, std::uint8_t* out, std::size_t count) const {
    return offset <= size_ && count <= size_ - offset && readAt_(offset, out, count);
  }
  bool Number(std::uint64_t offset, int count, std::uint32_t& value) const {
    std::uint8_t bytes[4] = {};
    if (!Read(offset, bytes, static_cast<std::size_t>(count))) return false;
    value = Le(bytes, count);
    return true;
  }

 private:
  std::uint64_t size_;
  const ReadAtFunction& readAt_;
};

}  // namespace

ProgramEnd FindProgramEnd(std::uint64_t fileSize, const ReadAtFunction& readAt) {
  ProgramEnd whole;
  whole.end = fileSize;
  const Headers file(fileSize, readAt);

  std::uint8_t mz[2] = {};
  std::uint32_t lfanew = 0;
  if (!file.Read(0, mz, 2) || mz[0] != 'M' || mz[1] != 'Z' || !file.Number(kLfanewAt, 4, lfanew)) return whole;
  std::uint8_t signature[4] = {};
  if (!file.Read(lfanew, signature, 4) || std::memcmp(signature, "PE\0\0", 4) != 0) return whole;
  const std::uint64_t coff = std::uint64_t{lfanew} + 4;
  const std::uint64_t optional = coff + kCoffHeaderSize;
  std::uint32_t optionalSize = 0, magic = 0;
  if (!file.Number(coff + kOptionalSizeAt, 2, optionalSize) || !file.Number(optional, 2, magic)) return whole;
  std::uint64_t countAt = 0;  // NumberOfRvaAndSizes; the data directory follows it
  if (magic == kPe32Magic) {
    countAt = optional + 92;
  } else if (magic == kPe32PlusMagic) {
    countAt = optional + 108;
  } else {
    return whole;
  }
  const std::uint64_t entryAt = countAt + 4 + kSecurityEntry * kDirectoryEntrySize;
  std::uint32_t entries = 0;
  if (entryAt + kDirectoryEntrySize > optional + optionalSize || !file.Number(countAt, 4, entries) ||
      entries <= kSecurityEntry) {
    return whole;
  }
  std::uint32_t tableOffset = 0, tableSize = 0;
  if (!file.Number(entryAt, 4, tableOffset) || !file.Number(entryAt + 4, 4, tableSize) || tableSize == 0) return whole;

  ProgramEnd result;
  result.tableOffset = tableOffset;
  result.tableSize = tableSize;
  result.securityEntryAt = entryAt;
  result.checksumAt = optional + kChecksumAt;
  result.end = tableOffset;
  const std::uint64_t tableEnd = result.tableOffset + result.tableSize;
  if (tableEnd > fileSize) {
    result.kind = ProgramEndKind::TableBeyondFile;
    return result;
  }
  if (tableEnd < fileSize) {
    result.kind = ProgramEndKind::DataAfterTable;
    return result;
  }
  result.kind = ProgramEndKind::CertificateTable;
  // The signer fills up to the table's 8-byte boundary with at most 7 zero bytes. What the table follows
  // (an update container) ends in its marker "KVN_UDT", whose last byte is not zero: so zero bytes right
  // before a table on an 8-byte boundary are that fill, never the container's, and are left out. A table
  // off the boundary had no fill.
  if (result.end % kTableAlignment == 0) {
    std::uint8_t before[kTableAlignment - 1] = {};
    const std::uint64_t count = result.end < sizeof before ? result.end : sizeof before;
    if (file.Read(result.end - count, before, static_cast<std::size_t>(count))) {
      for (std::uint64_t i = count; i > 0 && before[i - 1] == 0; --i) --result.end;
    }
  }
  return result;
}

ProgramEnd FindProgramEnd(std::span<const std::uint8_t> file) {
  return FindProgramEnd(file.size(), [file](std::uint64_t offset, std::uint8_t* out, std::size_t count) {
    if (offset > file.size() || count > file.size() - offset) return false;
    std::memcpy(out, file.data() + offset, count);
    return true;
  });
}

}  // namespace image
