// Faults of the phone against the whole headless wizard: each case injects one fault at one step of an
// update on a simulated phone behind a real pseudo-terminal, runs the wizard in process and checks what
// the tool claims against what the phone holds, the exit status, the tool log, the time the run takes
// and the descriptors left open. A fixed sample runs by default; UPDATETOOL_FAULTS=full runs them all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bfb/bfb_service.h"
#include "brlplib/shardsrc/error_list.h"
#include "brlplib/shardsrc/swupwork.h"
#include "brlplib/shardsrc/trace.h"
#include "brlplib/shardsrc/update_worker.h"
#include "brlplib/shardsrc/wseril3.h"
#include "brlupser/wseril1.h"
#include "brlupser/wseril2.h"
#include "cli/front_end.h"
#include "cli/options.h"
#include "cli/output.h"
#include "image/heaplib.h"
#include "platform/clock.h"
#include "shell/callbacks.h"
#include "shell/init_run.h"
#include "shell/port_discovery.h"
#include "shell/sleep_guard.h"
#include "shell/startup.h"
#include "shell/tool_log.h"
#include "shell/wizard.h"
#include "shell/wizard_data.h"
#include "tests/support/brief_sleep_clock.h"
#include "tests/support/scoped_env.h"
#include "tests/support/shell_state.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_image.h"
#include "tools/phonesim/config.h"
#include "tools/phonesim/expected_image.h"
#include "tools/phonesim/pty_link.h"
#include "tools/phonesim/report.h"
#include "tools/updatepack/container_writer.h"
#include "tools/updatepack/xbi_builder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using phonesim::Step;
using phonesim::StepAt;

constexpr int kStatusOk = cli::kExitSuccess;
constexpr int kNoPhone = cli::kExitNoPhone;
constexpr int kPrepFailed = cli::kExitPreparationFailed;
constexpr int kUpdateFailed = cli::kExitUpdateFailed;
constexpr int kTestFailed = cli::kExitTestFailed;

// The software's data: 3000 bytes in blocks of 64.
constexpr std::uint32_t kDataBytes = 3000;
constexpr std::uint32_t kDataBlocks = (kDataBytes + 63) / 64;
constexpr unsigned kTryLimit = 5;  // a block is written at most this often
// The erase's overall limit for the erase that never ends (of the phone's clock, which is real time).
constexpr std::uint32_t kShortEraseLimitMs = 1000;
constexpr std::uint32_t kSignatureKey = 9;  // the key of a signed image

bool FullRun() {
  const char* value = std::getenv("UPDATETOOL_FAULTS");
  return value != nullptr && std::string(value) == "full";
}

// ---------------------------------------------------------------------------------------------------
// The cases.

struct FaultCase {
  std::string name;
  phonesim::Faults faults;
  bool signedImage = false;
  std::uint64_t seed = 1;
  int status = kStatusOk;    // the exit status the fault calls for
  bool eraseLimit = false;   // the erase's overall limit is shortened
  bool recover = false;      // a manual update afterwards brings the phone back
  bool sample = false;       // part of the default run
  bool shellKnowsError = true;
};

void PrintTo(const FaultCase& fault, std::ostream* out) { *out << fault.name; }

std::string StepLabel(const StepAt& at) {
  std::string label = phonesim::StepName(at.step);
  if (at.index != 0) label += "_" + std::to_string(at.index);
  std::string name;
  for (const char c : label) name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
  return name;
}

// Where each fault may hit, and the status a fatal fault there calls for.
struct Where {
  Where(StepAt step, int fatal, bool withSignature = false, std::optional<int> refused = std::nullopt, bool known = true)
      : at(step), fatalStatus(fatal), signedImage(withSignature), refusedStatus(refused), shellKnowsError(known) {}
  StepAt at;
  int fatalStatus;   // silence from here on
  bool signedImage;  // the step comes only with an image that carries a signature
  // A block the phone never takes: the tool goes on where it does not use the block's result.
  std::optional<int> refusedStatus;
  // A refusal ends with a code the shell's error table lacks (the signature's), so no "Lib Error".
  bool shellKnowsError;
};

const std::vector<Where>& AtSteps() {
  static const std::vector<Where> steps = {{{Step::AtIdentify, 0}, kNoPhone}, {{Step::AtBfbSwitch, 0}, kPrepFailed}};
  return steps;
}

