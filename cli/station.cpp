/*
 * Updates phones on several serial ports at once and sums up the results. One thread per port
 * waits for phones, starts the child updates and cuts their output into lines, and hands all of it
 * through a shared mailbox to a single loop in RunStation. Only that loop changes the phone
 * records and writes to the console, so the records need no lock. TakeChildEvent turns each JSON
 * line into record fields; finished records collect in a list from which the exit status, the
 * table and the report are made. Interrupts go the other way, as calls from the loop to the port
 * runners.
 */
#include "cli/station.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/child_process.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/format.h"
#include "platform/port_map.h"
#include "platform/program_path.h"
#include "platform/serial_port.h"
#include "shell/tool_log.h"

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting port is asked whether a phone answers (--repeat), and how long one answer may take.
constexpr auto kProbePeriod = std::chrono::milliseconds(500);
// Applied twice in a probe: as the limit for writing the command, then afresh as the limit for
// collecting the answer.
constexpr std::uint32_t kProbeAnswerMs = 700;
// How often the terminal view is drawn again at most.
constexpr auto kRedrawPeriod = std::chrono::milliseconds(200);
// A second Ctrl-C within this time ends the running updates too.
constexpr auto kAbortWindow = std::chrono::seconds(2);

// Measured on the steady clock, so a change of the system's time during an update does not distort
// its duration or rate.
double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Empty parts are left out together with their separator: {"a", "", "b"} joined with a space gives
// "a b", not two spaces in a row.
std::string Joined(const std::vector<std::string>& texts, const char* separator) {
  std::string text;
  for (const std::string& part : texts) {
    if (part.empty()) continue;
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

// Asks the port for the phone's identity as the update's AT probe does: nothing when no phone answers,
// else the IMEI of its answer (empty when the answer holds none).
std::optional<std::string> ProbeImei(const std::string& port) {
  platform::SerialPort serial;
  // A port that cannot be opened reads the same to the caller as one on which nothing answers.
  if (serial.Open(port, platform::ShareMode::Exclusive) != platform::SerialError::Ok) return std::nullopt;
  (void)serial.Configure(57600, platform::Parity::None);
  const std::string command = "AT+CGSN;I9\r";
  if (!serial.Write(reinterpret_cast<const std::uint8_t*>(command.data()), command.size(), kProbeAnswerMs).Ok()) {
    return std::nullopt;
  }
  std::string answer;
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(kProbeAnswerMs);
  // Short reads of 50 ms are collected until the final "OK\r" or the time limit. The search runs
  // over the whole answer, so an "OK\r" split between two reads is still found.
  while (Clock::now() < until && answer.find("OK\r") == std::string::npos) {
    std::uint8_t buffer[64];
    const platform::IoResult read = serial.Read(buffer, sizeof buffer, 50);
    answer.append(reinterpret_cast<const char*>(buffer), read.count);
    // A read that timed out only means that nothing has come yet, so the loop goes on; any other
    // error without bytes ends it early.
    if (!read.Ok() && read.count == 0 && read.error != platform::SerialError::TimedOut) break;
  }
  if (answer.find("OK\r") == std::string::npos) return std::nullopt;
  // The IMEI is taken as the first unbroken run of digits: "\r\n123456\r\nOK\r" gives "123456".
  // Should the digits reach the end of the text, the second search returns npos and substr stops
  // at the end.
  const std::size_t first = answer.find_first_of("0123456789");
  return first == std::string::npos ? std::string() : answer.substr(first, answer.find_first_not_of("0123456789", first) - first);
}

// What the port runners tell the station's loop.
struct Message {
  // For one update a port sends kStarted, its kLine messages and then kEnded, or kNotStarted
  // alone. With --repeat a kWaiting comes before each wait, and kFinished is the last message of a
  // port.
  enum Kind { kStarted, kLine, kEnded, kWaiting, kNotStarted, kFinished } kind;
  std::size_t port;
  std::string text;
  // Filled by kEnded and kNotStarted only; text is the child's line for kLine and the start error
  // for kNotStarted.
  int status = 0;
};

// A queue with many senders, the port threads, and one receiver, the station's loop. Messages
// leave in the order they came, so those of one port are never seen out of order.
class Mailbox {
 public:
  void Post(Message message) {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
    wake_.notify_one();
  }
  std::optional<Message> Next(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The condition guards against wake-ups without a message. A timeout gives nothing back, which
    // lets the station's loop look for Ctrl-C and redraw while all ports are silent.
    wake_.wait_for(lock, timeout, [this] { return !messages_.empty(); });
    if (messages_.empty()) return std::nullopt;
    Message message = std::move(messages_.front());
    messages_.pop_front();
    return message;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Message> messages_;
};

// One port of the station: its updates one after another, each a child process.
class PortRunner {
 public:
  PortRunner(std::size_t index, std::string port, const Options& options, Mailbox& mailbox)
      : index_(index), port_(std::move(port)), options_(options), mailbox_(mailbox) {}
  // The thread uses this object's members until it ends, so they must not go away before the join.
  // It blocks for as long as an update still runs.
  ~PortRunner() {
    if (thread_.joinable()) thread_.join();
  }

  void Start() {
    thread_ = std::thread([this] {
      Run();
      // Posted on every normal return from Run, and once per runner: RunStation counts these
      // messages to know when all ports are done.
      mailbox_.Post({Message::kFinished, index_, {}});
    });
  }
  // No further phone after the running one; a waiting port ends at once.
  void Stop() { stopping_ = true; }
  void Interrupt() {
    // Called from the station's thread while the runner's thread may be dropping the child; the
    // lock keeps child_ alive between the test and the call. Between updates there is no child and
    // nothing happens.
    std::lock_guard lock(mutex_);
    if (child_) child_->Interrupt();
  }

 private:
  void Run() {
    // The phone number counts this port's updates from 1 and goes into the name of the tool log.
    // The flag is read again before each round, so Stop never cuts off an update that runs.
    for (int phone = 1; !stopping_; ++phone) {
      if (options_.repeat) {
        mailbox_.Post({Message::kWaiting, index_, {}});
        if (!WaitForNextPhone()) return;
      }
      RunOne(phone);
      if (!options_.repeat) return;
    }
  }

  // Waits until a phone answers that is not the one just done: the one done must have been unplugged
  // (no answer seen) or another IMEI answers (a phone whose new software runs answers again). False when
  // the station stops first.
  bool WaitForNextPhone() {
    while (!stopping_) {
      // The period counts from the start of the probe. A silent phone uses up the full 700 ms of
      // the answer time, which is past the 500 ms period, so the next probe then follows at once;
      // the wait below matters when the answer came quickly.
      const Clock::time_point next = Clock::now() + kProbePeriod;
      const std::optional<std::string> imei = ProbeImei(port_);
      if (!imei) {
        // Forgetting the IMEI here is what lets the same phone be updated again after it was
        // unplugged: with nothing remembered, the next answer is accepted whatever its IMEI.
        lastImei_.reset();
      } else if (!lastImei_ || *imei != *lastImei_) {
        return true;
      }
      while (!stopping_ && Clock::now() < next) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // The phone the last update was for, as the station's probe saw it.
  void Remember(const std::string& line) {
    // The IMEI comes from the child's own "phone" event, not from ProbeImei, and the two are later
    // compared as plain text. A line that is not JSON gives a discarded value instead of an
    // exception and is passed over.
    const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
    if (event.is_object() && event.value("event", "") == "phone") lastImei_ = event.value("imei", "");
  }

  void RunOne(int phone) {
    platform::ChildProcessStart start;
    start.program = platform::ProgramPath();
    start.name = options_.program;  // the causes name the program as the user started it
    // The child's standard output has to be JSON lines, since Remember and TakeChildEvent read
    // nothing else.
    start.arguments = {"--accept", "--json"};
    if (options_.language) start.arguments.insert(start.arguments.end(), {"--lang", *options_.language});
    if (options_.container) start.arguments.insert(start.arguments.end(), {"--container", *options_.container});
#ifdef _WIN32
    // There the port names are the system's: the child takes its port as the only one.
    start.arguments.insert(start.arguments.end(), {"--port", port_});
#else
    // The child's map holds its port alone, under the same name, as a single update on it would see.
    start.environment = {{platform::kPortsVariable, port_ + "=" + platform::DeviceForPort(port_).value_or("")}};
#endif
    // With the tool log on (TavoTest.txt present), each port writes its own beside it.
    if (platform::QueryFileStatus(shell::kToolLogFileName).exists) {
      // For port COM3 the first phone's log is TavoTest-COM3.txt and the second's
      // TavoTest-COM3-2.txt, so phones of one --repeat session do not share a log.
      std::string log = std::string("TavoTest-") + port_ + (phone > 1 ? "-" + std::to_string(phone) : "") + ".txt";
      // The option is passed only when the file could be opened for appending; otherwise the
      // update still runs, without it.
      if (platform::AppendToFile(log, "", true)) start.arguments.insert(start.arguments.end(), {"--tool-log", log});
    }
    std::string error;
    std::unique_ptr<platform::ChildProcess> child = platform::ChildProcess::Start(start, error);
    if (!child) {
      // This message takes the place of kStarted and kEnded, so it carries an exit status of its
      // own. Setting the flag afterwards keeps --repeat from trying again on this port.
      mailbox_.Post({Message::kNotStarted, index_, error, kExitInitFailed});
      stopping_ = true;
      return;
    }
    // Reading through a plain pointer leaves the mutex free while ReadOutput blocks, so Interrupt
    // can get in. The pointer stays valid because only this thread replaces or resets child_, and
    // does so after Wait.
    platform::ChildProcess* running = child.get();
    {
      std::lock_guard lock(mutex_);
      child_ = std::move(child);
    }
    // Posted before any output is read, so the loop has a fresh record and start time before the
    // first line arrives.
    mailbox_.Post({Message::kStarted, index_, {}});
    std::string pending;
    while (std::optional<std::string> part = running->ReadOutput()) {
      // A part may end in the middle of a line, so the rest stays in pending. After the parts {"a"
      // and :1}\r\n{ the line {"a":1} is taken, without its \r, and the single { waits for more.
      pending += *part;
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pending.erase(0, end + 1);
        if (line.empty()) continue;
        // Has to come before the post, which moves the line's text away.
        Remember(line);
        mailbox_.Post({Message::kLine, index_, std::move(line)});
      }
    }
    // Asked for only after the output has ended, so kEnded follows every line of this child in the
    // mailbox.
    const int status = running->Wait();
    {
      // Under the lock, so that Interrupt finds either the whole child or none.
      std::lock_guard lock(mutex_);
      child_.reset();
    }
    mailbox_.Post({Message::kEnded, index_, {}, status});
  }

  const std::size_t index_;
  const std::string port_;
  const Options& options_;
  Mailbox& mailbox_;
  // Set by the station's thread through Stop, and by the runner itself when a child cannot be
  // started; atomic because both threads use it.
  std::atomic<bool> stopping_{false};
  std::optional<std::string> lastImei_;  // the phone done last, while it may still answer
  // Guards child_ alone. lastImei_ needs no lock, as only the runner's thread touches it.
  std::mutex mutex_;
  std::unique_ptr<platform::ChildProcess> child_;
  std::thread thread_;
};

std::string StateLine(const StationPhone& phone) {
  std::string line = platform::Format("%-6s", phone.port.c_str());
  line += platform::Format(" %-5s %-15s", phone.model.empty() ? "-" : phone.model.c_str(),
                           phone.imei.empty() ? "-" : phone.imei.c_str());
  // Once there is an exit status, the result replaces the state text and percentage. A failure is
  // led by its number, for instance "status 3" and then the result texts.
  if (phone.exitStatus) {
    const std::string result = phone.Updated() ? Joined(phone.resultTexts, " ")
                                               : platform::Format("status %d %s", *phone.exitStatus,
                                                                  Joined(phone.resultTexts, " ").c_str());
    return line + " " + result;
  }
  line += " " + (phone.stateText.empty() ? std::string("...") : phone.stateText);
  // Only states 5 to 7 show a percentage, and only state 6, the transfer, shows a rate.
  if (phone.state >= 5 && phone.state <= 7) {
    line += platform::Format(" %3d%%", phone.percent);
    if (phone.state == 6) line += platform::Format(" %7.0f B/s", phone.Rate());
  }
  return line;
}

}  // namespace

bool TakeChildEvent(StationPhone& phone, const std::string& line, double now) {
  const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
  // The type is checked before the value is used as a string; RunStation relies on this when it
  // reads the event's name again from a line accepted here.
  if (!event.is_object() || !event.contains("event") || !event["event"].is_string()) return false;
  const std::string kind = event["event"];
  if (kind == "state") {
    const std::int32_t state = event.value("state", -1);
    // The transfer is timed by entering and leaving state 6, so both tests must see the old state
    // before it is overwritten. Entered at 12 s and left at 42 s, it took 30 s, and 3,000,000
    // bytes give a rate of 100,000 B/s. A repeated state 6 does not restart the clock.
    if (state == 6 && phone.state != 6) phone.transferStart = now;
    if (state != 6 && phone.state == 6) phone.transferSeconds = now - phone.transferStart;
    phone.state = state;
    const std::vector<std::string> texts = event.value("texts", std::vector<std::string>{});
    phone.stateText = texts.empty() ? std::string() : texts.front();
    // Each state event starts the percentage again, so the value of the state before is not shown
    // for the new one.
    phone.percent = 0;
  } else if (kind == "progress") {
    phone.percent = event.value("percent", 0);
    // The bytes of the transfer so far; the test's progress carries the whole transfer.
    if (event.value("state", -1) >= 6) phone.bytes = std::max(phone.bytes, event.value("bytes", 0u));
    // Brought up to date with each progress event, so that Rate already gives a figure while the
    // transfer runs.
    if (phone.state == 6) phone.transferSeconds = now - phone.transferStart;
  } else if (kind == "phone") {
    phone.model = event.value("model", "");
    phone.imei = event.value("imei", "");
  } else if (kind == "software") {
    phone.oldSoftware = event.value("phone", "");
    phone.newSoftware = event.value("file", "");
  } else if (kind == "library-error") {
    const std::string userLevel = event.value("user-level-code", "0x0");
    // A user-level code of "0x0", which also stands in when the field is absent, counts as none,
    // and the general code is kept instead.
    phone.errorCode = userLevel != "0x0" ? userLevel : event.value("code", "");
    phone.errorMessage = event.value("message", "");
  } else if (kind == "result") {
    // Provisional values: when the child has ended, RunStation puts the process's own status and
    // the full duration in their place.
    phone.exitStatus = event.value("exit-status", -1);
    phone.resultTexts = event.value("texts", std::vector<std::string>{});
    phone.causes = event.value("causes", std::vector<std::string>{});
    phone.seconds = now;
  } else if (kind != "note" && kind != "cause" && kind != "flash-code" && kind != "consistency-query") {
    // The kinds named in the condition above are known but leave the record as it is; they return
    // true so that the plain output can still print notes and causes.
    return false;
  }
  return true;
}

int StationExitStatus(const std::vector<StationPhone>& phones, std::optional<unsigned> expect) {
  int status = kExitSuccess;
  unsigned updated = 0;
  for (const StationPhone& phone : phones) {
    // A record without a status counts as a failed update.
    const int own = phone.exitStatus.value_or(kExitUpdateFailed);
    status = std::max(status, own);
    if (own == kExitSuccess) ++updated;
  }
  // Too few updated phones matter only when nothing failed: statuses 0 and 0 with 3 expected give
  // kExitNoPhone, while any higher status of a phone stands as it is.
  if (status == kExitSuccess && expect && updated < *expect) status = kExitNoPhone;
  return status;
}

namespace {

// The software the phone holds after its update: the file's once updated; not known otherwise (an update
// that broke off after the erase leaves none).
std::string NewSoftware(const StationPhone& phone) { return phone.Updated() ? phone.newSoftware : std::string(); }

// RunStation files a record only after setting its exit status, so its summaries do not show
// "running".
std::string ResultWord(const StationPhone& phone) {
  if (!phone.exitStatus) return "running";
  return phone.Updated() ? "updated" : platform::Format("failed (%d)", *phone.exitStatus);
}

}  // namespace

std::string SummaryTable(const std::vector<StationPhone>& phones) {
  std::string table = platform::Format("%-6s %-15s %-24s %-24s %-12s %-8s %8s %7s %7s\n", "Port", "IMEI", "Old software",
                                       "New software", "Result", "Error", "Bytes", "Seconds", "B/s");
  unsigned updated = 0;
  for (const StationPhone& phone : phones) {
    if (phone.Updated()) ++updated;
    // NewSoftware and ResultWord return temporary strings; they live until this whole statement
    // ends, so the pointers handed to Format stay valid during the call.
    table += platform::Format("%-6s %-15s %-24s %-24s %-12s %-8s %8u %7.1f %7.0f\n", phone.port.c_str(),
                              phone.imei.empty() ? "-" : phone.imei.c_str(),
                              phone.oldSoftware.empty() ? "-" : phone.oldSoftware.c_str(),
                              NewSoftware(phone).empty() ? "-" : NewSoftware(phone).c_str(), ResultWord(phone).c_str(),
                              phone.errorCode.empty() ? "-" : phone.errorCode.c_str(), phone.bytes, phone.seconds,
                              phone.Rate());
  }
  return table + platform::Format("%u of %zu phones updated\n", updated, phones.size());
}

namespace {

nlohmann::json PhoneJson(const StationPhone& phone) {
  // A list made up only of pairs that begin with a string becomes a JSON object, not an array. An
  // exit status that was never set is written as -1.
  return {{"port", phone.port},
          {"model", phone.model},
          {"imei", phone.imei},
          {"old-software", phone.oldSoftware},
          {"new-software", NewSoftware(phone)},
          {"updated", phone.Updated()},
          {"exit-status", phone.exitStatus.value_or(-1)},
          {"error-code", phone.errorCode},
          {"error-message", phone.errorMessage},
          {"bytes", phone.bytes},
          {"seconds", phone.seconds},
          {"bytes-per-second", phone.Rate()},
          {"causes", phone.causes}};
}

nlohmann::json SummaryObject(const std::vector<StationPhone>& phones, int exitStatus) {
  // Created as an array outright, so that a summary without phones holds [] and not null.
  nlohmann::json list = nlohmann::json::array();
  std::size_t updated = 0;
  for (const StationPhone& phone : phones) {
    list.push_back(PhoneJson(phone));
    if (phone.Updated()) ++updated;
  }
  return {{"event", "summary"}, {"phones", list}, {"updated", updated}, {"total", phones.size()},
          {"exit-status", exitStatus}};
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: a"b,c becomes "a""b,c".
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

}  // namespace

std::string SummaryJson(const std::vector<StationPhone>& phones, int exitStatus) {
  // With the replace handler, bytes that are not valid UTF-8 become the replacement character; the
  // default handler would throw and the report would be lost.
  return SummaryObject(phones, exitStatus).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string SummaryCsv(const std::vector<StationPhone>& phones) {
  std::string csv = "port,model,imei,old software,new software,result,exit status,error code,error message,bytes,"
                    "seconds,bytes per second\r\n";
  for (const StationPhone& phone : phones) {
    // The result word goes in unquoted, since none of its forms holds a comma or a quote. The last
    // Format call writes two columns, seconds and rate.
    csv += CsvField(phone.port) + "," + CsvField(phone.model) + "," + CsvField(phone.imei) + "," +
           CsvField(phone.oldSoftware) + "," + CsvField(NewSoftware(phone)) + "," + ResultWord(phone) + "," +
           std::to_string(phone.exitStatus.value_or(-1)) + "," + CsvField(phone.errorCode) + "," +
           CsvField(phone.errorMessage) + "," + std::to_string(phone.bytes) + "," +
           platform::Format("%.1f,%.0f", phone.seconds, phone.Rate()) + "\r\n";
  }
  return csv;
}

int RunStation(const Options& options, std::FILE* out) {
  const auto write = [out](const std::string& text) { platform::WriteConsoleText(out, text); };
  // --port: the station on that one port, as the single-phone tool takes it.
  if (options.device && !platform::UseOnlyPort(*options.device)) {
    write("The serial device " + *options.device + " does not exist.\n");
    return kExitUsage;
  }
  // options.station must be set by the caller. The ports named in it are used as given; an empty
  // list means every port in the current map.
  std::vector<std::string> ports = *options.station;
  if (ports.empty()) {
    for (const platform::PortAssignment& assignment : platform::CurrentPorts()) {
      ports.push_back(platform::PortName(assignment.number));
    }
  }
  if (ports.empty()) {
    write("No serial port to update on.\n");
    return kExitNoPhone;
  }
  // The view drawn in place where the terminal takes cursor moves; else plain lines.
  const bool terminal = !options.json && platform::StandardOutputTakesCursorMoves();
  platform::CatchConsoleInterrupts();

  // Declared before the runners, so it is destroyed after them: their threads post to it until
  // they are joined.
  Mailbox mailbox;
  std::vector<std::unique_ptr<PortRunner>> runners;
  std::vector<StationPhone> current(ports.size());  // each port's running (or last) phone
  std::vector<Clock::time_point> begun(ports.size(), Clock::now());
  // -1 lies below every percentage, so a first 0% is printed too.
  std::vector<int> lastShownPercent(ports.size(), -1);
  std::vector<StationPhone> done;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    current[i].port = ports[i];
    // Held by pointer because a runner has a mutex and an atomic and cannot be moved, and because
    // its thread keeps its address.
    runners.push_back(std::make_unique<PortRunner>(i, ports[i], options, mailbox));
  }
  for (auto& runner : runners) runner->Start();

  std::size_t running = ports.size();  // ports whose runner goes on
  int interrupts = 0;
  bool interruptOpen = false;  // a first Ctrl-C waits for its second
  Clock::time_point lastInterrupt{};
  bool drawn = false;
  Clock::time_point lastDraw{};
  const auto draw = [&](bool now) {
    // Calls with now set get past the 200 ms limit; they mark changes that have to show even if no
    // further message comes.
    if (!terminal || (!now && Clock::now() - lastDraw < kRedrawPeriod)) return;
    lastDraw = Clock::now();
    // With three ports the cursor goes up three lines, to the first line of the view, and each
    // line is then cleared and written over. Before the first drawing there is nothing to go back
    // to.
    std::string text = drawn ? platform::Format("\x1b[%zuA", ports.size()) : std::string();
    for (const StationPhone& phone : current) text += "\r\x1b[K" + StateLine(phone) + "\n";
    write(text);
    drawn = true;
  };
  draw(true);
  while (running > 0) {
    const std::optional<Message> message = mailbox.Next(std::chrono::milliseconds(100));
    // Ctrl-C: no new phone is taken and the running updates go on; a second one within 2 s ends them
    // anyway, as two at once end the single-phone tool (each update gets both).
    for (const int count = platform::ConsoleInterruptCount(); interrupts < count; ++interrupts) {
      const Clock::time_point now = Clock::now();
      // Presses at 0 s and 1.5 s make a pair and end the updates. Presses at 0 s and 3 s do not:
      // the second counts as a new first one and waits for its own partner.
      if (interruptOpen && now - lastInterrupt <= kAbortWindow) {
        for (auto& runner : runners) {
          runner->Interrupt();
          runner->Interrupt();
        }
        // The pair is used up, so a third press starts a new one.
        interruptOpen = false;
        continue;
      }
      interruptOpen = true;
      lastInterrupt = now;
      for (auto& runner : runners) runner->Stop();
      const std::string text = "No new phone is taken; the running updates go on (Ctrl-C again within 2 s ends them).";
      write(options.json ? nlohmann::json{{"event", "note"}, {"text", text}}.dump() + "\n" : text + "\n");
      // The note now stands below the view; moving the cursor up would write over it, so the next
      // drawing starts on fresh lines.
      drawn = false;
    }
    if (!message) {
      draw(false);
      continue;
    }
    StationPhone& phone = current[message->port];
    // A copy of the port's name, made before the cases below that reset the record.
    const std::string prefix = phone.port + ": ";
    switch (message->kind) {
      case Message::kWaiting:
        if (options.json) {
          write(nlohmann::json{{"event", "waiting"}, {"port", phone.port}}.dump() + "\n");
        } else if (!terminal) {
          write(prefix + "waiting for the next phone\n");
        }
        // The phone before is in the table already; the line waits for the next.
        phone = StationPhone{};
        phone.port = ports[message->port];
        phone.stateText = "waiting for the next phone";
        draw(true);
        break;
      case Message::kFinished:
        // The port's last message, so when the count reaches zero the mailbox holds nothing more.
        --running;
        break;
      case Message::kStarted:
        // A fresh record keeps the bytes, error and exit status of the phone before from showing
        // up in this one.
        phone = StationPhone{};
        phone.port = ports[message->port];
        begun[message->port] = Clock::now();
        lastShownPercent[message->port] = -1;
        break;
      case Message::kLine: {
        // Read before the event is taken in, as TakeChildEvent overwrites the state; a repeated
        // state event can thus be told from a change and prints nothing.
        const std::int32_t stateBefore = phone.state;
        const bool known = TakeChildEvent(phone, message->text, SecondsSince(begun[message->port]));
        if (options.json) {
          nlohmann::json event = nlohmann::json::parse(message->text, nullptr, false);
          // Any JSON object is passed on with its port added, even of a kind TakeChildEvent does
          // not know; other output is dropped.
          if (event.is_object()) {
            event["port"] = phone.port;
            write(event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
          }
        } else if (!terminal && known) {
          const nlohmann::json event = nlohmann::json::parse(message->text, nullptr, false);
          const std::string kind = event["event"];
          if (kind == "state" && phone.state != stateBefore) {
            for (const std::string& text : event.value("texts", std::vector<std::string>{})) {
              if (!text.empty()) write(prefix + text + "\n");
            }
            lastShownPercent[message->port] = -1;
          } else if (kind == "progress" && phone.percent > lastShownPercent[message->port]) {
            lastShownPercent[message->port] = phone.percent;
            write(prefix + std::to_string(phone.percent) + "%\n");
          } else if (kind == "phone") {
            write(prefix + phone.model + " IMEI " + phone.imei + "\n");
          } else if (kind == "note" || kind == "cause") {
            write(prefix + event.value("text", "") + "\n");
          }
        }
        draw(false);
        break;
      }
      case Message::kNotStarted:
        phone.exitStatus = message->status;
        phone.resultTexts = {"cannot start the update: " + message->text};
        if (!options.json) write(prefix + phone.resultTexts.front() + "\n");
        // No kEnded follows a failed start, so the record is filed here.
        done.push_back(phone);
        break;
      case Message::kEnded:
        // The child's own status stands (also for a child that ended without its result line).
        if (phone.exitStatus != message->status) phone.exitStatus = message->status;
        // Replaces the time of the result event, so that the child's way to its end is counted as
        // well.
        phone.seconds = SecondsSince(begun[message->port]);
        if (!options.json && !terminal) {
          write(prefix + (phone.Updated() ? std::string("updated") : platform::Format("failed, exit status %d",
                                                                                     *phone.exitStatus)) +
                "\n");
        }
        // A copy is filed; the port's own record stays in the view until the next phone or wait
        // resets it.
        done.push_back(phone);
        draw(true);
        break;
    }
  }
  // Each runner has already posted its last message, so the joins are short.
  runners.clear();  // joins the runners' threads

  // The table in port order, each port's phones in their order.
  std::stable_sort(done.begin(), done.end(), [&ports](const StationPhone& a, const StationPhone& b) {
    return std::find(ports.begin(), ports.end(), a.port) < std::find(ports.begin(), ports.end(), b.port);
  });
  const int status = StationExitStatus(done, options.expect);
  if (options.json) {
    write(SummaryObject(done, status).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  } else {
    write("\n" + SummaryTable(done));
    for (const StationPhone& phone : done) {
      for (const std::string& cause : phone.causes) write(phone.port + ": " + cause + "\n");
    }
    // This counts the updates that ran, failed ones too, whereas StationExitStatus counts
    // successes. With 3 expected and 3 run, one of them failed, nothing is printed here and the
    // status is that of the failure.
    if (options.expect && done.size() < *options.expect) {
      write(platform::Format("%u phones were expected.\n", *options.expect));
    }
  }
  if (options.report) {
    const std::string& path = *options.report;
    // The length test keeps size() - 4 from wrapping around on short names. Only .csv and .CSV
    // choose CSV; every other name gets JSON.
    const bool csv = path.size() >= 4 && (path.compare(path.size() - 4, 4, ".csv") == 0 ||
                                          path.compare(path.size() - 4, 4, ".CSV") == 0);
    const std::string text = csv ? SummaryCsv(done) : SummaryJson(done, status);
    if (!platform::AppendToFile(path, "", true) || !platform::RewriteExistingFile(path, text)) {
      // A report that cannot be written leaves the exit status as the updates made it.
      write("Cannot write the report " + path + "\n");
    }
  }
  std::fflush(out);
  return status;
}

}  // namespace cli
