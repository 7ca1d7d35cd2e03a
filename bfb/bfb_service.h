// The service calls over the service link: switching a running phone into BFB mode, ping, switch-off,
// and the data blocks of the phone's EEPROM emulation (EES), among them the update concept record.
//
// Every call returns 1 for success and 0 for failure and records nothing; the caller raises its own
// errors. Threads: as the port layer (bfb/wcom.h); the EES status is one value for the process.
#pragma once

#include <array>
#include <cstdint>

#include "bfb/wcom.h"

namespace bfb {

// EES commands, carried in frames of type 0x14. Request payload: command, parameters (16-bit values
// little-endian), then a check byte, the XOR of all bytes before it. A reply is valid when its last
// payload byte checks the bytes before it; its first byte is the command when the command was carried
// out, else a status code.
inline constexpr std::uint8_t kEesOpenBlock = 0x11;   // block, size, attribute
inline constexpr std::uint8_t kEesWritePiece = 0x12;  // block, offset, data
inline constexpr std::uint8_t kEesCloseBlock = 0x13;  // block
inline constexpr std::uint8_t kEesReadPiece = 0x14;   // block, offset, length -> data
inline constexpr std::uint8_t kEesBlockInfo = 0x15;   // block -> size, attribute
// The reply to the open command that asks the tool to wait (receive again with a 5000 ms time-out).
inline constexpr std::uint8_t kEesReplyWait = 0x50;
inline constexpr std::uint32_t kEesWaitTimeOutMs = 5000;
// Wait replies in a row that the open command accepts (a minute at the wait time-out); one more counts
// as no valid reply.
inline constexpr int kEesMaxWaitReplies = 12;
// The largest piece WEesWriteBlock and WEesReadBlock move with one command.
inline constexpr std::uint16_t kEesPieceSize = 20;

// EES status: changed only when a command is refused or gets no valid reply.
//   reply 0x30 -> 0, 0x31 -> 1, 0x32 -> 2, 0x20 -> 3, no valid reply -> 4, 0x36 -> 5, 0x37 -> 6,
//   0x35 -> 7, 0x33 -> 9, 0x34 -> 10, any other code -> 8
inline constexpr int kEesStatusNoValidReply = 4;

// The update concept record: 64 bytes in EES block 5163; byte 0 is also the block attribute, byte 1
// the marker 0xA7, byte 63 the XOR of bytes 0 to 62.
inline constexpr std::uint16_t kUpdateConceptBlock = 5163;
inline constexpr std::uint8_t kUpdateConceptMarker = 0xA7;
using UpdateConceptRecord = std::array<std::uint8_t, 64>;

// Asks the phone with "at^sqwe=1\r" at 19200, 115200, 57600 and 38400 bit/s in turn (input and output
// discarded before each, 500 ms for the answer) and succeeds at the first that answers "OK\r". If none
// does: "at^sbf" at 19200, and when anything comes back, "b=1\r", which must be answered "OK\r". The
// port gets its speed back before the call returns, unless setting a speed failed.
int SetBfbMode(WComHandle handle);

// Up to three pings (type 0x02, payload 14); 1 when an answer 14 AA comes.
int BfbPing(WComHandle handle);

// Sends the switch-off command (type 0x0E, payload 04); 1 when the phone confirms it.
int BfbSwitchOff(WComHandle handle);

// Opens the block for writing with its size and attribute, writes data[0..size) in pieces of at most
// 20 bytes at rising offsets (stopping at the first refused piece), and after a successful open always
// closes the block. 1 = opened, every piece written, closed.
int WEesWriteBlock(WComHandle handle, std::uint16_t block, std::uint16_t size, std::uint8_t attribute,
                   const std::uint8_t* data);

// Asks for the block's size and attribute (handed out in *size and *attribute), then reads it in
// pieces of at most 20 bytes into buffer. A block larger than bufferSize is refused before any piece
// is read: nothing is written to buffer and the result is 0. 1 = all bytes of the block read.
int WEesReadBlock(WComHandle handle, std::uint16_t block, std::uint16_t* size, std::uint8_t* attribute,
                  std::uint8_t* buffer, std::uint16_t bufferSize);

// Sets the marker and the check byte in the record, then writes it to block 5163 with byte 0 as the
// block attribute. The result of WEesWriteBlock.
int WriteUpdateConceptRecord(WComHandle handle, UpdateConceptRecord& record);

// Reads block 5163 into the record. 1 = read, marker present and the XOR of all 64 bytes is 0.
int ReadUpdateConceptRecord(WComHandle handle, UpdateConceptRecord& record);

// The EES status (0 at program start).
int WEesGetStatus();
// Sets the EES status back to 0, for tests.
void WEesResetStatus();

}  // namespace bfb
