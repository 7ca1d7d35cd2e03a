// Feeds a phone's answers to the AT probe. The probe takes only what has arrived when its wait after a
// command ends, so the answers are handed over by the clock: each 2000 ms wait puts the next answer on
// the line.
//
// Input: up to three answers (to "AT+CGSN;I9", to "AT^SQWE=2" and to the repeated "AT+CGSN;I9"),
// separated by "~~~". The tool log is on (into nothing), so that the answers are also logged.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/scripted_port.h"
#include "platform/clock.h"
#include "shell/port_discovery.h"
#include "shell/tool_log.h"

namespace {

// A clock that does not sleep; a wait after a command puts the next answer on the line.
class AnsweringClock final : public platform::Clock {
 public:
  std::chrono::system_clock::time_point Now() const override {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(now_));
  }
  std::int64_t MonotonicMs() const override { return now_; }
  void SleepMs(std::uint32_t milliseconds) override {
    now_ += milliseconds;
    if (milliseconds != shell::kProbeCommandWaitMs || port_ == nullptr || next_ >= answers_.size()) return;
    const std::string_view answer = answers_[next_++];
    port_->DrainWritten();
    port_->Feed(reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size());
  }

  void Script(fuzzsupport::ScriptedPort* port, std::vector<std::string_view> answers) {
    port_ = port;
    answers_ = std::move(answers);
    next_ = 0;
  }

 private:
  std::int64_t now_ = 0;
  fuzzsupport::ScriptedPort* port_ = nullptr;
  std::vector<std::string_view> answers_;
  std::size_t next_ = 0;
};

AnsweringClock g_clock;

void Initialise() {
  platform::SetClock(&g_clock);
  shell::SetToolLogPath("/dev/null");
  shell::g_toolLogEnabled.store(1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool initialised = (Initialise(), true);
  (void)initialised;

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> answers;
  std::size_t start = 0;
  while (answers.size() < 2) {
    const std::size_t separator = input.find("~~~", start);
    if (separator == std::string_view::npos) break;
    answers.push_back(input.substr(start, separator - start));
    start = separator + 3;
  }
  answers.push_back(input.substr(start));

  fuzzsupport::ScriptedPort port("COM1");
  if (!port.Ok()) return 0;
  g_clock.Script(&port, answers);
  (void)shell::AtProbe(0, shell::kProbeSpeed);
  g_clock.Script(nullptr, {});
  return 0;
}
