#include "cli/front_end.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brlplib/shardsrc/update_worker.h"
#include "cli/port_listing.h"
#include "cli/report_gate.h"
#include "platform/console.h"
#include "platform/format.h"
#include "platform/latency_timer.h"
#include "platform/port_access.h"
#include "platform/port_map.h"
#include "platform/program_path.h"
#include "shell/events.h"
#include "shell/init_run.h"
#include "shell/language.h"
#include "shell/run_threads.h"
#include "shell/sleep_guard.h"
#include "shell/startup.h"
#include "shell/tool_log.h"
#include "shell/wizard.h"
#include "shell/wizard_data.h"

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;

// A second Ctrl-C within this time ends the program even where the update must not be interrupted.
constexpr auto kAbortWindow = std::chrono::seconds(2);
// How often the loop looks at the shared values and the console's interrupts between timer ticks.
constexpr auto kIdlePoll = std::chrono::milliseconds(100);

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The exit status that a run's report stands for.
int ExitStatusOfReport(const shell::RunReport& report) {
  using shell::RunResult;
  switch (shell::ResultOf(report)) {
    case RunResult::kInitialisationFailed: return kExitInitFailed;
    case RunResult::kNoPhone: return kExitNoPhone;
    case RunResult::kBatteryLow: return kExitBatteryLow;
    case RunResult::kPreparationFailed: return kExitPreparationFailed;
    case RunResult::kNotStarted: return kExitNotStarted;
    case RunResult::kTestFailed: return kExitTestFailed;
    case RunResult::kFinished: return kExitSuccess;
    default: return kExitUpdateFailed;
  }
}

class FrontEnd final : public shell::WizardHost {
 public:
  FrontEnd(const Options& options, Output& output)
      : options_(options), output_(output), controller_(*this), runs_([this](const shell::RunReport& report) {
          std::lock_guard lock(mutex_);
          reports_.push_back(report);
          wake_.notify_one();
        }) {}

  ~FrontEnd() override { runs_.Join(); }

  int Run();

  // --- WizardHost ---
  void ShowAgreementDialog() override;
  void StartTimer(int periodMs) override {
    timerPeriod_ = std::chrono::milliseconds(periodMs);
    nextTick_ = Clock::now() + timerPeriod_;
    timerRunning_ = true;
  }
  void StopTimer() override {
    timerRunning_ = false;
  }
  // The manual update runs the search run a second time, after the first one ended in state 10.
  void StartSearchRun() override {
    gate_.RunStarted();
    runs_.StartSearch();
  }
  void PostCloseRequest() override { closeRequested_ = true; }
  int ListSelection() override { return selection_; }
  std::string ListText(int index) override {
    return index >= 0 && static_cast<std::size_t>(index) < list_.size() ? list_[static_cast<std::size_t>(index)] : std::string();
  }
  void FillList() override {
    list_ = shell::ListEntries();
    const std::optional<std::size_t> initial = shell::InitialListSelection(list_);
    selection_ = initial ? static_cast<int>(*initial) : shell::kNoListSelection;
  }
  int SelectLanguageByName(const std::optional<std::string>& entry) override {
    return shell::SelectLanguageByName(entry, [this] { shownState_ = -1; });
  }

 private:
  // Waits for a report until the next timer tick (or a short while when the timer is stopped).
  std::optional<shell::RunReport> NextReport() {
    std::unique_lock lock(mutex_);
    // Ctrl-C does not wake the wait: it is looked at again after kIdlePoll at the latest.
    const Clock::time_point soon = Clock::now() + kIdlePoll;
    const Clock::time_point until = timerRunning_ && nextTick_ < soon ? nextTick_ : soon;
    wake_.wait_until(lock, until, [this] { return !reports_.empty(); });
    if (reports_.empty()) return std::nullopt;
    auto report = reports_.front();
    reports_.pop_front();
    return report;
  }

  std::vector<std::string> ScreenLines(bool withButtons) {
    const shell::WizardScreen screen = controller_.Paint();
    std::vector<std::string> lines;
    for (const shell::ScreenText& text : screen.texts) {
      if (!text.text.empty()) lines.push_back(shell::ToDisplayText(text.text));
    }
    if (withButtons && !screen.buttons.empty()) {
      std::string row;
      for (const shell::ScreenButton& button : screen.buttons) {
        row += (row.empty() ? "[ " : "   [ ") + shell::ToDisplayText(button.labelText) + " ]";
      }
      lines.push_back(row);
    }
    return lines;
  }

