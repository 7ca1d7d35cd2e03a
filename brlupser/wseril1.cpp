#include "brlupser/wseril1.h"

#include <atomic>
#include <cstdio>
#include <limits>

#include "brlplib/shardsrc/error_list.h"
#include "brlplib/shardsrc/trace.h"
#include "platform/port_map.h"
#include "platform/profile_file.h"
#include "platform/serial_port.h"

namespace brl {
namespace {

constexpr char kModule[] = "wseril1";
constexpr char kProfileFile[] = "addifast.ini";
constexpr char kPortTypeKey[] = "ComPortType";
constexpr char kDefaultPortType[] = "fastboot";
constexpr std::uint32_t kPortTypeBufferSize = 20;

struct ComSlot {
  ComLineSettings lineSettings;
  ComTimeouts timeouts;
  platform::SerialPort port;
  ComTestLine* testLine = nullptr;  // a test's line in place of the port
  // 1 = open. Atomic because a slot passes from one thread to another (port test, then update worker).
  std::atomic<std::uint32_t> openFlag{0};
  // The serial layer's answer to the last open of the port.
  std::atomic<platform::SerialError> openResult{platform::SerialError::Ok};
};

ComSlot g_slots[kComSlotCount];

// Slots outside 0 to 11 index nothing. The table has exactly twelve entries; such an index is refused
// as a closed slot (0x103, error number 1) instead of reaching past the table.
bool ValidSlot(std::int32_t slot) { return slot >= 0 && slot < kComSlotCount; }

bool IsOpen(std::int32_t slot) {
  return ValidSlot(slot) && g_slots[slot].openFlag.load(std::memory_order_acquire) == 1;
}

void Trace(std::int32_t slot, const char* text) { TraceOut(InstanceOfSlot(slot), 1, 4, "%s", text); }

// `line` is the failure site's source line, recorded in the slot's last-error record.
void Raise(std::int32_t slot, std::int32_t errorNumber, std::uint32_t code, std::int32_t line) {
  SetErrorNumber(slot, errorNumber, kModule, line);
  AddError(InstanceOfSlot(slot), code, "");
}

void RaiseNotOpen(std::int32_t slot, std::int32_t line) {
  Raise(slot, kComErrNumNotOpen, kErrComNotOpen, line);
}

// Writes never time out (write time-outs 0): with no flow control a line drains at its own speed.
// A descriptor cannot promise that (a pseudo-terminal whose far end stops reading fills up), so the
// wait is bounded by twice the time the bytes take at the slot's speed, plus a second.
std::uint32_t WriteWaitMs(std::uint32_t count, std::uint32_t baudRate) {
  const std::uint64_t baud = baudRate != 0 ? baudRate : 1200;
  const std::uint64_t lineMs = (static_cast<std::uint64_t>(count) * 10 * 1000 + baud - 1) / baud;
  const std::uint64_t waitMs = 1000 + 2 * lineMs;
  return waitMs > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                            : static_cast<std::uint32_t>(waitMs);
}

// Applies the line settings record to the open port: speed and parity, then the modem lines.
bool ApplyLineSettings(ComSlot& slot) {
  const ComLineSettings& settings = slot.lineSettings;
  platform::Parity parity = platform::Parity::None;
  switch (settings.parity) {
    case ComParity::None: parity = platform::Parity::None; break;
    case ComParity::Even: parity = platform::Parity::Even; break;
    case ComParity::Odd: parity = platform::Parity::Odd; break;
    default: return false;  // a kind the line cannot take
  }
  if (slot.testLine != nullptr) return true;
  if (slot.port.Configure(settings.baudRate, parity) != platform::SerialError::Ok) return false;
  if (slot.port.SetDtr(settings.dtrControl == ComDtrControl::Enable) != platform::SerialError::Ok) return false;
  return slot.port.SetRts(settings.rtsControl == ComRtsControl::Enable) == platform::SerialError::Ok;
}

// The time-outs take effect with the next transfer (ComReadByte hands the read total constant to the
// read); applying them fails only when the slot holds no port.
bool ApplyTimeouts(ComSlot& slot) { return slot.testLine != nullptr || slot.port.IsOpen(); }

bool EqualsIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char x = *a;
    char y = *b;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return *a == *b;
}

int Write(std::int32_t slot, const std::uint8_t* data, std::uint32_t count) {
  if (!IsOpen(slot)) {
    RaiseNotOpen(slot, __LINE__);
    return 0;
  }
  ComSlot& s = g_slots[slot];
  // A missing buffer fails as the write call would.
  const bool ok = (data != nullptr || count == 0) &&
                  (s.testLine != nullptr ? s.testLine->Write(data, count)
                                         : s.port.Write(data, count, WriteWaitMs(count, s.lineSettings.baudRate)).Ok());
  if (!ok) {
    AddError(InstanceOfSlot(slot), kErrComWriteFile, "");
    return 0;
  }
  return 1;
}

}  // namespace

