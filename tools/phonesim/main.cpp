// phonesim: a simulated phone on a pseudo-terminal, with fault injection.
//
//   phonesim --link PATH [options]
//
// Prints PATH on standard output when the phone is ready and serves the phone's side until the tool
// switches it off, the cable is pulled (by a fault), the time limit passes or a signal ends it.
// A phone whose update broke off (the report's "update_broke_off") is served again with
// --start-mode broken --flash-in FLASH.json, FLASH.json being what --flash-out wrote.
// Exit status: 0 the run ended by a switch-off or a pulled cable without violations; 1 there were
// violations; 2 time limit or signal without violations; 3 the phone could not be set up.
#include <signal.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tools/phonesim/pty_link.h"
#include "updatetool_version.h"

namespace {

using phonesim::Bytes;

// The handler only sets this flag, and Serve is given its address. Ending the run this way, not by
// exiting in the handler, lets main still write the report and the flash.
std::atomic<bool> g_stop{false};
// A signal handler may use only lock-free atomics: a lock could be held by the very code the
// signal interrupted.
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnSignal(int) { g_stop.store(true); }

// SIGUSR1: the user presses the phone's on/off key.
std::atomic<unsigned> g_onOffPresses{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);
// A counter, not a flag, so that a second handled press is not lost in the first. Nothing in this
// file resets it.
extern "C" void OnOnOffKey(int) { g_onOffPresses.fetch_add(1); }

// The exit status of a run that could not be set up, a command line it does not take among them.
constexpr int kSetupError = 3;

// A bad option value or flash map. Being a std::exception, it reaches main's catch, which prints
// it and returns 3.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The whole text must be one unsigned number: signs, blanks and trailing characters are refused,
// and limit itself is still allowed. In base 16, "1F" and "0x1F" both give 31.
std::uint32_t ParseNumber(const std::string& text, int base, const std::string& what, std::uint32_t limit) {
  std::string digits = text;
  // from_chars does not know the 0x prefix and would stop at the x. A bare "0x" leaves no digits
  // and is refused below.
  if (base == 16 && (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0)) digits = digits.substr(2);
  // 64 bits, so that a value just above a limit of FFFFFFFF can be parsed and then fails the
  // comparison.
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value > limit) {
    throw UsageError("bad " + what + ": " + text);
  }
  return static_cast<std::uint32_t>(value);
}

// Empty pieces are kept: "a::b" gives "a", "" and "b", and an empty text gives one empty piece.
// The result therefore has at least one element, and callers notice a doubled or trailing
// separator as an empty value.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// Turns a step text that cannot be parsed into a UsageError, so the fault options below need no
// check of their own.
phonesim::StepAt StepArg(const std::string& text) {
  const std::optional<phonesim::StepAt> where = phonesim::ParseStepAt(text);
  if (!where) throw UsageError("unknown step: " + text);
  return *where;
}

// The sparse map that WriteFlash writes for FILE.json: [{"address": N, "bytes": "AA BB ..."}, ...].
std::vector<phonesim::FlashMemory::Run> ReadFlashMap(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw UsageError("cannot read " + path);
  // With the last argument false, bad JSON throws nothing but gives a discarded value. That is not
  // an array either, so the next line reports both cases with the path.
  const nlohmann::json map = nlohmann::json::parse(in, nullptr, false);
  if (!map.is_array()) throw UsageError(path + ": not a JSON array of flash runs");
  std::vector<phonesim::FlashMemory::Run> runs;
  for (const nlohmann::json& entry : map) {
    // An entry that is not an object gets end() for both fields, so the test below refuses it just
    // like an object that lacks them.
    const auto address = entry.is_object() ? entry.find("address") : entry.end();
    const auto bytes = entry.is_object() ? entry.find("bytes") : entry.end();
    // The order matters: presence, then type, then range. The number is compared as 64 bits before
    // it is narrowed, so a huge address cannot wrap into the valid range.
    if (address == entry.end() || !address->is_number_unsigned() || address->get<std::uint64_t>() > 0xFFFFFF ||
        bytes == entry.end() || !bytes->is_string()) {
      throw UsageError(path + ": a run needs an address (0 to FFFFFF) and its bytes as hex text");
    }
    phonesim::FlashMemory::Run run;
    run.address = address->get<std::uint32_t>();
    const std::string text = bytes->get<std::string>();
    // Exactly one blank separates the pairs; two in a row give an empty piece, which the length
    // test refuses.
    for (const std::string& pair : Split(text, ' ')) {
      if (pair.size() != 2) throw UsageError(path + ": bad bytes \"" + text.substr(0, 40) + "\"");
      run.bytes.push_back(static_cast<std::uint8_t>(ParseNumber(pair, 16, "flash byte", 0xFF)));
    }
    // The sum is one past the last byte, so 1000000 itself is allowed: one byte at FFFFFF passes,
    // two do not.
    if (text.empty() || run.address + run.bytes.size() > 0x1000000) throw UsageError(path + ": a run must hold 1 byte or more, below 1000000");
    runs.push_back(std::move(run));
  }
  return runs;
}