const std::vector<Where>& ServiceSteps() {
  static const std::vector<Where> steps = {
      {{Step::Ping, 0}, kPrepFailed},        {{Step::Voltage, 0}, kPrepFailed},  {{Step::Svn, 0}, kPrepFailed},
      {{Step::ProductType, 0}, kPrepFailed}, {{Step::CompileDate, 0}, kPrepFailed},
      {{Step::EesInfo, 0}, kPrepFailed},     {{Step::EesRead, 0}, kPrepFailed},  {{Step::EesRead, 3}, kPrepFailed},
      {{Step::EesOpen, 0}, kPrepFailed},     {{Step::EesWrite, 0}, kPrepFailed}, {{Step::EesWrite, 3}, kPrepFailed},
      {{Step::EesClose, 0}, kPrepFailed},    {{Step::CustomerReboot, 0}, kPrepFailed}};
  return steps;
}

// The loader's commands that the tool sends as blocks, in their order, with the negotiation of a
// signed image.
const std::vector<Where>& LoaderSteps() {
  static const std::vector<Where> steps = {
      {{Step::SignatureOpening, 0}, kUpdateFailed, true, kStatusOk},
      {{Step::SignatureAnnounce, 0}, kUpdateFailed, true, std::nullopt, false},
      {{Step::SignatureStream, 0}, kUpdateFailed, true, std::nullopt, false},
      {{Step::HashListStream, 0}, kUpdateFailed, true},
      {{Step::FlashCode, 0}, kUpdateFailed},
      {{Step::FlashSize, 0}, kUpdateFailed},
      {{Step::SwVersion, 0}, kUpdateFailed},
      {{Step::BlockTimeOut, 0}, kUpdateFailed, false, kStatusOk},
      {{Step::ByteTimeOut, 0}, kUpdateFailed, false, kStatusOk},
      {{Step::Erase, 0}, kUpdateFailed, false, kStatusOk},  // the whole data then erases as it goes
      {{Step::UpdateParameter, 0}, kUpdateFailed, false, kStatusOk},
      {{Step::StartHashing, 0}, kUpdateFailed, true},
      {{Step::SoftwareData, 0}, kUpdateFailed},
      {{Step::SoftwareData, kDataBlocks / 2}, kUpdateFailed},
      {{Step::SoftwareData, kDataBlocks - 1}, kUpdateFailed},
      {{Step::EndOfTransmission, 0}, kUpdateFailed}};
  return steps;
}

// The new software's answers after the update.
const std::vector<Where>& TestSteps() {
  static const std::vector<Where> steps = {{{Step::AtBfbSwitch, 1}, kTestFailed},
                                           {{Step::Ping, 1}, kTestFailed},
                                           {{Step::ServiceSwitchOff, 0}, kStatusOk}};  // its answer is not used
  return steps;
}

// The error kinds of the phone's table: RAM tests, erase errors, program error, final test, flash,
// unsupported, and an unknown kind.
const std::vector<Bytes>& ErrorKinds() {
  static const std::vector<Bytes> kinds = {Bytes{0x11}, Bytes{0x12}, Bytes{0x13}, Bytes{0x14}, Bytes{0x60, 0x01, 0x07},
                                           Bytes{0x60, 0x02, 0x07}, Bytes{0x60, 0x03, 0x07}, Bytes{0x60, 0x10, 0x07},
                                           Bytes{0x70, 0x02, 0x02, 0x00, 0x40}, Bytes{0x86}, Bytes{0x87}, Bytes{0xFF},
                                           Bytes{0x42}};
  return kinds;
}

std::string Hex(const Bytes& bytes) {
  std::string text;
  char buffer[3];
  for (const std::uint8_t b : bytes) {
    std::snprintf(buffer, sizeof buffer, "%02X", b);
    text += buffer;
  }
  return text;
}

// Names of the sample that match no case (a misspelt name would drop its fault from the default run).
std::vector<std::string>& MissingSampleCases() {
  static std::vector<std::string> missing;
  return missing;
}

