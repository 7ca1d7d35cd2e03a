/*
 * Splits an image held in memory into signature file, header, extension area and data area, checks
 * them and keeps the result in file-wide state for the accessors. ReadFileFromHeap drives the
 * sequence: InitHeapLib measures the areas, then the signature table, header record and hash area
 * are filled, and the data blocks are checked last. The state points into the caller's buffer,
 * which must outlive its use. SetLibraryChecks has to come before a read, and ReleaseImage between
 * one read and the next.
 */
#include "image/heaplib.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <string_view>

#include "brlplib/shardsrc/error_list.h"
#include "brlplib/shardsrc/trace.h"

namespace image {
namespace {

HeapLibState g_heap;

// The library image state beside HeapLib.
bool g_read = false;
// Set as soon as the table is allocated, before its contents are read, so it does not mean that
// reading succeeded. g_hashFlag works the same way.
bool g_signatureFlag = false;
SignatureTable g_signatureTable;
bool g_hashFlag = false;
HashArea g_hashArea;

// XOR of `size` bytes, eight at a time.
std::uint8_t XorBytes(const std::uint8_t* bytes, std::size_t size) {
  // XOR works on each byte position separately, so the result does not depend on byte order. The
  // memcpy allows unaligned input.
  std::uint64_t wide = 0;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, sizeof word);
    wide ^= word;
  }
  // Each fold lays the upper half over the lower, 64 to 32 to 16 to 8 bits, until the low byte
  // holds the XOR of all eight.
  wide ^= wide >> 32;
  wide ^= wide >> 16;
  wide ^= wide >> 8;
  auto result = static_cast<std::uint8_t>(wide);
  for (; i < size; ++i) result ^= bytes[i];
  return result;
}

// Places the data area after the header and the extension area (none when the extension area runs past
// the end of the buffer).
void PlaceDataArea() {
  // Needs signature and header lengths that together stay within the buffer; otherwise the
  // subtraction wraps.
  const std::size_t afterHeader = g_heap.length - g_heap.signatureLength - g_heap.headerLength;
  if (g_heap.extensionLength > afterHeader) {
    g_heap.dataStart = g_heap.buffer + g_heap.length;
    g_heap.dataLength = 0;
  } else {
    const auto extension = static_cast<std::size_t>(g_heap.extensionLength);
    g_heap.dataStart = g_heap.buffer + g_heap.signatureLength + g_heap.headerLength + extension;
    g_heap.dataLength = afterHeader - extension;
  }
}

// Returns 0 because that is ReadFileFromHeap's failure value. InitHeapLib, ParseXbiHeader and
// CheckHeapData use 0 for success instead.
int Fail(std::uint32_t code) {
  brl::AddErrorToAll(code, "");
  return 0;
}
int FailWithNumber(std::uint32_t code, int number) {
  brl::AddErrorToAll(code, "d", number);
  return 0;
}

// The library's answers, handed in by SetLibraryChecks; read by whichever thread reads the image.
std::atomic<bool (*)()> g_isLibraryInitialised{nullptr};
std::atomic<int (*)(const char*, std::uint8_t)> g_lookUpUpdateSoftware{nullptr};
std::atomic<int (*)(std::uint32_t)> g_checkLibraryVersionLimit{nullptr};

// Until a check is handed in, this and the two functions below give the refusing answer, so a read
// fails. The pointer is loaded once so that the null test and the call see the same value.
bool LibraryInitialised() {
  const auto check = g_isLibraryInitialised.load();
  return check != nullptr && check();
}
int LookUpUpdateSoftware(const char* projectName, std::uint8_t svn) {
  const auto lookUp = g_lookUpUpdateSoftware.load();
  return lookUp != nullptr ? lookUp(projectName, svn) : 0;
}
int CheckLibraryVersionLimit(std::uint32_t requiredVersion) {
  const auto check = g_checkLibraryVersionLimit.load();
  return check != nullptr ? check(requiredVersion) : 0;
}

}  // namespace