ComCardType ComCardTypeOf(const char* portType) {
  if (portType == nullptr) return ComCardType::Standard;
  if (EqualsIgnoringCase(portType, "fastboot")) return ComCardType::Fastboot;
  if (EqualsIgnoringCase(portType, "addidata")) return ComCardType::AddiData;
  return ComCardType::Standard;
}

std::uint32_t ComTranslateBaudRate(ComCardType card, std::uint32_t speed) {
  struct Special {
    std::uint32_t requested;
    std::uint32_t fastboot;
  };
  constexpr Special kSpecial[] = {{101500, 99609}, {203000, 199219}, {406000, 398438}};
  for (const Special& special : kSpecial) {
    if (speed != special.requested) continue;
    switch (card) {
      case ComCardType::Fastboot: return special.fastboot;
      case ComCardType::AddiData: return special.requested;
      case ComCardType::Standard: return 115200;
    }
  }
  return speed;
}

std::uint32_t ComResolveBaudRate(std::int32_t slot, std::uint32_t speed) {
  char section[24];
  std::snprintf(section, sizeof section, "Com%lld", static_cast<long long>(slot) + 1);
  char portType[kPortTypeBufferSize] = {};
  platform::GetPrivateProfileStringA(section, kPortTypeKey, kDefaultPortType, portType, kPortTypeBufferSize,
                                     kProfileFile);
  return ComTranslateBaudRate(ComCardTypeOf(portType), speed);
}

int ComOpen(std::int32_t slot, std::uint32_t speed, std::uint8_t parityKind) {
  TraceOut(InstanceOfSlot(slot), 1, 4, "COM : opening Com-Port with %ld Baud", static_cast<long>(speed));
  if (!ValidSlot(slot)) {
    RaiseNotOpen(slot, __LINE__);
    return 0;
  }
  ComSlot& s = g_slots[slot];
  if (s.openFlag.load(std::memory_order_acquire) == 1) {
    Raise(slot, kComErrNumAlreadyOpen, kErrComAlreadyOpen, __LINE__);
    return 0;
  }

  // Shared, as other holders of the device may keep it too; an exclusive holder refuses the open.
  s.openResult.store(s.testLine != nullptr ? platform::SerialError::Ok
                                           : s.port.Open(platform::PortName(slot + 1), platform::ShareMode::Shared));
  if (s.openResult.load() != platform::SerialError::Ok) {
    Trace(slot, "COM : ComOpen : error on CreateFile");
    Raise(slot, kComErrNumCreate, kErrComInvalidHandle, __LINE__);
    return 0;
  }
  s.openFlag.store(1, std::memory_order_release);

  // The record written whole: 8 data bits, the parity kind, one stop bit, DTR released and RTS
  // asserted; every flow control, replacement and abort switch off and both XON/XOFF limits 0 (the
  // record's defaults).
  s.lineSettings = ComLineSettings{
      .length = sizeof(ComLineSettings),
      .baudRate = ComResolveBaudRate(slot, speed),
      .binary = true,
      .parityCheck = parityKind != 0,
      .dtrControl = ComDtrControl::Disable,
      .rtsControl = ComRtsControl::Enable,
      .dataBits = 8,
      .parity = static_cast<ComParity>(parityKind),
      .stopBits = ComStopBits::One,
      .xonChar = 'n',
      .xoffChar = 'f',
      .errorChar = 'r',
      .eofChar = 0,
      .eventChar = 'v',
  };

  Trace(slot, "COM : ComOpen : SetCommState");
  if (!ApplyLineSettings(s)) {
    s.openFlag.store(0, std::memory_order_release);
    s.port.Close();
    Trace(slot, "COM : ComOpen : error on SetCommState");
    Raise(slot, kComErrNumState, kErrComState, __LINE__);
    return 0;
  }

  // On failure the slot stays open; a later ComClose releases it.
  if (ComSetReadTimeout(slot, kComRestingReadTimeoutMs) == 0) return 0;

  (void)s.port.SetRts(true);
  return 1;
}

