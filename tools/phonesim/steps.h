// The steps of an update as the phone sees them: one name per kind of request, used in the report, in
// the fault options (a fault is bound to a step) and in the step times.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace phonesim {

enum class Mode : std::uint8_t {
  At,         // normal software, AT commands
  Service,    // normal software, BFB frames
  Rebooting,  // restarting (into the loader or into new software); deaf
  Loader,     // update loader, block protocol
  Off,        // switched off
  Broken,     // an update broke off: no software runs; only the boot loader wakes (on/off key, or the
              // tool opening the line at the loader's 115200 bit/s)
};

const char* ModeName(Mode mode);

enum class Step : std::uint8_t {
  // AT commands.
  AtIdentify,       // "AT+CGSN;I9"
  AtSqwe2,          // "AT^SQWE=2"
  AtBfbSwitch,      // "at^sqwe=1": switch into BFB mode
  AtSbfb,           // "at^sbfb=1": the other way into BFB mode
  AtOther,          // any other command line
  // Service link (BFB frames).
  Ping,
  Voltage,
  Svn,
  ProductType,
  CompileDate,
  CustomerReboot,
  ServiceSwitchOff,
  EesInfo,
  EesRead,
  EesOpen,
  EesWrite,
  EesClose,
  ServiceOther,
  // Update loader (blocks).
  Ready,            // the loader's ready block (sent by the phone)
  AdditionalInfo,   // 0x94, 0x95, 0x96
  SignatureOpening, // 0x60 01
  SignatureAnnounce,// 0x60 02 01
  SignatureNone,    // 0x60 02 00
  SignatureStream,  // 0x60 03 / 04
  HashListStream,   // 0x60 05 / 06
  FlashCode,        // 0x32
  FlashSize,        // 0x21
  SwVersion,        // 0xC2
  BlockTimeOut,     // 0xD0
  ByteTimeOut,      // 0xD2
  EnableFlashWriteAll,  // 0x58
  BgjInvalidate,    // the one-byte data block after 0x58
  Erase,            // 0x59
  UpdateParameter,  // 0xA0
  CompressionInfo,  // 0x80
  StartHashing,     // 0x60 07
  SoftwareData,     // the prepared blocks of the data area
  EndOfTransmission,// 0x04
  LoaderSwitchOff,  // 0xF0
  LoaderOther,      // a block the loader does not know
};

inline constexpr int kStepCount = static_cast<int>(Step::LoaderOther) + 1;

const char* StepName(Step step);
std::optional<Step> StepFromName(std::string_view name);
// The mode in which the step's requests arrive.
Mode ModeOfStep(Step step);

// A step and which occurrence of it (0 = the first; for software-data the block index).
struct StepAt {
  Step step = Step::Ping;
  std::uint32_t index = 0;
  bool operator==(const StepAt&) const = default;
};

// "name" or "name#N". Nothing when the name is unknown or N is no number.
std::optional<StepAt> ParseStepAt(std::string_view text);
std::string ToString(const StepAt& where);

}  // namespace phonesim
