#include "brlplib/shardsrc/error_list.h"

#include <cstdio>
#include <cstring>

#include "brlplib/shardsrc/trace.h"

namespace brl {
namespace {

struct ErrorList {
  // Number of stored entries. Written only by the instance's worker, published with release after the
  // entry is complete.
  std::atomic<std::uint8_t> count{0};
  // entries[0..48] hold positions 1 to 49, entries[49] is the overflow entry.
  ErrorEntry entries[kErrorListStorage];
};

constinit ErrorList g_lists[kInstanceCount];
constinit LastErrorRecord g_records[kSlotCount];
// The binding table: the slot of each instance's row, all starting with slot 0.
constinit std::atomic<std::int32_t> g_boundSlots[kInstanceCount] = {};

constinit const ErrorEntry g_emptyEntry{};
constinit const LastErrorRecord g_emptyRecord{};

bool ValidSlot(std::int32_t slot) { return slot >= 0 && slot < kSlotCount; }
bool ValidInstance(std::uint16_t instance) { return instance < kInstanceCount; }

// Copies at most size - 1 characters and terminates; nullptr is the empty text.
void CopyText(char* destination, std::size_t size, const char* source) {
  if (source == nullptr) source = "";
  const std::size_t length = strnlen(source, size - 1);
  std::memmove(destination, source, length);
  destination[length] = '\0';
}

}  // namespace

std::uint16_t InstanceOfSlot(std::int32_t slot) {
  for (std::uint16_t instance = 0; instance < kInstanceCount; ++instance) {
    if (g_boundSlots[instance].load(std::memory_order_acquire) == slot) return instance;
  }
  return 0;
}

void BindSlot(std::int32_t slot, std::uint16_t instance) {
  if (!ValidInstance(instance)) return;
  g_boundSlots[instance].store(slot, std::memory_order_release);
}

void SetErrorNumber(std::int32_t slot, std::int32_t errorNumber, const char* sourceFile, std::int32_t sourceLine) {
  if (ValidSlot(slot)) {
    LastErrorRecord& record = g_records[slot];
    record.errorNumber = errorNumber;
    record.sourceFile = sourceFile;
    record.sourceLine = sourceLine;
    record.infoFlag = 0;
  }
  TraceOut(InstanceOfSlot(slot), 2, 1, "Setting Error Number %d\n", errorNumber);
}

void SetAdditionalErrorInfo(std::int32_t slot, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  SetAdditionalErrorInfoV(slot, format, args);
  va_end(args);
}

void SetAdditionalErrorInfoV(std::int32_t slot, const char* format, std::va_list args) {
  // Formatted apart first, so that an argument pointing into the record itself stays valid.
  char info[kAdditionalInfoSize];
  info[0] = '\0';
  if (format != nullptr && std::vsnprintf(info, sizeof info, format, args) < 0) info[0] = '\0';
  if (ValidSlot(slot)) {
    LastErrorRecord& record = g_records[slot];
    std::memcpy(record.additionalInfo, info, std::strlen(info) + 1);
    record.infoFlag = 1;
  }
  TraceOut(InstanceOfSlot(slot), 2, 1, "Setting Additional Error Info %s\n", info);
}

std::int32_t GetErrorNumber(std::int32_t slot) { return ValidSlot(slot) ? g_records[slot].errorNumber : 0; }

const LastErrorRecord& GetLastErrorRecord(std::int32_t slot) {
  return ValidSlot(slot) ? g_records[slot] : g_emptyRecord;
}

void AddError(std::uint16_t instance, std::uint32_t code, const char* paramTypes, ...) {
  std::va_list args;
  va_start(args, paramTypes);
  AddErrorV(instance, code, paramTypes, args);
  va_end(args);
}

void AddErrorV(std::uint16_t instance, std::uint32_t code, const char* paramTypes, std::va_list args) {
  if (!ValidInstance(instance)) return;
  ErrorList& list = g_lists[instance];
  const std::uint8_t count = list.count.load(std::memory_order_relaxed);

  // 1. A full list: the overflow entry gets 0xFFF and no parameters; the new error is not stored.
  if (count >= kMaxStoredErrors) {
    ErrorEntry& overflow = list.entries[kErrorListStorage - 1];
    overflow.code = kOverflowCode;
    overflow.paramTypes[0] = '\0';
    return;
  }

  // 2., 3. Entry number count + 1: the code and the parameter-type text.
  ErrorEntry& entry = list.entries[count];
  entry.code = code;
  CopyText(entry.paramTypes, sizeof entry.paramTypes, paramTypes);

  // 4. The letters, at most ten; a sixth parameter of a kind is skipped without taking an argument.
  std::size_t numeric = 0;
  std::size_t text = 0;
  for (std::size_t i = 0; i < kMaxParamLetters && entry.paramTypes[i] != '\0'; ++i) {
    switch (entry.paramTypes[i]) {
      case 'D':
      case 'I':
      case 'd':
      case 'i':
        if (numeric < kNumericParamCount) entry.numbers[numeric++] = static_cast<std::uint32_t>(va_arg(args, int));
        break;
      case 'O':
      case 'U':
      case 'X':
      case 'o':
      case 'u':
      case 'x':
        if (numeric < kNumericParamCount) entry.numbers[numeric++] = va_arg(args, unsigned int);
        break;
      case 'S':
      case 's':
        if (text < kTextParamCount) CopyText(entry.texts[text++], kTextParamSize, va_arg(args, const char*));
        break;
      default:  // any other letter takes no argument
        break;
    }
  }

  // The count last: a reader that sees it sees the complete entry.
  list.count.store(static_cast<std::uint8_t>(count + 1), std::memory_order_release);
}

void AddErrorToAll(std::uint32_t code, const char* paramTypes, ...) {
  std::va_list args;
  va_start(args, paramTypes);
  for (std::uint16_t instance = 0; instance < kInstanceCount; ++instance) {
    std::va_list copy;
    va_copy(copy, args);
    AddErrorV(instance, code, paramTypes, copy);
    va_end(copy);
  }
  va_end(args);
}

const ErrorEntry& GetLastErrorEntry(std::uint16_t instance) {
  if (!ValidInstance(instance)) return g_emptyEntry;
  const ErrorList& list = g_lists[instance];
  const std::uint8_t count = list.count.load(std::memory_order_acquire);
  return count == 0 ? list.entries[0] : list.entries[count - 1];
}

std::uint8_t ErrorCount(std::uint16_t instance) {
  return ValidInstance(instance) ? g_lists[instance].count.load(std::memory_order_acquire) : 0;
}

const ErrorEntry& GetErrorEntry(std::uint16_t instance, std::size_t position) {
  if (!ValidInstance(instance) || position < 1 || position > kMaxStoredErrors) return g_emptyEntry;
  return g_lists[instance].entries[position - 1];
}

const ErrorEntry& GetOverflowEntry(std::uint16_t instance) {
  return ValidInstance(instance) ? g_lists[instance].entries[kErrorListStorage - 1] : g_emptyEntry;
}

void ResetErrorRecordingForTesting() {
  for (ErrorList& list : g_lists) {
    list.count.store(0, std::memory_order_relaxed);
    for (ErrorEntry& entry : list.entries) entry = ErrorEntry{};
  }
  for (LastErrorRecord& record : g_records) record = LastErrorRecord{};
  for (auto& slot : g_boundSlots) slot.store(0, std::memory_order_release);
}

}  // namespace brl