std::vector<FaultCase> AllCases() {
  std::vector<FaultCase> cases;
  auto add = [&](FaultCase c) { cases.push_back(std::move(c)); };

  {
    FaultCase clean;
    clean.name = "NoFault";
    add(clean);
  }

  std::vector<Where> loader = LoaderSteps();
  // NAKs: one short of the try limit is ridden out, the try limit ends the update.
  for (const Where& where : loader) {
    for (const unsigned count : {kTryLimit - 1, kTryLimit}) {
      FaultCase c;
      c.name = "Naks" + std::to_string(count) + "_" + StepLabel(where.at);
      c.faults.naks = {{where.at, count}};
      c.signedImage = where.signedImage;
      c.status = count < kTryLimit ? kStatusOk : where.refusedStatus.value_or(where.fatalStatus);
      c.shellKnowsError = where.shellKnowsError;
      add(c);
    }
  }
  for (const std::uint64_t seed : {1u, 2u, 3u}) {
    FaultCase c;
    c.name = "NakRate10_seed" + std::to_string(seed);
    c.faults.nakRate = 0.1;
    c.seed = seed;
    add(c);
  }
  {
    FaultCase c;
    c.name = "NakRate100";
    c.faults.nakRate = 1.0;
    c.status = kUpdateFailed;
    add(c);
  }

  // Wait bytes before an acknowledgement: the tool waits on.
  for (const Where& where : loader) {
    FaultCase c;
    c.name = "WaitBytes_" + StepLabel(where.at);
    c.faults.waitBytes = 3;
    c.faults.waitStep = where.at;
    c.signedImage = where.signedImage;
    c.faults.waitIntervalMs = 100;
    add(c);
  }
  {
    FaultCase c;
    c.name = "WaitBytesEverywhere";
    c.faults.waitBytes = 1;
    add(c);
  }

  // A little garbage in place of (loader) or before (AT, service link) an answer.
  std::vector<Where> answered = AtSteps();
  answered.insert(answered.end(), ServiceSteps().begin(), ServiceSteps().end());
  answered.insert(answered.end(), loader.begin(), loader.end());
  for (const Where& where : answered) {
    FaultCase c;
    c.name = "Garbage_" + StepLabel(where.at);
    c.faults.garbageBytes = 4;
    c.faults.garbageStep = where.at;
    c.signedImage = where.signedImage;
    add(c);
  }
  {
    FaultCase c;
    c.name = "GarbageEveryBlock";
    c.faults.garbageBytes = 3;
    add(c);
  }

  // Silence from a step on.
  std::vector<Where> all = answered;
  all.push_back(Where({Step::Ready, 0}, kUpdateFailed));
  all.insert(all.end(), TestSteps().begin(), TestSteps().end());
  for (const Where& where : all) {
    FaultCase c;
    c.name = "Silence_" + StepLabel(where.at);
    c.faults.silentFrom = where.at;  // the failed switch-off's error is then the last
    c.signedImage = where.signedImage;
    c.status = where.fatalStatus;
    c.recover = where.at.step == Step::Erase || where.at.step == Step::SoftwareData;
    add(c);
  }

  // Error reports of every kind: in place of the answer (the loader stops) and before it (it goes on).
  const std::vector<StepAt> reportSteps = {{Step::FlashSize, 0}, {Step::Erase, 0}, {Step::SoftwareData, 2},
                                           {Step::SoftwareData, kDataBlocks - 1}, {Step::EndOfTransmission, 0}};
  for (const Bytes& kind : ErrorKinds()) {
    for (const StepAt& at : reportSteps) {
      for (const bool stop : {true, false}) {
        FaultCase c;
        c.name = "ErrorReport" + Hex(kind) + (stop ? "_stop_" : "_goon_") + StepLabel(at);
        c.faults.errorReport = phonesim::ErrorReportFault{at, kind, stop};
        c.status = stop ? kUpdateFailed : kStatusOk;
        c.recover = stop && (at.step == Step::Erase || at.step == Step::SoftwareData);
        add(c);
      }
    }
  }

  // The loader refuses the signature or the hash list it demanded.
  for (const bool hashList : {false, true}) {
    FaultCase c;
    c.name = hashList ? "RefusedHashList" : "RefusedSignature";
    c.signedImage = true;
    c.faults.refuseSignature = !hashList;
    c.faults.refuseHashList = hashList;
    c.status = kUpdateFailed;
    c.shellKnowsError = false;
    add(c);
  }
  {
    FaultCase c;
    c.name = "SignedImageAccepted";
    c.signedImage = true;
    add(c);
  }

  // The cable pulled at random points of the transfer.
  {
    std::mt19937_64 generator(20240611);
    // Each block carries five bytes besides its data: three of address, the count and the check.
    const std::uint64_t lineBytes = kDataBytes + 5u * kDataBlocks;
    std::uniform_int_distribution<std::uint64_t> point(1, lineBytes - 1);
    for (int i = 0; i < 24; ++i) {
      FaultCase c;
      const std::uint64_t after = point(generator);
      c.name = "CablePulledAfter" + std::to_string(after) + "Bytes";
      c.faults.pullCableAfterBytes = after;
      c.status = kUpdateFailed;
      c.recover = true;
      add(c);
    }
  }

  // The cable pulled as a request arrives: the erase command, in the middle of the erase (after its
  // second progress block), and data blocks.
  for (const StepAt at : {StepAt{Step::Erase, 0}, StepAt{Step::Erase, 2}, StepAt{Step::UpdateParameter, 0},
                          StepAt{Step::SoftwareData, 0}, StepAt{Step::SoftwareData, kDataBlocks / 3},
                          StepAt{Step::SoftwareData, kDataBlocks - 1}, StepAt{Step::EndOfTransmission, 0}}) {
    FaultCase c;
    c.name = "CablePulledAt_" + StepLabel(at);
    c.faults.pullCableAt = at;
    c.status = kUpdateFailed;
    c.recover = true;
    add(c);
  }

  // An erase that keeps reporting progress: its overall limit ends it.
  {
    FaultCase c;
    c.name = "EraseNeverEnds";
    c.faults.eraseNeverEnds = true;
    c.status = kUpdateFailed;
    c.eraseLimit = true;
    c.recover = true;
    add(c);
  }

  // The sample: a fixed spread over every kind of fault, the first random cable pull among them.
  for (const char* name :
       {"NoFault", "Naks4_software_data_23", "Naks5_flash_code", "NakRate100", "WaitBytes_erase", "Garbage_at_identify",
        "Garbage_software_data_23", "Silence_at_identify", "Silence_ping", "Silence_ready", "Silence_ping_1",
        "ErrorReport600307_stop_flash_size", "ErrorReport7002020040_goon_software_data_2",
        "ErrorReport11_stop_software_data_2", "Naks5_signature_announce", "RefusedSignature", "RefusedHashList", "EraseNeverEnds",
        "CablePulledAt_erase_2"}) {
    bool found = false;
    for (FaultCase& c : cases) {
      if (c.name == name) c.sample = found = true;
    }
    if (!found) MissingSampleCases().push_back(name);
  }
  for (FaultCase& c : cases) {
    if (c.faults.pullCableAfterBytes) {
      c.sample = true;
      break;
    }
  }
  return cases;
}

