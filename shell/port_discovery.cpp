#include "shell/port_discovery.h"

#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>

#include "brlplib/shardsrc/swupwork.h"
#include "platform/clock.h"
#include "platform/port_map.h"
#include "platform/serial_port.h"
#include "shell/events.h"
#include "shell/tool_log.h"
#include "shell/wizard_data.h"

namespace shell {
namespace {

// --- port test --------------------------------------------------------------------------------------

bool ContainsAny(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

// The number rule: the decimal number the rest begins with must have as many digits as the rest has
// characters (1..9 for one character, 10..99 for two, up to 10000..99999 for five); `zeroAllowed`
// admits 0 for one character. A rest that does not begin with a digit names no port.
bool NumberFitsRest(std::string_view rest, bool zeroAllowed) {
  std::size_t digits = 0;
  long value = 0;
  while (digits < rest.size() && digits < 9 && rest[digits] >= '0' && rest[digits] <= '9') {
    value = value * 10 + (rest[digits] - '0');
    ++digits;
  }
  if (digits == 0) return false;
  switch (rest.size()) {
    case 1: return value >= (zeroAllowed ? 0 : 1) && value <= 9;
    case 2: return value >= 10 && value <= 99;
    case 3: return value >= 100 && value <= 999;
    case 4: return value >= 1000 && value <= 9999;
    case 5: return value >= 10000 && value <= 99999;
    default: return false;
  }
}

// One stage of the name test: when the name contains one of the words and its length is within
// (skip, maxLength], the start moves `skip` characters forward and the number rule judges the rest.
bool NameStage(std::string_view& name, std::initializer_list<std::string_view> words, std::size_t maxLength,
               std::size_t skip, bool zeroAllowed) {
  if (!ContainsAny(name, words) || name.size() > maxLength || name.size() <= skip) return false;
  name.remove_prefix(skip);
  return NumberFitsRest(name, zeroAllowed);
}

// --- AT probe ---------------------------------------------------------------------------------------

constexpr char kIdentifyCommand[] = "AT+CGSN;I9\r\n";
constexpr char kSqweCommand[] = "AT^SQWE=2\r\n";
constexpr std::size_t kIdentifyMinimum = 14;
constexpr std::size_t kSqweMinimum = 13;
constexpr std::size_t kImeiLength = 15;
constexpr std::uint32_t kWriteTimeoutMs = 1000;

void Wait(std::uint32_t milliseconds) { platform::CurrentClock().SleepMs(milliseconds); }

// Sends a command, waits for the answer and returns how many bytes are waiting, at most the answer
// limit (0 when the count cannot be read).
std::size_t Ask(platform::SerialPort& port, std::string_view command) {
  (void)port.Write(reinterpret_cast<const std::uint8_t*>(command.data()), command.size(), kWriteTimeoutMs);
  Wait(kProbeCommandWaitMs);
  std::size_t waiting = 0;
  if (port.BytesWaiting(waiting) != platform::SerialError::Ok) return 0;
  return waiting < kProbeAnswerLimit ? waiting : kProbeAnswerLimit;
}

// Reads `count` bytes that have already arrived into the cleared answer buffer and terminates them.
bool ReadAnswer(platform::SerialPort& port, char* answer, std::size_t count) {
  const platform::IoResult result = port.Read(reinterpret_cast<std::uint8_t*>(answer), count, 0);
  if (!result.Ok()) return false;
  answer[result.count] = '\0';
  return true;
}

bool ContainsAnyText(const char* text, std::initializer_list<const char*> words) {
  for (const char* word : words) {
    if (std::strstr(text, word) != nullptr) return true;
  }
  return false;
}

}  // namespace

bool PortTest(std::string_view name, std::string_view data) {
  std::string_view rest = name;
  bool portName = NameStage(rest, {"COM", "Com", "com"}, 8, 3, false);
  portName = NameStage(rest, {"SERIAL", "Serial", "serial"}, 11, 6, true) || portName;
  portName = NameStage(rest, {"\\DEVICE\\SERIAL", "\\Device\\Serial", "\\device\\serial"}, 19, 14, true) || portName;
  if (!portName || data.find("COM") == std::string_view::npos) return false;

  for (int number = 1; number <= kPortCount; ++number) {
    if (data != platform::PortName(number)) continue;
    std::atomic<std::uint32_t>& flag = Wizard().portPresent[static_cast<std::size_t>(number - 1)];
    if (flag.load() != 0) continue;
    flag.store(1);
    AppendLog("COM%d identified\r\n", number);
    return true;
  }
  return false;
}

bool AtProbe(std::int32_t port, std::uint32_t speed) {
  WizardData& wizard = Wizard();
  wizard.currentPort.store(port);
  wizard.currentSpeed.store(speed);
  if (port < 0 || port >= kPortCount) return false;
  const std::string portName = platform::PortName(port + 1);

  AppendLog("AT Request with %d at %s\r\n", static_cast<int>(speed), portName.c_str());
  if (brl::TestComPort(port, speed) == 0) {
    Wait(kProbeOpenFailWaitMs);
    return false;
  }
  AppendLogText("COM Port and Speed OK\r\n");

  // Closed again on every way out of the probe.
  platform::SerialPort serial;
  if (serial.Open(portName, platform::ShareMode::Exclusive) != platform::SerialError::Ok) {
    Wait(kProbeOpenFailWaitMs);
    return false;
  }
  // Speed, 8 data bits, no parity, one stop bit. A refusal is not fatal here: the answer decides.
  (void)serial.Configure(speed, platform::Parity::None);

  std::size_t count = Ask(serial, kIdentifyCommand);
  if (count < kIdentifyMinimum) return false;

  AppendLogText("\r\nAnswer");
  const std::unique_ptr<char[]> answer(new (std::nothrow) char[kProbeAnswerLimit + 1]);
  if (!answer) {
    serial.Close();
    AppendLogText("could not allocate memory (208 bytes)!\r\n");
    return false;
  }
  AppendLogText(" - ");
  std::memset(answer.get(), 0, kProbeAnswerLimit + 1);
  if (!ReadAnswer(serial, answer.get(), count)) return false;
  AppendLogText("OK\r\n");
  AppendLogText("Answer of AT request:\r\n");
  AppendLogText(answer.get());

  if (std::strstr(answer.get(), "ERROR") != nullptr) {
    // The phone refused the command in its current mode: switch it with AT^SQWE=2 and ask again.
    std::memset(answer.get(), 0, kProbeAnswerLimit + 1);
    count = Ask(serial, kSqweCommand);
    if (count < kSqweMinimum || !ReadAnswer(serial, answer.get(), count)) return false;
    AppendLogText("\r\nAnswer of AT^SQWE=2 request:\r\n");
    AppendLogText(answer.get());

    std::memset(answer.get(), 0, kProbeAnswerLimit + 1);
    count = Ask(serial, kIdentifyCommand);
    if (count < kIdentifyMinimum || !ReadAnswer(serial, answer.get(), count)) return false;
    AppendLogText("Answer of AT request:\r\n");
    AppendLogText(answer.get());
  }

  if (ContainsAnyText(answer.get(), {"Tavonel", "TAVONEL", "tavonel"})) {
    if (ContainsAnyText(answer.get(), {"Q83", "Q84"})) {
      // The IMEI follows the first blank line of the answer.
      if (const char* blank = std::strstr(answer.get(), "\r\n\r\n")) {
        const char* imei = blank + 4;
        const std::string text(imei, strnlen(imei, kImeiLength));
        AppendLog("IMEI: %s\r\n", text.c_str());
        const char* model = std::strstr(answer.get(), "Q83C") ? "Q83C" : (std::strstr(answer.get(), "Q84") ? "Q84" : "Q83");
        PublishShellEvent(PhoneFoundEvent{model, text.substr(0, text.find_first_of("\r\n"))});
      }
      return true;
    }
    AppendLogText("No correct answer of AT request!!\r\n");
  }
  return false;
}

}  // namespace shell