int ComClose(std::int32_t slot) {
  Trace(slot, "COM : closing comport");
  if (!IsOpen(slot)) {
    Trace(slot, "COM : on closing comport, it was not opened");
    RaiseNotOpen(slot, __LINE__);
    return 0;
  }
  ComSlot& s = g_slots[slot];
  s.openFlag.store(0, std::memory_order_release);
  s.port.Close();
  return 1;
}

int ComSetReadTimeout(std::int32_t slot, std::uint32_t milliseconds) {
  if (!IsOpen(slot)) {
    RaiseNotOpen(slot, __LINE__);
    return 0;
  }
  ComSlot& s = g_slots[slot];
  s.timeouts = ComTimeouts{0, 0, milliseconds, 0, 0};
  if (!ApplyTimeouts(s)) {
    Raise(slot, kComErrNumTimeout, kErrComTimeout, __LINE__);
    return 0;
  }
  return 1;
}

int ComReadByte(std::int32_t slot, std::uint8_t* byte, std::uint32_t timeoutMs) {
  if (!IsOpen(slot)) {
    RaiseNotOpen(slot, __LINE__);
    return 0;
  }
  if (ComSetReadTimeout(slot, timeoutMs) == 0) return 0;
  ComSlot& s = g_slots[slot];
  // One read of one byte within the read total constant. A time-out, a failed read and a vanished
  // device all come back at once as "no byte", and none of them is recorded: the caller decides.
  const std::uint32_t waitMs = s.timeouts.readTotalConstant;
  const bool got = byte != nullptr && (s.testLine != nullptr
                                          ? s.testLine->ReadByte(*byte, waitMs)
                                          : s.port.ReadByte(*byte, waitMs) == platform::SerialError::Ok);
  if (ComSetReadTimeout(slot, kComRestingReadTimeoutMs) == 0) return 0;
  return got ? 1 : 0;
}

int ComWriteByte(std::int32_t slot, std::uint8_t byte) { return Write(slot, &byte, 1); }

int ComWriteBuffer(std::int32_t slot, const std::uint8_t* data, std::uint32_t count) {
  return Write(slot, data, count);
}

int ComGetVersion(VersionRecord* record) {
  if (record == nullptr || record->size != kVersionRecordSize) {
    AddErrorToAll(kErrSerialVersion, "");
    return 0;
  }
  FillVersionRecord(*record, "Serial Low-DLL", "Nov 18 2002", 1, 35);
  return 1;
}

bool ComIsOpen(std::int32_t slot) { return IsOpen(slot); }

ComLineSettings ComLineSettingsOf(std::int32_t slot) {
  return ValidSlot(slot) ? g_slots[slot].lineSettings : ComLineSettings{};
}

ComTimeouts ComTimeoutsOf(std::int32_t slot) { return ValidSlot(slot) ? g_slots[slot].timeouts : ComTimeouts{}; }

int ComNativeHandle(std::int32_t slot) { return IsOpen(slot) ? g_slots[slot].port.NativeHandle() : -1; }

platform::LowLatency ComLowLatency(std::int32_t slot) {
  return IsOpen(slot) ? g_slots[slot].port.LowLatency() : platform::LowLatency{};
}

platform::SerialError ComLastOpenResult(std::int32_t slot) {
  return ValidSlot(slot) ? g_slots[slot].openResult.load() : platform::SerialError::Ok;
}

void ComResetForTesting() {
  for (ComSlot& s : g_slots) {
    s.openFlag.store(0, std::memory_order_release);
    s.port.Close();
    s.lineSettings = ComLineSettings{};
    s.timeouts = ComTimeouts{};
    s.openResult.store(platform::SerialError::Ok);
    s.testLine = nullptr;
  }
}

void ComUseLineForTesting(std::int32_t slot, ComTestLine* line) {
  if (ValidSlot(slot)) g_slots[slot].testLine = line;
}

}  // namespace brl