// ---------------------------------------------------------------------------------------------------
// The system's sleep lock, replaced by one that only says whether it is held.

std::atomic<bool> g_sleepHeld{false};

class RecordingSleepLock final : public shell::SleepLock {
 public:
  void Hold() override { g_sleepHeld.store(true); }
  void Release() override { g_sleepHeld.store(false); }
  bool Held() const override { return g_sleepHeld.load(); }
};

// ---------------------------------------------------------------------------------------------------
// The wizard's output, recorded.

class RecordingOutput final : public cli::Output {
 public:
  void Screen(std::int32_t state, const std::vector<std::string>&) override {
    std::function<void(std::int32_t)> hook;
    {
      std::lock_guard lock(mutex_);
      states_.push_back(state);
      sleepHeldAtScreens_.push_back(g_sleepHeld.load());
      hook = onScreen_;
    }
    if (hook) hook(state);
  }
  void Progress(std::int32_t, int, std::uint32_t) override {}
  void Event(const shell::ShellEvent&) override {}
  void Note(const std::string&) override {}
  void Prompt(const std::string& text) override {
    std::lock_guard lock(mutex_);
    prompts_.push_back(text);
  }
  void Result(int exitStatus, const std::vector<std::string>& lines) override {
    std::lock_guard lock(mutex_);
    results_.emplace_back(exitStatus, lines);
  }

