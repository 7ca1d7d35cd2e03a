// Module wseril1: the serial port driver of the boot-mode link.
//
// Twelve port slots, 0 to 11, stand for "COM1" to "COM12". Every operation takes the slot first and
// returns 1 for success and 0 for failure; a failure has been recorded (error number in the slot's
// last-error record, source "wseril1", and an entry in the list of InstanceOfSlot(slot)) when the
// operation returns. Trace lines go to InstanceOfSlot(slot) at level 1, category 4.
//
// Threads: no locks. A slot is used by one thread at a time; different slots may be used by different
// threads at once.
#pragma once

#include <cstdint>

#include "brlplib/shardsrc/version_record.h"
#include "platform/serial_error.h"
#include "platform/serial_port.h"

namespace brl {

inline constexpr std::int32_t kComSlotCount = 12;
// The read time-out a slot rests at between reads.
inline constexpr std::uint32_t kComRestingReadTimeoutMs = 10;

// Error codes of the driver.
inline constexpr std::uint32_t kErrComAlreadyOpen = 0x100;
inline constexpr std::uint32_t kErrComState = 0x102;
inline constexpr std::uint32_t kErrComNotOpen = 0x103;
inline constexpr std::uint32_t kErrComTimeout = 0x104;
inline constexpr std::uint32_t kErrComWriteFile = 0x107;
inline constexpr std::uint32_t kErrComInvalidHandle = 0x109;
inline constexpr std::uint32_t kErrSerialVersion = 0x200;

// Error numbers (failure sites) of the driver.
inline constexpr std::int32_t kComErrNumNotOpen = 1;
inline constexpr std::int32_t kComErrNumAlreadyOpen = 2;
inline constexpr std::int32_t kComErrNumCreate = 3;
inline constexpr std::int32_t kComErrNumState = 4;
inline constexpr std::int32_t kComErrNumTimeout = 5;

// The card types of "addifast.ini".
enum class ComCardType : std::uint8_t { Fastboot = 0, AddiData = 1, Standard = 2 };

enum class ComDtrControl : std::uint8_t { Disable, Enable, Handshake };
enum class ComRtsControl : std::uint8_t { Disable, Enable, Handshake, Toggle };
enum class ComParity : std::uint8_t { None = 0, Even = 1, Odd = 2 };
enum class ComStopBits : std::uint8_t { One, OneAndHalf, Two };

// The line settings record of a slot: what ComOpen last applied. It lives in the slot, so a field that
// ComOpen does not set keeps its value from the previous open (all zero at program start).
struct ComLineSettings {
  std::uint32_t length = 0;  // the record's own size
  std::uint32_t baudRate = 0;
  bool binary = false;
  bool parityCheck = false;
  bool ctsOutputFlow = false;
  bool dsrOutputFlow = false;
  ComDtrControl dtrControl = ComDtrControl::Disable;
  bool dsrSensitivity = false;
  bool txContinueOnXoff = false;
  bool xonXoffOutput = false;
  bool xonXoffInput = false;
  bool errorCharReplace = false;
  bool nullStrip = false;
  ComRtsControl rtsControl = ComRtsControl::Disable;
  bool abortOnError = false;
  std::uint16_t xonLimit = 0;
  std::uint16_t xoffLimit = 0;
  std::uint8_t dataBits = 0;
  ComParity parity = ComParity::None;
  ComStopBits stopBits = ComStopBits::One;
  char xonChar = 0;
  char xoffChar = 0;
  char errorChar = 0;
  char eofChar = 0;
  char eventChar = 0;
};

// The five time-outs of a slot, in milliseconds: what ComSetReadTimeout last applied.
struct ComTimeouts {
  std::uint32_t readInterval = 0;
  std::uint32_t readTotalMultiplier = 0;
  std::uint32_t readTotalConstant = 0;  // what ComReadByte waits for its byte
  std::uint32_t writeTotalMultiplier = 0;
  std::uint32_t writeTotalConstant = 0;
};

// Opens "COM<slot + 1>" shared for reading and writing, 8 data bits, the parity kind (0 none, 1 even,
// 2 odd), one stop bit, no flow control, DTR released, RTS asserted, at ComResolveBaudRate(slot, speed),
// and sets the read time-out to 10 ms. Input and output buffers are left as they are.
int ComOpen(std::int32_t slot, std::uint32_t speed, std::uint8_t parityKind);
// 1 = closed; 0 = the slot was not open (0x103).
int ComClose(std::int32_t slot);
// Read interval 0, read total multiplier 0, read total constant = milliseconds, writes without time-out.
int ComSetReadTimeout(std::int32_t slot, std::uint32_t milliseconds);
// 1 = one byte was read into *byte within the time-out; 0 = no byte (time-out, read failure or a
// vanished device, none of which is recorded) or the slot was not open (0x103). The slot rests at a
// 10 ms read time-out afterwards.
int ComReadByte(std::int32_t slot, std::uint8_t* byte, std::uint32_t timeoutMs);
// 1 = written; 0 = not open (0x103) or the write failed (0x107, no error number).
int ComWriteByte(std::int32_t slot, std::uint8_t byte);
int ComWriteBuffer(std::int32_t slot, const std::uint8_t* data, std::uint32_t count);
// The speed to set for a requested speed: reads "ComPortType" of section "Com<slot + 1>" of
// "addifast.ini" (default "fastboot") and translates 101500, 203000 and 406000 for the card type.
std::uint32_t ComResolveBaudRate(std::int32_t slot, std::uint32_t speed);

// The card type that a "ComPortType" value names (compared without regard to case), and the
// translation of a requested speed for a card type.
ComCardType ComCardTypeOf(const char* portType);
std::uint32_t ComTranslateBaudRate(ComCardType card, std::uint32_t speed);

// The serial layer's entry of the library's version query: "Serial Low-DLL", 1.35, "Nov 18 2002".
// A record whose size field is not 140 (or no record) raises 0x200 for every update instance and
// returns 0.
int ComGetVersion(VersionRecord* record);

// --- State of a slot, for the library and for tests ----------------------------------------------------

// True while the slot is open (false for a slot outside 0 to 11).
bool ComIsOpen(std::int32_t slot);
// The slot's records (all zero for a slot outside 0 to 11).
ComLineSettings ComLineSettingsOf(std::int32_t slot);
ComTimeouts ComTimeoutsOf(std::int32_t slot);
// The descriptor of the open port; -1 when the slot is closed.
int ComNativeHandle(std::int32_t slot);
// What the open of the slot's port achieved with the driver's low-latency mode (NotApplicable when the
// slot is closed).
platform::LowLatency ComLowLatency(std::int32_t slot);
// What the serial layer answered to ComOpen's last open of the slot's port (Ok before the first, and
// for a slot outside 0 to 11): Busy when another program holds the port.
platform::SerialError ComLastOpenResult(std::int32_t slot);

// Closes every open slot and zeroes all records. For tests only; call it while no other thread uses a
// slot.
void ComResetForTesting();

// A line in place of a slot's serial port, for tests: a scripted phone that keeps the test's time, so
// that a read which waits moves the current clock on by what it waited.
class ComTestLine {
 public:
  virtual ~ComTestLine() = default;
  // One byte within timeoutMs; false when none came.
  virtual bool ReadByte(std::uint8_t& byte, std::uint32_t timeoutMs) = 0;
  virtual bool Write(const std::uint8_t* data, std::uint32_t count) = 0;
};
// From the next ComOpen of the slot on, the slot opens `line` instead of its port (nullptr: the port
// again); the line takes every setting. Call it while the slot is closed. For tests only.
void ComUseLineForTesting(std::int32_t slot, ComTestLine* line);

}  // namespace brl
