#include "bfb/wcom.h"

#include <atomic>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/serial_port.h"

namespace bfb {
namespace {

constexpr std::uint32_t kOpenSettleMs = 100;
constexpr std::uint32_t kConfigureSettleMs = 2;

// One slot per port index, used again after a close. Only the handle is atomic; the time-out is a
// plain field, so transfers on a port must not run alongside WComSetTimeOut from another thread.
struct WComEntry {
  platform::SerialPort port;
  std::uint32_t timeOutMs = kWComDefaultTimeOutMs;
  // The handle while the entry holds a port, else kWComInvalidHandle. Atomic because looking up a
  // handle reads the entries of every port, which other threads may be opening or closing.
  std::atomic<WComHandle> handle{kWComInvalidHandle};
};

WComEntry g_entries[kWComPortCount];

WComEntry* FindEntry(WComHandle handle) {
  // Free slots hold the invalid value too, so without this test it would match the first free one.
  if (handle == kWComInvalidHandle) return nullptr;
  for (WComEntry& entry : g_entries) {
    if (entry.handle.load(std::memory_order_acquire) == handle) return &entry;
  }
  return nullptr;
}

bool Ok(platform::SerialError error) {
  return error == platform::SerialError::Ok;
}

// The service link's line: raw 8N1 at the speed, no flow control, DTR released, RTS asserted. A device
// without modem lines (a pseudo-terminal) takes the line requests as done.
bool ApplyLineSettings(platform::SerialPort& port, std::uint32_t speed) {
  return Ok(port.Configure(speed, platform::Parity::None)) && Ok(port.SetDtr(false)) && Ok(port.SetRts(true));
}

}  // namespace

WComHandle WComOpen(int portIndex, std::uint32_t speed) {
  // Deliberate: index 9 (and anything outside the table's names) is refused before any open is
  // tried. Its name would be "COM" followed by ':', which names no device.
  if (portIndex < 0 || portIndex > 8) return kWComInvalidHandle;
  WComEntry& entry = g_entries[portIndex];
  if (entry.handle.load(std::memory_order_acquire) != kWComInvalidHandle) return kWComInvalidHandle;

  const std::string name = std::string("COM") + static_cast<char>(0x31 + portIndex);
  if (!Ok(entry.port.Open(name, platform::ShareMode::Exclusive))) return kWComInvalidHandle;
  if (!ApplyLineSettings(entry.port, speed)) {
    entry.port.Close();
    return kWComInvalidHandle;
  }
  entry.timeOutMs = kWComDefaultTimeOutMs;
  platform::CurrentClock().SleepMs(kOpenSettleMs);
  const WComHandle handle = entry.port.NativeHandle();
  entry.handle.store(handle, std::memory_order_release);
  return handle;
}

int WComClose(WComHandle handle) {
  WComEntry* entry = FindEntry(handle);
  if (entry == nullptr) return 0;
  // Withdrawn first, so that no new lookup finds a port that is being closed.
  entry->handle.store(kWComInvalidHandle, std::memory_order_release);
  entry->port.Close();
  return 1;
}

int WComConfigure(WComHandle handle, std::uint32_t speed) {
  WComEntry* entry = FindEntry(handle);
  if (entry == nullptr) return 0;
  if (!ApplyLineSettings(entry->port, speed)) return 0;
  platform::CurrentClock().SleepMs(kConfigureSettleMs);
  platform::CurrentClock().SleepMs(kOpenSettleMs);
  return 1;
}

int WGetComConfiguration(WComHandle handle, std::uint32_t* speed) {
  WComEntry* entry = FindEntry(handle);
  if (entry == nullptr || speed == nullptr) return 0;
  return Ok(entry->port.Speed(*speed)) ? 1 : 0;
}

int WComSetTimeOut(WComHandle handle, std::uint32_t milliseconds) {
  WComEntry* entry = FindEntry(handle);
  if (entry == nullptr) return 0;
  entry->timeOutMs = milliseconds;
  return 1;
}

int WComGetTimeOut(WComHandle handle, std::uint32_t* milliseconds) {
  WComEntry* entry = FindEntry(handle);
  if (entry == nullptr || milliseconds == nullptr) return 0;
  *milliseconds = entry->timeOutMs;
  return 1;
}

int WComPurge(WComHandle handle) {
  WComEntry* entry = FindEntry(handle);
  if (entry == nullptr) return 0;
  return Ok(entry->port.Purge(platform::PurgeWhat::Both)) ? 1 : 0;
}

int WComGet(WComHandle handle, std::uint8_t* byte) {
  WComEntry* entry = FindEntry(handle);
  if (entry == nullptr || byte == nullptr) return 0;
  return Ok(entry->port.ReadByte(*byte, entry->timeOutMs)) ? 1 : 0;
}

int WComWriteText(WComHandle handle, std::uint8_t length, const std::uint8_t* bytes) {
  WComEntry* entry = FindEntry(handle);
  if (entry == nullptr || (bytes == nullptr && length != 0)) return 0;
  const platform::IoResult result = entry->port.Write(bytes, length, entry->timeOutMs);
  return result.Ok() && result.count == length ? 1 : 0;
}

int WComWriteText(WComHandle handle, const char* text) {
  if (text == nullptr) return 0;
  const std::size_t length = std::strlen(text);
  // The length is passed on in one byte: 256 would be cut to 0 and none of the text sent.
  if (length > 0xFF) return 0;
  return WComWriteText(handle, static_cast<std::uint8_t>(length), reinterpret_cast<const std::uint8_t*>(text));
}

// Reads byte by byte until WComGet fails or the buffer is full. Only a failed read after at least
// one byte counts as success: with a 20-byte buffer, 5 bytes give 1, while 19 bytes fill it and
// give 0. The text is terminated in both cases, so SetBfbMode can ignore the result and search the
// buffer.
int WComReadText(WComHandle handle, std::uint8_t bufferSize, char* text) {
  if (FindEntry(handle) == nullptr || text == nullptr || bufferSize == 0) return 0;
  std::size_t count = 0;
  bool filled = true;
  while (count + 1 < bufferSize) {
    std::uint8_t byte = 0;
    if (WComGet(handle, &byte) == 0) {
      filled = false;
      break;
    }
    text[count++] = static_cast<char>(byte);
  }
  text[count] = '\0';
  return count > 0 && !filled ? 1 : 0;
}

int WComReadBytes(WComHandle handle, std::uint8_t* buffer, std::size_t size, std::size_t* count) {
  WComEntry* entry = FindEntry(handle);
  if (entry == nullptr || count == nullptr || (buffer == nullptr && size != 0)) return 0;
  // The count is handed out even for a short read, because WComRead continues from a partial
  // header.
  const platform::IoResult result = entry->port.Read(buffer, size, entry->timeOutMs);
  *count = result.count;
  return result.Ok() && result.count == size ? 1 : 0;
}

}  // namespace bfb