  // Called with each new screen's state, on the wizard's thread.
  void OnScreen(std::function<void(std::int32_t)> hook) {
    std::lock_guard lock(mutex_);
    onScreen_ = std::move(hook);
  }
  std::vector<std::pair<int, std::vector<std::string>>> Results() const {
    std::lock_guard lock(mutex_);
    return results_;
  }
  std::vector<std::int32_t> States() const {
    std::lock_guard lock(mutex_);
    return states_;
  }
  std::vector<std::string> Prompts() const {
    std::lock_guard lock(mutex_);
    return prompts_;
  }
  // Whether the sleep lock was held when each screen of States() came.
  std::vector<bool> SleepHeldAtScreens() const {
    std::lock_guard lock(mutex_);
    return sleepHeldAtScreens_;
  }

 private:
  mutable std::mutex mutex_;
  std::function<void(std::int32_t)> onScreen_;
  std::vector<std::int32_t> states_;
  std::vector<bool> sleepHeldAtScreens_;
  std::vector<std::string> prompts_;
  std::vector<std::pair<int, std::vector<std::string>>> results_;
};

// The descriptors of this process that point at `device`.
std::set<int> DescriptorsOf(const std::string& device) {
  std::set<int> fds;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code readError;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), readError);
    if (!readError && target == device) fds.insert(std::stoi(entry.path().filename().string()));
  }
  return fds;
}

// ---------------------------------------------------------------------------------------------------

