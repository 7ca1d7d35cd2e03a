// Where the program proper of a file ends: at the end of the file, or, when a signer has put a certificate
// table after the program (a signed Windows program), where that table begins.
//
// A Windows program (PE image) names its certificate table in the security entry of its optional header's
// data directory: a file offset and a size. The signer appends the table at the end of the file, on an
// 8-byte boundary, after zero bytes that fill up to that boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace image {

enum class ProgramEndKind {
  WholeFile,             // no PE image, or one without a certificate table: the file ends the program
  CertificateTable,      // the certificate table ends the file; the program ends before it
  DataAfterTable,        // bytes follow the certificate table
  TableBeyondFile,       // the certificate table reaches past the end of the file
};

struct ProgramEnd {
  ProgramEndKind kind = ProgramEndKind::WholeFile;
  // Where the program's bytes end: the file size, or the table's start less the signer's alignment.
  std::uint64_t end = 0;
  // The certificate table as the security entry gives it (kinds other than WholeFile).
  std::uint64_t tableOffset = 0;
  std::uint64_t tableSize = 0;
  // File offsets of the security entry (8 bytes) and of the header's checksum (4 bytes), 0 for WholeFile.
  std::uint64_t securityEntryAt = 0;
  std::uint64_t checksumAt = 0;
};

// Reads `count` bytes at file offset `offset` into `out`; false when not all of them can be read.
using ReadAtFunction = std::function<bool(std::uint64_t offset, std::uint8_t* out, std::size_t count)>;

// Reads the headers of a file of `fileSize` bytes through `readAt` (which must refuse reads beyond the file)
// and says where its program ends. A file whose headers do not make a complete PE image with a security
// entry, or whose security entry is empty, is WholeFile.
ProgramEnd FindProgramEnd(std::uint64_t fileSize, const ReadAtFunction& readAt);
ProgramEnd FindProgramEnd(std::span<const std::uint8_t> file);

}  // namespace image
