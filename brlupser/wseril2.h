// Module wseril2: the block protocol spoken with the phone's boot loader.
//
// Block on the wire (both directions): three address bytes (FF FF FF for a command block), a count N,
// N payload bytes, a check byte (XOR of everything before it). A command block's first payload byte is
// its message id. Every block sent is answered by a single answer byte or by a command block of the
// phone's own; command blocks that arrive unasked go to the handler registered for their message id.
//
// Results: 1 for success and 0 for failure, or a receive result (ReceiveResult). Failures are recorded
// (error list of InstanceOfSlot(slot), source "wseril2") before the function returns. Trace lines go
// to InstanceOfSlot(slot), category 4, level 2 unless noted.
//
// Threads: each slot is driven by one thread; its receive buffer is used only by that thread. The
// handler table is shared by all slots; its entries are atomics, registered with the same handler per
// id by every worker.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brl {

// Receive results; their names appear in trace lines.
enum ReceiveResult : int {
  kReceiveOk = 0,          // one of the answer bytes 0x06, 0x15, 0xA5, 0x9B was read
  kReceiveTimeOut = 1,     // nothing arrived in time
  kMobileError = 2,        // named only
  kSerialError = 3,        // a command block could not be received completely
  kCmdBlockReceived = 4,   // a complete command block with a correct check byte
  kChkError = 5,           // a command block with a wrong check byte
  kUnknownChar = 6,        // neither an answer byte nor 0xFF
};
// "ReceiveOk", "ReceiveTimeOut", ... ; "unknown" for any other value.
const char* ReceiveResultName(int result);

// Answer bytes.
inline constexpr std::uint8_t kAnswerAck = 0x06;
inline constexpr std::uint8_t kAnswerNak = 0x15;
inline constexpr std::uint8_t kAnswerWait = 0x9B;
inline constexpr std::uint8_t kAnswerUnexpected = 0xA5;
inline constexpr std::uint8_t kBlockStart = 0xFF;

inline constexpr std::size_t kBlockHeadSize = 4;         // address 3, count 1
inline constexpr std::size_t kBlockOverhead = 5;         // ... and the check byte
inline constexpr std::uint8_t kMaxBlockCount = 64;       // count of a block that may be sent
inline constexpr std::uint8_t kMaxCmdDataLength = 63;    // data bytes of a command after its id
inline constexpr std::size_t kCmdBlockPayloadSize = 64;  // payload bytes of the receive buffer
inline constexpr std::size_t kMaxCmdBlockSize = kMaxBlockCount + kBlockOverhead;

// Limits of SendBlock.
inline constexpr int kSendBlockTries = 5;
inline constexpr std::uint32_t kSendBlockPauseMs = 10;
// The waiting after a wait byte or during unasked command blocks ends after this long in all: far
// beyond any pause of a working phone, reached only by a phone that has stopped answering.
inline constexpr std::uint32_t kSendBlockWaitLimitMs = 60000;
inline constexpr std::uint32_t kCmdAnswerTimeoutMs = 1000;   // answer time-out of a command block
inline constexpr std::uint32_t kCmdByteTimeoutMs = 100;      // between the bytes of a received block
inline constexpr std::uint32_t kProgressStepBytes = 4096;    // TransmitData reports beyond this step

// Error codes of the block protocol.
inline constexpr std::uint32_t kErrWaitCmdBlock = 0x202;
inline constexpr std::uint32_t kErrMaxBinLength = 0x203;
inline constexpr std::uint32_t kErrUnknownByte = 0x204;
inline constexpr std::uint32_t kErrReceiveTimeout = 0x205;
inline constexpr std::uint32_t kErrUnknownChar = 0x206;
inline constexpr std::uint32_t kErrUnknownRetval = 0x207;
inline constexpr std::uint32_t kErrTransmission = 0x208;
inline constexpr std::uint32_t kErrCheckSum = 0x209;
inline constexpr std::uint32_t kErrSerialInterface = 0x20B;
inline constexpr std::uint32_t kErrTimeoutFF = 0x20D;
// Error number of a block that is too long to send.
inline constexpr std::int32_t kErrNumMaxBinLength = 7;

// The receive buffer of a slot, and the record WaitForCmdBlock hands out.
struct CmdBlockRecord {
  std::uint8_t messageId = 0;
  std::uint8_t count = 0;  // payload bytes after the message id
  std::uint8_t payload[kCmdBlockPayloadSize] = {};
};

// How many 0xFF bytes ReceiveCmdBlock waits for: three for a whole block, two when ReceiveValue has
// already taken the first.
enum class SyncMode : std::uint8_t { TwoFF = 2, ThreeFF = 3 };

// A command-block handler: slot, message id, payload count, payload. Nonzero lets the waiting go on,
// 0 ends it.
using CmdBlockHandler = int (*)(std::int32_t slot, std::uint8_t messageId, std::uint8_t count,
                                const std::uint8_t* payload);
