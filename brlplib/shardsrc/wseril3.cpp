/*
 * Builds the payloads of the update's command blocks and hands them to SendCmdBlock, whose result
 * goes back to the caller. Small helpers cover blocks without payload, with one byte and with
 * 16-bit fields. Only the additional info is spread over several blocks, and there a result of 0
 * ends the sequence. Nothing here reads the phone's reply or keeps state between calls, so the
 * order of the steps is up to the caller.
 */
#include "brlplib/shardsrc/wseril3.h"

#include <algorithm>

#include "brlplib/shardsrc/error_list.h"
#include "brlplib/shardsrc/trace.h"
#include "brlupser/wseril2.h"

namespace brl {
namespace {

// The text is passed as an argument to "%s", so a percent sign in it is not taken as a format.
void Trace(std::int32_t slot, const char* text) { TraceOut(InstanceOfSlot(slot), kTraceLevelStep, kTraceCatUpdate, "%s", text); }

int SendPlain(std::int32_t slot, std::uint8_t messageId, const char* trace) {
  Trace(slot, trace);
  return SendCmdBlock(slot, messageId, 0, nullptr);
}

// The payload points to this call's own copy of value, which exists only until the function
// returns.
int SendByte(std::int32_t slot, std::uint8_t messageId, std::uint8_t value) {
  return SendCmdBlock(slot, messageId, 1, &value);
}

// Writes the low byte first whatever the host's byte order: 0x1234 becomes 34 12. out must have
// room for two bytes.
void PutU16(std::uint8_t* out, std::uint16_t value) {
  out[0] = static_cast<std::uint8_t>(value & 0xFF);
  out[1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

int SendEndOfTransmission(std::int32_t slot) {
  return SendPlain(slot, kMsgEndOfTransmission, "Sending End-Of-Transmission-Block\n");
}

int RequestFlashSize(std::int32_t slot) { return SendPlain(slot, kMsgRequestFlashSize, "Requesting Flash-Size\n"); }

int RequestFlashCode(std::int32_t slot, std::uint8_t requestValue) {
  Trace(slot, "Requesting Flash-Code\n");
  return SendByte(slot, kMsgRequestFlashCode, requestValue);
}

int EnableFlashWriteAll(std::int32_t slot) {
  return SendPlain(slot, kMsgEnableFlashWriteAll, "Enable FlashWrite for whole Flash\n");
}

int EraseFlashAreaNewConcept(std::int32_t slot) {
  return SendPlain(slot, kMsgEraseFlashAreaNewConcept, "Sending command to erase flash-area with new concept\n");
}

// The payload is 10 bytes long: first in bytes 0-1, second in 2, third in 3, then fourth, fifth
// and sixth in two bytes each from offset 4.
int SendCompressionInfo(std::int32_t slot, std::uint16_t first, std::uint8_t second, std::uint8_t third,
                        std::uint16_t fourth, std::uint16_t fifth, std::uint16_t sixth) {
  Trace(slot, "Sending Compression-Info \n");
  std::uint8_t data[10];
  PutU16(data, first);
  data[2] = second;
  data[3] = third;
  PutU16(data + 4, fourth);
  PutU16(data + 6, fifth);
  PutU16(data + 8, sixth);
  return SendCmdBlock(slot, kMsgCompressionInfo, sizeof data, data);
}

// Sends a start block with the total length, then the data in pieces, then an end block. If a
// block fails, the function returns 0 at once and the end block is not sent. With length 0 only
// the start and end blocks go out and data is not read.
int SendAdditionalInfo(std::int32_t slot, const std::uint8_t* data, std::uint16_t length) {
  Trace(slot, "Sending additional info\n");
  std::uint8_t total[2];
  PutU16(total, length);
  if (SendCmdBlock(slot, kMsgAdditionalInfoStart, sizeof total, total) == 0) return 0;
  // The last piece is cut to what remains, so offset stops exactly at length and cannot wrap in 16
  // bits, even for 65535 bytes.
  for (std::uint16_t offset = 0; offset < length;) {
    const auto piece = static_cast<std::uint8_t>(std::min<std::uint16_t>(kAdditionalInfoPiece, length - offset));
    if (SendCmdBlock(slot, kMsgAdditionalInfoData, piece, data + offset) == 0) return 0;
    offset = static_cast<std::uint16_t>(offset + piece);
  }
  return SendCmdBlock(slot, kMsgAdditionalInfoEnd, 0, nullptr);
}

// Writes no trace line, unlike the single-block senders around it. A value of 500 goes out as F4
// 01.
int SendUpdateParameter(std::int32_t slot, std::uint16_t value) {
  std::uint8_t data[2];
  PutU16(data, value);
  return SendCmdBlock(slot, kMsgUpdateParameter, sizeof data, data);
}

int RequestMobileSwVersion(std::int32_t slot) {
  return SendPlain(slot, kMsgRequestMobileSwVersion, "Requesting Mobile-SW-Version\n");
}

// The phone takes one byte: the value is cut to its low 8 bits (2000 goes out as 0xD0), while the trace
// line shows the full value.
int SendBlockTimeOut(std::int32_t slot, std::uint32_t value) {
  TraceOut(InstanceOfSlot(slot), kTraceLevelStep, kTraceCatUpdate, "Sending Block-Time-Out %d\n",
           static_cast<int>(value));
  return SendByte(slot, kMsgBlockTimeOut, static_cast<std::uint8_t>(value & 0xFF));
}

// Cut to the low 8 bits like the block time-out: 30 goes out as 0x1E, but 256 would go out as 0.
int SendByteTimeOut(std::int32_t slot, std::uint32_t value) {
  TraceOut(InstanceOfSlot(slot), kTraceLevelStep, kTraceCatUpdate, "Sending Byte-Time-Out %d\n",
           static_cast<int>(value));
  return SendByte(slot, kMsgByteTimeOut, static_cast<std::uint8_t>(value & 0xFF));
}

int SendSwitchOff(std::int32_t slot) { return SendPlain(slot, kMsgSwitchOff, "Sending Switch-Off-Message\n"); }

}  // namespace brl
