// BFB frames over a port of the service link's port layer (bfb/wcom.h).
//
// A frame, in both directions: type, payload length L (1 to 32), the header check type XOR L, then
// the L payload bytes. There is no check over the payload at this level.
#pragma once

#include <cstdint>

#include "bfb/wcom.h"

namespace bfb {

inline constexpr std::uint8_t kBfbMaxPayload = 32;

// Frame types of the system.
inline constexpr std::uint8_t kBfbTypePing = 0x02;
inline constexpr std::uint8_t kBfbTypeService = 0x0E;  // first payload byte: the command
inline constexpr std::uint8_t kBfbTypeEes = 0x14;

// The read time-out of one receive attempt of BfbWaitFrame.
inline constexpr std::uint32_t kBfbWaitSliceMs = 50;

// Sends one frame with one write call. Fails for a payload longer than 32 bytes.
int WComWrite(WComHandle handle, std::uint8_t type, std::uint8_t length, const std::uint8_t* payload);

// Receives one frame, each read within the port's time-out T: the three header bytes (resynchronising
// over at most 100 further bytes when the header check fails), then the payload with one read. 1 = a
// valid frame; payload must hold 32 bytes. Fails for L = 0, L > 32, and a payload not complete in time.
int WComRead(WComHandle handle, std::uint8_t* type, std::uint8_t* length, std::uint8_t* payload);

// Waits for a frame of the wanted type (0 = any) whose first payload byte is the wanted one (0 = any):
// receive attempts with a 50 ms read time-out, one for every started 50 ms of the port's T (at least
// one), dropping frames that do not match. The port's T is set back before every return. payload must
// hold 32 bytes.
int BfbWaitFrame(WComHandle handle, std::uint8_t wantedType, std::uint8_t wantedFirstByte, std::uint8_t* type,
                 std::uint8_t* length, std::uint8_t* payload);

}  // namespace bfb
