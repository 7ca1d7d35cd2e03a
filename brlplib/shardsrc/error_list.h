// The error lists of the four update instances, the twelve last-error records of the port slots and the
// slot binding.
//
// All storage is static, lives for the process and starts at zero; recording an error allocates nothing.
// Every fixed-size text field is filled with truncation: a longer text is cut and zero-terminated.
//
// Out-of-range indexes: an update instance outside 0 to 3 or a port slot outside 0 to 11 never indexes
// storage. Recording operations store nothing for such a call (SetErrorNumber and
// SetAdditionalErrorInfo still write their trace lines, to InstanceOfSlot(slot)); reading operations answer as for an empty record: GetLastErrorEntry / GetErrorEntry an
// all-zero entry (code 0), GetErrorNumber 0, ErrorCount 0. BindSlot ignores an instance outside 0 to 3;
// the slot number itself is stored as given (it is only ever compared).
//
// Threads: each instance's list is written only by that instance's update
// worker, each slot's record only by the worker using that slot; AddErrorToAll runs before any worker
// exists. The count of a list is an atomic published after its entry is complete, and the slot binding
// is atomic, so workers of different instances and slots never race. Readers (the shell) read after the
// worker has signalled its end.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "platform/compiler.h"

namespace brl {

inline constexpr std::uint16_t kInstanceCount = 4;     // update instances 0 to 3
inline constexpr std::int32_t kSlotCount = 12;         // port slots 0 to 11 (COM1 to COM12)
inline constexpr std::uint8_t kMaxStoredErrors = 49;   // entries 1 to 49 of a list
inline constexpr std::size_t kErrorListStorage = 50;   // ... and the overflow entry
inline constexpr std::uint32_t kOverflowCode = 0xFFF;
inline constexpr std::size_t kParamTypeSize = 12;      // at most 11 letters
inline constexpr std::size_t kMaxParamLetters = 10;    // letters AddError walks
inline constexpr std::size_t kNumericParamCount = 5;
inline constexpr std::size_t kTextParamCount = 5;
inline constexpr std::size_t kTextParamSize = 2000;    // at most 1999 characters
inline constexpr std::size_t kAdditionalInfoSize = 1000;  // at most 999 characters

// `error entry`.
struct ErrorEntry {
  std::uint32_t code = 0;                 // a code of the error table; the shell reads its low 16 bits
  char paramTypes[kParamTypeSize] = {};   // one letter per parameter, in the order of the conversions
  std::uint32_t numbers[kNumericParamCount] = {};  // filled by D I O U X d i o u x
  char texts[kTextParamCount][kTextParamSize] = {};  // filled by S s
};

// `last-error record` of a port slot.
struct LastErrorRecord {
  std::int32_t errorNumber = 0;           // failure site number
  const char* sourceFile = nullptr;       // "swupwork", "wbfbstat", "wseril1", ... (a literal)
  std::int32_t sourceLine = 0;
  char additionalInfo[kAdditionalInfoSize] = {};
  std::uint32_t infoFlag = 0;             // 1 after SetAdditionalErrorInfo, 0 after SetErrorNumber
};

// --- Slot binding -------------------------------------------------------------------------------------

// The first instance, in order 0 to 3, bound to the slot; 0 when none is.
std::uint16_t InstanceOfSlot(std::int32_t slot);
// Binds the slot to the instance (all rows start with slot 0).
void BindSlot(std::int32_t slot, std::uint16_t instance);

// --- Last-error records -------------------------------------------------------------------------------

// Sets error number, source file and line, clears the info flag; trace "Setting Error Number %d\n"
// (level 2, category 1) to the slot's instance. `sourceFile` must live for the process (a literal).
void SetErrorNumber(std::int32_t slot, std::int32_t errorNumber, const char* sourceFile, std::int32_t sourceLine);
// Formats into the additional error info (cut at 999 characters), sets the info flag; trace
// "Setting Additional Error Info %s\n" (level 2, category 1).
void SetAdditionalErrorInfo(std::int32_t slot, const char* format, ...) PRINTF_FORMAT(2, 3);
void SetAdditionalErrorInfoV(std::int32_t slot, const char* format, std::va_list args)
    PRINTF_FORMAT(2, 0);
std::int32_t GetErrorNumber(std::int32_t slot);
// The whole record (an all-zero record for a slot outside 0 to 11).
const LastErrorRecord& GetLastErrorRecord(std::int32_t slot);

// --- Error lists --------------------------------------------------------------------------------------

// Appends one entry to the instance's list. The arguments follow the letters of
// `paramTypes`: an int for D I d i, an unsigned int for O U X o u x, a const char* for S s (nullptr is
// taken as the empty text). `paramTypes` nullptr is the empty text.
void AddError(std::uint16_t instance, std::uint32_t code, const char* paramTypes, ...);
// "AddError with an argument list", for callers that pass their own arguments on. It has its own name
// rather than an overload of AddError: with the overload a call such as AddError(0, 0x806, "d", 0) would
// bind the literal 0 to the va_list parameter (a pointer on x86-64) instead of the ellipsis.
void AddErrorV(std::uint16_t instance, std::uint32_t code, const char* paramTypes, std::va_list args);
// The same entry appended to the lists of instances 0, 1, 2 and 3, in this order.
void AddErrorToAll(std::uint32_t code, const char* paramTypes, ...);

// The most recent entry: with a count of 0 the first entry's storage (code 0); otherwise the entry at
// position count. A full list keeps answering its 49th entry (the overflow entry is read with
// GetOverflowEntry).
const ErrorEntry& GetLastErrorEntry(std::uint16_t instance);
// Number of stored entries, 0 to 49.
std::uint8_t ErrorCount(std::uint16_t instance);
// Entry at position 1 to 49 (an all-zero entry for other positions).
const ErrorEntry& GetErrorEntry(std::uint16_t instance, std::size_t position);
// The 50th entry: code 0xFFF once an error did not fit.
const ErrorEntry& GetOverflowEntry(std::uint16_t instance);

// Zeroes all lists, records and bindings. For tests only; call it while no other thread records.
void ResetErrorRecordingForTesting();

}  // namespace brl
