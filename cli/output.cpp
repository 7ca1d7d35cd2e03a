#include "cli/output.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "platform/console.h"
#include "platform/format.h"
#include "shell/language.h"

namespace cli {

// Numbers without a case, 9 among them, give "unknown". The names go into the JSON state objects,
// so changing one changes what scripts read.
const char* StateName(std::int32_t state) {
  switch (state) {
    case 0: return "initialisation";
    case 1: return "language-choice";
    case 2: return "connect-instructions";
    case 3: return "looking-for-mobile";
    case 4: return "mobile-found";
    case 5: return "erase-flash";
    case 6: return "transferring-software";
    case 7: return "testing-software";
    case 8: return "ready";
    case 10: return "no-mobile-found";
    case 11: return "manual-update-start";
    case 12: return "manual-update-pre-check";
    case 13: return "manual-update-on-off";
    default: return "unknown";
  }
}

namespace {

std::string Duration(std::uint32_t seconds) {
  if (seconds < 90) return platform::Format("%u s", seconds);
  return platform::Format("%u min", (seconds + 30) / 60);
}

}  // namespace

std::string SlowAdapterText(const shell::SlowAdapterEvent& event) {
  std::string port = platform::Format("COM%d", static_cast<int>(event.port + 1));
  // The device beside the port's name, unless it is just that name ("\\.\COM3").
  const std::string& device = event.device;
  if (device.size() < port.size() || device.compare(device.size() - port.size(), port.size(), port) != 0) {
    port += " (" + event.device + ")";
  }
  std::string text;
  if (event.source == shell::SlowAdapterEvent::Source::Setting) {
    text = platform::Format("The USB adapter of %s will hold the phone's answers back: its latency timer is %u ms, "
                            "so each block can wait up to that long beyond the time the line needs.",
                            port.c_str(), event.timerMs.value_or(0));
  } else {
    text = platform::Format(
        "The USB adapter of %s holds the phone's answers back%s: a block takes %.1f ms where the line needs "
        "%.1f ms, so the transfer takes about %s instead of %s.",
        port.c_str(), event.timerMs ? platform::Format(" (its latency timer is %u ms)", *event.timerMs).c_str() : "",
        event.turnaroundUs / 1000.0, event.lineUs / 1000.0, Duration(event.transferSeconds).c_str(),
        Duration(event.lineSeconds).c_str());
  }
  return text + " Do not interrupt this update. " + event.advice;
}

namespace {

constexpr int kBarWidth = 40;

class TextOutput final : public Output {
 public:
  TextOutput(std::FILE* out, bool terminal) : out_(out), terminal_(terminal) {}

  void Screen(std::int32_t, const std::vector<std::string>& lines) override {
    std::lock_guard lock(mutex_);
    EndBar();
    std::string text = "\n";
    for (const std::string& line : lines) text += "  " + line + "\n";
    lastPercent_ = -1;
    Write(text);
  }

  void Progress(std::int32_t, int percent, std::uint32_t) override {
    std::lock_guard lock(mutex_);
    // A bar that went back would look like lost work (98 % at the start of the test follows 99 %).
    if (percent <= lastPercent_) return;
    lastPercent_ = percent;
    if (terminal_) {
      const int clamped = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
      const int filled = clamped * kBarWidth / 100;
      Write(platform::Format("\r  [%s%s] %3d%%", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                             std::string(static_cast<std::size_t>(kBarWidth - filled), ' ').c_str(), percent));
      barOpen_ = true;
    } else {
      Write(platform::Format("  %d%%\n", percent));
    }
  }

  // A slow adapter is said once, beside the progress; the other events are in the screens' texts.
  void Event(const shell::ShellEvent& event) override {
    if (const auto* slow = std::get_if<shell::SlowAdapterEvent>(&event)) Note(SlowAdapterText(*slow));
  }

  void Note(const std::string& text) override {
    std::lock_guard lock(mutex_);
    EndBar();
    Write(text + "\n");
  }

  void Prompt(const std::string& text) override {
    std::lock_guard lock(mutex_);
    EndBar();
    Write(text + " ");
  }

  // The question's line ends here, not with the user's Enter.
  void InputEnded() override {
    std::lock_guard lock(mutex_);
    Write("\n");
  }

  // The final screen's texts are on the screen already.
  void Result(int, const std::vector<std::string>&) override {
    std::lock_guard lock(mutex_);
    EndBar();
    std::fflush(out_);
  }

 private:
  void EndBar() {
    if (barOpen_) Write("\n");
    barOpen_ = false;
  }

  void Write(std::string_view text) { platform::WriteConsoleText(out_, text); }