  void ShowScreen(std::int32_t state) {
    shownState_ = state;
    output_.Screen(state, ScreenLines(!options_.accept));
  }

  void Tick() {
    const shell::TickResult tick = controller_.OnTimer();
    // A state whose screen is not shown yet gets its progress after the screen.
    if (tick.percentText && shell::GetWizardState() == shownState_) {
      output_.Progress(shownState_, std::atoi(tick.percentText->text.c_str()), shell::Wizard().transferPosition.load());
    }
  }

  // Reads a line from standard input, watching for Ctrl-C meanwhile; nothing at the end of the input.
  std::optional<std::string> ReadLine() {
    for (;;) {
      HandleInterrupts();
      if (finished_) return std::nullopt;
      std::string line;
      const platform::ConsoleRead read = platform::ReadConsoleLine(100, line);
      if (read == platform::ConsoleRead::kLine) return line;
      if (read == platform::ConsoleRead::kEnd) {
        output_.InputEnded();
        return std::nullopt;
      }
    }
  }

  // y or n; nothing when the input ended.
  std::optional<bool> AskYesNo(const std::string& question) {
    for (;;) {
      output_.Prompt(question + " [y/n]");
      const std::optional<std::string> answer = ReadLine();
      if (!answer) return std::nullopt;
      if (*answer == "y" || *answer == "Y" || *answer == "yes") return true;
      if (*answer == "n" || *answer == "N" || *answer == "no") return false;
    }
  }

  void Finish(int status, std::vector<std::string> lines) {
    if (finished_) return;
    finished_ = true;
    exitStatus_ = status;
    // Every end comes here, also the interrupt that ends the process at once: the machine may sleep again.
    if (sleepGuard_) sleepGuard_->End();
    for (const std::string& cause : Causes(status, lines)) output_.Cause(cause);
    output_.Result(status, lines);
  }

  // What the shell tells beside the screens: kept for the causes, passed on to the output.
  void Observe(const shell::ShellEvent& event) {
    {
      std::lock_guard lock(mutex_);
      if (const auto* error = std::get_if<shell::LibraryErrorEvent>(&event)) {
        lastLibraryError_ = *error;
      } else if (const auto* port = std::get_if<shell::PortInUseEvent>(&event)) {
        if (std::find(portsInUse_.begin(), portsInUse_.end(), port->port) == portsInUse_.end()) {
          portsInUse_.push_back(port->port);
        }
      } else if (const auto* container = std::get_if<shell::ContainerErrorEvent>(&event)) {
        containerError_ = *container;
      }
    }
    output_.Event(event);
  }

  std::vector<std::string> Causes(int status, const std::vector<std::string>& screen);
  std::string WayBack() const;

  // The frame's close request: refused in the states where the update must not be interrupted.
  bool Close(int status) {
    const bool allowed = shell::HandleCloseRequest([this] { ShowCloseRefusal(); });
    if (allowed) Finish(status, ScreenLines(false));
    return allowed;
  }

  void ShowCloseRefusal() {
    for (int n = 6; n <= 8; ++n) output_.Note(shell::DisplayText(n));
    output_.Note("(Ctrl-C again within 2 s ends the program anyway.)");
  }

  // Each Ctrl-C since the last look is a request of its own: two that came in one wait are a refusal and
  // the second request within the abort window.
  void HandleInterrupts() {
    const int count = platform::ConsoleInterruptCount();
    while (handledInterrupts_ < count && !finished_) {
      ++handledInterrupts_;
      const Clock::time_point now = Clock::now();
      if (lastRefusal_ && now - *lastRefusal_ <= kAbortWindow) {
        output_.Note("Interrupted.");
        Finish(kExitInterrupted, {});
        return;
      }
      if (Close(kExitInterrupted)) return;
      lastRefusal_ = now;
    }
    handledInterrupts_ = count;
  }

  void CheckPortAccess();
  void CheckAdapterSetting(std::int32_t state);
  void ActOn(std::int32_t state);
  void ChooseLanguage();

