// The signature negotiation with the phone's loader. The signature and the hash list are not computed
// here: both are prepared block streams of the image, selected and transmitted as they are.

#include <cstdarg>
#include <cstddef>
#include <optional>

#include "brlplib/shardsrc/error_list.h"
#include "brlplib/shardsrc/trace.h"
#include "brlplib/shardsrc/wseril3.h"
#include "brlupser/wseril2.h"
#include "image/signature_file.h"
#include "platform/compiler.h"

namespace brl {
namespace {

// Runs the signature exchange with the phone's loader over message 0x60 and its answers 0x61. The
// steps run strictly in order: opening, choice of a signature by the key the phone names,
// signature stream, hash list stream, with an answer awaited after the opening and after each
// stream. The state handed back by reference records how far this got, and the return value says
// whether the update may continue. StartHashing relies on that state and sends its block only
// after a completed negotiation.
constexpr char kModule[] = "wseril3";

// Values of 0x309 for the steps that fail without a status of the phone.
constexpr std::uint32_t kOpeningNotAcknowledged = 0xF0;
constexpr std::uint32_t kNoOpeningAnswer = 0xF1;
constexpr std::uint32_t kAnnouncementNotAcknowledged = 0xF3;
constexpr std::uint32_t kSignatureNotTransmitted = 0xF4;
constexpr std::uint32_t kNoSignatureAnswer = 0xF5;
// Added to an unexpected status so that the recorded value also shows the step: status 9 is
// recorded as 0x29 after the signature and, with the next offset, as 0x49 after the hash list.
constexpr std::uint32_t kSignatureStatusOffset = 0x20;
constexpr std::uint32_t kHashListStatusOffset = 0x40;

void Trace(std::int32_t slot, const char* format, ...) PRINTF_FORMAT(2, 3);
// The format is argument 2 and its values start at 3, which is what PRINTF_FORMAT on the
// declaration tells the compiler to check.
void Trace(std::int32_t slot, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  TraceOutV(InstanceOfSlot(slot), kTraceLevelStep, kTraceCatUpdate, format, args);
  va_end(args);
}

void RaiseNegotiation(std::int32_t slot, std::uint32_t value) {
  AddError(InstanceOfSlot(slot), kErrSignatureNegotiation, "X", static_cast<unsigned>(value));
}

void SignatureProgress(std::uint16_t instance, std::uint32_t bytesSoFar) {
  TraceOut(instance, kTraceLevelStep, kTraceCatUpdate, "Signature progress: %u Bytes To Transfer \n",
           static_cast<unsigned>(bytesSoFar));
}

void HashListProgress(std::uint16_t instance, std::uint32_t bytesSoFar) {
  TraceOut(instance, kTraceLevelStep, kTraceCatUpdate, "HashList progress: %u Bytes To Transfer \n",
           static_cast<unsigned>(bytesSoFar));
}

// A byte of an answer's payload; bytes beyond what the phone sent read as 0, not as what an earlier
// block left in the buffer.
std::uint8_t PayloadByte(const CmdBlockRecord& record, std::size_t index) {
  return index < record.count ? record.payload[index] : 0;
}

// Low byte first whatever the host's byte order: 0x1234 is stored as 34 12.
void PutU16(std::uint8_t* out, std::uint16_t value) {
  out[0] = static_cast<std::uint8_t>(value & 0xFF);
  out[1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

int NegotiateSignature(std::int32_t slot, std::int32_t& signatureState) {
  // Reset before anything can return, so a state left by an earlier run cannot make StartHashing
  // send its block.
  signatureState = kSignatureBegun;
  Trace(slot, "Sign. Negotiation Init\n");

  const image::HashArea* hashArea = image::GetHashArea();
  if (hashArea == nullptr) {
    Trace(slot, "Attention No Hash Data\n");
    // State 1 together with result 1 means no hash data; state 1 with result 0 means the opening's
    // answer was missing or unexpected.
    signatureState = kSignatureAwaitingAnswer;
    return 1;
  }

  // Opening: the hash data the tool carries.
  std::uint8_t opening[6];
  opening[0] = kSubOpening;
  opening[1] = hashArea->firstValue;
  // The second word goes out ahead of the first; the order on the wire is not that of the names.
  PutU16(opening + 2, hashArea->secondWord);
  PutU16(opening + 4, hashArea->firstWord);
  if (SendCmdBlock(slot, kMsgSignature, sizeof opening, opening) == 0) {
    // A loader that does not take part in the negotiation: the update goes on unsigned.
    RaiseNegotiation(slot, kOpeningNotAcknowledged);
    // The state stays 0, so a later StartHashing sends nothing. The update continues although an
    // error has been recorded.
    return 1;
  }

  Trace(slot, "Signature requested ? \n");
  signatureState = kSignatureAwaitingAnswer;
  CmdBlockRecord answer;
  // Once the opening is acknowledged, silence is no longer tolerated: a missing answer stops the
  // update, while a missing acknowledgement above does not.
  if (WaitForCmdBlock(slot, &answer, kMsgSignatureAnswer, kOpeningAnswerTimeoutMs) == 0) {
    SetErrorNumber(slot, kErrNumSignatureAnswer, kModule, __LINE__);
    RaiseNegotiation(slot, kNoOpeningAnswer);
    return 0;
  }
  switch (PayloadByte(answer, 0)) {
    case kStatusNoSignature: signatureState = kSignatureNotNeeded; return 1;
    case kStatusSignatureUnsupported:
      AddError(InstanceOfSlot(slot), kErrSignatureUnsupported, "");
      signatureState = kSignatureRequested;
      return 0;
    case kStatusSignatureRequested: break;
    default:
      Trace(slot, "Wrong result after Signature request\n");
      SetAdditionalErrorInfo(slot, "Wrong result after Signature request");
      // The status is recorded without an offset. An answer with no payload reads as status 0 and
      // ends here too.
      RaiseNegotiation(slot, PayloadByte(answer, 0));
      return 0;
  }

  // The key identifier, most significant byte first; it goes back to the phone as received.
  const std::uint8_t key[4] = {PayloadByte(answer, 2), PayloadByte(answer, 3), PayloadByte(answer, 4),
                               PayloadByte(answer, 5)};
  // Payload byte 1 is not used. Bytes 2 to 5 holding 01 02 03 04 give 0x01020304. Each byte is
  // widened before the shift, as a first byte of 0x80 or more would otherwise reach the sign bit
  // of an int.
  const std::uint32_t keyIdentifier = (std::uint32_t{key[0]} << 24) | (std::uint32_t{key[1]} << 16) |
                                      (std::uint32_t{key[2]} << 8) | std::uint32_t{key[3]};
  signatureState = kSignatureRequested;
  Trace(slot, "Signature requested KeyID: %02x-%02x-%02x-%02x \n", key[0], key[1], key[2], key[3]);
  Trace(slot, "Signature selection \n");

  const std::optional<image::SignatureEntry> entry = image::FindSignatureEntry(keyIdentifier);
  if (!entry) {
    Trace(slot, "No Signature for requested key found !\n");
    SetAdditionalErrorInfo(slot, "No Signature Available");
    AddError(InstanceOfSlot(slot), kErrSignatureUnavailable, "");
    // A zero second byte reports that no signature follows, where the announcement below carries
    // 1. The result is ignored because the update stops either way.
    const std::uint8_t none[2] = {kSubSignatureChoice, 0x00};
    (void)SendCmdBlock(slot, kMsgSignature, sizeof none, none);
    return 0;
  }

  Trace(slot, "Signature transmission \n");
  std::uint8_t announcement[8] = {kSubSignatureChoice, 0x01, key[0], key[1], key[2], key[3]};
  // The announced length is the entry's signature length, while the transfer below uses its stream
  // length; the two are separate fields and must not be swapped.
  PutU16(announcement + 6, entry->signatureLength);
  if (SendCmdBlock(slot, kMsgSignature, sizeof announcement, announcement) == 0) {
    SetAdditionalErrorInfo(slot, "Signature trasmission start failed ");
    RaiseNegotiation(slot, kAnnouncementNotAcknowledged);
    return 0;
  }
  if (TransmitData(slot, entry->stream, entry->streamLength, kStreamBlockTimeoutMs, InstanceOfSlot(slot),
                   SignatureProgress) == 0) {
    SetAdditionalErrorInfo(slot, "Signature transmission aborted");
    RaiseNegotiation(slot, kSignatureNotTransmitted);
    return 0;
  }

  if (WaitForCmdBlock(slot, &answer, kMsgSignatureAnswer, kSignatureAnswerTimeoutMs) == 0) {
    SetErrorNumber(slot, kErrNumSignatureAnswer, kModule, __LINE__);
    SetAdditionalErrorInfo(slot, "No Acknowledge after signature transmission");
    RaiseNegotiation(slot, kNoSignatureAnswer);
    return 0;
  }
  // Acceptance here does not advance the state. It stays at 3 until the hash list is accepted too,
  // so a failure in between never looks negotiated.
  switch (PayloadByte(answer, 0)) {
    case kStatusSignatureAccepted: break;
    case kStatusSignatureRejected:
      SetAdditionalErrorInfo(slot, "Signature rejected");
      AddError(InstanceOfSlot(slot), kErrSignatureRejected, "");
      return 0;
    default:
      SetAdditionalErrorInfo(slot, "Wrong response after signature transmission");
      RaiseNegotiation(slot, PayloadByte(answer, 0) + kSignatureStatusOffset);
      return 0;
  }

  Trace(slot, "Signature accepted \n");
  Trace(slot, "Hashlist transmission \n");
  // The hash area fetched at the start is still read here, so it must stay valid through all the
  // preceding exchanges.
  if (TransmitData(slot, hashArea->stream.get(), hashArea->streamLength, kStreamBlockTimeoutMs, InstanceOfSlot(slot),
                   HashListProgress) == 0) {
    // The block protocol has recorded the failure.
    SetAdditionalErrorInfo(slot, "Hash list transmission aborted");
    return 0;
  }

  if (WaitForCmdBlock(slot, &answer, kMsgSignatureAnswer, kHashListAnswerTimeoutMs) == 0) {
    SetErrorNumber(slot, kErrNumSignatureAnswer, kModule, __LINE__);
    SetAdditionalErrorInfo(slot, "No Acknowledge after hashlist transmission");
    // Unlike the two earlier missing answers, this one is recorded as 0x602 instead of 0x309.
    AddError(InstanceOfSlot(slot), kErrNoUpdateRequest, "");
    return 0;
  }
  switch (PayloadByte(answer, 0)) {
    case kStatusHashListAccepted:
    case kStatusHashListAcceptedToo:
      Trace(slot, "Hashlist accepted, verification successfully done \n");
      Trace(slot, "Signature negotiated\n");
      signatureState = kSignatureNegotiated;
      return 1;
    case kStatusHashListRejected:
      SetAdditionalErrorInfo(slot, "Hashlist rejected");
      // The same code as for a rejected signature; only the additional text tells the two apart.
      AddError(InstanceOfSlot(slot), kErrSignatureRejected, "");
      return 0;
    default:
      SetAdditionalErrorInfo(slot, "Wrong response after hashlist transmission ");
      RaiseNegotiation(slot, PayloadByte(answer, 0) + kHashListStatusOffset);
      return 0;
  }
}

int StartHashing(std::int32_t slot, std::int32_t& signatureState) {
  // Success without sending lets a caller make this call after any negotiation that returned 1,
  // including those that needed no signature.
  if (signatureState != kSignatureNegotiated) return 1;
  // The state moves on before the block is sent. After a failed send it is still 5, and a second
  // call returns 1 without sending again.
  signatureState = kSignatureHashingStarted;
  Trace(slot, "Sending Start-Hashing-Message\n");
  const std::uint8_t start = kSubStartHashing;
  return SendCmdBlock(slot, kMsgSignature, 1, &start);
}

}  // namespace brl
