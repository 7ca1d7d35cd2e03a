// The XBI image header: its tagged elements, the `XbiHeader` record they fill and the parser.
//
// Header: the 30 characters "Tavonel Mobile Phones Software", the byte 0x1A, then elements up to and
// including the first one with tag 4. Element (n = 1 .. 64):
//   FF FF FE | n | tag | n - 1 data bytes | check byte (XOR of all bytes before it, from the first FF)
// Numbers in element data are big-endian. Most texts are stored scrambled with the 31-byte key stream
// image::keys::kXbiScramble, restarted at its first byte for every field; headers of format version
// below 95 use the old text scheme, in which only the first half of some texts is scrambled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace image {

inline constexpr char kXbiHeaderText[] = "Tavonel Mobile Phones Software";
inline constexpr std::size_t kXbiHeaderTextSize = 30;  // no terminator in the image
inline constexpr std::uint8_t kXbiHeaderTextEnd = 0x1A;
inline constexpr std::size_t kXbiHeaderIntroSize = kXbiHeaderTextSize + 1;
inline constexpr std::uint8_t kElementMarker[3] = {0xFF, 0xFF, 0xFE};
inline constexpr std::size_t kElementOverhead = 5;  // marker 3, n 1, check byte 1
inline constexpr std::size_t kElementMaxN = 64;
inline constexpr std::size_t kScrambleKeySize = 31;
// Headers below this format version are read a second time with the old text scheme.
inline constexpr std::uint16_t kFirstNewTextFormat = 95;

// Tags of the header elements.
namespace tag {
inline constexpr std::uint8_t kEnd = 4;
inline constexpr std::uint8_t kFormatVersion = 16;
inline constexpr std::uint8_t kRequiredLibraryVersion = 17;
inline constexpr std::uint8_t kCompileDateTime = 18;
inline constexpr std::uint8_t kSecondDateTime = 19;
inline constexpr std::uint8_t kLocaterEntry = 20;
inline constexpr std::uint8_t kLocaterListEnd = 21;
inline constexpr std::uint8_t kText22 = 22;
inline constexpr std::uint8_t kProjectName = 23;
inline constexpr std::uint8_t kText26 = 26;
inline constexpr std::uint8_t kValue27 = 27;
inline constexpr std::uint8_t kSvn = 29;
inline constexpr std::uint8_t kHeaderData = 32;
inline constexpr std::uint8_t kHeaderDataEnd = 33;
inline constexpr std::uint8_t kHeaderDataSize = 34;
inline constexpr std::uint8_t kSoftwareSize = 35;
inline constexpr std::uint8_t kValue36 = 36;
inline constexpr std::uint8_t kBgjAddress = 37;
inline constexpr std::uint8_t kValue39 = 39;
inline constexpr std::uint8_t kProductType = 40;
inline constexpr std::uint8_t kText41 = 41;
inline constexpr std::uint8_t kText42 = 42;
inline constexpr std::uint8_t kTextPairFirst = 45;
inline constexpr std::uint8_t kTextPairSecond = 46;
inline constexpr std::uint8_t kEraseArea = 48;
inline constexpr std::uint8_t kValue49 = 49;
inline constexpr std::uint8_t kFlashCodeRequest = 50;
inline constexpr std::uint8_t kValue51 = 51;
inline constexpr std::uint8_t kProjectKind = 52;
inline constexpr std::uint8_t kValue53 = 53;
inline constexpr std::uint8_t kLanguageGroup = 54;
inline constexpr std::uint8_t kSplitInfo = 55;
inline constexpr std::uint8_t kUpdateParameter = 56;
inline constexpr std::uint8_t kCompressionKind = 57;
inline constexpr std::uint8_t kCompressionRecord = 58;
inline constexpr std::uint8_t kOldSoftwareDateTime = 59;
inline constexpr std::uint8_t kFurtherDateTime = 60;
inline constexpr std::uint8_t kText61 = 61;
inline constexpr std::uint8_t kText62 = 62;
inline constexpr std::uint8_t kSwType = 64;
inline constexpr std::uint8_t kMapInfoLength = 80;
inline constexpr std::uint8_t kMapInfoData = 81;
inline constexpr std::uint8_t kMapInfoComplete = 82;
inline constexpr std::uint8_t kNewSplitElement = 83;
inline constexpr std::uint8_t kNewSplitComment = 84;
inline constexpr std::uint8_t kExtensionLength = 86;
inline constexpr std::uint8_t kValue112 = 112;
}  // namespace tag

