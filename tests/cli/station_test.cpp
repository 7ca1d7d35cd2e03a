// updatetool-cli --station end to end: simulated phones on several pseudo-terminals updated at once, each
// by its own child process, with faults in some that must not reach the others.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/child_process.h"
#include "platform/serial_port.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_image.h"
#include "tools/phonesim/config.h"
#include "tools/phonesim/expected_image.h"
#include "tools/phonesim/pty_link.h"
#include "tools/phonesim/report.h"

namespace {

// The key built into the test image in SetUp() is also the one the phones check in Phone(). The
// two must stay equal, as the phones are set to demand a signature by this key.
constexpr std::uint32_t kSignatureKey = 0x5EC0DE01;

// A status of -1 means that the program never started. No test expects that value, so a failed
// start also fails the check on the status.
struct Finished {
  int status = -1;
  std::string out;
};

// Each test gets its own temporary directory with a copy of the program made together with the
// test image. The tool logs and reports are read back from there. The phones are locals of the
// test bodies, so they are gone before the directory is.
class StationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::TestImageOptions options;
    options.size = 20000;
    options.seed = 11;
    options.signatureKey = kSignatureKey;
    // The image has to exist before the tool file is written, and Phone() later loads its expected
    // image from the same bytes. That is what makes a phone's image comparison meaningful.
    image_ = testsupport::BuildTestImage(options);
    testsupport::WriteToolFile(dir_ / "updatetool-cli", image_, testsupport::ReadFileBytes(UPDATETOOL_CLI));
  }

  // Builds a phone without faults from scratch on every call, so a test may change the result for
  // one phone without touching another.
  phonesim::PhoneConfig Phone(const std::string& imei) const {
    phonesim::PhoneConfig config;
    config.image = phonesim::LoadExpectedImage(image_);
    config.imei = imei;
    // Short step times keep the runs quick. The Ctrl-C test raises the one for Erase, as it needs
    // time to act while the phones are erased.
    config.stepTimeMs = {{phonesim::Step::Erase, 5}, {phonesim::Step::EndOfTransmission, 20}};
    config.restartTimeMs = 100;
    config.signature = phonesim::SignatureDemand::Key;
    config.signatureKey = kSignatureKey;
    return config;
  }

  // Only computes a path, so the port map can be written before any phone is served. The same port
  // gives the same path each time, so an earlier phone on a port must be stopped before the next
  // one is served there.
  std::string Link(const std::string& port) const { return (dir_ / ("phone-" + port)).string(); }

  std::unique_ptr<phonesim::ServedPhone> Serve(const std::string& port, const phonesim::PhoneConfig& config) {
    return std::make_unique<phonesim::ServedPhone>(Link(port), config, std::chrono::milliseconds(120000),
                                                   std::chrono::milliseconds(100));
  }

  // The program in the test's directory with the port map given; `onOutput` sees the output as it grows.
  std::unique_ptr<platform::ChildProcess> StartTool(const std::vector<std::string>& args, const std::string& ports,
                                                    std::optional<std::filesystem::path> where = std::nullopt) {
    const std::filesystem::path dir = where.value_or(dir_.Path());
    platform::ChildProcessStart start;
    start.program = (dir / "updatetool-cli").string();
    start.arguments = args;
    // The port map is a list such as "COM1=<link>;COM2=<link>", which leads the COM names to the
    // simulated phones. The locale is fixed since the tests compare texts.
    start.environment = {{"UPDATETOOL_PORTS", ports}, {"LC_ALL", "en_US.UTF-8"}};
    start.workingDirectory = dir.string();
    std::string error;
    auto child = platform::ChildProcess::Start(start, error);
    // EXPECT_NE records the failure but goes on, so a null pointer can be returned and the caller
    // has to check it before use.
    EXPECT_NE(child, nullptr) << error;
    return child;
  }

  // Runs the program to its end. The callback gets all the output so far, not just the new part,
  // so a text split between two reads is still found. It also sees the same text again on later
  // calls and must remember what it has already done.
  Finished RunTool(const std::vector<std::string>& args, const std::string& ports,
                   const std::function<void(platform::ChildProcess&, const std::string&)>& onOutput = {}) {
    auto child = StartTool(args, ports);
    Finished finished;
    if (!child) return finished;
    while (auto part = child->ReadOutput()) {
      finished.out += *part;
      if (onOutput) onOutput(*child, finished.out);
    }
    // The output is drained before the wait: a child that fills its output pipe would block, and
    // waiting for it first could then last forever.
    finished.status = child->Wait();
    return finished;
  }

  std::string File(const std::string& name) const { return testsupport::ReadFileText(dir_ / name); }

  testsupport::TempDir dir_;
  std::vector<std::uint8_t> image_;
};