void SetLibraryChecks(const LibraryChecks& checks) {
  g_isLibraryInitialised.store(checks.isLibraryInitialised);
  g_lookUpUpdateSoftware.store(checks.lookUpUpdateSoftware);
  g_checkLibraryVersionLimit.store(checks.checkLibraryVersionLimit);
}

const HeapLibState& GetHeapLibState() { return g_heap; }

int InitHeapLib(const std::uint8_t* buffer, std::size_t length) {
  g_heap = HeapLibState{};
  g_heap.buffer = buffer;
  g_heap.length = length;

  if (length >= kSignatureFileTextSize && std::memcmp(buffer, kSignatureFileText, kSignatureFileTextSize) == 0) {
    const std::string_view all(reinterpret_cast<const char*>(buffer), length);
    // The search starts behind the signature text, and the first header text found ends the
    // signature file.
    const std::size_t header = all.find(std::string_view(kXbiHeaderText, kXbiHeaderTextSize), kSignatureFileTextSize);
    // Without a header after it, the signature file takes the whole buffer and the header is cut short.
    g_heap.signatureLength = header == std::string_view::npos ? length : header;
  }

  const std::span<const std::uint8_t> header(buffer + g_heap.signatureLength, length - g_heap.signatureLength);
  // A buffer shorter than the intro is compared only as far as it goes. A matching but short start
  // is not a scan failure; it goes on as a header left to parse, and so does an empty buffer.
  const std::size_t introBytes = std::min(kXbiHeaderIntroSize, header.size());
  if ((introBytes > 0 && std::memcmp(header.data(), kXbiHeaderText, std::min(kXbiHeaderTextSize, introBytes)) != 0) ||
      (introBytes == kXbiHeaderIntroSize && header[kXbiHeaderTextSize] != kXbiHeaderTextEnd)) {
    return kInitScanFailed;
  }
  bool leftToParse = introBytes < kXbiHeaderIntroSize;
  std::size_t position = kXbiHeaderIntroSize;
  // This pass only measures: it looks for the end element and notes the extension length, the last
  // one winning if repeated. ParseXbiHeader goes over the same bytes again to fill the record.
  while (!leftToParse) {
    const auto rest = header.subspan(position);
    XbiElement element;
    if (!ReadXbiElement(rest, element)) {
      // A faulty element, or one cut short by the end of the buffer, is the parse's to report.
      leftToParse = true;
      break;
    }
    position += element.length;
    if (element.tag == tag::kExtensionLength) g_heap.extensionLength = ExtensionLengthValue(element.data);
    if (element.tag == tag::kEnd) break;
  }
  if (leftToParse) {
    // Until the parse reports it, the header takes the rest of the buffer.
    g_heap.headerLength = header.size();
    // A length from an incomplete header is discarded. With the header taking all the rest, the
    // data area comes out empty.
    g_heap.extensionLength = 0;
  } else {
    g_heap.headerLength = position;
  }
  PlaceDataArea();
  g_heap.state = kHeapLibInitialised;
  return 0;
}

int ParseXbiHeader(std::size_t* headerLength) {
  if (g_heap.state != kHeapLibInitialised) return kParseNotInitialised;
  // InitHeapLib accepts an empty buffer, so it is reported here.
  if (g_heap.length == 0) return kParseNoData;
  const std::span<const std::uint8_t> header(g_heap.buffer + g_heap.signatureLength,
                                             g_heap.length - g_heap.signatureLength);
  return ParseXbiHeaderBytes(MutableXbiHeader(), header, headerLength);
}