// Sizes of the record's text fields (with their terminating zero).
inline constexpr std::size_t kDateTimeFieldSize = 9;  // 8 characters
inline constexpr std::size_t kDateTimeElementSize = 17;  // date d[0..7], separator d[8], time d[9..16]
inline constexpr std::size_t kSplitCommentSize = 21;  // up to 20 characters
inline constexpr std::size_t kSplitCommentElementSize = 20;

// Project kinds (the BGJ mode) that the tool accepts.
inline constexpr bool IsAcceptedProjectKind(std::uint8_t kind) { return kind == 3 || kind == 5 || kind == 6; }

// `erase area`.
struct EraseArea {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};

// `new-split element`. Kind 0 "Split Only", 1 "Split and Rest".
struct NewSplitElement {
  std::uint32_t values[3] = {};
  std::uint16_t value16 = 0;
  std::uint32_t kind = 0;  // from the element's 16-bit value
  char comment[kSplitCommentSize] = {};
};

// `locater entry`.
struct LocaterEntry {
  std::uint16_t values[4] = {};
};

// `text pair`.
struct TextPair {
  char first[48] = {};
  char second[32] = {};
};

// The compression record of tag 58 (12 bytes: u16, u16, byte, byte, u16, u16, u16).
struct CompressionRecord {
  std::uint16_t word0 = 0;     // bytes 0-1
  std::uint16_t word2 = 0;     // bytes 2-3
  std::uint8_t byte4 = 2;
  std::uint8_t byte5 = 2;
  std::uint16_t word6 = 0;     // bytes 6-7
  std::uint16_t word8 = 0;     // bytes 8-9
  std::uint16_t word10 = 0;    // bytes 10-11
};

// `XbiHeader`: every value of the header, at its default until an element sets it. Texts are
// zero-terminated and cut to the field's size minus one. Version numbers d[0].d[1] are d[0] * 100 + d[1].
struct XbiHeader {
  std::uint16_t formatVersion = 0;                     // 16
  std::uint16_t requiredLibraryVersion = 9999;         // 17
  char compileDate[kDateTimeFieldSize] = {};           // 18
  char compileTime[kDateTimeFieldSize] = {};
  char secondDate[kDateTimeFieldSize] = {};            // 19
  char secondTime[kDateTimeFieldSize] = {};
  std::vector<LocaterEntry> locaterList;               // 20 collects, 21 makes it the record's list
  char text22[45] = {};                                // 22
  char projectName[9] = {};                            // 23
  char text26[17] = {};                                // 26
  std::uint32_t value27 = 0;                           // 27
  std::uint16_t svn = 0;                               // 29
  std::unique_ptr<std::uint8_t[]> headerData;          // 34 allocates, 32 appends
  std::size_t headerDataCapacity = 0;                  //   bytes allocated
  std::size_t headerDataFill = 0;                      //   bytes appended so far
  std::size_t headerDataLength = 0;                    // 33: the bytes appended so far
  std::uint32_t softwareSize = 0;                      // 35
  std::uint16_t value36 = 0;                           // 36
  std::uint32_t bgjAddress = 0;                        // 37
  std::uint32_t value39 = 0;                           // 39
  char productType[17] = {};                           // 40
  char text41[17] = {};                                // 41
  char text42[19] = {};                                // 42
  std::vector<TextPair> textPairs;                     // 45 starts a pair, 46 its second text
  std::vector<EraseArea> eraseAreas;                   // 48
  std::uint8_t value49 = 0;                            // 49
  std::uint8_t flashCodeRequest = 0;                   // 50
  std::uint16_t value51 = 0;                           // 51
  std::uint8_t projectKind = 0;                        // 52, also the BGJ mode
  std::uint8_t value53 = 0;                            // 53
  std::uint32_t languageGroup[4] = {};                 // 54
  std::uint32_t splitInfoAddress = 0x7FFE0;            // 55
  std::uint32_t splitIdentifier = 0xFFFFFFFF;
  std::uint16_t updateParameter = 1;                   // 56
  std::uint8_t compressionKind = 0;                    // 57; 3 means compressed
  CompressionRecord compression;                       // 58
  char oldSoftwareDate[kDateTimeFieldSize] = {};       // 59
  char oldSoftwareTime[kDateTimeFieldSize] = {};
  char furtherDate[kDateTimeFieldSize] = {};           // 60
  char furtherTime[kDateTimeFieldSize] = {};
  char text61[9] = {};                                 // 61
  char text62[11] = {};                                // 62
  std::uint8_t swType = 0;                             // 64
  std::unique_ptr<std::uint8_t[]> mapInfo;             // 80 allocates, 81 appends, 82 completes
  std::uint16_t mapInfoLength = 0;                     //   the expected length
  std::uint16_t mapInfoReceived = 0;                   //   bytes appended so far
  bool mapInfoComplete = false;
  std::vector<NewSplitElement> splitList;              // 83, 84 the last one's comment
  std::uint64_t extensionLength = 0;                   // 86: K
  std::uint8_t value112 = 0;                           // 112
  char text112[17] = {};
};

