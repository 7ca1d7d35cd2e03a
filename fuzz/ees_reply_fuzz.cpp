// Feeds the replies of a phone's EEPROM emulation to the EES calls of the service link: reading a
// block, writing a block, and reading the update concept record. The tool's requests are written to
// the line and dropped; the replies are all on the line from the start, as the phone answers each
// request in turn.
//
// Input: a selector byte (0: WEesReadBlock, 1: WEesWriteBlock, 2: ReadUpdateConceptRecord, by its
// value modulo 3), a size byte (the caller's buffer for a read, the block size for a write), then the
// reply bytes.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "bfb/bfb_service.h"
#include "bfb/wcom.h"
#include "fuzz/scripted_port.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool initialised = (fuzzsupport::UseInstantClock(), true);
  (void)initialised;
  if (size < 2) return 0;
  const int call = data[0] % 3;
  const std::uint16_t sizeByte = data[1];

  fuzzsupport::ScriptedPort port("COM1");
  if (!port.Ok()) return 0;
  const bfb::WComHandle handle = bfb::WComOpen(0, 57600);
  if (handle == bfb::kWComInvalidHandle) return 0;
  bfb::WEesResetStatus();
  port.Feed(data + 2, size - 2);
  port.HangUpWhenDrained();

  switch (call) {
    case 0: {
      // A buffer of exactly the size given, so that a write beyond it is caught.
      const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[sizeByte]);
      std::uint16_t blockSize = 0;
      std::uint8_t attribute = 0;
      if (bfb::WEesReadBlock(handle, 0x1234, &blockSize, &attribute, buffer.get(), sizeByte) == 1 &&
          blockSize > sizeByte) {
        __builtin_trap();
      }
      break;
    }
    case 1: {
      const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[sizeByte]);
      for (std::uint16_t i = 0; i < sizeByte; ++i) block[i] = static_cast<std::uint8_t>(i * 7 + 3);
      (void)bfb::WEesWriteBlock(handle, 0x1234, sizeByte, 0x5A, block.get());
      break;
    }
    default: {
      bfb::UpdateConceptRecord record{};
      if (bfb::ReadUpdateConceptRecord(handle, record) == 1) {
        std::uint8_t check = 0;
        for (const std::uint8_t byte : record) check = static_cast<std::uint8_t>(check ^ byte);
        if (record[1] != bfb::kUpdateConceptMarker || check != 0) __builtin_trap();
      }
      break;
    }
  }
  const int status = bfb::WEesGetStatus();
  if (status < 0 || status > 10) __builtin_trap();
  bfb::WComClose(handle);
  return 0;
}