int CheckHeapData(std::size_t* byteCount, std::size_t* blockCount) {
  if (g_heap.state != kHeapLibInitialised) return 2;
  if (g_heap.length == 0) return 3;
  const std::uint8_t* data = g_heap.dataStart;
  const std::size_t total = g_heap.dataLength;
  std::size_t sum = 0;
  std::size_t blocks = 0;
  while (sum != total) {
    const std::size_t remaining = total - sum;
    const std::uint8_t* block = data + sum;
    // A block is three bytes, a length byte, that many data bytes and an XOR checksum, hence
    // length + 5. A length byte of 2 makes 7 bytes, and the XOR of the first 6 must equal the
    // seventh. With fewer than 4 bytes left there is no length byte, so remaining + 1 forces the
    // corrupt branch.
    const std::size_t length = remaining >= 4 ? std::size_t{block[3]} + 5 : remaining + 1;
    if (length > remaining || XorBytes(block, length - 1) != block[length - 1]) {
      brl::TraceOut(0, brl::kTraceLevelAnswer, brl::kTraceCatImage, "heap data corrupt at location %d",
                    static_cast<int>(sum));
      brl::AddErrorToAll(kErrHeapDataCorrupt, "d", static_cast<int>(sum));
      return kDataCorrupt;
    }
    sum += length;
    ++blocks;
  }
  // Reached only when the blocks end exactly at the end of the area; an empty area passes with
  // zero blocks. On corruption neither the state nor the outputs are written.
  g_heap.checkedBytes = sum;
  g_heap.checkedBlocks = blocks;
  if (byteCount != nullptr) *byteCount = sum;
  if (blockCount != nullptr) *blockCount = blocks;
  return 0;
}

// Moves the data start past leading blocks that begin FF FF FF. Checksums are not tested here, and
// a later CheckHeapData would cover only what remains. The result is 1 even when nothing was
// skipped.
int SkipCommandBlocks(std::size_t* counter) {
  if (g_heap.state != kHeapLibInitialised) return 0;
  while (g_heap.dataLength >= kElementOverhead && g_heap.dataStart[0] == 0xFF && g_heap.dataStart[1] == 0xFF &&
         g_heap.dataStart[2] == 0xFF) {
    const std::size_t length = std::size_t{g_heap.dataStart[3]} + 5;
    // The counter is a byte budget and only whole blocks are taken from it. With 8 left, one
    // 5-byte block is skipped, leaving 3, and a second one stays.
    if (length > g_heap.dataLength || (counter != nullptr && length > *counter)) break;
    g_heap.dataStart += length;
    g_heap.dataLength -= length;
    if (counter != nullptr) *counter -= length;
  }
  return 1;
}

const std::uint8_t* GetDataStart() { return g_heap.state == kHeapLibInitialised ? g_heap.dataStart : nullptr; }