class FaultSuite : public ::testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override {
    testsupport::ResetShellState();
    clock_.SetRealWait(shell::kProbeCommandWaitMs, 300);
    platform::SetClock(&clock_);
    testsupport::TestImageOptions options;
    options.size = kDataBytes;
    if (GetParam().signedImage) options.signatureKey = kSignatureKey;
    image_ = testsupport::BuildTestImage(options);
    testsupport::WriteToolFile(dir_ / "tool", image_);
    shell::SetToolLogPath((dir_ / "TavoTest.txt").string());
    if (GetParam().eraseLimit) brl::SetEraseTimeLimitForTesting(kShortEraseLimitMs);
    shell::UseSleepLockForTesting([](std::function<void()>) { return std::make_unique<RecordingSleepLock>(); });
  }

  void TearDown() override {
    EXPECT_TRUE(brl::WaitForUpdateWorkers(60000));
    testsupport::ResetShellState();
    shell::SetToolLogPath(shell::kToolLogFileName);
    platform::SetClock(nullptr);
    shell::UseSleepLockForTesting({});
  }

  phonesim::PhoneConfig Phone() const {
    phonesim::PhoneConfig config;
    config.image = phonesim::LoadExpectedImage(image_);
    // Every answer of the phone comes well within the input cap.
    config.stepTimeMs = {{Step::Erase, 5},          {Step::EndOfTransmission, 20}, {Step::CustomerReboot, 50}, 
                         {Step::AtIdentify, 5},     {Step::AtSqwe2, 5},            {Step::AtBfbSwitch, 5},
                         {Step::AtSbfb, 5},         {Step::AtOther, 5}};
    config.restartTimeMs = 50;
    if (GetParam().signedImage) {
      config.signature = phonesim::SignatureDemand::Key;
      config.signatureKey = kSignatureKey;
    }
    config.faults = GetParam().faults;
    config.seed = GetParam().seed;
    return config;
  }

  struct Run {
    int status = -1;
    std::vector<std::pair<int, std::vector<std::string>>> results;
    std::vector<std::int32_t> states;
    std::vector<bool> sleepHeldAtScreens;
    bool sleepHeldAtEnd = false;
    std::vector<std::string> prompts;
    std::string log;
    phonesim::Report report;
    double seconds = 0;
  };

  // One run of the wizard against `phone`, bounded in real time; the descriptors are checked after it.
  Run RunWizard(phonesim::ServedPhone& phone, const cli::Options& options, RecordingOutput& output) {
    std::ofstream(dir_ / "TavoTest.txt", std::ios::trunc) << "";
    const std::string slave = std::filesystem::read_symlink(dir_ / "phone").string();
    const std::set<int> before = DescriptorsOf(slave);
    EXPECT_FALSE(before.empty()) << "the link's own descriptor of " << slave << " is not seen";
    testsupport::ScopedEnvironmentVariable ports("UPDATETOOL_PORTS", "COM1=" + (dir_ / "phone").string());

    const auto start = std::chrono::steady_clock::now();
    std::packaged_task<int()> task([&] { return cli::RunWizard(options, output); });
    std::future<int> done = task.get_future();
    std::thread wizard(std::move(task));
    Run run;
    if (done.wait_for(kWatchdog) != std::future_status::ready) {
      ADD_FAILURE() << "the wizard did not end within " << kWatchdog.count() << " s; pulling the cable";
      phone.Stop();
      if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::fprintf(stderr, "%s: the wizard hangs even without the phone; giving up\n", GetParam().name.c_str());
        std::fflush(nullptr);
        std::_Exit(1);
      }
    }
    wizard.join();
    run.status = done.get();
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(brl::WaitForUpdateWorkers(30000)) << "the update worker outlives the wizard";
    const std::set<int> after = DescriptorsOf(slave);
    for (const int fd : after) {
      EXPECT_TRUE(before.count(fd) != 0) << "descriptor " << fd << " of the tool still points at " << slave;
    }
    run.report = phone.Stop();
    run.results = output.Results();
    run.states = output.States();
    run.sleepHeldAtScreens = output.SleepHeldAtScreens();
    run.sleepHeldAtEnd = g_sleepHeld.load();
    run.prompts = output.Prompts();
    run.log = testsupport::ReadFileText(dir_ / "TavoTest.txt");
    return run;
  }

  // What every run must show: success only with the flash equal to the image, one result, and a log
  // that tells the same story.
  void CheckRun(const Run& run, int expectedStatus) {
    const bool equal = run.report.imageComparison && run.report.imageComparison->equal;
    ASSERT_EQ(run.results.size(), 1u) << "Result calls";
    EXPECT_TRUE(run.prompts.empty()) << "the agreed wizard asks: " << run.prompts.front();
    EXPECT_EQ(run.results[0].first, run.status);
    if (run.status == kStatusOk) {
      EXPECT_TRUE(equal) << "the tool claims success, but the flash differs from the image\n" << Dump(run);
    }
    EXPECT_EQ(run.status, expectedStatus) << Dump(run);
    // The machine is kept awake exactly while the update must not be interrupted, and not after the end.
    for (std::size_t i = 0; i < run.states.size() && i < run.sleepHeldAtScreens.size(); ++i) {
      EXPECT_EQ(run.sleepHeldAtScreens[i], shell::IsUninterruptible(run.states[i]))
          << "sleep lock at the screen of state " << run.states[i] << "\n" << Dump(run);
    }
    EXPECT_FALSE(run.sleepHeldAtEnd) << "the sleep lock is held after the wizard ended\n" << Dump(run);

    const auto has = [&](const std::string& piece) { return run.log.find(piece) != std::string::npos; };
    if (run.status == kStatusOk) {
      EXPECT_TRUE(has("Update was successful.\r\n")) << run.log;
      EXPECT_TRUE(has("Update success!!!\r\n")) << run.log;
      EXPECT_FALSE(has("update error occurred.\r\n")) << run.log;
      EXPECT_FALSE(has("Lib Error ")) << run.log;
    } else {
      EXPECT_FALSE(has("Update success!!!\r\n")) << run.log;
    }
    switch (run.status) {
      case kNoPhone:
        EXPECT_TRUE(has("No Mobile found!\r\n")) << run.log;
        EXPECT_FALSE(has("Begin transmission")) << run.log;
        break;
      case kPrepFailed:
        EXPECT_TRUE(has("Lib Error ")) << run.log;
        EXPECT_FALSE(has("Begin transmission")) << run.log;
        break;
      case kUpdateFailed:
        EXPECT_TRUE(has("update error occurred.\r\n")) << run.log;
        EXPECT_FALSE(has("Update was successful.\r\n")) << run.log;
        EXPECT_EQ(has("Lib Error "), GetParam().shellKnowsError) << run.log;
        break;
      case kTestFailed:
        EXPECT_TRUE(has("Update was successful.\r\n")) << run.log;
        EXPECT_TRUE(has("Lib Error ")) << run.log;
        break;
      default:
        break;
    }
  }

  static std::string Dump(const Run& run) {
    std::string text = "status " + std::to_string(run.status) + ", phone " + phonesim::OutcomeName(run.report.outcome) +
                       ", " + std::to_string(run.seconds) + " s\nstates:";
    for (const std::int32_t state : run.states) text += " " + std::to_string(state);
    text += "\nsteps:";
    for (const phonesim::StepRecord& step : run.report.steps) {
      text += " " + std::string(phonesim::StepName(step.step));
      if (step.count > 1) text += "x" + std::to_string(step.count);
    }
    if (!run.results.empty()) {
      text += "\nscreen:";
      for (const std::string& line : run.results[0].second) text += " | " + line;
    }
    return text + "\nlog:\n" + run.log;
  }

  static constexpr std::chrono::seconds kWatchdog{90};
  static constexpr std::chrono::milliseconds kPhoneLimit{300000};

  testsupport::TempDir dir_;
  // Sleeps pass in at most 30 ms of real time, except the AT probe's wait before it looks at what the
  // phone answered: that one takes 300 ms, so that the answer is there even on a busy machine. A
  // wait for input lasts at most 300 ms. Monotonic time moves by the whole of every wait.
  testsupport::BriefSleepClock clock_{30, 300};
  testsupport::ScopedEnvironmentVariable locale_{"LC_ALL", "en_US.UTF-8"};
  Bytes image_;
};

