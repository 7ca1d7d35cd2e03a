// Feeds what a phone in service mode sends to the frame receiver of the service link: WComRead, or
// BfbWaitFrame with a wanted frame type and first payload byte.
//
// Input: a selector byte (bit 0: 0 = WComRead, 1 = BfbWaitFrame; bits 1 to 3 choose the port's
// time-out T as 50 to 400 ms, so 1 to 8 receive attempts), for BfbWaitFrame the wanted type and the
// wanted first byte, then the line bytes.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "bfb/bfb_frame.h"
#include "bfb/wcom.h"
#include "fuzz/scripted_port.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool initialised = (fuzzsupport::UseInstantClock(), true);
  (void)initialised;
  if (size < 1) return 0;
  const std::uint8_t selector = data[0];
  const bool wait = (selector & 1) != 0;
  const std::uint32_t timeOutMs = 50u * (1u + ((selector >> 1) & 7u));
  std::size_t head = 1;
  std::uint8_t wantedType = 0;
  std::uint8_t wantedFirst = 0;
  if (wait) {
    if (size < 3) return 0;
    wantedType = data[1];
    wantedFirst = data[2];
    head = 3;
  }

  fuzzsupport::ScriptedPort port("COM1");
  if (!port.Ok()) return 0;
  const bfb::WComHandle handle = bfb::WComOpen(0, 57600);
  if (handle == bfb::kWComInvalidHandle) return 0;
  (void)bfb::WComSetTimeOut(handle, timeOutMs);
  port.Feed(data + head, size - head);
  port.HangUpWhenDrained();

  // The payload buffer holds exactly the 32 bytes the interface promises, on the heap.
  const std::unique_ptr<std::uint8_t[]> payload(new std::uint8_t[bfb::kBfbMaxPayload]);
  std::uint8_t type = 0;
  std::uint8_t length = 0;
  if (wait) {
    if (bfb::BfbWaitFrame(handle, wantedType, wantedFirst, &type, &length, payload.get()) == 1) {
      if ((wantedType != 0 && type != wantedType) || (wantedFirst != 0 && payload[0] != wantedFirst)) __builtin_trap();
    }
    // The port's time-out is set back in every case.
    std::uint32_t after = 0;
    if (bfb::WComGetTimeOut(handle, &after) == 1 && after != timeOutMs) __builtin_trap();
  } else if (bfb::WComRead(handle, &type, &length, payload.get()) == 1) {
    if (length == 0 || length > bfb::kBfbMaxPayload) __builtin_trap();
  }
  bfb::WComClose(handle);
  return 0;
}
