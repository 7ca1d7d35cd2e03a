// Module wseril3: the command blocks the tool sends to the phone's boot loader, the erase of the update
// area, and the signature negotiation.
//
// Every command takes the port slot first, writes its trace line (level 1, category 1, to
// InstanceOfSlot(slot)), sends one command block with SendCmdBlock and returns its result: 1 when the
// phone acknowledged the block, 0 otherwise (the block protocol has recorded why). No command waits for
// the phone's answer block; that is the caller's task (WaitForCmdBlock). 16- and 32-bit values go out
// little-endian; values wider than their field are cut to their low bits.
//
// Threads: a slot is driven by one worker thread. The erase keeps one progress function for all slots
// and the update instance per slot, both atomics.
#pragma once

#include <cstdint>

#include "brlplib/shardsrc/swupwork.h"

namespace brl {

// Message ids sent by the tool.
inline constexpr std::uint8_t kMsgEndOfTransmission = 0x04;
inline constexpr std::uint8_t kMsgRequestFlashSize = 0x21;
inline constexpr std::uint8_t kMsgRequestFlashCode = 0x32;
inline constexpr std::uint8_t kMsgEnableFlashWriteAll = 0x58;
inline constexpr std::uint8_t kMsgEraseFlashAreaNewConcept = 0x59;
inline constexpr std::uint8_t kMsgCompressionInfo = 0x80;
inline constexpr std::uint8_t kMsgAdditionalInfoStart = 0x94;
inline constexpr std::uint8_t kMsgAdditionalInfoData = 0x95;
inline constexpr std::uint8_t kMsgAdditionalInfoEnd = 0x96;
inline constexpr std::uint8_t kMsgUpdateParameter = 0xA0;
inline constexpr std::uint8_t kMsgRequestMobileSwVersion = 0xC2;
inline constexpr std::uint8_t kMsgBlockTimeOut = 0xD0;
inline constexpr std::uint8_t kMsgByteTimeOut = 0xD2;
inline constexpr std::uint8_t kMsgSwitchOff = 0xF0;
inline constexpr std::uint8_t kMsgSignature = 0x60;

// Message ids of the phone's answers.
inline constexpr std::uint8_t kMsgEndReport = 0x00;
inline constexpr std::uint8_t kMsgFlashSize = 0x22;
inline constexpr std::uint8_t kMsgLoaderReady = 0x31;
inline constexpr std::uint8_t kMsgFlashCode = 0x33;
inline constexpr std::uint8_t kMsgEraseProgress = 0x5A;
inline constexpr std::uint8_t kMsgEraseReady = 0x5B;
inline constexpr std::uint8_t kMsgSignatureAnswer = 0x61;
inline constexpr std::uint8_t kMsgCompressionAnswer = 0x81;
inline constexpr std::uint8_t kMsgMobileSwVersion = 0xC3;

// Data bytes per additional-info block.
inline constexpr std::uint16_t kAdditionalInfoPiece = 62;

// --- Flash command set -------------------------------------------------------------------------------

int SendEndOfTransmission(std::int32_t slot);                            // 0x04
int RequestFlashSize(std::int32_t slot);                                 // 0x21
int RequestFlashCode(std::int32_t slot, std::uint8_t requestValue);      // 0x32, one byte
int EnableFlashWriteAll(std::int32_t slot);                              // 0x58
int EraseFlashAreaNewConcept(std::int32_t slot);                         // 0x59
// 0x80 with ten bytes: u16 first, byte, byte, u16, u16, u16.
int SendCompressionInfo(std::int32_t slot, std::uint16_t first, std::uint8_t second, std::uint8_t third,
                        std::uint16_t fourth, std::uint16_t fifth, std::uint16_t sixth);
// 0x94 with the total length (u16); 0x95 with the data in pieces of up to 62 bytes; 0x96 without data.
// Stops with 0 at the first block that is not acknowledged; otherwise the result of 0x96.
int SendAdditionalInfo(std::int32_t slot, const std::uint8_t* data, std::uint16_t length);
int SendUpdateParameter(std::int32_t slot, std::uint16_t value);         // 0xA0, u16; no trace line
int RequestMobileSwVersion(std::int32_t slot);                           // 0xC2
int SendBlockTimeOut(std::int32_t slot, std::uint32_t value);            // 0xD0, the value's low byte
int SendByteTimeOut(std::int32_t slot, std::uint32_t value);             // 0xD2, the value's low byte
int SendSwitchOff(std::int32_t slot);                                    // 0xF0

// --- Erase of the update area ------------------------------------------------------------------------

inline constexpr std::uint32_t kEraseReadyTimeoutMs = 500000;  // for the first 0xFF of each block
inline constexpr std::uint32_t kEraseTimeLimitMs = 1200000;    // the whole erase, from its command
inline constexpr std::uint8_t kEraseFailed = 0xAA;
inline constexpr std::uint32_t kErrEraseReady = 0x300;
inline constexpr std::int32_t kErrNumEraseReady = 200;

// Has the phone erase its update area: registers the 0x5A progress handler, sends
// EraseFlashAreaNewConcept and waits for 0x5B. Every 0x5A block calls `progress` (when given) with
// `instance` and its payload bytes 0 and 1, and restarts the waiting, for at most kEraseTimeLimitMs
// from the erase command in all. 1 when 0x5B carries anything but 0xAA; 0 for 0xAA (nothing recorded),
// or when no 0x5B came within that (0x300, error number 200).
int EraseFlashArea(std::int32_t slot, std::uint16_t instance, EraseProgressCallback progress);
// The 0x5A handler: hands payload bytes 0 and 1 (0 beyond the payload count) to the erase's progress
// function with the slot's instance; returns 1 so that the waiting goes on.
int HandleEraseProgress(std::int32_t slot, std::uint8_t messageId, std::uint8_t count, const std::uint8_t* payload);

// --- Signature negotiation ---------------------------------------------------------------------------

// `signature state`.
inline constexpr std::int32_t kSignatureBegun = 0;
inline constexpr std::int32_t kSignatureAwaitingAnswer = 1;  // also: the image carries no hash data
inline constexpr std::int32_t kSignatureNotNeeded = 2;
inline constexpr std::int32_t kSignatureRequested = 3;
inline constexpr std::int32_t kSignatureNegotiated = 4;
inline constexpr std::int32_t kSignatureHashingStarted = 5;

// Sub-commands of 0x60 sent as command blocks.
inline constexpr std::uint8_t kSubOpening = 0x01;
inline constexpr std::uint8_t kSubSignatureChoice = 0x02;
inline constexpr std::uint8_t kSubStartHashing = 0x07;

// Statuses of 0x61.
inline constexpr std::uint8_t kStatusNoSignature = 1;
inline constexpr std::uint8_t kStatusSignatureRequested = 2;
inline constexpr std::uint8_t kStatusSignatureUnsupported = 3;
inline constexpr std::uint8_t kStatusSignatureAccepted = 4;
inline constexpr std::uint8_t kStatusSignatureRejected = 5;
inline constexpr std::uint8_t kStatusHashListAccepted = 6;
inline constexpr std::uint8_t kStatusHashListRejected = 7;
inline constexpr std::uint8_t kStatusHashListAcceptedToo = 8;

// Answer time-outs (first 0xFF of the 0x61 block) and the per-block time-out of the two streams.
inline constexpr std::uint32_t kOpeningAnswerTimeoutMs = 100;
inline constexpr std::uint32_t kSignatureAnswerTimeoutMs = 6000;
inline constexpr std::uint32_t kHashListAnswerTimeoutMs = 10000;
inline constexpr std::uint32_t kStreamBlockTimeoutMs = 5000;

inline constexpr std::uint32_t kErrSignatureUnsupported = 0x306;
inline constexpr std::uint32_t kErrSignatureUnavailable = 0x307;
inline constexpr std::uint32_t kErrSignatureRejected = 0x308;
inline constexpr std::uint32_t kErrSignatureNegotiation = 0x309;
inline constexpr std::uint32_t kErrNoUpdateRequest = 0x602;
inline constexpr std::int32_t kErrNumSignatureAnswer = 50;

// Negotiates the signature with the phone's loader from the image's hash area and signature table.
// 1 = go on with the update (state 1: no hash data; 0: the opening was not acknowledged, 0x309 F0;
// 2: no signature needed; 4: signature and hash list accepted); 0 = stop the update, its failure
// recorded, the state left where the failure happened.
int NegotiateSignature(std::int32_t slot, std::int32_t& signatureState);
// In state 4: state 5, and the result of sending 0x60 07. In any other state 1 without sending.
int StartHashing(std::int32_t slot, std::int32_t& signatureState);

// Shortens (or lengthens) the erase's overall limit until ResetEraseForTesting. For tests only.
void SetEraseTimeLimitForTesting(std::uint32_t milliseconds);
// Forgets the erase's progress function and instances, and restores the overall limit. For tests only.
void ResetEraseForTesting();

}  // namespace brl