// The clock's readings differ from run to run: the header's date line and each "HH:MM:SS " stamp.
std::string WithoutTimes(const std::string& log) {
  // The cut keeps the first line's "\r\n", because the pattern below needs a line break before
  // each stamp. So "<date line>\r\n12:34:56 Text" becomes "\r\nhh:mm:ss Text", and the second
  // line's stamp is replaced as well.
  const std::size_t firstLineEnd = log.find("\r\n");
  const std::string rest = firstLineEnd == std::string::npos ? log : log.substr(firstLineEnd);
  return std::regex_replace(rest, std::regex(R"(\r\n\d\d:\d\d:\d\d )"), "\r\nhh:mm:ss ");
}

// One phone of the comparison. The fault is applied to a fresh configuration twice, for the single
// run and for the station, so both meet the same phone; the status is expected from both.
struct Case {
  std::string port;
  std::string imei;
  std::function<void(phonesim::PhoneConfig&)> fault;
  int status;
};

TEST_F(StationTest, FourPhonesAtOnceEachWithItsOwnResultLogAndFlash) {
  // The failing phones sit between two good ones. The cable is pulled after 5000 bytes, well
  // within an image of 20000, while the third phone refuses the signature.
  const std::vector<Case> cases = {
      {"COM1", "358880000000016", [](phonesim::PhoneConfig&) {}, 0},
      {"COM2", "358880000000024", [](phonesim::PhoneConfig& c) { c.faults.pullCableAfterBytes = 5000; }, 7},
      {"COM3", "358880000000032", [](phonesim::PhoneConfig& c) { c.faults.refuseSignature = true; }, 7},
      {"COM4", "358880000000040", [](phonesim::PhoneConfig&) {}, 0},
  };
  std::string ports;
  for (const Case& c : cases) ports += c.port + "=" + Link(c.port) + ";";

  // Each case alone, as a single update on that port (all at once, each in a directory of its own): its
  // tool log is what the station's must be.
  std::vector<std::unique_ptr<phonesim::ServedPhone>> phones;
  std::vector<std::unique_ptr<platform::ChildProcess>> singles;
  for (const Case& c : cases) {
    // A directory for each single run keeps the four tool logs apart, since each run writes to the
    // same file name.
    const std::filesystem::path alone = dir_ / ("alone-" + c.port);
    std::filesystem::create_directory(alone);
    std::filesystem::copy_file(dir_ / "updatetool-cli", alone / "updatetool-cli");
    std::ofstream(alone / "TavoTest.txt") << "";
    phonesim::PhoneConfig config = Phone(c.imei);
    c.fault(config);
    phones.push_back(Serve(c.port, config));
    singles.push_back(StartTool({"--accept"}, c.port + "=" + Link(c.port), alone));
  }
  std::map<std::string, std::string> singleLogs;
  // The children are already running side by side; only the collecting goes one by one. The index
  // links each child and phone with its case, so the vectors must keep the order of the cases.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_NE(singles[i], nullptr);
    std::string output;
    while (const std::optional<std::string> more = singles[i]->ReadOutput()) output += *more;
    EXPECT_EQ(singles[i]->Wait(), cases[i].status) << cases[i].port << ":\n" << output;
    (void)phones[i]->Stop();
    // The program's own path differs, being another copy.
    std::string log = testsupport::ReadFileText(dir_ / ("alone-" + cases[i].port) / "TavoTest.txt");
    // The log names the program by its full path, so the copy's path is exchanged for that of the
    // station's program before the comparison. Only the first occurrence is replaced, and if there
    // were none, replace() would throw and fail the test.
    const std::string copy = (dir_ / ("alone-" + cases[i].port) / "updatetool-cli").string();
    EXPECT_NE(log.find("IMEI: " + cases[i].imei + "\r\n"), std::string::npos) << log;
    singleLogs[cases[i].port] = log.replace(log.find(copy), copy.size(), (dir_ / "updatetool-cli").string());
  }
  // Ends the first set of phones, since the station's phones are served on the same link paths.
  phones.clear();

  // Starts the station's own log empty, which the check for an unchanged log further down relies
  // on.
  std::ofstream(dir_ / "TavoTest.txt", std::ios::trunc) << "";
  for (const Case& c : cases) {
    phonesim::PhoneConfig config = Phone(c.imei);
    c.fault(config);
    phones.push_back(Serve(c.port, config));
  }
  const Finished run = RunTool({"--station", "COM1,COM2,COM3,COM4", "--report", "station.json"}, ports);
  EXPECT_EQ(run.status, 7) << run.out;  // the highest of the phones' statuses
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const phonesim::Report report = phones[i]->Stop();
    const Case& c = cases[i];
    // Only a good phone must have got the whole image without violations; a phone with a fault is
    // judged by its log and status.
    if (c.status == 0) {
      EXPECT_TRUE(report.violations.empty()) << c.port << ": " << phonesim::ToJson(report).dump();
      ASSERT_TRUE(report.imageComparison.has_value()) << c.port;
      EXPECT_TRUE(report.imageComparison->equal) << c.port;
    }
    // The failed phones' logs are compared too. A fault that reached another port, or lines mixed
    // between the children, would show up here as a difference from the single run.
    EXPECT_EQ(WithoutTimes(File("TavoTest-" + c.port + ".txt")), WithoutTimes(singleLogs[c.port])) << c.port;
    // Plain lines, each with its port.
    EXPECT_NE(run.out.find(c.port + ": " + (c.status == 0 ? "updated" : "failed, exit status 7") + "\n"),
              std::string::npos)
        << run.out;
  }
  EXPECT_EQ(File("TavoTest.txt"), "");  // the station's own log stays as it was
  EXPECT_NE(run.out.find("\n2 of 4 phones updated\n"), std::string::npos) << run.out;
  // The pattern allows any number of spaces between the columns, so their widths may change
  // without breaking the test.
  EXPECT_TRUE(std::regex_search(run.out, std::regex("\nCOM1 +358880000000016 .* updated +- +\\d+ ")));
  EXPECT_TRUE(std::regex_search(run.out, std::regex("\nCOM2 +358880000000024 .* failed \\(7\\) ")));

  const nlohmann::json summary = nlohmann::json::parse(File("station.json"));
  EXPECT_EQ(summary["updated"], 2);
  EXPECT_EQ(summary["total"], 4);
  EXPECT_EQ(summary["exit-status"], 7);
  ASSERT_EQ(summary["phones"].size(), 4u);
  // The summary lists the phones in the order given to --station, whichever finished first.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const nlohmann::json& phone = summary["phones"][i];
    EXPECT_EQ(phone["port"], cases[i].port);
    EXPECT_EQ(phone["imei"], cases[i].imei);
    EXPECT_EQ(phone["exit-status"], cases[i].status);
    EXPECT_EQ(phone["updated"], cases[i].status == 0);
    // This holds for the failed phones too: their old software was read before the fault struck.
    EXPECT_FALSE(phone["old-software"].get<std::string>().empty());
  }
  // The good phones' whole image went over; the pulled cable's run holds the way back on its own port.
  EXPECT_GE(summary["phones"][0]["bytes"].get<unsigned>(), 19000u);
  EXPECT_NE(run.out.find("COM2: To restore it, run `" + (dir_ / "updatetool-cli").string() + " --manual COM2`"),
            std::string::npos)
      << run.out;
}

