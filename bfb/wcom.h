// The service link's own serial port layer.
//
// Ten port entries, index 0 to 8 serving "COM1" to "COM9" (index 9 has no such name). A port is known
// by the handle that WComOpen returns; every other operation takes that handle and finds its entry by
// it, and fails for a handle that is in no entry. Each entry keeps one time-out T in milliseconds that
// bounds every read and every write on the port (250 ms after open).
//
// Operations return 1 for success and 0 for failure (WComOpen: the handle or kWComInvalidHandle) and
// record nothing; the callers raise their own errors.
//
// Threads: no locks. A port is used by one thread at a time; different ports may be used by different
// threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bfb {

// The handle of an open port (the operating system's descriptor of the device).
using WComHandle = int;
inline constexpr WComHandle kWComInvalidHandle = -1;

inline constexpr int kWComPortCount = 10;
inline constexpr std::uint32_t kWComDefaultTimeOutMs = 250;

// Opens "COM<index + 1>" exclusively: 8 data bits, no parity, one stop bit, no flow control, DTR
// released, RTS asserted, the given speed, time-out T = 250 ms; then waits 100 ms. Fails when the
// entry already holds a port (that port is left as it is), for an index outside 0 to 8, and when the
// device cannot be opened or set up (the entry is then free).
WComHandle WComOpen(int portIndex, std::uint32_t speed);
// Closes the port and frees its entry.
int WComClose(WComHandle handle);
// Sets the speed with the port's other settings unchanged, asserts RTS, then waits 102 ms. On failure
// the port stays open with whatever settings the device kept.
int WComConfigure(WComHandle handle, std::uint32_t speed);
// The speed the device currently has.
int WGetComConfiguration(WComHandle handle, std::uint32_t* speed);
// Sets T: the total time-out of each later read call and of each write call.
int WComSetTimeOut(WComHandle handle, std::uint32_t milliseconds);
// The T last set.
int WComGetTimeOut(WComHandle handle, std::uint32_t* milliseconds);
// Discards received bytes not yet read and bytes not yet sent.
int WComPurge(WComHandle handle);

// 1 = one byte arrived within T.
int WComGet(WComHandle handle, std::uint8_t* byte);
// Writes the bytes with one write call; 1 when all were taken within T.
int WComWriteText(WComHandle handle, std::uint8_t length, const std::uint8_t* bytes);
int WComWriteText(WComHandle handle, const char* text);  // the characters of a zero-terminated text
// Reads characters one at a time (each within T) into text, at most bufferSize - 1 of them, and ends
// the text with a zero byte. 1 = at least one character came and the reading ended because no further
// one came within T; 0 = nothing came, or the buffer filled up (the text read is still there). With
// bufferSize 0 nothing is written.
int WComReadText(WComHandle handle, std::uint8_t bufferSize, char* text);

// One read call for up to size bytes within T: *count receives how many arrived. 1 = all of them.
int WComReadBytes(WComHandle handle, std::uint8_t* buffer, std::size_t size, std::size_t* count);

}  // namespace bfb