int ReadFileFromHeap(SoftwareIdentity* identity, const std::uint8_t* buffer, std::size_t length) {
  if (!LibraryInitialised()) return Fail(kErrInterfaceNotAccepted);
  if (g_read) return Fail(kErrAlreadyRead);
  int result = InitHeapLib(buffer, length);
  if (result != 0) return FailWithNumber(kErrInitRead, result);

  const std::size_t g = g_heap.signatureLength;
  if (g != 0) {
    // A third more than the file, rounded down: 3000 bytes give 4000.
    const std::size_t size = g + g / 3;
    g_signatureTable = SignatureTable{};
    if (!AllocationFailsForTesting(ImageAllocation::kSignatureTable)) {
      // The nothrow form makes a failed allocation a null pointer, reported below as an error
      // instead of an exception. The trailing () zeroes the bytes.
      g_signatureTable.block.reset(new (std::nothrow) std::uint8_t[size]());
    }
    if (!g_signatureTable.block) {
      brl::AddErrorToAll(kErrAllocation, "u", static_cast<unsigned>(size));
      return 0;
    }
    g_signatureTable.blockSize = size;
    // Set before reading, so ReleaseImage also frees the table when the next step fails.
    g_signatureFlag = true;
    result = ReadSignatureFile(g_signatureTable, std::span<const std::uint8_t>(buffer, g));
    if (result != kReadOk) return FailWithNumber(kErrReadingData, result);
  }

  std::size_t headerLength = 0;
  result = ParseXbiHeader(&headerLength);
  switch (result) {
    case kParseOk: break;
    case kParseElementError: return Fail(kErrHeaderChecksum);
    case kParseNotInitialised: return Fail(kErrHeapLibNotInitialised);
    case kParseNoData: return Fail(kErrNoData);
    default: return FailWithNumber(kErrStrange, result);
  }
  // The later checks can still refuse the image, but it counts as read from here on: another read
  // is turned down until ReleaseImage is called.
  g_read = true;

  const XbiHeader& header = GetXbiHeader();
  if (!IsAcceptedProjectKind(header.projectKind)) return Fail(kErrProjectKind);
  // Only the low byte of the number is passed on, so 0x1A2 is looked up as 0xA2.
  if (LookUpUpdateSoftware(header.projectName, static_cast<std::uint8_t>(header.svn & 0xFF)) == 0) {
    return Fail(kErrNoUpdateSoftware);
  }

  const std::uint64_t k = g_heap.extensionLength;
  if (k != 0) {
    // An extension area shorter than the hash area's fixed part, or running past the end of the buffer,
    // is refused before its stream is allocated.
    const std::size_t afterHeader = length - g - g_heap.headerLength;
    // Compared at 64 bits before any narrowing. The lower bound keeps the subtraction below from
    // wrapping, the upper one keeps the area inside the buffer.
    if (k < kHashAreaFixedSize || k > afterHeader) return FailWithNumber(kErrReadingData, kReadCutShort);
    const auto n = static_cast<std::size_t>(k - kHashAreaFixedSize);
    g_hashArea = HashArea{};
    if (!AllocationFailsForTesting(ImageAllocation::kHashStream)) {
      g_hashArea.stream.reset(new (std::nothrow) std::uint8_t[BlockStreamLength(n)]());
    }
    if (!g_hashArea.stream) {
      brl::AddErrorToAll(kErrAllocation, "u", static_cast<unsigned>(n));
      return 0;
    }
    g_hashFlag = true;
    const std::span<const std::uint8_t> area(buffer + g + g_heap.headerLength, static_cast<std::size_t>(k));
    result = ReadHashArea(g_hashArea, area, n);
    if (result != kReadOk) return FailWithNumber(kErrReadingData, result);
  }

  // No outputs are needed, since the totals are kept in g_heap.
  result = CheckHeapData(nullptr, nullptr);
  if (result != 0) return FailWithNumber(kErrReadingData, result);

  // Filled before the version check, so a caller refused for an outdated library still learns
  // which software the image holds.
  if (identity != nullptr) FillSoftwareIdentity(*identity, header);

  if (CheckLibraryVersionLimit(header.requiredLibraryVersion) == 0) return Fail(kErrLibraryOutdated);
  return 1;
}

// Empties the header record, signature table and hash area but leaves g_heap alone. GetDataStart
// therefore keeps pointing into the caller's buffer until the next InitHeapLib.
int ReleaseImage() {
  // The record is emptied also after a parse that failed: what it allocated before the failure is
  // freed here, not kept for the rest of the run.
  MutableXbiHeader() = XbiHeader{};
  g_read = false;
  if (g_signatureFlag) {
    g_signatureTable = SignatureTable{};
    g_signatureFlag = false;
  }
  if (g_hashFlag) {
    g_hashArea = HashArea{};
    g_hashFlag = false;
  }
  return 1;
}

bool IsImageRead() { return g_read; }

std::optional<SignatureEntry> FindSignatureEntry(std::uint32_t keyIdentifier) {
  if (!g_signatureFlag) return std::nullopt;
  return FindEntryInTable(g_signatureTable, keyIdentifier);
}

// Points at the file-wide object, not a copy; ReleaseImage empties what it refers to. The same
// holds for GetSignatureTable.
const HashArea* GetHashArea() { return g_hashFlag ? &g_hashArea : nullptr; }

const SignatureTable* GetSignatureTable() { return g_signatureFlag ? &g_signatureTable : nullptr; }

// Also clears the buffer pointers and lengths, which ReleaseImage keeps.
void ResetImageForTesting() {
  ReleaseImage();
  g_heap = HeapLibState{};
}

}  // namespace image
