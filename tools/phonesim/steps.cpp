/*
 * Keeps one table that ties each step to its text name and its mode, and answers lookups from it
 * in both directions. Step to name or mode is a direct index by the enum value, name to step a
 * linear search. The text form of a step with its occurrence is built on these lookups, so parsing
 * and printing share the same names.
 */
#include "tools/phonesim/steps.h"

#include <charconv>

namespace phonesim {
namespace {

struct StepInfo {
  Step step;
  const char* name;
  Mode mode;
};

// Row order must equal the order of the Step enum, because StepName and ModeOfStep index by value:
// Step::Ping has value 5 and must stand in the sixth row.
constexpr StepInfo kSteps[] = {
    {Step::AtIdentify, "at-identify", Mode::At},
    {Step::AtSqwe2, "at-sqwe2", Mode::At},
    {Step::AtBfbSwitch, "at-bfb-switch", Mode::At},
    {Step::AtSbfb, "at-sbfb", Mode::At},
    {Step::AtOther, "at-other", Mode::At},
    {Step::Ping, "ping", Mode::Service},
    {Step::Voltage, "voltage", Mode::Service},
    {Step::Svn, "svn", Mode::Service},
    {Step::ProductType, "product-type", Mode::Service},
    {Step::CompileDate, "compile-date", Mode::Service},
    {Step::CustomerReboot, "customer-reboot", Mode::Service},
    {Step::ServiceSwitchOff, "service-switch-off", Mode::Service},
    {Step::EesInfo, "ees-info", Mode::Service},
    {Step::EesRead, "ees-read", Mode::Service},
    {Step::EesOpen, "ees-open", Mode::Service},
    {Step::EesWrite, "ees-write", Mode::Service},
    {Step::EesClose, "ees-close", Mode::Service},
    {Step::ServiceOther, "service-other", Mode::Service},
    {Step::Ready, "ready", Mode::Loader},
    {Step::AdditionalInfo, "additional-info", Mode::Loader},
    {Step::SignatureOpening, "signature-opening", Mode::Loader},
    {Step::SignatureAnnounce, "signature-announce", Mode::Loader},
    {Step::SignatureNone, "signature-none", Mode::Loader},
    {Step::SignatureStream, "signature-stream", Mode::Loader},
    {Step::HashListStream, "hash-list-stream", Mode::Loader},
    {Step::FlashCode, "flash-code", Mode::Loader},
    {Step::FlashSize, "flash-size", Mode::Loader},
    {Step::SwVersion, "sw-version", Mode::Loader},
    {Step::BlockTimeOut, "block-timeout", Mode::Loader},
    {Step::ByteTimeOut, "byte-timeout", Mode::Loader},
    {Step::EnableFlashWriteAll, "enable-flash-write-all", Mode::Loader},
    {Step::BgjInvalidate, "bgj-invalidate", Mode::Loader},
    {Step::Erase, "erase", Mode::Loader},
    {Step::UpdateParameter, "update-parameter", Mode::Loader},
    {Step::CompressionInfo, "compression-info", Mode::Loader},
    {Step::StartHashing, "start-hashing", Mode::Loader},
    {Step::SoftwareData, "software-data", Mode::Loader},
    {Step::EndOfTransmission, "end-of-transmission", Mode::Loader},
    {Step::LoaderSwitchOff, "loader-switch-off", Mode::Loader},
    {Step::LoaderOther, "loader-other", Mode::Loader},
};
// Catches a missing or surplus row only; two swapped rows still compile and would give wrong names
// and modes.
static_assert(sizeof kSteps / sizeof kSteps[0] == kStepCount);

}  // namespace

const char* ModeName(Mode mode) {
  switch (mode) {
    case Mode::At: return "at";
    case Mode::Service: return "service";
    case Mode::Rebooting: return "rebooting";
    case Mode::Loader: return "loader";
    case Mode::Off: return "off";
    case Mode::Broken: return "broken";
  }
  // Reached only for a value outside the enum; with no default label, compilers can warn when a
  // new mode has no case.
  return "?";
}

const char* StepName(Step step) { return kSteps[static_cast<int>(step)].name; }

Mode ModeOfStep(Step step) { return kSteps[static_cast<int>(step)].mode; }

std::optional<Step> StepFromName(std::string_view name) {
  for (const StepInfo& info : kSteps) {
    if (name == info.name) return info.step;
  }
  return std::nullopt;
}

std::optional<StepAt> ParseStepAt(std::string_view text) {
  StepAt where;
  const std::size_t hash = text.find('#');
  // Without a '#', hash is npos and substr takes the whole text. The name must match exactly, case
  // included.
  const std::optional<Step> step = StepFromName(text.substr(0, hash));
  if (!step) return std::nullopt;
  where.step = *step;
  if (hash != std::string_view::npos) {
    const std::string_view number = text.substr(hash + 1);
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), where.index);
    // The number must fill the rest of the text: "ping#2x" stops early, "ping#-1" has no unsigned
    // digits and a value beyond 32 bits reports out of range, so each gives nothing.
    // "software-data#12" gives index 12.
    if (error != std::errc() || end != number.data() + number.size() || number.empty()) return std::nullopt;
  }
  return where;
}

std::string ToString(const StepAt& where) {
  std::string text = StepName(where.step);
  // Index 0 is left out, so "ping#0" parses and prints back as "ping".
  if (where.index != 0) {
    // Appended piece by piece: "#" + to_string(...) inserts at the front of a temporary, which GCC's
    // optimiser misreads as an overlapping copy.
    text += '#';
    text += std::to_string(where.index);
  }
  return text;
}

}  // namespace phonesim