TEST_P(FaultSuite, EndsAsTheFaultCallsFor) {
  const FaultCase& fault = GetParam();
  std::optional<phonesim::ServedPhone> phone;
  phone.emplace(dir_ / "phone", Phone(), kPhoneLimit, std::chrono::milliseconds(100));
  cli::Options options;
  options.accept = true;
  options.container = (dir_ / "tool").string();
  RecordingOutput output;
  const Run run = RunWizard(*phone, options, output);
  CheckRun(run, fault.status);
  if (std::getenv("UPDATETOOL_FAULTS_VERBOSE") != nullptr) std::fprintf(stderr, "%s\n", Dump(run).c_str());
  if (!fault.recover || run.status == kStatusOk) return;

  // The phone as the broken-off update left it, switched on again: the manual update brings it back.
  const phonesim::PhoneConfig next = phone->NextSession();
  EXPECT_EQ(next.startMode, phonesim::Mode::Broken);
  phone.reset();
  ASSERT_TRUE(brl::WaitForUpdateWorkers(60000));
  testsupport::ResetShellState();
  phone.emplace(dir_ / "phone", next, kPhoneLimit, std::chrono::milliseconds(100));
  std::atomic<bool> pressed{false};
  RecordingOutput manual;
  manual.OnScreen([&](std::int32_t state) {
    // The user switches the phone on when the wizard asks for it.
    if (state == shell::kStateManualOnOff && !pressed.exchange(true)) phone->PressOnOffKey();
  });
  options.manualPort = "COM1";
  const Run again = RunWizard(*phone, options, manual);
  if (std::getenv("UPDATETOOL_FAULTS_VERBOSE") != nullptr) std::fprintf(stderr, "recovery: %s\n", Dump(again).c_str());
  CheckRun(again, kStatusOk);
  for (const char* piece : {"No Mobile found!\r\n", "Manuel Update Start Select = COM1!\r\n",
                            "Begin transmission with 115200Baud.\r\n"}) {
    EXPECT_NE(again.log.find(piece), std::string::npos) << piece << "\n" << again.log;
  }
}

TEST(FaultTable, EverySampleCaseIsInTheTable) {
  (void)AllCases();
  EXPECT_TRUE(MissingSampleCases().empty()) << MissingSampleCases().front();
}

// The sample always; the other cases with UPDATETOOL_FAULTS=full.
std::vector<FaultCase> Cases(bool sample) {
  std::vector<FaultCase> cases = AllCases();
  std::erase_if(cases, [&](const FaultCase& c) { return c.sample != sample || (!sample && !FullRun()); });
  return cases;
}

std::string CaseName(const ::testing::TestParamInfo<FaultCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Sample, FaultSuite, ::testing::ValuesIn(Cases(true)), CaseName);
INSTANTIATE_TEST_SUITE_P(Full, FaultSuite, ::testing::ValuesIn(Cases(false)), CaseName);

}  // namespace
