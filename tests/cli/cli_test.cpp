// updatetool-cli end to end: the program, with the container appended, updates a simulated phone on a
// pseudo-terminal with the real waits of the wizard (the tool log of a whole update, a second copy on
// the port, Ctrl-C), or ends at once (usage, version, damaged or missing container). The outcomes of an
// update and the manual update run in-process with a fast clock: wizard_run_test.cpp.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/pty_peer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_image.h"
#include "tools/phonesim/config.h"
#include "tools/phonesim/expected_image.h"
#include "tools/phonesim/pty_link.h"
#include "tools/phonesim/report.h"
#include "tools/updatepack/container_writer.h"
#include "tools/updatepack/xbi_builder.h"
#include "updatetool_version.h"

extern char** environ;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The status stays -1 when the pipe or the start of the program fails. Otherwise it is the exit
// status, or 128 plus the signal number if a signal ended the program.
struct Finished {
  int status = -1;
  std::string out;
};

// Runs the program in `dir` with the arguments and one added environment entry; `onOutput` sees the
// output as it grows (it may signal the process).
Finished RunTool(const std::filesystem::path& dir, std::vector<std::string> args, const std::string& ports,
             const std::function<void(pid_t, const std::string&)>& onOutput = {}) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output goes into the pipe; standard error stays that of the test.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  // A question to the user meets the end of the input at once, so a run without --accept cannot
  // hang; it counts as declined.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  args.insert(args.begin(), (dir / "updatetool-cli").string());
  // These pointers lead into the strings of args, so args must not change from here on; that is
  // why the program's path was inserted before. The null pointer ends the list, as posix_spawn
  // requires.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // This is the whole environment of the program: nothing is taken over from the test's own. The
  // fixed locale keeps the language settings of the machine out of the result.
  std::vector<std::string> env = {"UPDATETOOL_PORTS=" + ports, "LC_ALL=en_US.UTF-8", "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // The child inherits the current directory, which belongs to the whole test process. It is put
  // back right after the start, before any output is read, so that an onOutput that calls RunTool
  // again finds it unchanged.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  std::filesystem::current_path(previous);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  Finished result;
  // posix_spawn returns an error number instead of setting errno, so anything but 0 is a failure.
  if (spawned != 0) {
    ::close(pipeFds[0]);
    return result;
  }
  char buffer[4096];
  for (;;) {
    // Returns 0 once the last writing end is closed. The test's own copy had to be closed above,
    // or the loop would go on waiting after the program has ended.
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    result.out.append(buffer, static_cast<std::size_t>(n));
    // Gets the whole output so far, not just the new piece, so a text once printed is found again
    // at every later call; callers keep a flag to act only once. Reading pauses until the callback
    // returns.
    if (onOutput) onOutput(pid, result.out);
  }
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::TestImageOptions options;
    options.size = 20000;
    options.seed = 7;
    image_ = testsupport::BuildTestImage(options);
    // Joins the built program and the test image into the file that RunTool starts, so every test
    // has its own copy in its own directory.
    testsupport::WriteToolFile(dir_ / "updatetool-cli", image_, testsupport::ReadFileBytes(UPDATETOOL_CLI));
    // The log file is there, empty, before the first run; Log() reads it back.
    std::ofstream(dir_ / "TavoTest.txt") << "";
  }

  // The healthy phone that the tests start from: its image is the one in the container, its
  // voltage lies above the limit of 3650 mV, and its steps are short. A test changes only the
  // settings it is about.
  phonesim::PhoneConfig Phone() const {
    phonesim::PhoneConfig config;
    config.image = phonesim::LoadExpectedImage(image_);
    config.voltageMv = 3950;
    config.stepTimeMs = {{phonesim::Step::Erase, 5}, {phonesim::Step::EndOfTransmission, 20}};
    config.restartTimeMs = 100;
    return config;
  }

  // The program against a phone on COM1 (behind a USB adapter with that latency timer, when given).
  Finished RunWithPhone(const phonesim::PhoneConfig& config, const std::vector<std::string>& args,
                        phonesim::Report* report = nullptr,
                        const std::function<void(pid_t, const std::string&)>& onOutput = {},
                        std::optional<std::chrono::milliseconds> adapterLatency = std::nullopt) {
    phone_.emplace(dir_ / "phone", config, std::chrono::milliseconds(300000), std::chrono::milliseconds(100),
                   adapterLatency);
    Finished finished = RunTool(dir_.Path(), args, "COM1=" + (dir_ / "phone").string(), onOutput);
    const phonesim::Report last = phone_->Stop();
    if (report != nullptr) *report = last;
    return finished;
  }

  std::string Log() const { return testsupport::ReadFileText(dir_ / "TavoTest.txt"); }

  // Declared before phone_ and so destroyed after it: the phone on its path in this directory goes
  // first.
  testsupport::TempDir dir_;
  Bytes image_;
  std::optional<phonesim::ServedPhone> phone_;
};

