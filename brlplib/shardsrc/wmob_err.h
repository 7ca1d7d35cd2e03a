// Module wmob_err: the handler of the phone's own error report.
#pragma once

#include <cstdint>

namespace brl {

// Message id of the mobile error report, for which the update worker registers HandleMobileError with
// RegisterCmdBlockHandler.
inline constexpr std::uint8_t kMobileErrorMessageId = 0x18;
// Error number set for the slot on every report.
inline constexpr std::int32_t kMobileErrorNumber = 400;

// A command-block handler: slot index, message id, payload count, payload. Sets error number
// 400 for the slot (source "wmob_err"), records the error that payload byte 0 (and byte 1 for kind 0x60)
// names into the slot's instance with its additional error info, and returns 0 (the waiting ends).
// Payload bytes at or beyond `count` (or all bytes, when `payload` is nullptr) are read as 0; nothing is
// read outside the payload.
int HandleMobileError(std::int32_t slot, std::uint8_t messageId, std::uint8_t count, const std::uint8_t* payload);

}  // namespace brl
