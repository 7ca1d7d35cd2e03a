// The connect operation of library mode 1: opening the phone's port in manual update mode, where the
// phone waits in its loader already.
#pragma once

#include <cstdint>

#include "brlplib/shardsrc/swupwork.h"

namespace brl {

// The speed the loader waits at in manual update mode, and the connection outcome this operation hands
// back (the worker then waits up to 30000 ms for the loader's ready block).
inline constexpr std::uint32_t kManualUpdateSpeed = 115200;
inline constexpr std::int32_t kManualConnectOutcome = 3;
inline constexpr std::uint32_t kErrManualOpen = 0xA00;

// Opens the slot at 115200 baud (parity kind 0) when the instance is in instance mode 3; the speed and
// the progress callback handed in are not used. Returns 1 when the port is open.
// - Instance mode other than 3: error number 1 and the additional error info "Cannot init manual update
//   mode, precheck condition failed" for the slot, no error entry (the worker adds its own), 0.
// - The open fails: error number 1, the additional error info and 0xA00 ("dd": port number, 115200) in
//   the instance's list, 0.
// *outcome (when given) is set to 3 once the mode allows the connection.
int OpenManualUpdatePort(std::int32_t* outcome, std::uint16_t instance, std::int32_t slot, std::uint32_t speed,
                         ConnectProgressCallback progress);

}  // namespace brl
