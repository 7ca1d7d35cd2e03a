// The `version record` that GetLibraryVersion fills, one component at a time: the library itself and
// the serial layer fill it here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace brl {

inline constexpr std::uint32_t kVersionRecordSize = 140;

struct VersionRecord {
  std::uint32_t size;      // set by the caller to 140 before the call
  char name[100];          // zero-terminated
  char author[8];          // zero-terminated
  char buildDate[20];      // the text starts at the third byte; the first two stay as the caller left them
  std::uint32_t major;
  std::uint32_t minor;
};
static_assert(sizeof(VersionRecord) == kVersionRecordSize, "the version record is 140 bytes");
static_assert(offsetof(VersionRecord, name) == 4 && offsetof(VersionRecord, author) == 104 &&
                  offsetof(VersionRecord, buildDate) == 112 && offsetof(VersionRecord, major) == 132 &&
                  offsetof(VersionRecord, minor) == 136,
              "field widths 4, 100, 8, 20, 4, 4");

// The author's short name that every component of this library writes.
inline constexpr char kVersionAuthor[] = "UpdTool";
// The offset at which the build date text is written into its field.
inline constexpr std::size_t kBuildDateOffset = 2;

namespace detail {
inline void CopyVersionText(char* field, std::size_t size, const char* text) {
  const std::size_t length = strnlen(text, size - 1);
  std::memcpy(field, text, length);
  field[length] = '\0';
}
}  // namespace detail

// Writes name, author, build date (from the third byte of its field on), major and minor; the size field
// and the first two bytes of the build date field are left as they are.
inline void FillVersionRecord(VersionRecord& record, const char* name, const char* buildDate, std::uint32_t major,
                              std::uint32_t minor) {
  detail::CopyVersionText(record.name, sizeof record.name, name);
  detail::CopyVersionText(record.author, sizeof record.author, kVersionAuthor);
  detail::CopyVersionText(record.buildDate + kBuildDateOffset, sizeof record.buildDate - kBuildDateOffset, buildDate);
  record.major = major;
  record.minor = minor;
}

}  // namespace brl
