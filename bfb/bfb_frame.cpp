/*
 * Puts BFB frames onto the byte stream of a port and finds them again in what arrives. WComWrite
 * builds header and payload in one buffer, WComRead locks onto a header and collects the payload,
 * and BfbWaitFrame repeats WComRead until a frame matches or its attempts run out. No state is
 * kept here apart from the port's time-out, which BfbWaitFrame changes and restores.
 */
#include "bfb/bfb_frame.h"

#include <cstddef>
#include <cstring>

namespace bfb {
namespace {

constexpr int kResyncLimit = 100;

}  // namespace

int WComWrite(WComHandle handle, std::uint8_t type, std::uint8_t length, const std::uint8_t* payload) {
  if (length > kBfbMaxPayload || (payload == nullptr && length != 0)) return 0;
  std::uint8_t frame[3 + kBfbMaxPayload];
  frame[0] = type;
  frame[1] = length;
  frame[2] = static_cast<std::uint8_t>(type ^ length);
  if (length != 0) std::memcpy(frame + 3, payload, length);
  return WComWriteText(handle, static_cast<std::uint8_t>(3 + length), frame);
}

int WComRead(WComHandle handle, std::uint8_t* type, std::uint8_t* length, std::uint8_t* payload) {
  if (type == nullptr || length == nullptr || payload == nullptr) return 0;

  // The header: one read for all three bytes, then the missing ones one at a time.
  std::uint8_t window[3] = {};
  std::size_t got = 0;
  WComReadBytes(handle, window, 3, &got);
  if (got == 0) return 0;
  while (got < 3) {
    if (WComGet(handle, &window[got]) == 0) return 0;
    ++got;
  }
  // Resynchronise: slide the window a byte at a time until its last byte checks the two before it.
  for (int slid = 0; window[2] != (window[0] ^ window[1]); ++slid) {
    if (slid == kResyncLimit) return 0;
    window[0] = window[1];
    window[1] = window[2];
    if (WComGet(handle, &window[2]) == 0) return 0;
  }

  const std::uint8_t frameLength = window[1];
  // Three zero bytes pass the header check, so the length needs its own test.
  if (frameLength == 0 || frameLength > kBfbMaxPayload) return 0;
  // Collected locally, so the caller's outputs stay untouched when the payload is cut short.
  std::uint8_t received[kBfbMaxPayload];
  std::size_t count = 0;
  if (WComReadBytes(handle, received, frameLength, &count) == 0) return 0;

  *type = window[0];
  *length = frameLength;
  std::memcpy(payload, received, frameLength);
  return 1;
}

int BfbWaitFrame(WComHandle handle, std::uint8_t wantedType, std::uint8_t wantedFirstByte, std::uint8_t* type,
                 std::uint8_t* length, std::uint8_t* payload) {
  if (type == nullptr || length == nullptr || payload == nullptr) return 0;
  std::uint32_t restoreMs = 0;
  if (WComGetTimeOut(handle, &restoreMs) == 0 || WComSetTimeOut(handle, kBfbWaitSliceMs) == 0) return 0;

  int found = 0;
  // Counts attempts, not elapsed time: T = 120 gives 50, 100, 150, so three attempts, and T = 0
  // still gives one. In 64 bits the sum cannot wrap for a T near the 32-bit limit.
  for (std::uint64_t counted = kBfbWaitSliceMs;; counted += kBfbWaitSliceMs) {
    std::uint8_t frameType = 0;
    std::uint8_t frameLength = 0;
    std::uint8_t framePayload[kBfbMaxPayload] = {};
    if (WComRead(handle, &frameType, &frameLength, framePayload) != 0 && (wantedType == 0 || wantedType == frameType) &&
        (wantedFirstByte == 0 || wantedFirstByte == framePayload[0])) {
      *type = frameType;
      *length = frameLength;
      std::memcpy(payload, framePayload, frameLength);
      found = 1;
      break;
    }
    if (counted >= restoreMs) break;
  }
  WComSetTimeOut(handle, restoreMs);
  return found;
}

}  // namespace bfb