// The log of a successful normal update, line by line; lines that depend on the machine, the time or
// the phone's answers are patterns.
TEST_F(CliTest, NormalUpdateSucceedsWithTheToolLogOfEveryStep) {
  phonesim::Report phone;
  const Finished run = RunWithPhone(Phone(), {"--accept"}, &phone);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("  The update was successful!\n  You may now use the mobile phone again.\n"), std::string::npos)
      << run.out;
  // Ends the test if the phone has no comparison to offer, since the next line reads through the
  // optional.
  ASSERT_TRUE(phone.imageComparison);
  EXPECT_TRUE(phone.imageComparison->equal);

  std::vector<std::string> lines;
  {
    std::istringstream in(Log());
    for (std::string line; std::getline(in, line);) {
      // getline removes the LF only, so even a blank log line still holds its CR. The test for an
      // empty line comes first because back() needs at least one character.
      ASSERT_FALSE(line.empty() || line.back() != '\r') << "every line ends with CR LF: " << line;
      line.pop_back();
      lines.push_back(line);
    }
  }
  // The program logs its own path. Every character with a meaning in a regular expression gets a
  // backslash in the pattern, so that a dot in the directory name, say, matches only a dot.
  const std::string cli = (dir_ / "updatetool-cli").string();
  // Every entry is a regular expression for one whole line. The binary length is the image size
  // raised to the next multiple of 16, with a full 16 added if it already is one, plus 138: an
  // image of 20000 bytes would give 20000 + 16 + 138 = 20154.
  const std::vector<std::string> expected = {
      R"((Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday), [A-Z][a-z]+ \d\d,  \d{4}   \d\d:\d\d)",
      R"(Q83/Q84/Q83C UpdateTool Version Nr\. 1\.04)",
      std::regex_replace(cli, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)"),
      R"(OS Version: \t\d+\.\d+)", R"(\t\tPlatformID: 3)", R"(\t\tCSDVersion: .+)",
      "Codepage: 1252", "Locale ID: 409h", "Native Language Name: English",
      "Language text: English.txt", "Looking for languagedata", "Languagedata found", "Selected Font: Arial",
      "", "Begin Initialisation.",
      R"(Library Version \(whole wrapper\)\t2\.30)", R"(Library Version \(serial DLL\)\t\d+\.\d+)",
      "Read Kennung: KVN_UDT", R"(Application File Length: \d+ Bytes)",
      "Binary File Length: " + std::to_string(image_.size() + 16 - image_.size() % 16 + 138) + " Bytes",
      "", "Information About Software:", "Projekt Name PROJ", "Product Type Q83", "Product Version SVN: 1A",
      "Compile Date / Time:  05.03.02 / 10:20:30",
      "", "Looking for COM-Ports", R"(1\.RegName: \\Device\\Serial0  Value:COM1)", "COM1 identified",
      R"(Found 1 COM-Port\(s\)\.)", "End Initialisation.",
      "", "Agree with license agreements!", "",
      "Looking for mobile.", "AT Request with 57600 at COM1", "COM Port and Speed OK",
  };
  // Has to stop the test here, because the loop below indexes lines by the length of expected.
  ASSERT_GE(lines.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i]))) << "line " << i + 1 << ": \"" << lines[i]
                                                                     << "\" does not match \"" << expected[i] << "\"";
  }
  // From the phone's answer on: the order of the blocks.
  const std::string log = Log();
  // Each search starts where the last piece ended, so the pieces must come in this order; other
  // text may stand between them.
  std::size_t at = 0;
  for (const std::string piece :
       {"\r\nAnswer - OK\r\nAnswer of AT request:\r\n", "Tavonel Q83", "\r\nInformation about Mobile Software:\r\n",
        "Information about Software File:\r\nComment about Split Entity: ",
        "Product SVN: SVN: 1A\r\nProduct Type: Q83\r\nProject Name: PROJ\r\nSW Type: MobSw\r\n\r\n",
        "Mobile found at COM1 with 57600Baud.\r\nMobile Voltage: 3950mV.\r\n\r\n",
        "Begin transmission with 115200Baud.\r\n", "Flash-Code 1234 ", "\r\n\r\n\r\nErasing Flashblocks\r\nErase Sector 1.",
        "Transferring new Mobile-SW\r\n.", ".\r\nUpdate was successful.\r\n", "Testing new Mobile-SW\r\n.....\r\n",
        "Update success!!!\r\n", "READY!!!\r\n"}) {
    const std::size_t found = log.find(piece, at);
    ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << piece << "\n" << log;
    at = found + piece.size();
  }
  // The last piece must also be the end of the log: nothing may be written after READY.
  EXPECT_EQ(at, log.size());
  EXPECT_TRUE(std::regex_search(log, std::regex("\r\n\r\n\\d\\d:\\d\\d:\\d\\d READY!!!\r\n$")));
}

