#include "brlupser/wseril2.h"

#include <atomic>
#include <cstdarg>
#include <cstring>

#include "brlplib/shardsrc/error_list.h"
#include "brlplib/shardsrc/trace.h"
#include "brlupser/wseril1.h"
#include "platform/clock.h"
#include "platform/compiler.h"

namespace brl {
namespace {

constexpr char kModule[] = "wseril2";

struct HandlerEntry {
  std::atomic<std::uint8_t> messageId{0};
  std::atomic<CmdBlockHandler> handler{nullptr};
};

HandlerEntry g_handlers[256];
std::atomic<BlockTurnaroundObserver> g_turnaroundObserver{nullptr};
CmdBlockRecord g_receiveBuffers[kComSlotCount];

CmdBlockRecord* ReceiveBuffer(std::int32_t slot) {
  return slot >= 0 && slot < kComSlotCount ? &g_receiveBuffers[slot] : nullptr;
}

void Trace(std::int32_t slot, std::int32_t level, const char* format, ...) PRINTF_FORMAT(3, 4);
void Trace(std::int32_t slot, std::int32_t level, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  TraceOutV(InstanceOfSlot(slot), level, kTraceCatSerial, format, args);
  va_end(args);
}

void Raise(std::int32_t slot, std::uint32_t code) { AddError(InstanceOfSlot(slot), code, ""); }

void RaiseMaxBinLength(std::int32_t slot, int line) {
  SetErrorNumber(slot, kErrNumMaxBinLength, kModule, line);
  Raise(slot, kErrMaxBinLength);
}

// A wait that bytes arriving meanwhile do not prolong: it ends a fixed time after it began, by the
// current clock.
class WaitBudget {
 public:
  explicit WaitBudget(std::uint32_t limitMs)
      : limitMs_(limitMs), startMs_(platform::CurrentClock().MonotonicMs()) {}

  // What is left of the wait, 0 once it has run out.
  std::uint32_t RemainingMs() const {
    const std::int64_t elapsed = platform::CurrentClock().MonotonicMs() - startMs_;
    return elapsed >= static_cast<std::int64_t>(limitMs_) ? 0 : static_cast<std::uint32_t>(limitMs_ - elapsed);
  }