// Results of the parse.
inline constexpr int kParseOk = 0;
inline constexpr int kParseElementError = 1;      // wrong text, marker, n, check byte, or cut short
inline constexpr int kParseNotInitialised = 2;
inline constexpr int kParseNoData = 3;
inline constexpr int kParseCannotGoOn = 7;        // an allocating tag could not go on (0x900 group recorded)

// Reads `header` (from its 30 characters on; it may run on past the header, the parse stops after the
// tag-4 element) into `record`, which is reset first, in one or two passes. On success sets
// *headerLength to the header's length H. The allocating tags that cannot go on write their trace line,
// record their code with AddErrorToAll and end the parse with 7.
int ParseXbiHeaderBytes(XbiHeader& record, std::span<const std::uint8_t> header, std::size_t* headerLength);

// Reads one element at the start of `bytes`: its tag, its data (n - 1 bytes) and its length n + 5.
// False for an element error or an element cut short by the end of `bytes`.
struct XbiElement {
  std::uint8_t tag = 0;
  std::span<const std::uint8_t> data;
  std::size_t length = 0;
};
bool ReadXbiElement(std::span<const std::uint8_t> bytes, XbiElement& element);

// The value of a tag-86 element: d[0] + d[1] * 2^8 + d[2] * 2^20 + d[3] * 2^28 (missing bytes are 0).
std::uint64_t ExtensionLengthValue(std::span<const std::uint8_t> data);

// XORs `bytes` with the key stream from its first byte, repeated after 31 bytes. Unscrambling is the
// same operation.
void ScrambleBytes(std::span<std::uint8_t> bytes);

// The image's `XbiHeader` record, as ReadFileFromHeap left it.
const XbiHeader& GetXbiHeader();
XbiHeader& MutableXbiHeader();

// --- Allocation failures, for tests ------------------------------------------------------------------

enum class ImageAllocation {
  kHeaderData,      // tag 34
  kTextPair,        // tag 45
  kEraseArea,       // tag 48
  kMapInfo,         // tag 80
  kLocaterEntry,    // tag 20
  kSplitElement,    // tag 83
  kSignatureTable,  // ReadFileFromHeap, G + G/3 bytes
  kHashStream,      // ReadFileFromHeap, the hash-list stream
};
// Makes every allocation of that kind fail (std::nullopt: none fails).
void SetFailingAllocationForTesting(std::optional<ImageAllocation> kind);
bool AllocationFailsForTesting(ImageAllocation kind);

}  // namespace image
