// HeapLib: the holder that knows where signature file, header, extension area and data area lie in the
// `heap buffer`, and the reading of a whole image (`ReadFileFromHeap`) into the `XbiHeader` record, the
// signature table, the hash area and a `SoftwareIdentity`.
//
//   heap buffer: [signature file, G][XBI header, H][extension area, K][data area, D = L - G - H - K]
//
// The data area is a stream of blocks: 3 address bytes (FF FF FF for a command block), count n, n bytes,
// check byte (XOR of all bytes before it in the block).
//
// The heap buffer belongs to the caller and must stay unchanged while the image is in use: the data
// start points into it. Results: 1 for success and 0 for failure for ReadFileFromHeap and
// SkipCommandBlocks; 0 for success and a failure number for the inner steps.
//
// Threads: ReadFileFromHeap and ReleaseImage run before any update starts; the update worker then only
// reads the state, apart from SkipCommandBlocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/signature_file.h"
#include "image/software_identity.h"
#include "image/xbi.h"

namespace image {

inline constexpr int kHeapLibInitialised = 2;

// Codes that the image reading records with AddErrorToAll.
inline constexpr std::uint32_t kErrInterfaceNotAccepted = 0x800;
inline constexpr std::uint32_t kErrAlreadyRead = 0x801;
inline constexpr std::uint32_t kErrInitRead = 0x802;
inline constexpr std::uint32_t kErrHeaderChecksum = 0x803;
inline constexpr std::uint32_t kErrHeapLibNotInitialised = 0x804;
inline constexpr std::uint32_t kErrNoData = 0x805;
inline constexpr std::uint32_t kErrStrange = 0x806;
inline constexpr std::uint32_t kErrProjectKind = 0x807;
inline constexpr std::uint32_t kErrNoUpdateSoftware = 0x808;
inline constexpr std::uint32_t kErrReadingData = 0x809;
inline constexpr std::uint32_t kErrLibraryOutdated = 0x80A;
inline constexpr std::uint32_t kErrAllocation = 0x80F;
inline constexpr std::uint32_t kErrHeapDataCorrupt = 0x906;

// The update library's answers that the image reading needs: whether the library accepted its
// interface, the update-software lookup and the library version limit. The library hands them in when
// it accepts its interface (InitLibrary); until then every reading is refused as by an uninitialised
// library.
struct LibraryChecks {
  bool (*isLibraryInitialised)() = nullptr;
  int (*lookUpUpdateSoftware)(const char* projectName, std::uint8_t svn) = nullptr;
  int (*checkLibraryVersionLimit)(std::uint32_t requiredVersion) = nullptr;
};
void SetLibraryChecks(const LibraryChecks& checks);

// InitHeapLib's failure: the header's text or its 0x1A is wrong.
inline constexpr int kInitScanFailed = 3;
// CheckHeapData's failure: a wrong check byte or a block beyond the end of the data area.
inline constexpr int kDataCorrupt = 1;

struct HeapLibState {
  int state = 0;                              // 2: initialised
  const std::uint8_t* buffer = nullptr;
  std::size_t length = 0;                     // L
  std::size_t signatureLength = 0;            // G
  std::size_t headerLength = 0;               // H
  std::uint64_t extensionLength = 0;          // K (tag 86)
  const std::uint8_t* dataStart = nullptr;    // moves forward only through SkipCommandBlocks
  std::size_t dataLength = 0;                 // D, less the blocks SkipCommandBlocks moved past
  std::size_t checkedBytes = 0;               // the data check's byte count
  std::size_t checkedBlocks = 0;              // ... and block count
};

const HeapLibState& GetHeapLibState();

// Sets HeapLib up for the buffer: finds G (when the buffer begins with the signature file's text and its
// zero byte, the offset of the first header text after it), scans the header for H and K, and places the
// data area. 0 on success; 3 when the header's text or its 0x1A is wrong. A header whose elements are
// faulty or cut short by the end of the buffer is left to the parse, which reports it: HeapLib is then
// initialised with the header taking the rest of the buffer and no extension or data area. So is a
// signature file that no header follows (it takes the whole buffer). An extension area that runs past
// the end of the buffer leaves a data area of 0 bytes.
int InitHeapLib(const std::uint8_t* buffer, std::size_t length);

// Parses the header after the signature file into the image's `XbiHeader` record. 0 with *headerLength
// set; 1 element error (also for a header cut short by the end of the buffer); 2 HeapLib not
// initialised; 3 L is 0; 7 an allocating tag could not go on.
int ParseXbiHeader(std::size_t* headerLength);

// Walks the data area block by block. 0 with the byte and block counts stored in the state (and given
// back); 1 with the trace line "heap data corrupt at location %d" and 0x906 when a check byte is wrong or
// a block would reach beyond the data area; 2 not initialised; 3 L is 0. An empty data area checks as
// 0 bytes in 0 blocks.
int CheckHeapData(std::size_t* byteCount, std::size_t* blockCount);

// Moves the data start past the command blocks (FF FF FF) at its front, one after the other, lowering
// *counter by each one's length. Stops at the first other block, at a block that would reach past the
// data area, and at a block longer than what is left of the counter. 1; 0 when not initialised.
int SkipCommandBlocks(std::size_t* counter);

// The current data start; nullptr when HeapLib is not initialised.
const std::uint8_t* GetDataStart();

// Reads the image in the heap buffer: 1 when read; otherwise 0 after recording one code of the 0x800
// group with AddErrorToAll. Fills `identity` (when given) at the end of a successful reading.
int ReadFileFromHeap(SoftwareIdentity* identity, const std::uint8_t* buffer, std::size_t length);

// Frees what ReadFileFromHeap allocated (the record's buffers and lists, the signature table, the hash
// area) and clears the read, signature and hash flags. The HeapLib state stays. 1.
int ReleaseImage();

// The read flag: an image has been read and not released.
bool IsImageRead();

// Back to the state at process start (HeapLib not initialised, nothing read). For tests only.
void ResetImageForTesting();

}  // namespace image