  const Options& options_;
  Output& output_;
  shell::WizardController controller_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<shell::RunReport> reports_;
  std::optional<shell::RunReport> lastReport_;
  ReportGate gate_;
  shell::RunThreads runs_;
  bool timerRunning_ = false;
  std::chrono::milliseconds timerPeriod_{100};
  Clock::time_point nextTick_{};
  bool closeRequested_ = false;
  std::vector<std::string> list_;
  int selection_ = shell::kNoListSelection;
  std::int32_t shownState_ = -1;
  bool finished_ = false;
  int exitStatus_ = kExitSuccess;
  int handledInterrupts_ = 0;
  std::optional<Clock::time_point> lastRefusal_;
  // The system's sleep lock, held on this thread (the loop's) while the update must not be interrupted.
  std::optional<shell::SleepGuard> sleepGuard_;
  // Guarded by mutex_: set by the runs' events.
  std::optional<shell::LibraryErrorEvent> lastLibraryError_;
  std::vector<std::int32_t> portsInUse_;
  std::optional<shell::ContainerErrorEvent> containerError_;
  // The ports the user may not open, with the hint for each; told at the end of a failed run.
  std::vector<std::string> accessHints_;
  bool adapterChecked_ = false;
};

void FrontEnd::ShowAgreementDialog() {
  std::vector<std::string> lines = {shell::DisplayText(3), ""};
  for (int n = 66; n <= 79; ++n) lines.push_back(shell::DisplayText(n));
  output_.Screen(shell::GetWizardState(), lines);
  if (options_.accept) {
    shell::Wizard().agreementAccepted.store(1);
    return;
  }
  const std::optional<bool> agreed =
      AskYesNo(shell::DisplayText(4) + " (y) / " + shell::DisplayText(5) + " (n)?");
  // Closing the dialog without a choice (end of input) leaves the flag as it was.
  if (agreed) shell::Wizard().agreementAccepted.store(*agreed ? 1 : 0);
}

// The language of --lang, given by its English or native name; else the one the locale chose.
void FrontEnd::ChooseLanguage() {
  if (!options_.language) return;
  for (std::size_t i = 0; i < list_.size(); ++i) {
    if (EqualsIgnoringCase(list_[i], *options_.language)) {
      selection_ = static_cast<int>(i);
      return;
    }
  }
  for (const shell::LanguageInfo& language : shell::Languages()) {
    if (EqualsIgnoringCase(language.englishName, *options_.language)) {
      // A language the list shows under its native name: the list's entry for it.
      list_.push_back(language.englishName);
      selection_ = static_cast<int>(list_.size() - 1);
      return;
    }
  }
}

// A port the user may not open is explained beside the system's message, with the system's advice.
// (A port another program holds is told by the search run.)
void FrontEnd::CheckPortAccess() {
  for (int port = 0; port < shell::kPortCount; ++port) {
    if (shell::Wizard().portPresent[static_cast<std::size_t>(port)].load() == 0) continue;
    const std::string name = platform::PortName(port + 1);
    const std::optional<std::string> device = platform::DeviceForPort(name);
    if (!device) continue;
    if (const std::optional<std::string> problem = platform::PortAccessProblem(*device)) {
      accessHints_.push_back(name + " (" + *device + "): " + *problem);
    }
  }
}

// The command that restores a phone whose update broke off: the manual update on the same port, with
// the program the user started (the installed updatetool-cli carries no container).
std::string FrontEnd::WayBack() const {
  const auto quoted = [](const std::string& word) {
    return word.find(' ') == std::string::npos ? word : "\"" + word + "\"";
  };
  std::string command = quoted(options_.program.empty() ? std::string("updatetool-cli") : options_.program);
  if (options_.device) command += " --port " + quoted(*options_.device);
  if (options_.container) command += " --container " + quoted(*options_.container);
  command += " --manual " + platform::PortName(shell::Wizard().currentPort.load() + 1);
  return "run `" + command + "` and press the phone's on/off key when asked";
}

