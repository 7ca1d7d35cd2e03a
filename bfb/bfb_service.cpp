#include "bfb/bfb_service.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>

#include "bfb/bfb_frame.h"
#include "platform/clock.h"

namespace bfb {
namespace {

constexpr std::uint32_t kAtAnswerWaitMs = 500;
constexpr std::uint8_t kAtReplyBufferSize = 20;
constexpr std::uint32_t kSwitchSpeeds[] = {19200, 115200, 57600, 38400};
constexpr std::uint32_t kFallbackSpeed = 19200;

constexpr int kPingAttempts = 3;
constexpr std::uint8_t kPingRequest = 0x14;
constexpr std::uint8_t kPingAnswered = 0xAA;
constexpr std::uint8_t kSwitchOffCommand = 0x04;

constexpr int kEesReceiveAttempts = 6;
constexpr int kEesStatusRefusedBusy = 3;

std::atomic<int> g_eesStatus{0};

std::uint8_t Xor(const std::uint8_t* bytes, std::size_t count) {
  std::uint8_t check = 0;
  for (std::size_t i = 0; i < count; ++i) check = static_cast<std::uint8_t>(check ^ bytes[i]);
  return check;
}

int StatusOfReplyCode(std::uint8_t code) {
  switch (code) {
    case 0x30: return 0;
    case 0x31: return 1;
    case 0x32: return 2;
    case 0x20: return 3;
    case 0x36: return 5;
    case 0x37: return 6;
    case 0x35: return 7;
    case 0x33: return 9;
    case 0x34: return 10;
    default: return 8;
  }
}

bool ContainsOk(const char* text) {
  return std::strstr(text, "OK\r") != nullptr;
}

struct EesReply {
  std::uint8_t length = 0;
  std::uint8_t payload[kBfbMaxPayload] = {};
};

// A request under construction: the command, its parameters and, when sent, the check byte.
class EesRequest {
 public:
  explicit EesRequest(std::uint8_t command) { Add(command); }
  EesRequest& Add(std::uint8_t byte) {
    bytes_[size_++] = byte;
    return *this;
  }
  EesRequest& Add16(std::uint16_t value) {
    Add(static_cast<std::uint8_t>(value & 0xFF));
    return Add(static_cast<std::uint8_t>(value >> 8));
  }
  EesRequest& Add(const std::uint8_t* data, std::size_t count) {
    std::memcpy(bytes_ + size_, data, count);
    size_ += count;
    return *this;
  }
  std::uint8_t Command() const { return bytes_[0]; }
  // Appends the check byte and sends the request in a frame of type 0x14.
  bool Send(WComHandle handle) const {
    std::uint8_t payload[kBfbMaxPayload];
    std::memcpy(payload, bytes_, size_);
    payload[size_] = Xor(bytes_, size_);
    return WComWrite(handle, kBfbTypeEes, static_cast<std::uint8_t>(size_ + 1), payload) != 0;
  }