TEST_F(StationTest, JsonEventsCarryTheirPortAndEndWithTheSummaryAndCsvReport) {
  auto phone = Serve("COM5", Phone("358880000000057"));
  const Finished run = RunTool({"--station", "COM5", "--json", "--report", "station.csv"}, "COM5=" + Link("COM5"));
  EXPECT_EQ(run.status, 0) << run.out;
  (void)phone->Stop();
  std::vector<nlohmann::json> events;
  std::istringstream lines(run.out);
  // Each line has to be a complete JSON object by itself. Any plain text among them makes parse()
  // throw and fails the test.
  for (std::string line; std::getline(lines, line);) events.push_back(nlohmann::json::parse(line));
  // Stops the test here if there are too few events, as the code below reads the last two by
  // index.
  ASSERT_GE(events.size(), 3u);
  // The last event is left out because the summary speaks for the whole station, not for one port.
  // With three events, the first two are checked.
  for (std::size_t i = 0; i + 1 < events.size(); ++i) EXPECT_EQ(events[i]["port"], "COM5") << events[i].dump();
  bool sawPhone = false;
  // The order of the two conditions matters: the events are const, and reading a missing key of a
  // const JSON object is undefined. So "imei" is looked up only in a phone event.
  for (const auto& event : events) sawPhone |= event["event"] == "phone" && event["imei"] == "358880000000057";
  EXPECT_TRUE(sawPhone);
  EXPECT_EQ(events[events.size() - 2]["event"], "result");
  EXPECT_EQ(events.back()["event"], "summary");
  EXPECT_EQ(events.back()["updated"], 1);
  const std::string csv = File("station.csv");
  // The header is compared whole, so adding, renaming or moving a column breaks this test on
  // purpose.
  EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
            "port,model,imei,old software,new software,result,exit status,error code,error message,bytes,seconds,"
            "bytes per second");
  EXPECT_NE(csv.find("\r\nCOM5,Q83,358880000000057,"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",updated,0,"), std::string::npos) << csv;
}