TEST_F(CliTest, DamagedContainerEndsTheInitialisation) {
  Bytes program = updatepack::ReadWholeFile(dir_ / "updatetool-cli");
  // Flips a single bit, 100 bytes before the end; the length and everything else stay as they
  // were.
  program[program.size() - 100] ^= 0x01;  // inside the encrypted image
  // The stream is a temporary, so the file is written out and closed at the end of this statement,
  // before the program reads it.
  std::ofstream(dir_ / "damaged", std::ios::binary)
      .write(reinterpret_cast<const char*>(program.data()), static_cast<std::streamsize>(program.size()));
  testsupport::PtyPeer port("COM1");
  // The undamaged program runs and takes its container from the damaged copy, so the failure can
  // come only from the container.
  const Finished run = RunTool(dir_.Path(), {"--accept", "--container", (dir_ / "damaged").string()},
                           std::getenv("UPDATETOOL_PORTS"));
  EXPECT_EQ(run.status, 2) << run.out;
  EXPECT_NE(run.out.find("\n  Error on reading new Mobile-SW, not enough memory\n"
                         "Cannot read the update container: could not verify signature!\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(Log().find("Error Initialisation (Decoding Update File).\r\n"), std::string::npos) << Log();
}

TEST_F(CliTest, VersionIsTheProjectsOne) {
  const Finished run = RunTool(dir_.Path(), {"--version"}, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, std::string("updatetool-cli ") + updatetool::kVersion + "\n");
}

// The texts of the wizard stay; a plain line after them names what they hide, and the way on.
TEST_F(CliTest, PlainLinesNameTheCause) {
  testsupport::PtyPeer port("COM1");
  const std::string ports = std::getenv("UPDATETOOL_PORTS");
  const std::string hint =
      "Name a file that carries one with --container FILE, or append one to this program with `updatepack "
      "container`.\n";

  // A file without a container: the reader's reason, said plainly, and where a container comes from.
  const std::string bare = (dir_ / "image.xbi").string();
  // The bare image, with nothing around it: a readable file in which the reader finds no
  // container.
  testsupport::WriteFileBytes(bare, image_);
  const Finished noContainer = RunTool(dir_.Path(), {"--accept", "--container", bare}, ports);
  EXPECT_EQ(noContainer.status, 2);
  EXPECT_TRUE(noContainer.out.ends_with("  Error on reading new Mobile-SW, not enough memory\n"
                                        "Cannot read the update container: no update container in " + bare + "\n" + hint))
      << noContainer.out;

  // A device that does not exist ends before the wizard starts.
  const Finished noDevice = RunTool(dir_.Path(), {"--accept", "--port", "/dev/ttyNOPE"}, "");
  EXPECT_EQ(noDevice.status, 1);
  // Compares the whole output, not just its end: a single wizard text before this line would fail
  // the test.
  EXPECT_EQ(noDevice.out, "The serial device /dev/ttyNOPE does not exist.\n");

  // Declining the agreement (here: no answer at the end of the input).
  const Finished declined = RunTool(dir_.Path(), {}, ports);
  EXPECT_EQ(declined.status, 9);
  EXPECT_TRUE(declined.out.ends_with("\nAgreement declined: nothing was changed.\n")) << declined.out;
  const Finished declinedJson = RunTool(dir_.Path(), {"--json"}, ports);
  EXPECT_EQ(declinedJson.status, 9);
  // Cuts out the last line. The search starts at size - 2 to pass over the final line feed: in
  // "a\nbc\n" it starts at index 3, finds the line feed at 1, and the cut begins at 2. With only
  // one line npos + 1 is 0, which takes the whole output.
  const std::string last = declinedJson.out.substr(declinedJson.out.rfind('\n', declinedJson.out.size() - 2) + 1);
  const nlohmann::json result = nlohmann::json::parse(last);
  EXPECT_EQ(result["event"], "result");
  EXPECT_EQ(result["causes"], nlohmann::json::array({"Agreement declined: nothing was changed."}));
}

// The ports as the user meets them: the listing of the ports the tool searches, no port at all (the
// wizard's text, then what the tool looked for and the way on), and a --port that names no device.
TEST_F(CliTest, PortsAreListedAndNoPortSaysWhatWasLookedFor) {
  testsupport::PtyPeer port("COM3");
  const std::string ports = "COM3=" + port.SlavePath();
  const Finished listed = RunTool(dir_.Path(), {"--list-ports"}, ports);
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out, "Serial ports, in the order the tool searches them:\n  COM3  " + port.SlavePath() + "\n");
  const Finished json = RunTool(dir_.Path(), {"--list-ports", "--json"}, ports);
  EXPECT_EQ(json.status, 0);
  const nlohmann::json object = nlohmann::json::parse(json.out);
  EXPECT_EQ(object["event"], "ports");
  ASSERT_EQ(object["ports"].size(), 1u) << json.out;
  EXPECT_EQ(object["ports"][0]["name"], "COM3");
  EXPECT_EQ(object["ports"][0]["device"], port.SlavePath());
  EXPECT_EQ(object["ports"][0]["searched"], true);
  EXPECT_EQ(Log(), "");  // the listing starts no wizard and writes no tool log

  const std::string wayOn =
      "Connect the phone's data cable (a USB adapter shows up as a new port), or name its port with --port DEVICE; "
      "--list-ports shows the ports the tool sees.\n";
  const Finished none = RunTool(dir_.Path(), {"--accept"}, "");
  EXPECT_EQ(none.status, 2);
  EXPECT_TRUE(none.out.ends_with("\n  No COM-Port available\nNo serial port found: the tool looked for the ports of "
                                 "UPDATETOOL_PORTS, which is set and names none (without it the tool searches the "
                                 "machine's serial devices).\n" + wayOn))
      << none.out;
  EXPECT_NE(Log().find("Found 0 COM-Port(s).\r\nError Initialisation (No Com-Port in Registry).\r\n"), std::string::npos)
      << Log();
  EXPECT_EQ(Log().find("looked for"), std::string::npos) << Log();

  const std::string file = (dir_ / "TavoTest.txt").string();
  const std::string notADevice = file + " is not a serial device (a regular file).\n"
                                 "Name the phone cable's serial port; --list-ports shows the ports the tool sees.\n";
  const Finished regular = RunTool(dir_.Path(), {"--accept", "--port", file}, "");
  EXPECT_EQ(regular.status, 1);
  EXPECT_EQ(regular.out, notADevice);
  const Finished listRegular = RunTool(dir_.Path(), {"--list-ports", "--port", file}, "");
  EXPECT_EQ(listRegular.status, 1);
  EXPECT_EQ(listRegular.out, file + " is not a serial device (a regular file).\n");
}

// Two copies of the program on one port, in one directory: the second, started while the first updates
// the phone, finds the port locked, says so (as text and as JSON) and leaves the first's update and its
// tool log untouched.
TEST_F(CliTest, SecondCopyOnThePortOfAnUpdateFindsItInUseAndLeavesItAlone) {
  phonesim::PhoneConfig config = Phone();
  config.stepTimeMs[phonesim::Step::Erase] = 400;  // 2 s of erasing
  const std::string ports = "COM1=" + (dir_ / "phone").string();
  std::vector<Finished> seconds;
  phonesim::Report phone;
  const Finished first = RunWithPhone(config, {"--accept"}, &phone, [&](pid_t, const std::string& out) {
    // Does nothing until the erase has begun, and nothing again once the other copies have run.
    // Starting them earlier could let one of them reach the port before the first copy holds it.
    if (!seconds.empty() || out.find("Erasing memory ...") == std::string::npos) return;
    // These three run one after the other while the first copy goes on with its update. Each call
    // returns only when its program has ended, and until then the output of the first one waits in
    // its pipe.
    seconds.push_back(RunTool(dir_.Path(), {"--accept"}, ports));
    seconds.push_back(RunTool(dir_.Path(), {"--accept", "--json"}, ports));
    seconds.push_back(RunTool(dir_.Path(), {"--accept", "--manual", "COM1"}, ports));
  });

  EXPECT_EQ(first.status, 0) << first.out;
  ASSERT_TRUE(phone.imageComparison);
  EXPECT_TRUE(phone.imageComparison->equal);
  // Stops here if the erase text never came, since the entries are read by index below.
  ASSERT_EQ(seconds.size(), 3u);
  // The same status as for a phone that was not found; only the extra line tells the user that the
  // port was busy.
  EXPECT_EQ(seconds[0].status, 3);
  EXPECT_TRUE(seconds[0].out.ends_with("  The mobile phone was not found!\n  Would you like to try a\n"
                                       "  manual update start?\nCOM1 is in use by another program\n"))
      << seconds[0].out;
  EXPECT_EQ(seconds[1].status, 3);
  EXPECT_NE(seconds[1].out.find(R"({"event":"cause","text":"COM1 is in use by another program"})"), std::string::npos)
      << seconds[1].out;
  EXPECT_NE(seconds[1].out.find(R"("causes":["COM1 is in use by another program"])"), std::string::npos)
      << seconds[1].out;
  // The manual update on that port never asks for the on/off key of the phone that is being updated.
  EXPECT_EQ(seconds[2].status, 7);
  EXPECT_EQ(seconds[2].out.find("Press the ON/OFF key"), std::string::npos) << seconds[2].out;
  EXPECT_NE(seconds[2].out.find("\nCOM1 is in use by another program\n"), std::string::npos) << seconds[2].out;
  EXPECT_NE(seconds[0].out.find("TavoTest.txt is written by another copy of the tool: this run keeps no tool log.\n"),
            std::string::npos)
      << seconds[0].out;
  // The first copy's log is whole: one header, one search, the success.
  const std::string log = Log();
  // The first line holds the date, so the version line must start right after the first CR LF.
  EXPECT_EQ(log.find("Q83/Q84/Q83C UpdateTool Version Nr. 1.04\r\n"), log.find("\r\n") + 2) << log;
  // The same position from the front and from the back means that the text does not occur twice.
  EXPECT_EQ(log.find("Looking for mobile."), log.rfind("Looking for mobile.")) << log;
  EXPECT_NE(log.find("Update success!!!\r\n"), std::string::npos) << log;
}

// A phone behind a USB adapter: a 16 ms latency timer is said once beside the progress, with what it
// costs and the fix, in the texts and as a JSON event, never in the tool log; a 1 ms timer is not.
class CliAdapterTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    testsupport::TestImageOptions options;
    options.size = 4096;  // 64 blocks: enough for the judgement of the first ones
    options.seed = 7;
    image_ = testsupport::BuildTestImage(options);
    testsupport::WriteToolFile(dir_ / "updatetool-cli", image_, testsupport::ReadFileBytes(UPDATETOOL_CLI));
  }

  static std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
  }
};