 private:
  std::uint8_t bytes_[kBfbMaxPayload - 1] = {};
  std::size_t size_ = 0;
};

// Up to six receives, until a frame of any type arrives.
bool ReceiveReply(WComHandle handle, EesReply& reply) {
  for (int attempt = 0; attempt < kEesReceiveAttempts; ++attempt) {
    std::uint8_t type = 0;
    if (WComRead(handle, &type, &reply.length, reply.payload) != 0) return true;
  }
  return false;
}

bool ReplyChecks(const EesReply& reply) {
  return reply.length >= 1 && Xor(reply.payload, reply.length - 1u) == reply.payload[reply.length - 1];
}

// One attempt of a command. A reply that carries out the command but is shorter than minReplyLength
// (too short for what was asked for) counts as no valid reply. On failure the EES status is set, and
// its new value is returned in *statusSet.
bool EesAttempt(WComHandle handle, const EesRequest& request, std::size_t minReplyLength, EesReply& reply,
                int* statusSet) {
  const auto fail = [&](int status) {
    g_eesStatus.store(status, std::memory_order_relaxed);
    *statusSet = status;
    return false;
  };
  if (!request.Send(handle)) return fail(kEesStatusNoValidReply);

  // The wait reply to the open command: receive again, without sending again, at a longer time-out.
  // A phone that answers "wait" without end is given up after kEesMaxWaitReplies of them, as one
  // that does not answer.
  std::uint32_t restoreMs = 0;
  bool waiting = false;
  bool done = false;
  int waitReplies = 0;
  int status = kEesStatusNoValidReply;
  for (;;) {
    if (!ReceiveReply(handle, reply) || !ReplyChecks(reply)) break;
    if (reply.payload[0] == request.Command()) {
      done = reply.length >= minReplyLength;
      break;
    }
    if (request.Command() == kEesOpenBlock && reply.payload[0] == kEesReplyWait) {
      if (++waitReplies > kEesMaxWaitReplies) break;
      if (!waiting) {
        if (WComGetTimeOut(handle, &restoreMs) == 0 || WComSetTimeOut(handle, kEesWaitTimeOutMs) == 0) break;
        waiting = true;
      }
      continue;
    }
    status = StatusOfReplyCode(reply.payload[0]);
    break;
  }
  if (waiting) WComSetTimeOut(handle, restoreMs);
  return done || fail(status);
}

// A command with its one repetition: the commands 0x12 to 0x15 are sent once more when their first
// attempt failed with status 3 (the phone was busy) or 4 (no valid reply). The repetition depends on
// this command's own failure only, not on a status left by an earlier command.
bool EesCommand(WComHandle handle, const EesRequest& request, std::size_t minReplyLength, EesReply& reply) {
  int statusSet = -1;
  if (EesAttempt(handle, request, minReplyLength, reply, &statusSet)) return true;
  const bool repeatable = request.Command() >= kEesWritePiece && request.Command() <= kEesBlockInfo;
  if (!repeatable || (statusSet != kEesStatusRefusedBusy && statusSet != kEesStatusNoValidReply)) return false;
  return EesAttempt(handle, request, minReplyLength, reply, &statusSet);
}

// Command byte and check byte.
constexpr std::size_t kEesBareReplyLength = 2;

}  // namespace

int SetBfbMode(WComHandle handle) {
  std::uint32_t remembered = 0;
  if (WGetComConfiguration(handle, &remembered) == 0) return 0;

  platform::Clock& clock = platform::CurrentClock();
  char reply[kAtReplyBufferSize] = {};
  for (const std::uint32_t speed : kSwitchSpeeds) {
    if (WComConfigure(handle, speed) == 0) return 0;
    WComPurge(handle);
    if (WComWriteText(handle, "at^sqwe=1\r") == 0) continue;
    clock.SleepMs(kAtAnswerWaitMs);
    WComReadText(handle, kAtReplyBufferSize, reply);
    if (ContainsOk(reply)) {
      WComConfigure(handle, remembered);
      return 1;
    }
  }

  if (WComConfigure(handle, kFallbackSpeed) == 0) return 0;
  int result = 0;
  if (WComWriteText(handle, "at^sbf") != 0) {
    clock.SleepMs(kAtAnswerWaitMs);
    WComReadText(handle, kAtReplyBufferSize, reply);
    if (reply[0] != '\0' && WComWriteText(handle, "b=1\r") != 0) {
      clock.SleepMs(kAtAnswerWaitMs);
      WComReadText(handle, kAtReplyBufferSize, reply);
      result = ContainsOk(reply) ? 1 : 0;
    }
  }
  WComConfigure(handle, remembered);
  return result;
}

int BfbPing(WComHandle handle) {
  for (int attempt = 0; attempt < kPingAttempts; ++attempt) {
    if (WComWrite(handle, kBfbTypePing, 1, &kPingRequest) == 0) continue;
    std::uint8_t type = 0;
    std::uint8_t length = 0;
    std::uint8_t payload[kBfbMaxPayload] = {};
    if (BfbWaitFrame(handle, kBfbTypePing, kPingRequest, &type, &length, payload) != 0 && length >= 2 &&
        payload[1] == kPingAnswered) {
      return 1;
    }
  }
  return 0;
}

int BfbSwitchOff(WComHandle handle) {
  if (WComWrite(handle, kBfbTypeService, 1, &kSwitchOffCommand) == 0) return 0;
  std::uint8_t type = 0;
  std::uint8_t length = 0;
  std::uint8_t payload[kBfbMaxPayload] = {};
  return BfbWaitFrame(handle, kBfbTypeService, kSwitchOffCommand, &type, &length, payload);
}

int WEesWriteBlock(WComHandle handle, std::uint16_t block, std::uint16_t size, std::uint8_t attribute,
                   const std::uint8_t* data) {
  if (data == nullptr && size != 0) return 0;
  EesReply reply;
  if (!EesCommand(handle, EesRequest(kEesOpenBlock).Add16(block).Add16(size).Add(attribute), kEesBareReplyLength,
                  reply)) {
    return 0;
  }
  bool written = true;
  // The offset counts in 32 bits: in 16 bits it would wrap past the last piece of a block near 64 KiB
  // and start over without end.
  for (std::uint32_t offset = 0; offset < size && written; offset += kEesPieceSize) {
    const std::size_t count = std::min<std::size_t>(kEesPieceSize, size - offset);
    written = EesCommand(handle,
                         EesRequest(kEesWritePiece).Add16(block).Add16(static_cast<std::uint16_t>(offset)).Add(data + offset, count),
                         kEesBareReplyLength, reply);
  }
  const bool closed = EesCommand(handle, EesRequest(kEesCloseBlock).Add16(block), kEesBareReplyLength, reply);
  return written && closed ? 1 : 0;
}

int WEesReadBlock(WComHandle handle, std::uint16_t block, std::uint16_t* size, std::uint8_t* attribute,
                  std::uint8_t* buffer, std::uint16_t bufferSize) {
  if (size == nullptr || attribute == nullptr) return 0;
  // Command, size (16 bits), attribute, check.
  constexpr std::size_t kInfoReplyLength = 5;
  EesReply reply;
  if (!EesCommand(handle, EesRequest(kEesBlockInfo).Add16(block), kInfoReplyLength, reply)) return 0;
  const auto blockSize = static_cast<std::uint16_t>(reply.payload[1] | (reply.payload[2] << 8));
  *size = blockSize;
  *attribute = reply.payload[3];
  // The block must fit the caller's buffer; a larger one is not read at all.
  if (blockSize > bufferSize || (buffer == nullptr && blockSize != 0)) return 0;

  for (std::uint32_t offset = 0; offset < blockSize; offset += kEesPieceSize) {  // 32 bits: see the write
    const auto count = static_cast<std::uint16_t>(std::min<std::size_t>(kEesPieceSize, blockSize - offset));
    // A reply that carries fewer data bytes than asked for is no valid reply; extra bytes are ignored.
    if (!EesCommand(handle,
                    EesRequest(kEesReadPiece).Add16(block).Add16(static_cast<std::uint16_t>(offset)).Add16(count),
                    kEesBareReplyLength + count, reply)) {
      return 0;
    }
    std::memcpy(buffer + offset, reply.payload + 1, count);
  }
  return 1;
}

int WriteUpdateConceptRecord(WComHandle handle, UpdateConceptRecord& record) {
  record[1] = kUpdateConceptMarker;
  record[63] = Xor(record.data(), 63);
  return WEesWriteBlock(handle, kUpdateConceptBlock, static_cast<std::uint16_t>(record.size()), record[0],
                        record.data());
}

int ReadUpdateConceptRecord(WComHandle handle, UpdateConceptRecord& record) {
  std::uint16_t size = 0;
  std::uint8_t attribute = 0;
  if (WEesReadBlock(handle, kUpdateConceptBlock, &size, &attribute, record.data(),
                    static_cast<std::uint16_t>(record.size())) == 0) {
    return 0;
  }
  return record[1] == kUpdateConceptMarker && Xor(record.data(), record.size()) == 0 ? 1 : 0;
}

int WEesGetStatus() {
  return g_eesStatus.load(std::memory_order_relaxed);
}

void WEesResetStatus() {
  g_eesStatus.store(0, std::memory_order_relaxed);
}

}  // namespace bfb