TEST_F(StationTest, APortHeldByAnotherProgramFailsAloneAndAPortListedTwiceIsAUsageError) {
  // Each list breaks one rule: a port named twice, where case makes no difference; a name that is
  // no COM port; --station followed directly by another option; and --repeat or --report without
  // --station.
  for (const std::vector<std::string>& usage : std::vector<std::vector<std::string>>{
           {"--station", "COM1,COM2,com1"}, {"--station", "COM1,LPT1"}, {"--station", "--manual", "COM1"},
           {"--repeat"}, {"--report", "r.json"}}) {
    EXPECT_EQ(RunTool(usage, "").status, 1) << usage.back();
  }

  auto free = Serve("COM1", Phone("358880000000016"));
  auto taken = Serve("COM2", Phone("358880000000024"));
  platform::SerialPort holder;  // another program holds COM2's line
  // The line must be held before the station starts and until it has ended. Both phones are
  // healthy, so the failure on COM2 can come only from the held line.
  ASSERT_EQ(holder.OpenDevice(Link("COM2"), platform::ShareMode::Exclusive), platform::SerialError::Ok);
  const Finished run = RunTool({"--station", "COM1,COM2"}, "COM1=" + Link("COM1") + ";COM2=" + Link("COM2"));
  holder.Close();
  EXPECT_EQ(run.status, 3) << run.out;  // no phone found on COM2
  EXPECT_NE(run.out.find("COM1: updated\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("COM2: failed, exit status 3\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n1 of 2 phones updated\n"), std::string::npos) << run.out;
  EXPECT_TRUE(free->Stop().imageComparison->equal);
  EXPECT_EQ(taken->Stop().counts.atCommands, 0u);  // never reached
}

// A service point's flow: the next phone on a freed port starts by itself; Ctrl-C, with no update
// running, ends the station; --expect counts the updated phones.
TEST_F(StationTest, RepeatTakesTheNextPhoneOnAFreedPortUntilCtrlC) {
  auto phone = Serve("COM6", Phone("358880000000065"));
  auto station = StartTool({"--station", "COM6", "--repeat", "--expect", "3", "--json"}, "COM6=" + Link("COM6"));
  ASSERT_NE(station, nullptr);
  std::string out;
  // Counts in all the output so far, since one read may end in the middle of a line.
  const auto count = [&out](const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
  };
  bool secondServed = false;
  bool interrupted = false;
  while (auto part = station->ReadOutput()) {
    out += *part;
    // The count stays at 1 over many reads until the second phone's result arrives, so the flag is
    // needed to serve the second phone just once.
    if (!secondServed && count("\"event\":\"result\"") == 1) {
      // The first phone switched itself off: the second one is plugged in on the same port.
      const phonesim::Report first = phone->Stop();
      EXPECT_TRUE(first.imageComparison->equal);
      EXPECT_TRUE(first.violations.empty()) << phonesim::ToJson(first).dump();
      phone = Serve("COM6", Phone("358880000000073"));
      secondServed = true;
    }
    // The station waits once at the start and once after each phone, so with two phones the third
    // waiting event means that both are done. Pressing Ctrl-C earlier could meet an update still
    // running.
    if (!interrupted && count("\"event\":\"waiting\"") == 3) {
      station->Interrupt();
      interrupted = true;
    }
  }
  EXPECT_EQ(station->Wait(), 3) << out;  // two of the three expected
  const phonesim::Report second = phone->Stop();
  EXPECT_TRUE(second.imageComparison->equal);
  EXPECT_TRUE(second.violations.empty()) << phonesim::ToJson(second).dump();
  // Takes the last line. The search starts before the final line break: for "a\nb\n" it begins at
  // index 2, finds the break at 1 and leaves "b\n".
  const nlohmann::json summary = nlohmann::json::parse(out.substr(out.rfind('\n', out.size() - 2) + 1));
  EXPECT_EQ(summary["event"], "summary") << out;
  EXPECT_EQ(summary["updated"], 2);
  // One port can appear several times in the summary, once for each phone it served, in the order
  // they came.
  ASSERT_EQ(summary["phones"].size(), 2u);
  EXPECT_EQ(summary["phones"][0]["imei"], "358880000000065");
  EXPECT_EQ(summary["phones"][1]["imei"], "358880000000073");
}

// Ctrl-C while the phones are erased: one takes no new phone and the updates finish; two at once end
// them as two end the single-phone tool.
TEST_F(StationTest, CtrlCLetsTheRunningUpdatesFinishAndASecondOneEndsThem) {
  // The phones belong to one round and are destroyed at its end, which frees both links for the
  // next round.
  for (const int presses : {1, 2}) {
    SCOPED_TRACE(presses);
    std::vector<std::unique_ptr<phonesim::ServedPhone>> phones;
    for (const std::string port : {"COM7", "COM8"}) {
      // The port's digit completes the number: COM7 gives 358880000000077 and COM8 gives
      // 358880000000078.
      phonesim::PhoneConfig config = Phone("35888000000007" + port.substr(3));
      // The long erase gives the test time to see both phones erasing and press Ctrl-C before
      // either goes on to the transfer.
      config.stepTimeMs[phonesim::Step::Erase] = 400;  // 2 s of erasing
      phones.push_back(Serve(port, config));
    }
    bool pressed = false;
    const Finished run = RunTool({"--station", "COM7,COM8"}, "COM7=" + Link("COM7") + ";COM8=" + Link("COM8"),
                                 [&](platform::ChildProcess& station, const std::string& out) {
                                   // Both phones must have been seen erasing, so that the key
                                   // press meets two running updates. The flag keeps later output
                                   // from pressing it again.
                                   if (pressed || out.find("COM7: Erasing memory") == std::string::npos ||
                                       out.find("COM8: Erasing memory") == std::string::npos) {
                                     return;
                                   }
                                   for (int i = 0; i < presses; ++i) station.Interrupt();
                                   pressed = true;
                                 });
    // Without this check the round with one press would prove little, as an undisturbed run also
    // ends with status 0 and two updated phones.
    EXPECT_TRUE(pressed);
    EXPECT_NE(run.out.find("No new phone is taken; the running updates go on"), std::string::npos) << run.out;
    if (presses == 1) {
      EXPECT_EQ(run.status, 0) << run.out;
      EXPECT_NE(run.out.find("\n2 of 2 phones updated\n"), std::string::npos) << run.out;
      for (auto& phone : phones) EXPECT_TRUE(phone->Stop().imageComparison->equal);
    } else {
      // 130 is the usual status of a program ended by Ctrl-C: 128 plus 2, the number of SIGINT.
      EXPECT_EQ(run.status, 130) << run.out;
      EXPECT_NE(run.out.find("\n0 of 2 phones updated\n"), std::string::npos) << run.out;
      // The second press has to reach both children: a phone whose update was still completed
      // would fail here.
      for (auto& phone : phones) EXPECT_FALSE(phone->Stop().updateDone);
    }
  }
}

}  // namespace