// The plain lines that name what the wizard's texts leave out, and the way on.
std::vector<std::string> FrontEnd::Causes(int status, const std::vector<std::string>& screen) {
  std::vector<std::string> causes;
  if (status == kExitSuccess) return causes;
  std::lock_guard lock(mutex_);
  for (const std::int32_t port : portsInUse_) causes.push_back(platform::PortName(port + 1) + " is in use by another program");
  if (status == kExitDeclined) causes.push_back("Agreement declined: nothing was changed.");
  if (status == kExitInitFailed && containerError_) {
    const std::string& reason = containerError_->reason;
    // The reader's own words; a file without a container at all is said plainly.
    const bool noContainer = reason.rfind("wrong Kennung", 0) == 0 || reason.find(" too small") != std::string::npos;
    causes.push_back("Cannot read the update container: " +
                     (noContainer ? "no update container in " + containerError_->path : reason));
    causes.push_back("Name a file that carries one with --container FILE, or append one to this program with "
                     "`updatepack container`.");
  }
  if (lastLibraryError_ && status != kExitInitFailed) {
    const std::string& message = lastLibraryError_->message;
    const bool shown = std::any_of(screen.begin(), screen.end(),
                                   [&](const std::string& line) { return line.find(message) != std::string::npos; });
    if (!shown) causes.push_back(platform::Format("Lib Error %x: %s", static_cast<unsigned>(lastLibraryError_->code), message.c_str()));
  }
  // After the erase began the phone's old software is gone: the manual update brings the new one.
  const bool broken = (status == kExitUpdateFailed || status == kExitInterrupted) &&
                      shell::Wizard().erasePhase.load() != 0 && shell::Wizard().updateDone.load() == 0;
  if (broken) {
    const std::string says = "The update broke off after the phone's memory was erased: the phone has no working "
                             "software now.";
    const std::string way = "To restore it, " + WayBack() + ".";
    // The screen and --json only: the tool log ends with the frame's closing line.
    causes.push_back(says);
    causes.push_back(way);
  }
  for (const std::string& hint : accessHints_) causes.push_back(hint);
  // No port at all, or no phone on the ports searched: what was looked for, the ports the system has that
  // the tool cannot search, and the way on.
  const bool noPort = status == kExitInitFailed && lastReport_ &&
                      lastReport_->kind == shell::RunReportKind::kInitialisationFailed &&
                      lastReport_->outcome == shell::kInitNoPort;
  if (noPort) {
    for (const std::string& cause : NoPortCauses()) causes.push_back(cause);
  }
  if (noPort || status == kExitNoPhone) {
    for (const std::string& hint : UnsearchedPortHints(platform::DescribePorts())) causes.push_back(hint);
  }
  return causes;
}

// Before the transfer: where the system keeps the adapter's latency timer as a setting (Windows), a
// timer above a few ms is said with the fix, once.
void FrontEnd::CheckAdapterSetting(std::int32_t state) {
  constexpr std::uint32_t kFewMs = 4;
  if (adapterChecked_ || (state != shell::kStateMobileFound && state != shell::kStateEraseFlash)) return;
  adapterChecked_ = true;
  const std::int32_t port = shell::Wizard().currentPort.load();
  const std::string name = platform::PortName(port + 1);
  const std::optional<std::uint32_t> timer = platform::ConfiguredLatencyTimerMs(name);
  if (!timer || *timer <= kFewMs) return;
  shell::SlowAdapterEvent event;
  event.source = shell::SlowAdapterEvent::Source::Setting;
  event.port = port;
  event.device = platform::DeviceForPort(name).value_or(name);
  event.timerMs = timer;
  platform::LowLatency setting;
  setting.timerMs = timer;
  event.advice = platform::LatencyTimerAdvice(name, event.device, setting);
  output_.Event(event);
}

void FrontEnd::ActOn(std::int32_t state) {
  CheckAdapterSetting(state);
  switch (state) {
    case shell::kStateLanguageChoice: {
      CheckPortAccess();
      controller_.Press(shell::WizardButton::kMain);  // Start: the language, then the agreement
      if (shell::GetWizardState() == shell::kStateLanguageChoice) Close(kExitDeclined);
      break;
    }
    case shell::kStateConnectInstructions:
      if (!options_.accept) {
        output_.Prompt("Press Enter to continue.");
        if (!ReadLine()) {
          Close(kExitDeclined);
          break;
        }
      }
      controller_.Press(shell::WizardButton::kMain);  // Continue: the search run starts
      break;
    case shell::kStateReady: {
      const int status = lastReport_ ? ExitStatusOfReport(*lastReport_) : kExitUpdateFailed;
      Close(status);
      break;
    }
    case shell::kStateNoMobileFound: {
      bool manual = options_.manualPort.has_value();
      if (!manual && !options_.accept) manual = AskYesNo(shell::DisplayText(58) + " " + shell::DisplayText(59)).value_or(false);
      if (finished_) break;
      if (!manual) {
        controller_.Press(shell::WizardButton::kRight);  // Exit: the image is released, the frame closes
        break;
      }
      controller_.Press(shell::WizardButton::kLeft);  // state 11: the list shows the present ports
      break;
    }
    case shell::kStateManualStart: {
      if (options_.manualPort) {
        const auto it = std::find(list_.begin(), list_.end(), *options_.manualPort);
        selection_ = it == list_.end() ? shell::kNoListSelection : static_cast<int>(it - list_.begin());
        if (selection_ == shell::kNoListSelection) {
          output_.Note(*options_.manualPort + " is not one of the serial ports found.");
          controller_.Press(shell::WizardButton::kRight);
          break;
        }
      } else {
        std::string ports;
        for (const std::string& entry : list_) ports += " " + entry;
        output_.Prompt("Port (" + ports.substr(ports.empty() ? 0 : 1) + "):");
        const std::optional<std::string> answer = ReadLine();
        if (!answer) {
          controller_.Press(shell::WizardButton::kRight);
          break;
        }
        const auto it = std::find_if(list_.begin(), list_.end(), [&](const std::string& e) { return EqualsIgnoringCase(e, *answer); });
        selection_ = it == list_.end() ? shell::kNoListSelection : static_cast<int>(it - list_.begin());
      }
      controller_.Press(shell::WizardButton::kLeft);  // state 12 and the search run, or stays without a port
      if (shell::GetWizardState() == shell::kStateManualStart) shownState_ = -1;  // ask again
      break;
    }
    default:
      break;
  }
}