TEST_F(CliAdapterTest, ASixteenMillisecondTimerIsSaidOnceWithTheFix) {
  const Finished run = RunWithPhone(Phone(), {"--accept"}, nullptr, {}, std::chrono::milliseconds(16));
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(Count(run.out, "holds the phone's answers back"), 1u) << run.out;
  const std::string device = (dir_ / "phone").string();
  EXPECT_NE(run.out.find("The USB adapter of COM1 (" + device + ")"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("`setserial " + device + " low_latency`"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("/latency_timer`"), std::string::npos) << run.out;
  const std::string log = Log();
  EXPECT_NE(log.find("READY!!!"), std::string::npos);
  EXPECT_EQ(log.find("adapter"), std::string::npos) << log;
}

TEST_F(CliAdapterTest, AOneMillisecondTimerIsNotSaid) {
  const Finished run = RunWithPhone(Phone(), {"--accept", "--json"}, nullptr, {}, std::chrono::milliseconds(1));
  EXPECT_EQ(run.status, 0) << run.out;  // the transfer ran, the whole update succeeded
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) {
    const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    ASSERT_TRUE(object.is_object()) << line;
    EXPECT_NE(object["event"], "slow-adapter") << line;
  }
}

TEST_F(CliTest, UsageErrors) {
  // The port list is empty and no phone is set up, because these runs end at their arguments.
  EXPECT_EQ(RunTool(dir_.Path(), {"--no-such-option"}, "").status, 1);
  EXPECT_EQ(RunTool(dir_.Path(), {"--manual", "COM13"}, "").status, 1);
  const Finished unknown = RunTool(dir_.Path(), {"--lang", "Klingon"}, "");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.out.find("unknown language: Klingon"), std::string::npos) << unknown.out;
}