// The ending of the name, in lower case, picks the form. Only the JSON form can be read back by
// ReadFlashMap: it keeps the addresses and the gaps, whereas the plain image loses its start
// address and shows gaps as FF. Without any written byte the JSON is an empty array and the image
// an empty file.
void WriteFlash(const phonesim::FlashMemory& flash, const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  const std::vector<phonesim::FlashMemory::Run> runs = flash.Runs();
  if (path.size() >= 5 && path.compare(path.size() - 5, 5, ".json") == 0) {
    nlohmann::json map = nlohmann::json::array();
    for (const auto& run : runs) map.push_back({{"address", run.address}, {"bytes", phonesim::HexText(run.bytes)}});
    out << map.dump(1) << '\n';
    return;
  }
  // An image from the lowest to the highest address written; bytes never written read as erased (FF).
  if (runs.empty()) return;
  // Runs come in address order, so the first holds the lowest address and the last the highest.
  // Four bytes at 1000 and two at 1010 give an image of 18 bytes, with FF at offsets 4 to 15.
  // Offset 0 of the file is base, not address 0.
  const std::uint32_t base = runs.front().address;
  const std::uint32_t end = runs.back().address + static_cast<std::uint32_t>(runs.back().bytes.size());
  std::vector<char> image(end - base, static_cast<char>(0xFF));
  for (const auto& run : runs) std::copy(run.bytes.begin(), run.bytes.end(), image.begin() + (run.address - base));
  out.write(image.data(), static_cast<std::streamsize>(image.size()));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"phonesim: a simulated phone on a pseudo-terminal, with fault injection", "phonesim"};
  app.set_version_flag("--version", std::string("phonesim ") + updatetool::kVersion, "print the version and end");
  app.footer(
      "Steps (for --nak, --wait-step, --garbage-step, --error-report, --silent-from, --pull-cable-at, --step-time) are named as in the "
      "report, e.g. at-identify, ping, voltage, ees-write, customer-reboot, ready, signature-opening, flash-code, erase, "
      "software-data; NAME#N is the N-th occurrence (for software-data the block index).\n"
      "Exit status: 0 ended by a switch-off or a pulled cable without violations, 1 violations, 2 time limit or "
      "signal, 3 setup error.");

  std::string link;
  double timeLimitSeconds = 600;
  std::uint32_t lingerMs = 500;
  std::string reportFile;
  std::string flashOut;
  std::string flashIn;
  std::string expectImage;
  phonesim::PhoneConfig config;
  phonesim::Faults& faults = config.faults;

  app.add_option("--link", link, "path of the symbolic link to the pseudo-terminal's slave")->required();
  app.add_option("--time-limit", timeLimitSeconds, "seconds until the run ends by itself")->capture_default_str();
  app.add_option("--linger", lingerMs, "milliseconds the link stays after a switch-off")->capture_default_str();
  app.add_option("--report", reportFile, "write the JSON report here at the end");
  app.add_option("--flash-out", flashOut, "write the flash content here (FILE.json: sparse map; else an image, FF where unwritten)");
  app.add_option("--flash-in", flashIn, "start with this flash content (FILE.json: the sparse map --flash-out writes)")
      ->check(CLI::ExistingFile);
  app.add_option("--expect-image", expectImage, "XBI image: check the tool's streams and the flash content against it")
      ->check(CLI::ExistingFile);

  // Identity and answers.
  std::string model = config.model;
  std::string imei = config.imei;
  std::vector<std::uint32_t> atSpeeds;
  std::string svn, productType, compileDate, compileTime, record = "valid", eesMissing, flashCode, signature = "none";
  std::string eraseProgress, eraseResult = "00", startMode = "at", newSoftwareMode = "at";
  std::optional<std::uint16_t> flashSize;
  std::vector<std::string> stepTimes;
  app.add_option("--model", model, "Q83, Q84 or Q83C")->check(CLI::IsMember({"Q83", "Q84", "Q83C"}))->capture_default_str();
  app.add_option("--imei", imei, "15 digits")->capture_default_str();
  app.add_flag("--at-error-first", config.atErrorFirst, "answer the first identification with ERROR");
  bool noEcho = false;
  app.add_flag("--no-echo", noEcho, "do not echo AT commands");
  app.add_option("--at-speeds", atSpeeds, "speeds at which AT commands are understood (default: any)")->delimiter(',');
  app.add_option("--service-speed", config.serviceSpeed, "speed of the service link")->capture_default_str();
  app.add_option("--voltage", config.voltageMv, "battery voltage in mV")->capture_default_str();
  app.add_option("--svn", svn,
                 "the phone's SVN, hexadecimal 0 to FFFF (default: the image's); its loader's answer carries the "
                 "low byte, as a real phone's does");
  app.add_option("--product-type", productType, "the phone's product type, up to 16 characters (default: the image's)");
  app.add_option("--compile-date", compileDate, "dd.mm.yy (default: the image's)");
  app.add_option("--compile-time", compileTime, "hh:mm:ss (default: the image's)");
  app.add_option("--record", record, "the update concept record held: none, valid, invalid")
      ->check(CLI::IsMember({"none", "valid", "invalid"}))->capture_default_str();
  app.add_option("--ees-missing-status", eesMissing, "status byte (hex) refusing a block that does not exist (default 33)");
  app.add_option("--flash-code", flashCode, "flash code, hexadecimal 16 bits (default 1234)");
  app.add_flag("--flash-unknown", [&](std::int64_t) { config.flashKnown = false; }, "report the flash as unknown");
  app.add_option("--flash-size", flashSize,
                 "flash size in Mbit (default: enough for the --expect-image image, at least 16; without one 32)");
  app.add_option("--signature", signature, "the loader's demand: none, key:HEX (32 bits), unsupported")->capture_default_str();
  unsigned hashListStatus = config.hashListAccepted;
  unsigned compressionAnswer = config.compressionAnswer;
  app.add_option("--hash-list-status", hashListStatus, "status accepting the hash list: 6 or 8")
      ->check(CLI::IsMember({6u, 8u}))->capture_default_str();
  app.add_option("--erase-progress", eraseProgress, "progress blocks, hex pairs: 01:05,02:05,... (default 01:05..05:05)");
  app.add_option("--erase-result", eraseResult, "the erase's final answer, hex: 00 or AA")->capture_default_str();
  app.add_option("--compression-answer", compressionAnswer, "answer to the compression info (1 accepted)")
      ->check(CLI::Range(0u, 255u))->capture_default_str();
  app.add_option("--start-mode", startMode,
                 "at, service, loader, off (deaf until SIGUSR1, the on/off key, starts the loader), or broken "
                 "(an update broke off: answers neither AT nor service frames; the loader starts on SIGUSR1 or "
                 "when the tool sets 115200 bit/s, the manual update's speed)")
      ->check(CLI::IsMember({"at", "service", "loader", "off", "broken"}))
      ->capture_default_str();
  app.add_option("--new-software-mode", newSoftwareMode, "mode of the new software: at or service")
      ->check(CLI::IsMember({"at", "service"}))->capture_default_str();
  app.add_option("--loader-speed", config.loaderSpeed, "the loader's speed with --start-mode loader")->capture_default_str();
  app.add_option("--step-time", stepTimes, "STEP=MS: the step's answer delay (erase: between progress blocks; "
                                           "customer-reboot: until the loader is ready; end-of-transmission: until the end report)");
  app.add_option("--restart-time", config.restartTimeMs, "ms from the end report to the new software")->capture_default_str();
  app.add_flag("--pace-line", config.paceLine, "pace both directions as an 8N1 line at the tool's speed");
  std::uint32_t lineRate = 0;
  app.add_option("--line-rate", lineRate, "pace both directions as an 8N1 line at this speed");
  std::uint32_t adapterLatencyMs = 0;
  app.add_option("--adapter-latency", adapterLatencyMs,
                 "MS: a USB adapter in the cable whose bytes to the tool leave in packets of 62, a shorter rest only "
                 "when its latency timer, free-running with this period, runs out (0: none)")
      ->check(CLI::Range(0u, 255u));
  app.add_flag("--real-answers", config.realAnswers, "answer deviations as a real loader (NAK, silence)");
  app.add_option("--seed", config.seed, "seed of the random faults")->capture_default_str();

  // Faults.
  std::vector<std::string> naks;
  std::string waitStep, garbageStep, errorReport, silentFrom, pullCableAt;
  std::optional<std::uint64_t> pullCable;
  bool errorReportContinue = false;
  app.add_option("--nak-rate", faults.nakRate, "probability of a NAK for each block that arrives")->check(CLI::Range(0.0, 1.0));
  app.add_option("--nak", naks, "STEP[#N][:COUNT]: NAK that block COUNT times (default 1)");
  app.add_option("--wait-bytes", faults.waitBytes, "wait bytes (9B) before acknowledgements");
  app.add_option("--wait-step", waitStep, "STEP[#N]: only there (default: every acknowledgement)");
  app.add_option("--wait-interval", faults.waitIntervalMs, "ms between wait bytes");
  app.add_option("--garbage", faults.garbageBytes, "garbage bytes in place of an answer (loader) or before a reply");
  app.add_option("--garbage-step", garbageStep, "STEP[#N]: only there (default: every block's first arrival, every reply)");
  app.add_option("--error-report", errorReport, "STEP[#N]:KIND[:BYTE...] (hex): send message 0x18 there");
  app.add_flag("--error-report-continue", errorReportContinue, "send the report before the step's answer and go on (default: in its place, then stop)");
  app.add_option("--silent-from", silentFrom, "STEP[#N]: answer nothing from there on");
  app.add_option("--pull-cable-after", pullCable, "pull the cable after this many bytes of software data blocks");
  app.add_option("--pull-cable-at", pullCableAt,
                 "STEP[#N]: pull the cable when that request arrives, in place of its answer; erase#N (N >= 1): "
                 "after the erase's N-th progress block");
  app.add_flag("--refuse-signature", faults.refuseSignature, "reject the signature (status 5)");
  app.add_flag("--refuse-hash-list", faults.refuseHashList, "reject the hash list (status 7)");
  app.add_flag("--low-battery", faults.lowBattery, "report a low battery (3500 mV)");
  app.add_flag("--wrong-product-type", faults.wrongProductType, "report another product type than the image's");
  app.add_flag("--phone-svn-newer", faults.phoneSvnNewer, "the phone's SVN is newer than the image's");
  app.add_flag("--phone-date-newer", faults.phoneDateNewer, "the phone's compile date is newer than the image's");
  app.add_flag("--erase-never-ends", faults.eraseNeverEnds, "the erase reports progress and never its end");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? 0 : kSetupError;
  }

  try {
    config.model = model;
    config.hashListAccepted = static_cast<std::uint8_t>(hashListStatus);
    config.compressionAnswer = static_cast<std::uint8_t>(compressionAnswer);
    if (imei.size() != 15 || !std::all_of(imei.begin(), imei.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      throw UsageError("the IMEI must be 15 digits");
    }
    config.imei = imei;
    config.atEcho = !noEcho;
    config.atSpeeds = atSpeeds;
    if (!svn.empty()) config.svn = static_cast<std::uint8_t>(ParseNumber(svn, 16, "SVN", 0xFFFF) & 0xFF);
    if (!productType.empty()) config.productType = productType.substr(0, 16);
    if (!compileDate.empty()) config.compileDate = compileDate;
    if (!compileTime.empty()) config.compileTime = compileTime;
    config.record = record == "none" ? phonesim::HeldRecord::None
                    : record == "invalid" ? phonesim::HeldRecord::Invalid : phonesim::HeldRecord::Valid;
    if (!eesMissing.empty()) config.eesMissingStatus = static_cast<std::uint8_t>(ParseNumber(eesMissing, 16, "status", 0xFF));
    if (!flashCode.empty()) config.flashCode = static_cast<std::uint16_t>(ParseNumber(flashCode, 16, "flash code", 0xFFFF));
    config.flashSizeMbit = flashSize;
    if (!flashSize && expectImage.empty()) config.flashSizeMbit = phonesim::kCommandLineFlashSizeMbit;
    if (signature == "none") {
      config.signature = phonesim::SignatureDemand::None;
    } else if (signature == "unsupported") {
      config.signature = phonesim::SignatureDemand::Unsupported;
    } else if (signature.rfind("key:", 0) == 0) {
      config.signature = phonesim::SignatureDemand::Key;
      config.signatureKey = ParseNumber(signature.substr(4), 16, "key identifier", 0xFFFFFFFF);
    } else {
      throw UsageError("--signature must be none, key:HEX or unsupported");
    }
    if (!eraseProgress.empty()) {
      config.eraseProgress.clear();
      for (const std::string& pair : Split(eraseProgress, ',')) {
        const std::vector<std::string> values = Split(pair, ':');
        if (values.size() != 2) throw UsageError("bad progress pair: " + pair);
        config.eraseProgress.emplace_back(static_cast<std::uint8_t>(ParseNumber(values[0], 16, "progress", 0xFF)),
                                          static_cast<std::uint8_t>(ParseNumber(values[1], 16, "progress", 0xFF)));
      }
    }
    config.eraseResult = static_cast<std::uint8_t>(ParseNumber(eraseResult, 16, "erase result", 0xFF));
    config.startMode = startMode == "loader"    ? phonesim::Mode::Loader
                       : startMode == "off"     ? phonesim::Mode::Off
                       : startMode == "broken"  ? phonesim::Mode::Broken
                       : startMode == "service" ? phonesim::Mode::Service
                                                : phonesim::Mode::At;
    config.newSoftwareMode = newSoftwareMode == "service" ? phonesim::Mode::Service : phonesim::Mode::At;
    for (const std::string& entry : stepTimes) {
      const std::size_t equals = entry.find('=');
      const std::optional<phonesim::Step> step = phonesim::StepFromName(entry.substr(0, equals));
      if (equals == std::string::npos || !step) throw UsageError("bad --step-time: " + entry);
      config.stepTimeMs[*step] = ParseNumber(entry.substr(equals + 1), 10, "milliseconds", 0xFFFFFFFF);
    }
    if (lineRate != 0) {
      config.paceLine = true;
      config.lineRate = lineRate;
    }
    for (const std::string& entry : naks) {
      const std::size_t colon = entry.find(':');
      const unsigned count = colon == std::string::npos ? 1 : ParseNumber(entry.substr(colon + 1), 10, "count", 1000);
      faults.naks.emplace_back(StepArg(entry.substr(0, colon)), count);
    }
    if (!waitStep.empty()) faults.waitStep = StepArg(waitStep);
    if (!garbageStep.empty()) faults.garbageStep = StepArg(garbageStep);
    if (!errorReport.empty()) {
      const std::vector<std::string> parts = Split(errorReport, ':');
      if (parts.size() < 2) throw UsageError("--error-report needs STEP:KIND");
      phonesim::ErrorReportFault fault;
      fault.at = StepArg(parts[0]);
      for (std::size_t i = 1; i < parts.size(); ++i) {
        fault.payload.push_back(static_cast<std::uint8_t>(ParseNumber(parts[i], 16, "error report byte", 0xFF)));
      }
      if (fault.payload.size() > 63) throw UsageError("an error report carries at most 63 bytes");
      fault.stop = !errorReportContinue;
      faults.errorReport = fault;
    }
    if (!silentFrom.empty()) faults.silentFrom = StepArg(silentFrom);
    faults.pullCableAfterBytes = pullCable;
    if (!pullCableAt.empty()) faults.pullCableAt = StepArg(pullCableAt);
    if (!flashIn.empty()) config.initialFlash = ReadFlashMap(flashIn);
    if (!expectImage.empty()) config.image = phonesim::LoadExpectedImageFile(expectImage);
  } catch (const std::exception& error) {
    std::cerr << "phonesim: " << error.what() << '\n';
    return kSetupError;
  }

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  struct sigaction onOff {};
  onOff.sa_handler = OnOnOffKey;
  sigemptyset(&onOff.sa_mask);
  sigaction(SIGUSR1, &onOff, nullptr);

  phonesim::RealClock clock;
  std::optional<phonesim::Report> report;
  try {
    phonesim::PtyLink ptyLink(link);
    phonesim::Phone phone(config, clock);
    std::cout << ptyLink.LinkPath().string() << std::endl;

    phonesim::ServeOptions options;
    options.timeLimit = std::chrono::milliseconds(static_cast<std::int64_t>(timeLimitSeconds * 1000));
    options.linger = std::chrono::milliseconds(lingerMs);
    options.stop = &g_stop;
    options.onOffPresses = &g_onOffPresses;
    if (adapterLatencyMs != 0) options.adapterLatency = std::chrono::milliseconds(adapterLatencyMs);
    phonesim::Serve(phone, ptyLink, clock, options);

    report = phone.FinalReport();
    if (!reportFile.empty()) {
      std::ofstream out(reportFile, std::ios::trunc);
      out << phonesim::ToJson(*report, &phone.Flash()).dump(2) << '\n';
      if (!out) throw std::runtime_error("cannot write " + reportFile);
    }
    if (!flashOut.empty()) WriteFlash(phone.Flash(), flashOut);
  } catch (const std::exception& error) {
    std::cerr << "phonesim: " << error.what() << '\n';
    return kSetupError;
  }

  const bool violations = !report->violations.empty() || report->violationsDropped != 0;
  if (violations) return 1;
  switch (report->outcome) {
    case phonesim::Outcome::SwitchedOff:
    case phonesim::Outcome::SwitchedOffInLoader:
    case phonesim::Outcome::CablePulled: return 0;
    default: return 2;
  }
}
