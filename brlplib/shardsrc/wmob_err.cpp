/*
 * Decodes the phone's error report by its first payload byte and, for erase errors, also by the
 * second. The report first sets an error number for the slot. The decoded kind then selects a text
 * for the slot's additional error info and a matching entry in the error list of the slot's
 * instance. The handler keeps no state between reports.
 */
#include "brlplib/shardsrc/wmob_err.h"

#include "brlplib/shardsrc/error_list.h"

namespace brl {
namespace {

constexpr char kSource[] = "wmob_err";

}  // namespace

int HandleMobileError(std::int32_t slot, std::uint8_t /*messageId*/, std::uint8_t count, const std::uint8_t* payload) {
  // Bounds-checked read used for every payload access, so a short report still decodes. An empty
  // one gives kind 0 and ends in the default branch as "unknown Mobile-Error: 00" with entry
  // 0x40C.
  auto byte = [&](std::uint8_t index) -> unsigned {
    return payload != nullptr && index < count ? payload[index] : 0u;
  };

  // 1. Error number 400 for the slot.
  SetErrorNumber(slot, kMobileErrorNumber, kSource, __LINE__);

  // 2. The error kind.
  const std::uint16_t instance = InstanceOfSlot(slot);
  const unsigned kind = byte(0);
  switch (kind) {
    case 0x11:
      SetAdditionalErrorInfo(slot, "Error on RAM-Test with FF ");
      AddError(instance, 0x400, "");
      break;
    case 0x12:
      SetAdditionalErrorInfo(slot, "Error on RAM-Test with pattern");
      AddError(instance, 0x401, "");
      break;
    case 0x13:
      SetAdditionalErrorInfo(slot, "Error on RAM-Test with 00");
      AddError(instance, 0x402, "");
      break;
    case 0x14:
      SetAdditionalErrorInfo(slot, "Unknown Error on RAM-Test");
      AddError(instance, 0x403, "");
      break;
    // Byte 1 selects the cause and byte 2 is the block number. For example, 60 03 07 gives
    // "Erase-Error Block 7 : Erase not possible" and entry 0x406 with 7. A report holding only
    // 0x60 reads cause 0 and takes the inner default.
    case 0x60: {
      const int block = static_cast<int>(byte(2));
      switch (byte(1)) {
        case 0x01:
          SetAdditionalErrorInfo(slot, "Erase-Error Block %d : Vpp voltage range ", block);
          AddError(instance, 0x404, "d", block);
          break;
        case 0x02:
          SetAdditionalErrorInfo(slot, "Erase-Error Block %d : Error in the command sequence", block);
          AddError(instance, 0x405, "d", block);
          break;
        case 0x03:
          SetAdditionalErrorInfo(slot, "Erase-Error Block %d : Erase not possible", block);
          AddError(instance, 0x406, "d", block);
          break;
        case 0x10:
          SetAdditionalErrorInfo(slot, "Erase-Error Block %d : Block does not exist", block);
          AddError(instance, 0x407, "d", block);
          break;
        default:  // nothing is recorded beyond error number 400
          break;
      }
      break;
    }
    // Byte 1 is the error count and bytes 2 to 4 are the address, highest byte first: 70 03 01 02
    // 0A reports error 3 at 01020A. The list entry keeps the three address bytes as separate
    // values.
    case 0x70: {
      const int errorCount = static_cast<int>(byte(1));
      const unsigned high = byte(2);
      const unsigned middle = byte(3);
      const unsigned low = byte(4);
      SetAdditionalErrorInfo(slot, "Byte-Program-Error Nr:  %d on adress %02X%02X%02X\n", errorCount, high, middle,
                             low);
      AddError(instance, 0x408, "dXXX", errorCount, high, middle, low);
      break;
    }
    case 0x86:
      SetAdditionalErrorInfo(slot, "check-sum-error final test");
      AddError(instance, 0x409, "");
      break;
    case 0x87:
      SetAdditionalErrorInfo(slot, "unknown flash");
      AddError(instance, 0x40A, "");
      break;
    case 0xFF:
      SetAdditionalErrorInfo(slot, "uuups, function until now not supported");
      AddError(instance, 0x40B, "");
      break;
    default:
      SetAdditionalErrorInfo(slot, "unknown Mobile-Error: %02X", kind);
      AddError(instance, 0x40C, "X", kind);
      break;
  }

  // 3.
  return 0;
}

}  // namespace brl