TEST_F(CliTest, CtrlCIsRefusedDuringTheEraseAndTheUpdateGoesOn) {
  phonesim::PhoneConfig config = Phone();
  // Slow enough for the signal to arrive while the erase is still going on; with the usual 5 ms it
  // could come too late.
  config.stepTimeMs[phonesim::Step::Erase] = 400;  // five progress blocks, 2 s of erasing
  phonesim::Report phone;
  bool sent = false;
  const Finished run = RunWithPhone(config, {"--accept"}, &phone, [&](pid_t pid, const std::string& out) {
    // Sends the signal once only; the text stays in the output and would match again at every
    // call.
    if (!sent && out.find("Erasing memory ...") != std::string::npos) {
      sent = true;
      ::kill(pid, SIGINT);
    }
  });
  EXPECT_TRUE(sent);
  // Had the signal ended the program, RunTool would report 128 + 2 = 130.
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("You tried to end the update prematurely.\nUnfortunately this is not possible.\n"
                         "Please still be patient.\n"),
            std::string::npos)
      << run.out;
  EXPECT_TRUE(std::regex_search(Log(), std::regex("\r\n\\d\\d:\\d\\d:\\d\\d Try to break at Erase Flash \r\n\r\n")))
      << Log();
  ASSERT_TRUE(phone.imageComparison);
  EXPECT_TRUE(phone.imageComparison->equal);
}