// The progress function of TransmitData: its context and the bytes sent so far. The update worker
// passes the update instance and its transfer-progress callback.
using TransmitProgressFunction = void (*)(std::uint16_t context, std::uint32_t bytesSoFar);

// Builds FF FF FF, count = dataLength + 1, messageId, data, check byte, and sends it with SendBlock and
// a 1000 ms answer time-out. A dataLength above 63 fails with 0x203 without writing anything.
int SendCmdBlock(std::int32_t slot, std::uint8_t messageId, std::uint8_t dataLength, const std::uint8_t* data);

// Sends one block (count + 5 bytes from `block`) and waits for its acknowledgement: at most five
// counted tries, 10 ms between waiting cycles. After an unknown character the input is flushed for at
// most one answer time-out. A wait byte (0x9B) and unasked command blocks keep the waiting going
// without using up tries, for at most kSendBlockWaitLimitMs in all. *lengthSent (when given) receives
// count + 5; 0 when the block is refused (count above 64, 0x203, error number 7).
int SendBlock(std::int32_t slot, const std::uint8_t* block, std::uint32_t timeoutMs, std::uint16_t* lengthSent);

// Reads one answer byte into *value. Returns kReceiveOk, kReceiveTimeOut (0x205), kSerialError (a
// command block began but did not arrive whole), kCmdBlockReceived (the block has been handed to
// HandleDefaultCmdBlocks) or kUnknownChar (0x206).
int ReceiveValue(std::int32_t slot, std::uint8_t* value, std::uint32_t timeoutMs);

// Receives one command block into *record, synchronising on 0xFF bytes (other bytes are skipped), the
// first within timeoutMs (100 ms in two-0xFF mode), every later byte within 100 ms. Skipped bytes do
// not prolong these waits: each 0xFF must come within its time-out of the start of its waiting. A
// correct block is acknowledged with 0x06 (kCmdBlockReceived); a wrong check byte gives kChkError
// (0x209) and no answer; no 0xFF in time kReceiveTimeOut (0x20D); a missing byte, or a count byte of 0
// or above 65 (a block the buffer cannot hold), kSerialError (0x20B).
int ReceiveCmdBlock(std::int32_t slot, CmdBlockRecord* record, SyncMode mode, std::uint32_t timeoutMs);

// No overall limit for WaitForCmdBlock.
inline constexpr std::int64_t kNoDeadline = -1;

// Receives command blocks until one with `wantedId` arrives (copied to *record, 1). Other blocks go to
// HandleDefaultCmdBlocks; a 0 from it (also: no handler) ends the waiting with 0 and no further error.
// A block that does not arrive ends it with 0x202 and 0. Each block's first 0xFF gets timeoutMs.
// With a deadline (monotonic milliseconds of the current clock) no block's first 0xFF is waited for
// beyond it, and a handled block after it ends the waiting with 0 and no further error.
int WaitForCmdBlock(std::int32_t slot, CmdBlockRecord* record, std::uint8_t wantedId, std::uint32_t timeoutMs,
                    std::int64_t deadlineMs = kNoDeadline);

// Calls the handler registered for the record's message id and returns its result; 0 without one.
int HandleDefaultCmdBlocks(std::int32_t slot, const CmdBlockRecord* record);

// Registers the handler for the message id, replacing an earlier one. Always 1.
int RegisterCmdBlockHandler(std::uint8_t messageId, CmdBlockHandler handler);

// Sends a stream of prepared blocks back to back, one SendBlock each, until the end of the stream or
// the first failure. Calls `progress` (when given) with the offset after each block that lies more
// than 4096 bytes beyond the last report, and once more with the final offset (also after a failure).
// Returns the result of the last SendBlock; an empty stream sends nothing and returns 1. A block that
// reaches past the end of the stream is not sent: 0x203 (error number 7) and 0.
int TransmitData(std::int32_t slot, const std::uint8_t* stream, std::uint32_t length, std::uint32_t timeoutMs,
                 std::uint16_t context, TransmitProgressFunction progress);

// Watches the pace of TransmitData: called after each block that was acknowledged, with the block's
// length and the milliseconds (current clock) from its first write to its acknowledgement, on the
// sending thread. One observer for all slots; nullptr removes it.
using BlockTurnaroundObserver = void (*)(std::int32_t slot, std::uint32_t blockBytes, std::uint32_t turnaroundMs);
void SetBlockTurnaroundObserver(BlockTurnaroundObserver observer);

// The check byte of a block whose first bytes (address, count, payload) are given.
std::uint8_t BlockCheckByte(const std::uint8_t* bytes, std::size_t size);

// Empties the handler table and the receive buffers. For tests only.
void ResetBlockProtocolForTesting();

}  // namespace brl