 private:
  std::uint32_t limitMs_;
  std::int64_t startMs_;
};

void TraceAfterSending(std::int32_t slot, const std::uint8_t* block, unsigned length) {
  Trace(slot, kTraceLevelAnswer, "After sending %d Bytes, Adress:%02X%02X%02X \n", static_cast<int>(length),
        block[0], block[1], block[2]);
}

}  // namespace

const char* ReceiveResultName(int result) {
  switch (result) {
    case kReceiveOk: return "ReceiveOk";
    case kReceiveTimeOut: return "ReceiveTimeOut";
    case kMobileError: return "MobileError";
    case kSerialError: return "SerialError";
    case kCmdBlockReceived: return "CmdBlockReceived";
    case kChkError: return "ChkError";
    case kUnknownChar: return "UnknownChar";
    default: return "unknown";
  }
}

std::uint8_t BlockCheckByte(const std::uint8_t* bytes, std::size_t size) {
  std::uint8_t check = 0;
  for (std::size_t i = 0; i < size; ++i) check ^= bytes[i];
  return check;
}

int SendCmdBlock(std::int32_t slot, std::uint8_t messageId, std::uint8_t dataLength, const std::uint8_t* data) {
  Trace(slot, kTraceLevelAnswer, "Sende Block mit MI: %02X\n", messageId);
  // A command carries at most 63 data bytes; a longer one would not even fit the count byte, so it is
  // refused here as SendBlock refuses a count above 64.
  if (dataLength > kMaxCmdDataLength) {
    RaiseMaxBinLength(slot, __LINE__);
    return 0;
  }
  std::uint8_t block[kMaxCmdBlockSize];
  block[0] = 0xFF;
  block[1] = 0xFF;
  block[2] = 0xFF;
  block[3] = static_cast<std::uint8_t>(dataLength + 1);
  block[4] = messageId;
  if (dataLength != 0) std::memcpy(block + 5, data, dataLength);
  const std::size_t checkAt = std::size_t{5} + dataLength;
  block[checkAt] = BlockCheckByte(block, checkAt);
  return SendBlock(slot, block, kCmdAnswerTimeoutMs, nullptr);
}

int SendBlock(std::int32_t slot, const std::uint8_t* block, std::uint32_t timeoutMs, std::uint16_t* lengthSent) {
  if (lengthSent != nullptr) *lengthSent = 0;
  const std::uint8_t count = block[3];
  if (count > kMaxBlockCount) {
    RaiseMaxBinLength(slot, __LINE__);
    return 0;
  }
  const auto length = static_cast<std::uint16_t>(count + kBlockOverhead);
  int tries = 0;
  bool send = true;
  bool waiting = false;
  // Start of the waiting that uses up no tries (wait byte, unasked command blocks); -1 while none.
  std::int64_t waitStartMs = -1;
  std::uint8_t value = 0;

  for (;;) {
    if (send) {
      Trace(slot, kTraceLevelDetail, "Sende %d Bytes, Adress:%02X%02X%02X \n", static_cast<int>(length), block[0],
            block[1], block[2]);
      // A failed write has been recorded by the driver; the missing answer then uses up the try.
      (void)ComWriteBuffer(slot, block, length);
    }
    const int result = ReceiveValue(slot, &value, timeoutMs);
    if (lengthSent != nullptr) *lengthSent = length;
    Trace(slot, kTraceLevelDetail, "Empfangen : %s Byte : %02Xh\n", ReceiveResultName(result), value);

    bool again = true;  // send again and count the try
    switch (result) {
      case kReceiveOk:
        if (value == kAnswerAck) return 1;
        if (value == kAnswerWait) {
          waiting = true;
          again = false;
        } else if (value == kAnswerUnexpected) {
          TraceAfterSending(slot, block, length);
          Trace(slot, kTraceLevelAnswer, "unknown Byte %02X received\n", value);
          AddError(InstanceOfSlot(slot), kErrUnknownByte, "X", static_cast<unsigned>(value));
        }
        break;
      case kReceiveTimeOut:
        if (waiting) {
          again = false;
        } else {
          TraceAfterSending(slot, block, length);
          Trace(slot, kTraceLevelAnswer, "Receive-Timeout, nothing received\n");
        }
        break;
      case kCmdBlockReceived:
        TraceAfterSending(slot, block, length);
        Trace(slot, kTraceLevelAnswer, "Cmd-Block-Received\n");
        again = false;
        break;
      case kUnknownChar: {
        TraceAfterSending(slot, block, length);
        Trace(slot, kTraceLevelAnswer, "unknown character received, now flushing inbuf\n");
        // Read until the line is quiet, but for one answer time-out in all: a line that keeps sending
        // ends the flush when that has passed, and the try counts as for any unknown character.
        const WaitBudget flush(timeoutMs);
        long reads = 0;
        std::uint8_t discarded = 0;
        std::uint32_t readMs = timeoutMs;
        for (;;) {
          ++reads;
          if (ComReadByte(slot, &discarded, readMs) != 1) break;
          readMs = flush.RemainingMs();
          if (readMs == 0) break;
        }
        TraceAfterSending(slot, block, length);
        Trace(slot, kTraceLevelAnswer, "had to read %ld characters to flush buffer\n", reads);
        break;
      }
      default:
        TraceAfterSending(slot, block, length);
        Trace(slot, kTraceLevelAnswer, "unknown retval %d from ReceiveValue Value received = %02Xh\n", result, value);
        AddError(InstanceOfSlot(slot), kErrUnknownRetval, "dX", result, static_cast<unsigned>(value));
        break;
    }
    send = again;
    if (again) {
      waiting = false;
      ++tries;
    }

    platform::Clock& clock = platform::CurrentClock();
    clock.SleepMs(kSendBlockPauseMs);
    if (tries >= kSendBlockTries) {
      Trace(slot, kTraceLevelAnswer, "aborting due to communication-error\n");
      Raise(slot, kErrTransmission);
      return 0;
    }
    if (!again) {
      // The waiting that uses up no tries is bounded: a phone that keeps silent after its wait byte, or
      // keeps sending blocks of its own, for a whole minute has stopped working on this block.
      const std::int64_t now = clock.MonotonicMs();
      if (waitStartMs < 0) waitStartMs = now;
      if (now - waitStartMs >= static_cast<std::int64_t>(kSendBlockWaitLimitMs)) {
        if (result != kReceiveTimeOut) Raise(slot, kErrReceiveTimeout);
        Trace(slot, kTraceLevelAnswer, "aborting due to communication-error\n");
        Raise(slot, kErrTransmission);
        return 0;
      }
    }
  }
}

int ReceiveValue(std::int32_t slot, std::uint8_t* value, std::uint32_t timeoutMs) {
  std::uint8_t byte = 0;
  if (ComReadByte(slot, &byte, timeoutMs) != 1) {
    Raise(slot, kErrReceiveTimeout);
    return kReceiveTimeOut;
  }
  *value = byte;
  switch (byte) {
    case kAnswerAck:
    case kAnswerNak:
    case kAnswerUnexpected:
    case kAnswerWait: return kReceiveOk;
    case kBlockStart: {
      // A read succeeded, so the slot is one of the twelve and has its buffer.
      CmdBlockRecord* buffer = ReceiveBuffer(slot);
      if (ReceiveCmdBlock(slot, buffer, SyncMode::TwoFF, timeoutMs) != kCmdBlockReceived) return kSerialError;
      (void)HandleDefaultCmdBlocks(slot, buffer);
      return kCmdBlockReceived;
    }
    default: Raise(slot, kErrUnknownChar); return kUnknownChar;
  }
}

int ReceiveCmdBlock(std::int32_t slot, CmdBlockRecord* record, SyncMode mode, std::uint32_t timeoutMs) {
  int wanted = static_cast<int>(mode);
  std::uint32_t waitMs = mode == SyncMode::ThreeFF ? timeoutMs : kCmdByteTimeoutMs;
  Trace(slot, kTraceLevelAnswer, "FF-count = %d\n", wanted);
  Trace(slot, kTraceLevelAnswer, "Warte %d ms\n", static_cast<int>(waitMs));

  // Each 0xFF must come within its time-out of the moment the waiting for it began: skipped bytes do
  // not prolong the wait, and each read waits only for what is left of it.
  std::uint8_t byte = 0;
  WaitBudget budget(waitMs);
  std::uint32_t readMs = waitMs;
  while (wanted > 0) {
    bool timedOut = ComReadByte(slot, &byte, readMs) != 1;
    if (!timedOut) {
      if (byte == kBlockStart) {
        Trace(slot, kTraceLevelAnswer, "FF empfangen\n");
        --wanted;
        budget = WaitBudget(kCmdByteTimeoutMs);
        readMs = kCmdByteTimeoutMs;
        continue;
      }
      Trace(slot, kTraceLevelAnswer, "Different char %02X received , but beeing lazy ...\n", byte);
      readMs = budget.RemainingMs();
      timedOut = readMs == 0;
    }
    if (timedOut) {
      Trace(slot, kTraceLevelAnswer, "Timeout beim Warten auf FF\n");
      Raise(slot, kErrTimeoutFF);
      return kReceiveTimeOut;
    }
  }

  std::uint8_t countByte = 0;
  if (ComReadByte(slot, &countByte, kCmdByteTimeoutMs) != 1) {
    Raise(slot, kErrSerialInterface);
    return kSerialError;
  }
  const auto payloadCount = static_cast<std::uint8_t>(countByte - 1);
  Trace(slot, kTraceLevelAnswer, "Len %d empfangen\n", payloadCount);
  // The count covers the message id and at most 64 payload bytes. A count of 0 or above 65 announces a
  // block the buffer cannot hold: it is answered as a serial error, nothing of it is stored and no
  // acknowledgement is sent.
  if (countByte == 0 || countByte > kCmdBlockPayloadSize + 1) {
    Trace(slot, kTraceLevelAnswer, "Serial-Err\n");
    Raise(slot, kErrSerialInterface);
    return kSerialError;
  }
  record->count = payloadCount;

  std::uint8_t messageId = 0;
  if (ComReadByte(slot, &messageId, kCmdByteTimeoutMs) != 1) {
    Raise(slot, kErrSerialInterface);
    return kSerialError;
  }
  record->messageId = messageId;
  Trace(slot, kTraceLevelAnswer, "Message-ID %02X empfangen\n", messageId);
  Trace(slot, kTraceLevelAnswer, "Receiving Data : ");

  std::uint8_t check = static_cast<std::uint8_t>(0xFF ^ 0xFF ^ 0xFF ^ countByte ^ messageId);
  for (std::uint8_t i = 0; i < payloadCount; ++i) {
    if (ComReadByte(slot, &byte, kCmdByteTimeoutMs) != 1) {
      Trace(slot, kTraceLevelAnswer, "\n");
      Raise(slot, kErrSerialInterface);
      return kSerialError;
    }
    record->payload[i] = byte;
    check ^= byte;
    Trace(slot, kTraceLevelAnswer, "%02X ", byte);
  }
  Trace(slot, kTraceLevelAnswer, "\n");

  std::uint8_t received = 0;
  if (ComReadByte(slot, &received, kCmdByteTimeoutMs) != 1) {
    Trace(slot, kTraceLevelAnswer, "Serial-Err\n");
    Raise(slot, kErrSerialInterface);
    return kSerialError;
  }
  Trace(slot, kTraceLevelAnswer, "XOR %02X\n", received);
  if (received != check) {
    Trace(slot, kTraceLevelAnswer, "CheckSumm-Err\n");
    Raise(slot, kErrCheckSum);
    return kChkError;
  }
  (void)ComWriteByte(slot, kAnswerAck);
  return kCmdBlockReceived;
}

int WaitForCmdBlock(std::int32_t slot, CmdBlockRecord* record, std::uint8_t wantedId, std::uint32_t timeoutMs,
                    std::int64_t deadlineMs) {
  // A slot outside the twelve has no buffer; its reads fail at once (0x103) and end the waiting.
  CmdBlockRecord outside;
  CmdBlockRecord* buffer = ReceiveBuffer(slot);
  if (buffer == nullptr) buffer = &outside;
  for (;;) {
    std::uint32_t firstMs = timeoutMs;
    if (deadlineMs != kNoDeadline) {
      // The overall limit: no block is waited for beyond it, and once it has passed the waiting ends
      // as when a handler ends it.
      const std::int64_t leftMs = deadlineMs - platform::CurrentClock().MonotonicMs();
      if (leftMs <= 0) return 0;
      if (leftMs < static_cast<std::int64_t>(firstMs)) firstMs = static_cast<std::uint32_t>(leftMs);
    }
    if (ReceiveCmdBlock(slot, buffer, SyncMode::ThreeFF, firstMs) != kCmdBlockReceived) {
      Raise(slot, kErrWaitCmdBlock);
      return 0;
    }
    if (buffer->messageId == wantedId) {
      if (record != nullptr) *record = *buffer;
      return 1;
    }
    if (HandleDefaultCmdBlocks(slot, buffer) == 0) return 0;
  }
}

int HandleDefaultCmdBlocks(std::int32_t slot, const CmdBlockRecord* record) {
  HandlerEntry& entry = g_handlers[record->messageId];
  const CmdBlockHandler handler = entry.handler.load(std::memory_order_acquire);
  if (handler == nullptr || entry.messageId.load(std::memory_order_acquire) != record->messageId) return 0;
  return handler(slot, record->messageId, record->count, record->payload);
}

int RegisterCmdBlockHandler(std::uint8_t messageId, CmdBlockHandler handler) {
  HandlerEntry& entry = g_handlers[messageId];
  entry.messageId.store(messageId, std::memory_order_release);
  entry.handler.store(handler, std::memory_order_release);
  return 1;
}

int TransmitData(std::int32_t slot, const std::uint8_t* stream, std::uint32_t length, std::uint32_t timeoutMs,
                 std::uint16_t context, TransmitProgressFunction progress) {
  TraceOut(InstanceOfSlot(slot), kTraceLevelStep, kTraceCatUpdate, "Starting Data-Transmission\n");
  std::uint32_t offset = 0;
  std::uint32_t lastReport = 0;
  int result = 1;  // an empty stream has nothing that could fail
  while (offset < length) {
    // Only whole blocks are sent: one that reaches past the end of the stream is refused unread.
    const std::uint32_t left = length - offset;
    if (left < kBlockHeadSize || stream[offset + 3] + kBlockOverhead > left) {
      RaiseMaxBinLength(slot, __LINE__);
      result = 0;
      break;
    }
    std::uint16_t sent = 0;
    const std::int64_t sentAtMs = platform::CurrentClock().MonotonicMs();
    result = SendBlock(slot, stream + offset, timeoutMs, &sent);
    if (const BlockTurnaroundObserver observer = g_turnaroundObserver.load(); observer != nullptr && result == 1) {
      observer(slot, sent, static_cast<std::uint32_t>(platform::CurrentClock().MonotonicMs() - sentAtMs));
    }
    offset += sent;
    if (offset - lastReport > kProgressStepBytes) {
      if (progress != nullptr) progress(context, offset);
      lastReport = offset;
    }
    if (result == 0) break;
  }
  Trace(slot, kTraceLevelAnswer, "Data-Transmission finished\n");
  if (progress != nullptr) progress(context, offset);
  return result;
}

void SetBlockTurnaroundObserver(BlockTurnaroundObserver observer) { g_turnaroundObserver.store(observer); }

void ResetBlockProtocolForTesting() {
  for (HandlerEntry& entry : g_handlers) {
    entry.handler.store(nullptr, std::memory_order_release);
    entry.messageId.store(0, std::memory_order_release);
  }
  for (CmdBlockRecord& buffer : g_receiveBuffers) buffer = CmdBlockRecord{};
}

}  // namespace brl