// Waits until the process has taken the signal sent to it: no longer pending (from /proc).
void WaitUntilTaken(pid_t pid, int signal) {
  const std::uint64_t bit = std::uint64_t{1} << (signal - 1);
  for (int attempt = 0; attempt < 5000; ++attempt) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    bool pending = false;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
        pending = pending || (std::stoull(line.substr(7), nullptr, 16) & bit) != 0;
      }
    }
    if (!pending) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Two Ctrl-C that reach the program before it looks again are two requests: the first is refused, the
// second (within two seconds of it) ends the program.
TEST_F(CliTest, TwoCtrlCAtOnceEndTheProgram) {
  phonesim::PhoneConfig config = Phone();
  config.stepTimeMs[phonesim::Step::Erase] = 400;
  bool sent = false;
  const Finished run = RunWithPhone(config, {"--accept"}, nullptr, [&](pid_t pid, const std::string& out) {
    if (!sent && out.find("Erasing memory ...") != std::string::npos) {
      sent = true;
      ::kill(pid, SIGINT);
      WaitUntilTaken(pid, SIGINT);  // a signal sent while the first still waits would merge with it
      ::kill(pid, SIGINT);
    }
  });
  EXPECT_TRUE(sent);
  EXPECT_EQ(run.status, 130) << run.out;
  EXPECT_NE(run.out.find("Interrupted."), std::string::npos) << run.out;
}

}  // namespace