  std::mutex mutex_;
  std::FILE* out_;
  bool terminal_;
  bool barOpen_ = false;
  int lastPercent_ = -1;
};


class JsonOutput final : public Output {
 public:
  explicit JsonOutput(std::FILE* out) : out_(out) {}

  void Screen(std::int32_t state, const std::vector<std::string>& lines) override {
    nlohmann::json object = {{"event", "state"}, {"state", state}, {"name", StateName(state)}};
    object["texts"] = lines;
    Write(object);
  }

  // Drops a report only when both percentage and state repeat; a change in bytes alone prints
  // nothing. Unlike in the text form, a fall from 99 to 98 is written.
  void Progress(std::int32_t state, int percent, std::uint32_t bytes) override {
    {
      // This lock must end before Write, which takes the same mutex.
      std::lock_guard lock(mutex_);
      if (percent == lastPercent_ && state == lastState_) return;
      lastPercent_ = percent;
      lastState_ = state;
    }
    Write({{"event", "progress"}, {"state", state}, {"percent", percent}, {"bytes", bytes}});
  }

  void Event(const shell::ShellEvent& event) override {
    if (const auto* flash = std::get_if<shell::FlashCodeEvent>(&event)) {
      Write({{"event", "flash-code"}, {"code", platform::Format("%04X", flash->code)}, {"text", flash->text}});
    } else if (const auto* query = std::get_if<shell::ConsistencyEvent>(&event)) {
      Write({{"event", "consistency-query"}, {"kind", query->kind}, {"question", query->question},
             {"go-on", query->result != 0}});
    } else if (const auto* error = std::get_if<shell::LibraryErrorEvent>(&event)) {
      Write({{"event", "library-error"}, {"code", platform::Format("0x%X", error->code)},
             {"user-level-code", platform::Format("0x%X", error->userLevelCode)}, {"message", error->message},
             {"known", error->known}});
    } else if (const auto* phone = std::get_if<shell::PhoneFoundEvent>(&event)) {
      Write({{"event", "phone"}, {"model", phone->model}, {"imei", phone->imei}});
    } else if (const auto* software = std::get_if<shell::SoftwareInfoEvent>(&event)) {
      Write({{"event", "software"}, {"phone", software->phone}, {"file", software->file}});
    } else if (const auto* slow = std::get_if<shell::SlowAdapterEvent>(&event)) {
      const bool setting = slow->source == shell::SlowAdapterEvent::Source::Setting;
      nlohmann::json object = {{"event", "slow-adapter"},
                               {"source", setting ? "setting" : "transfer"},
                               {"port", platform::Format("COM%d", static_cast<int>(slow->port + 1))},
                               {"device", slow->device},
                               {"text", SlowAdapterText(*slow)}};
      if (!setting) {
        object["block-ms"] = slow->turnaroundUs / 1000.0;
        object["line-ms"] = slow->lineUs / 1000.0;
        object["transfer-s"] = slow->transferSeconds;
        object["line-s"] = slow->lineSeconds;
      }
      if (slow->timerMs) object["latency-timer-ms"] = *slow->timerMs;
      Write(object);
    }
  }

  void Note(const std::string& text) override { Write({{"event", "note"}, {"text", text}}); }

  // Questions go to standard error, so that standard output stays JSON.
  void Prompt(const std::string& text) override {
    platform::WriteConsoleText(stderr, text + " ");
  }

  // The cause is written at once as its own line and also kept, so that it appears again in the
  // result object.
  void Cause(const std::string& text) override {
    Write({{"event", "cause"}, {"text", text}});
    std::lock_guard lock(mutex_);
    causes_.push_back(text);
  }

  void Result(int exitStatus, const std::vector<std::string>& lines) override {
    nlohmann::json object = {{"event", "result"}, {"exit-status", exitStatus}, {"success", exitStatus == 0}};
    object["texts"] = lines;
    {
      std::lock_guard lock(mutex_);
      // Stays an empty array when no cause was given.
      object["causes"] = causes_;
    }
    Write(object);
  }

 private:
  void Write(const nlohmann::json& object) {
    const std::string line = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::lock_guard lock(mutex_);
    platform::WriteConsoleText(out_, line + "\n");
  }

  std::mutex mutex_;
  std::FILE* out_;
  int lastPercent_ = -1;
  std::int32_t lastState_ = -1;
  std::vector<std::string> causes_;
};

}  // namespace

std::unique_ptr<Output> MakeTextOutput(std::FILE* out, bool terminal) { return std::make_unique<TextOutput>(out, terminal); }
std::unique_ptr<Output> MakeJsonOutput(std::FILE* out) { return std::make_unique<JsonOutput>(out); }

}  // namespace cli
