/*
 * Parses the XBI header, a chain of checked and tagged elements behind a fixed intro, into an
 * XbiHeader record. ParseXbiHeaderBytes runs a Pass over the bytes; its Run cuts off one element
 * after another with ReadXbiElement and gives each to Handle, which stores the value by tag. Some
 * tags depend on earlier ones: buffers are sized before their data arrives, and second texts and
 * comments go to the last list element. How much of a text is scrambled depends on the format
 * version, so an old header is read twice.
 */
#include "image/xbi.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "brlplib/shardsrc/error_list.h"
#include "brlplib/shardsrc/trace.h"
#include "image/keys.h"

namespace image {
namespace {

// The process-wide record that the two accessors at the end give out. The parser itself works on
// whatever record it is passed.
XbiHeader g_header;
// Holds one ImageAllocation as a number; -1 means that no allocation is made to fail.
std::atomic<int> g_failingAllocation{-1};

// Error codes and trace texts of the allocating tags.
constexpr std::uint32_t kErrAddElement = 0x900;
constexpr std::uint32_t kErrCopyElement = 0x901;
constexpr std::uint32_t kErrMapInfoAlloc = 0x902;
// Used both when map info data exceeds the announced length and when the total is wrong at the
// completing tag.
constexpr std::uint32_t kErrMapInfoLength = 0x903;
constexpr std::uint32_t kErrLocaterAlloc = 0x904;
constexpr std::uint32_t kErrSplitInsert = 0x905;

// How a text field is unscrambled.
enum class Scramble { kFull, kByPass, kPlain };

// Turns an exhausted heap into false, so that Handle can end the parse with an error code instead
// of letting the exception leave the parser.
template <typename T>
bool Append(std::vector<T>& list, const T& value, ImageAllocation kind) {
  if (AllocationFailsForTesting(kind)) return false;
  try {
    list.push_back(value);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

std::unique_ptr<std::uint8_t[]> AllocateZeroed(std::size_t size, ImageAllocation kind) {
  if (AllocationFailsForTesting(kind)) return nullptr;
  return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[size]());
}

// One pass over the header.
class Pass {
 public:
  // Keeps a reference to the record and a view of the bytes, so both must outlive the pass. The
  // text scheme is fixed for the whole pass.
  Pass(XbiHeader& record, std::span<const std::uint8_t> header, bool oldScheme)
      : r_(record), header_(header), oldScheme_(oldScheme) {}

  int Run(std::size_t* headerLength);

 private:
  int Handle(std::uint8_t elementTag, std::span<const std::uint8_t> data);
  // Ends the parse for an allocating tag that cannot go on.
  int CannotGoOn(std::uint32_t code, const char* trace) {
    brl::TraceOut(0, brl::kTraceLevelAnswer, brl::kTraceCatImage, "%s", trace);
    brl::AddErrorToAll(code, "");
    return kParseCannotGoOn;
  }

  // Numbers of the element data; bytes the element does not carry read as 0.
  std::uint8_t D(std::size_t i) const { return d_[i]; }
  // High byte first. An element that carries only the byte 05 reads as 0x0500, because the zero
  // padding supplies the low byte.
  std::uint16_t U16(std::size_t i) const { return static_cast<std::uint16_t>((d_[i] << 8) | d_[i + 1]); }
  std::uint32_t U32(std::size_t i) const {
    return (std::uint32_t{d_[i]} << 24) | (std::uint32_t{d_[i + 1]} << 16) | (std::uint32_t{d_[i + 2]} << 8) |
           std::uint32_t{d_[i + 3]};
  }
  // Bytes 3 and 15 give 315. The largest result, 255 * 100 + 255 = 25755, still fits 16 bits.
  std::uint16_t Version() const { return static_cast<std::uint16_t>(d_[0] * 100 + d_[1]); }

  // Number of leading bytes of a k-byte text that are unscrambled.
  std::size_t ScrambledPrefix(Scramble how, std::size_t k) const {
    switch (how) {
      case Scramble::kFull: return k;
      // The old scheme scrambles only the first half, rounded up: 4 bytes of a 7-byte text.
      case Scramble::kByPass: return oldScheme_ ? (k + 1) / 2 : k;
      case Scramble::kPlain: return 0;
    }
    return 0;
  }
  // Unscrambles `count` bytes of the element data from `from` into `out` (the first `prefix` of them).
  void Unscramble(std::size_t from, std::size_t count, std::size_t prefix, std::uint8_t* out) const {
    // The key stream starts anew at the first byte copied, whatever `from` is, so a time at offset
    // 9 is unscrambled from key byte 0.
    std::memcpy(out, d_ + from, count);
    ScrambleBytes(std::span<std::uint8_t>(out, std::min(prefix, count)));
  }
  // Writes a text of `count` data bytes from `from` into a field: up to a zero byte, cut to size - 1.
  void StoreText(char* field, std::size_t size, std::size_t from, std::size_t count, Scramble how) const {
    // Large enough for the data of any element, so the text can be unscrambled whole before it is
    // cut to the field.
    std::uint8_t text[kElementMaxN] = {};
    Unscramble(from, count, ScrambledPrefix(how, count), text);
    std::memset(field, 0, size);
    // The field was cleared just before, and the last byte is never written, so the result is
    // zero-terminated even when the text is cut.
    for (std::size_t i = 0; i < count && i < size - 1 && text[i] != 0; ++i) field[i] = static_cast<char>(text[i]);
  }
  // A 17-byte date-and-time element: date d[0..7] and time d[9..16], each scrambled on its own.
  void StoreDateTime(char* date, char* time, Scramble how) const {
    const std::size_t dateBytes = std::min<std::size_t>(8, k_);
    // Byte 8 between date and time is skipped. The test on k_ keeps k_ - 9 from wrapping; an
    // element of 12 bytes yields a full date and 3 bytes of time.
    const std::size_t timeBytes = k_ > 9 ? std::min<std::size_t>(8, k_ - 9) : 0;
    StoreDateTimeField(date, 0, dateBytes, how);
    StoreDateTimeField(time, 9, timeBytes, how);
  }
  void StoreDateTimeField(char* field, std::size_t from, std::size_t count, Scramble how) const {
    std::uint8_t text[8] = {};
    // Here the old scheme's prefix is a fixed 4 bytes, not half of what is present: a time cut to
    // 5 bytes still has 4 unscrambled, where the rule for other texts would give 3.
    const std::size_t prefix = how == Scramble::kByPass && oldScheme_ ? 4 : 8;
    Unscramble(from, count, prefix, text);
    std::memset(field, 0, kDateTimeFieldSize);
    for (std::size_t i = 0; i < count && text[i] != 0; ++i) field[i] = static_cast<char>(text[i]);
  }

  XbiHeader& r_;
  std::span<const std::uint8_t> header_;
  bool oldScheme_;
  // Entries not followed by a list end tag vanish with the pass and never reach the record.
  std::vector<LocaterEntry> locaters_;  // the `locater entry`s collected since the last tag 21
  std::uint8_t d_[kElementMaxN] = {};   // the current element's data, zero-padded
  std::size_t k_ = 0;                   // its length, n - 1
};

// Ends well only at the end tag, and only then sets *headerLength, which counts the intro and the
// end element too. Bytes behind the end tag are not examined.
int Pass::Run(std::size_t* headerLength) {
  if (header_.size() < kXbiHeaderIntroSize || std::memcmp(header_.data(), kXbiHeaderText, kXbiHeaderTextSize) != 0 ||
      header_[kXbiHeaderTextSize] != kXbiHeaderTextEnd) {
    return kParseElementError;
  }
  std::size_t position = kXbiHeaderIntroSize;
  for (;;) {
    XbiElement element;
    // Each accepted element lies wholly inside the remaining bytes, so `position` never passes the
    // end. When the bytes run out before an end tag, the empty rest is refused here as an element
    // error.
    if (!ReadXbiElement(header_.subspan(position), element)) return kParseElementError;
    position += element.length;
    if (element.tag == tag::kEnd) {
      *headerLength = position;
      return kParseOk;
    }
    const int result = Handle(element.tag, element.data);
    if (result != kParseOk) return result;
  }
}

int Pass::Handle(std::uint8_t elementTag, std::span<const std::uint8_t> data) {
  // Clearing first keeps bytes of a longer earlier element from showing up as values of a shorter
  // one.
  std::memset(d_, 0, sizeof d_);
  std::memcpy(d_, data.data(), data.size());
  k_ = data.size();
  switch (elementTag) {
    case tag::kFormatVersion: r_.formatVersion = Version(); break;
    case tag::kRequiredLibraryVersion: r_.requiredLibraryVersion = Version(); break;
    case tag::kCompileDateTime: StoreDateTime(r_.compileDate, r_.compileTime, Scramble::kByPass); break;
    case tag::kSecondDateTime: StoreDateTime(r_.secondDate, r_.secondTime, Scramble::kByPass); break;
    case tag::kLocaterEntry: {
      LocaterEntry entry;
      for (std::size_t i = 0; i < 4; ++i) entry.values[i] = U16(2 * i);
      if (!Append(locaters_, entry, ImageAllocation::kLocaterEntry)) {
        return CannotGoOn(kErrLocaterAlloc, "error mallocing heap for locater entry!");
      }
      break;
    }
    case tag::kLocaterListEnd:
      // The collected entries replace the list instead of extending it, so a second list end with
      // no entries in between leaves the list empty.
      r_.locaterList = std::move(locaters_);
      locaters_.clear();
      break;
    case tag::kText22: StoreText(r_.text22, sizeof r_.text22, 0, k_, Scramble::kByPass); break;
    case tag::kProjectName: StoreText(r_.projectName, sizeof r_.projectName, 0, k_, Scramble::kByPass); break;
    case tag::kText26: StoreText(r_.text26, sizeof r_.text26, 0, k_, Scramble::kByPass); break;
    case tag::kValue27: r_.value27 = U32(0); break;
    case tag::kSvn: r_.svn = U16(0); break;
    case tag::kHeaderData: {
      // Appended when it still fits the buffer of tag 34, otherwise skipped.
      if (k_ != 0 && k_ <= r_.headerDataCapacity - r_.headerDataFill) {
        Unscramble(0, k_, ScrambledPrefix(Scramble::kByPass, k_), r_.headerData.get() + r_.headerDataFill);
        r_.headerDataFill += k_;
      }
      break;
    }
    // Readers of headerDataLength see the collected bytes only from this tag on; later pieces
    // would raise the fill alone.
    case tag::kHeaderDataEnd: r_.headerDataLength = r_.headerDataFill; break;
    case tag::kHeaderDataSize: {
      // Only tag-32 elements of this header fill the buffer, so it never needs more than the header's
      // bytes: a larger size is allocated as that many.
      const std::size_t size = std::min<std::size_t>(U32(0), header_.size());
      // A repeated size tag throws away what was collected so far and starts an empty buffer.
      r_.headerData.reset();
      r_.headerDataCapacity = 0;
      r_.headerDataFill = 0;
      if (size != 0) {
        r_.headerData = AllocateZeroed(size, ImageAllocation::kHeaderData);
        // A failed allocation does not end the parse, unlike that of the map info. The capacity
        // stays 0 and the pieces that follow are skipped.
        if (r_.headerData) r_.headerDataCapacity = size;
      }
      break;
    }
    case tag::kSoftwareSize: r_.softwareSize = U32(0); break;
    case tag::kValue36: r_.value36 = U16(0); break;
    case tag::kBgjAddress: r_.bgjAddress = U32(0); break;
    case tag::kValue39: r_.value39 = U32(0); break;
    case tag::kProductType: StoreText(r_.productType, sizeof r_.productType, 0, k_, Scramble::kByPass); break;
    case tag::kText41: StoreText(r_.text41, sizeof r_.text41, 0, k_, Scramble::kByPass); break;
    case tag::kText42: StoreText(r_.text42, sizeof r_.text42, 0, k_, Scramble::kByPass); break;
    case tag::kTextPairFirst: {
      TextPair pair;
      StoreText(pair.first, sizeof pair.first, 0, k_, Scramble::kFull);
      if (!Append(r_.textPairs, pair, ImageAllocation::kTextPair)) {
        return CannotGoOn(kErrAddElement, "can't add element for erase info!");
      }
      break;
    }
    case tag::kTextPairSecond:
      // The second text belongs to the pair appended last, so a pair must exist before back() is
      // used. A repeated second text overwrites the earlier one.
      if (r_.textPairs.empty()) return CannotGoOn(kErrCopyElement, "could not copy element to list!");
      StoreText(r_.textPairs.back().second, sizeof r_.textPairs.back().second, 0, k_, Scramble::kFull);
      break;
    case tag::kEraseArea:
      if (!Append(r_.eraseAreas, EraseArea{U32(0), U32(4)}, ImageAllocation::kEraseArea)) {
        return CannotGoOn(kErrAddElement, "can't add element for erase info!");
      }
      break;
    case tag::kValue49: r_.value49 = D(0); break;
    case tag::kFlashCodeRequest: r_.flashCodeRequest = D(0); break;
    case tag::kValue51: r_.value51 = U16(0); break;
    case tag::kProjectKind: r_.projectKind = D(0); break;
    case tag::kValue53: r_.value53 = D(0); break;
    case tag::kLanguageGroup:
      for (std::size_t i = 0; i < 4; ++i) r_.languageGroup[i] = U32(4 * i);
      break;
    case tag::kSplitInfo:
      r_.splitInfoAddress = U32(0);
      r_.splitIdentifier = U32(4);
      break;
    case tag::kUpdateParameter: r_.updateParameter = U16(0); break;
    case tag::kCompressionKind: r_.compressionKind = D(0); break;
    case tag::kCompressionRecord:
      // Takes 12 bytes: two 16-bit values, two single bytes at 4 and 5, then three more 16-bit
      // values.
      r_.compression = CompressionRecord{U16(0), U16(2), D(4), D(5), U16(6), U16(8), U16(10)};
      break;
    case tag::kOldSoftwareDateTime: StoreDateTime(r_.oldSoftwareDate, r_.oldSoftwareTime, Scramble::kFull); break;
    case tag::kFurtherDateTime: StoreDateTime(r_.furtherDate, r_.furtherTime, Scramble::kFull); break;
    case tag::kText61: StoreText(r_.text61, sizeof r_.text61, 0, k_, Scramble::kFull); break;
    case tag::kText62: StoreText(r_.text62, sizeof r_.text62, 0, k_, Scramble::kFull); break;
    case tag::kSwType: r_.swType = D(0); break;
    case tag::kMapInfoLength: {
      // Starts the map info afresh: an earlier buffer is freed, and the received count and the
      // complete flag go back, so that old progress is not counted against the new length.
      r_.mapInfo.reset();
      r_.mapInfoLength = U16(0);
      r_.mapInfoReceived = 0;
      r_.mapInfoComplete = false;
      if (r_.mapInfoLength != 0) {
        r_.mapInfo = AllocateZeroed(r_.mapInfoLength, ImageAllocation::kMapInfo);
        if (!r_.mapInfo) return CannotGoOn(kErrMapInfoAlloc, "can't malloc heap for add. map info!");
      }
      break;
    }
    case tag::kMapInfoData:
      // The received count never passes the length, which keeps the subtraction from wrapping.
      // With 100 bytes announced and 80 received, 20 more are accepted and 21 end the parse.
      if (k_ > std::size_t{r_.mapInfoLength} - r_.mapInfoReceived) {
        return CannotGoOn(kErrMapInfoLength, "more map info in xbi header as expected!");
      }
      // With an announced length of 0 there is no buffer, and only empty data passes the test
      // above; the copy is then left out.
      if (k_ != 0) std::memcpy(r_.mapInfo.get() + r_.mapInfoReceived, d_, k_);
      r_.mapInfoReceived = static_cast<std::uint16_t>(r_.mapInfoReceived + k_);
      break;
    case tag::kMapInfoComplete:
      // Data elements cannot exceed the length, so a difference here means that too few bytes
      // arrived.
      if (r_.mapInfoReceived != r_.mapInfoLength) {
        return CannotGoOn(kErrMapInfoLength, "more map info in xbi header as expected!");
      }
      r_.mapInfoComplete = true;
      break;
    case tag::kNewSplitElement: {
      NewSplitElement element;
      element.values[0] = U32(0);
      element.values[1] = U32(4);
      element.values[2] = U32(8);
      element.value16 = U16(12);
      element.kind = U16(14);
      if (!Append(r_.splitList, element, ImageAllocation::kSplitElement)) {
        return CannotGoOn(kErrSplitInsert, "SplitElementInsert returns error!");
      }
      break;
    }
    case tag::kNewSplitComment:
      // Before any new-split element there is nothing to comment on.
      if (!r_.splitList.empty()) {
        NewSplitElement& last = r_.splitList.back();
        // The cut to kSplitCommentElementSize comes before the unscrambling; StoreText then
        // shortens the text further to the field.
        StoreText(last.comment, sizeof last.comment, 0, std::min(k_, kSplitCommentElementSize), Scramble::kFull);
      }
      break;
    case tag::kExtensionLength: r_.extensionLength = ExtensionLengthValue(data); break;
    case tag::kValue112:
      r_.value112 = D(0);
      // The text begins behind the value byte and is stored unscrambled. An empty element gives 0
      // characters instead of a wrapped count.
      StoreText(r_.text112, sizeof r_.text112, 1, k_ > 0 ? k_ - 1 : 0, Scramble::kPlain);
      break;
    default:
      break;  // other tags are read and ignored
  }
  return kParseOk;
}

}  // namespace

// Checks one element at the front of `bytes`: marker, count n, tag, n - 1 data bytes, check byte.
// For n = 3 the bytes 0 to 6 are XORed and compared with byte 7. `element` is written only on
// success, and its data points into `bytes` without a copy.
bool ReadXbiElement(std::span<const std::uint8_t> bytes, XbiElement& element) {
  if (bytes.size() < 4 || std::memcmp(bytes.data(), kElementMarker, 3) != 0) return false;
  const std::size_t n = bytes[3];
  // n counts the tag, so 0 would leave no tag to read. The size test has to come before the loop
  // and the check byte, which rely on n.
  if (n == 0 || n > kElementMaxN || bytes.size() < n + kElementOverhead) return false;
  std::uint8_t check = 0;
  for (std::size_t i = 0; i < 4 + n; ++i) check ^= bytes[i];
  if (check != bytes[4 + n]) return false;
  element.tag = bytes[4];
  element.data = bytes.subspan(5, n - 1);
  element.length = n + kElementOverhead;
  return true;
}

std::uint64_t ExtensionLengthValue(std::span<const std::uint8_t> data) {
  std::uint8_t d[4] = {};
  std::memcpy(d, data.data(), std::min<std::size_t>(4, data.size()));
  return std::uint64_t{d[0]} + (std::uint64_t{d[1]} << 8) + (std::uint64_t{d[2]} << 20) + (std::uint64_t{d[3]} << 28);
}

// XOR undoes itself, so the same call scrambles and unscrambles. The key repeats after
// kScrambleKeySize bytes and begins at its first byte on every call.
void ScrambleBytes(std::span<std::uint8_t> bytes) {
  const auto& key = keys::kXbiScramble;
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= key[i % kScrambleKeySize];
}

// The format version stands inside the header, so the first pass has to assume the new scheme. A
// failing first pass is not repeated, and on failure the record keeps what was stored up to that
// element.
int ParseXbiHeaderBytes(XbiHeader& record, std::span<const std::uint8_t> header, std::size_t* headerLength) {
  record = XbiHeader{};
  std::size_t length = 0;
  int result = Pass(record, header, false).Run(&length);
  if (result == kParseOk && record.formatVersion < kFirstNewTextFormat) {
    // An old header: everything of the first pass is discarded and the header read again with the old
    // text scheme.
    record = XbiHeader{};
    // Starting from an empty record matters because text pairs, erase areas and split elements are
    // appended: without it they would appear twice.
    result = Pass(record, header, true).Run(&length);
  }
  if (result == kParseOk && headerLength != nullptr) *headerLength = length;
  return result;
}

const XbiHeader& GetXbiHeader() { return g_header; }
// Writable access to the same record that GetXbiHeader() shows, so changes made through it are
// seen there at once.
XbiHeader& MutableXbiHeader() { return g_header; }

void SetFailingAllocationForTesting(std::optional<ImageAllocation> kind) {
  g_failingAllocation.store(kind ? static_cast<int>(*kind) : -1);
}

bool AllocationFailsForTesting(ImageAllocation kind) { return g_failingAllocation.load() == static_cast<int>(kind); }

}  // namespace image