int FrontEnd::Run() {
  platform::CatchConsoleInterrupts();

  const std::optional<std::string> problem =
      options_.device ? platform::PortArgumentProblem(*options_.device) : std::nullopt;
  if (problem) {
    // A file or a directory is no port to search.
    output_.Cause(*problem);
    output_.Cause("Name the phone cable's serial port; --list-ports shows the ports the tool sees.");
    output_.Result(kExitUsage, {});
    return kExitUsage;
  }
  if (options_.device && !platform::UseOnlyPort(*options_.device)) {
    // Nothing to search: say so before the wizard starts.
    output_.Cause("The serial device " + *options_.device + " does not exist.");
    output_.Result(kExitUsage, {});
    return kExitUsage;
  }
  shell::SetShellEventObserver([this](const shell::ShellEvent& event) { Observe(event); });
  shell::RunShowStep(options_.container ? *options_.container : platform::ProgramPath());
  if (shell::ToolLogHeldByAnotherCopy()) {
    output_.Note(std::string(shell::kToolLogFileName) + " is written by another copy of the tool: this run keeps no tool log.");
  }
  FillList();
  if (options_.language) {
    ChooseLanguage();
    if (selection_ == shell::kNoListSelection || !EqualsIgnoringCase(ListText(selection_), *options_.language)) {
      std::string names;
      for (const shell::LanguageInfo& language : shell::Languages()) names += std::string(" ") + language.englishName + ",";
      names.pop_back();
      output_.Note("unknown language: " + *options_.language + " (one of:" + names + ")");
      shell::SetShellEventObserver({});
      return kExitUsage;
    }
  }

  sleepGuard_.emplace(shell::MakeSystemSleepLock());
  sleepGuard_->Follow(shell::GetWizardState());
  StartTimer(shell::kInitialisationTimerMs);
  // The initialisation's screen comes before its run starts: a quick run would otherwise be past it
  // before the loop below first looks, and the screen would never be shown.
  ShowScreen(shell::GetWizardState());
  gate_.RunStarted();
  runs_.StartInitialisation();

  while (!finished_) {
    const std::int32_t state = shell::GetWizardState();
    sleepGuard_->Follow(state);
    if (state != shownState_ && gate_.MayShow(state)) {
      ShowScreen(state);
      ActOn(state);
      continue;
    }
    HandleInterrupts();
    if (finished_) break;
    if (const auto report = NextReport()) {
      lastReport_ = report;
      gate_.ReportReceived();
      // The initialisation run ends right after its report (its last log line); let it finish first.
      if (report->kind == shell::RunReportKind::kInitialisationFailed || report->kind == shell::RunReportKind::kInitialised) {
        runs_.JoinInitialisation();
      }
      controller_.OnRunReport(*report);
    }
    if (timerRunning_ && Clock::now() >= nextTick_) {
      nextTick_ += timerPeriod_;
      Tick();
    }
    if (closeRequested_) {
      closeRequested_ = false;
      const int status = lastReport_ ? ExitStatusOfReport(*lastReport_) : kExitSuccess;
      if (Close(status)) break;
    }
  }

  shell::SetShellEventObserver({});
  return exitStatus_;
}

}  // namespace

int RunWizard(const Options& options, Output& output) {
  FrontEnd frontEnd(options, output);
  const int status = frontEnd.Run();
  if (status == kExitInterrupted) {
    // A run may still be talking to the phone; the program ends without waiting for it.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

}  // namespace cli
