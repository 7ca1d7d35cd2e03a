// How the simulated phone behaves: its identity and answers (a healthy phone by default), the times its
// steps take, the line, and the faults it injects.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/phonesim/expected_image.h"
#include "tools/phonesim/flash.h"
#include "tools/phonesim/steps.h"

namespace phonesim {

// The update concept record the phone holds in its EEPROM emulation before the update.
enum class HeldRecord : std::uint8_t {
  None,     // the block does not exist: its information request is refused
  Valid,    // marker 0xA7 and a correct check byte
  Invalid,  // readable, but with a wrong check byte
};

// What the loader answers to the opening of the signature negotiation.
enum class SignatureDemand : std::uint8_t {
  None,         // status 1: no signature needed
  Key,          // status 2 with a key identifier
  Unsupported,  // status 3: a signature this software cannot give
};

struct ErrorReportFault {
  StepAt at;
  Bytes payload;     // message 0x18's payload: the error kind, then its bytes
  bool stop = true;  // in place of the step's answer, then the loader stops; else before it, and on
};

struct Faults {
  // Not-acknowledged answers: a rate (each arrival of a block), and given steps with a count.
  double nakRate = 0;
  std::vector<std::pair<StepAt, unsigned>> naks;
  // Wait bytes 0x9B before acknowledgements: at one step, or (no step) before every one.
  unsigned waitBytes = 0;
  std::optional<StepAt> waitStep;
  std::uint32_t waitIntervalMs = 0;
  // Garbage bytes in place of an answer (loader) or before a reply (AT, service link): at one step, or
  // (no step) at the first arrival of every block.
  unsigned garbageBytes = 0;
  std::optional<StepAt> garbageStep;
  std::optional<ErrorReportFault> errorReport;
  std::optional<StepAt> silentFrom;
  // The cable is pulled when this many bytes of software data blocks have arrived.
  std::optional<std::uint64_t> pullCableAfterBytes;
  // The cable is pulled when this request arrives (its first arrival; software-data#N is the N-th data
  // block), in place of its answer; a loader block so met is not taken (nothing written or erased).
  // Erase counts its progress instead: erase (#0) pulls the cable as the erase command arrives, erase#N
  // (N >= 1) once the tool has acknowledged the erase's N-th progress block, i.e. in the middle of it.
  std::optional<StepAt> pullCableAt;
  bool refuseSignature = false;
  bool refuseHashList = false;
  bool eraseNeverEnds = false;
  // Faults of the phone's identity against the image (the values derive from the image when one is
  // given, else from the phone's own defaults).
  bool lowBattery = false;
  bool wrongProductType = false;
  bool phoneSvnNewer = false;   // the image's SVN is older than the phone's
  bool phoneDateNewer = false;  // the image's compile date is older than the phone's
};

struct PhoneConfig {
  // AT mode.
  std::string model = "Q83";  // Q83, Q84 or Q83C
  std::string imei = "358880000000016";
  bool atErrorFirst = false;  // the first identification is answered "ERROR"
  bool atEcho = true;
  std::vector<std::uint32_t> atSpeeds;  // the speeds AT commands are understood at; empty: any
  // Service link.
  std::uint32_t serviceSpeed = 57600;
  std::uint16_t voltageMv = 3950;
  std::optional<std::uint8_t> svn;           // nothing: the image's (or 0x10)
  std::optional<std::string> productType;    // nothing: the image's (or "Q83")
  std::optional<std::string> compileDate;    // "dd.mm.yy"; nothing: the image's (or "15.06.02")
  std::optional<std::string> compileTime;    // "hh:mm:ss"; nothing: the image's (or "12:00:00")
  HeldRecord record = HeldRecord::Valid;
  std::uint8_t eesMissingStatus = 0x33;      // the refusal of a block that does not exist
  // Loader.
  std::uint16_t flashCode = 0x1234;
  bool flashKnown = true;
  std::optional<std::uint16_t> flashSizeMbit;  // nothing: enough for the image (or 16)
  SignatureDemand signature = SignatureDemand::None;
  std::uint32_t signatureKey = 0;
  std::uint8_t hashListAccepted = 6;         // 6 or 8
  std::vector<std::pair<std::uint8_t, std::uint8_t>> eraseProgress = {{1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}};
  std::uint8_t eraseResult = 0x00;           // 0xAA: the area was not erased
  std::uint8_t compressionAnswer = 1;
  // The mode the phone starts in, and the one its new software starts in after the update.
  // Mode::Broken: an earlier update broke off (see Phone::NextSession).
  Mode startMode = Mode::At;
  Mode newSoftwareMode = Mode::At;
  std::uint32_t loaderSpeed = 115200;        // the loader's speed when it starts in the loader

  // Times. The answer delay of a step (overrides the defaults); the erase's is the time between its
  // progress blocks, the customer reboot's the time until the loader is ready, the end of
  // transmission's the time until the end report.
  std::map<Step, std::uint32_t> stepTimeMs;
  std::uint32_t restartTimeMs = 2000;  // from the end report to the new software

  // Line: pace both directions as an 8N1 line (10 bits a byte) at the tool's speed, or at this one.
  bool paceLine = false;
  std::uint32_t lineRate = 0;

  // Strictness: answer deviations as a real loader would (a NAK for a broken block, silence for a
  // block it does not take) instead of recording them and going on.
  bool realAnswers = false;

  Faults faults;
  std::uint64_t seed = 1;

  // The flash content the phone starts with: what an earlier session left (Phone::NextSession).
  std::vector<FlashMemory::Run> initialFlash;

  std::optional<ExpectedImage> image;
};

// The flash size phonesim's command line gives a phone without an image to compare with: room for the
// example Q83 software (3 MiB from 0x100000, its erase area up to 0x3FFFFF).
inline constexpr std::uint16_t kCommandLineFlashSizeMbit = 32;

// The answer delay of a step: the configured one or its default.
std::uint32_t StepTimeMs(const PhoneConfig& config, Step step);

}  // namespace phonesim
