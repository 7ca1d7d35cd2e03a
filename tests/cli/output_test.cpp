// What updatetool-cli prints for people and for scripts: the bar never goes back within one screen,
// JSON keeps the exact values, and the causes come last.
#include "cli/output.h"
#include "cli/port_listing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

namespace {

// An output into a temporary file, read back whole.
class Captured {
 public:
  Captured() : file_(std::tmpfile()) {}
  ~Captured() { std::fclose(file_); }
  // A copy would share the stream, and the second destructor would close it again.
  Captured(const Captured&) = delete;
  Captured& operator=(const Captured&) = delete;

  std::FILE* File() const { return file_; }
  std::string Text() const {
    // What is still in the stream's buffer is written out before the position goes back to the
    // start; reading up to EOF leaves it at the end again.
    std::fflush(file_);
    std::rewind(file_);
    std::string text;
    // `c` stays an int so that a 0xFF byte is not taken for EOF.
    for (int c = std::fgetc(file_); c != EOF; c = std::fgetc(file_)) text += static_cast<char>(c);
    return text;
  }

 private:
  std::FILE* file_;
};

TEST(CliOutputTest, TheBarHoldsAtTheHighestValueShownUntilTheNextScreen) {
  for (const bool terminal : {false, true}) {
    Captured out;
    const auto output = cli::MakeTextOutput(out.File(), terminal);
    output->Screen(6, {"Transferring"});
    // 98 falls below the 99 already shown and the second 99 adds nothing, so only 97 and 99 are
    // printed.
    for (const int percent : {97, 99, 98, 99}) output->Progress(6, percent, 0);
    output->Screen(7, {"Testing"});
    // The new screen starts afresh: 98 is printed although 99 was reached before.
    for (const int percent : {98, 99, 100}) output->Progress(7, percent, 0);
    // The bar has 40 cells and rounds down: 97% is 38.8, so 38, while 98% and 99% both give 39. On
    // a terminal the bar's line stays open, so the next screen first ends it.
    const std::string expected =
        terminal ? "\n  Transferring\n\r  [" + std::string(38, '#') + "  ]  97%\r  [" + std::string(39, '#') +
                       " ]  99%\n\n  Testing\n\r  [" + std::string(39, '#') + " ]  98%\r  [" + std::string(39, '#') +
                       " ]  99%\r  [" + std::string(40, '#') + "] 100%"
                 : "\n  Transferring\n  97%\n  99%\n\n  Testing\n  98%\n  99%\n  100%\n";
    EXPECT_EQ(out.Text(), expected) << terminal;
  }
}

TEST(CliOutputTest, JsonKeepsTheExactValuesAndPutsTheCausesIntoTheResult) {
  Captured out;
  const auto output = cli::MakeJsonOutput(out.File());
  // Unlike the text bar, the step back to 98 is reported.
  for (const int percent : {99, 98}) output->Progress(6, percent, 10);
  output->Cause("COM1 is in use by another program");
  output->Result(3, {"The mobile phone was not found!"});
  // One object per line, its keys in nlohmann's sorted order.
  EXPECT_EQ(out.Text(),
            "{\"bytes\":10,\"event\":\"progress\",\"percent\":99,\"state\":6}\n"
            "{\"bytes\":10,\"event\":\"progress\",\"percent\":98,\"state\":6}\n"
            "{\"event\":\"cause\",\"text\":\"COM1 is in use by another program\"}\n"
            "{\"causes\":[\"COM1 is in use by another program\"],\"event\":\"result\",\"exit-status\":3,"
            "\"success\":false,\"texts\":[\"The mobile phone was not found!\"]}\n");
}

TEST(CliOutputTest, TextCausesFollowTheScreenOnLinesOfTheirOwn) {
  Captured out;
  const auto output = cli::MakeTextOutput(out.File(), true);
  output->Screen(6, {"Transferring"});
  output->Progress(6, 50, 0);
  output->Cause("The update broke off.");
  // With no lines, the result adds no text, and status 7 is not printed either.
  output->Result(7, {});
  EXPECT_EQ(out.Text(), "\n  Transferring\n\r  [" + std::string(20, '#') + std::string(20, ' ') +
                            "]  50%\nThe update broke off.\n");
}

// The port listing: each port with what the system knows of it, the ports the tool cannot search
// after them with why and the fix, and the way on when there is nothing to search.
TEST(PortListingTest, NamesEachPortAsTheSystemKnowsItAndTheOnesNotSearched) {
  platform::PortDescription adapter;
  adapter.name = "COM3";
  adapter.device = "/dev/ttyUSB0";
  adapter.searched = true;
  adapter.stableName = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0";
  adapter.usbVendor = "0403";
  adapter.usbProduct = "6001";
  adapter.manufacturer = "FTDI";
  adapter.product = "FT232R USB UART";
  platform::PortDescription builtIn;
  builtIn.name = "COM12";
  builtIn.device = "/dev/ttyS0";
  builtIn.searched = true;
  platform::PortDescription high;
  high.name = "COM15";
  high.device = "\\\\.\\COM15";
  high.friendlyName = "USB Serial Port (COM15)";
  high.notSearched = "above COM12";
  const std::vector<platform::PortDescription> ports = {adapter, builtIn, high};

  const std::vector<std::string> expected = {
      "Serial ports, in the order the tool searches them:",
      "  COM3  /dev/ttyUSB0",
      "        FTDI FT232R USB UART, USB 0403:6001",
      "        /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0",
      "  COM12 /dev/ttyS0",
      "Serial ports the tool does not search:",
      "  COM15 \\\\.\\COM15",
      "        USB Serial Port (COM15)",
      "COM15 is not searched: above COM12.",
  };
  EXPECT_EQ(cli::PortListingLines(ports), expected);

  const nlohmann::json json = nlohmann::json::parse(cli::PortListingJson(ports));
  EXPECT_EQ(json["ports"][0], nlohmann::json::parse(R"({"name":"COM3","device":"/dev/ttyUSB0","searched":true,
      "by-id":"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0","usb-vendor":"0403","usb-product":"6001",
      "manufacturer":"FTDI","product":"FT232R USB UART"})"));
  EXPECT_EQ(json["ports"][2]["not-searched"], "above COM12");
  EXPECT_EQ(json["ports"][2]["friendly-name"], "USB Serial Port (COM15)");
  EXPECT_EQ(json["hints"], nlohmann::json::array({"COM15 is not searched: above COM12."}));

  // Nothing the tool can search: the way on, beside the port it cannot.
  const std::vector<std::string> alone = cli::PortListingLines({high});
  ASSERT_GE(alone.size(), 5u);
  EXPECT_EQ(alone[3], "No serial port the tool can search.");
  EXPECT_EQ(alone[4].rfind("No serial port found: the tool looked for ", 0), 0u) << alone[4];
  EXPECT_EQ(alone.back(), "COM15 is not searched: above COM12.");
}

// A slow adapter found in the transfer, and one told by the system's setting before it.
shell::SlowAdapterEvent TransferFinding() {
  shell::SlowAdapterEvent event;
  event.port = 2;
  event.device = "/dev/ttyUSB0";
  event.turnaroundUs = 16900;
  event.lineUs = 6076;
  event.transferSeconds = 780;
  event.lineSeconds = 280;
  event.advice = "Set it to 1 ms.";
  return event;
}

TEST(CliOutputTest, ASlowAdapterIsSaidBesideTheBarWithItsCostAndTheFix) {
  Captured out;
  const auto output = cli::MakeTextOutput(out.File(), true);
  output->Screen(6, {"Transferring"});
  output->Progress(6, 1, 0);
  output->Event(TransferFinding());
  output->Progress(6, 2, 0);
  const std::string text = out.Text();
  const std::string said =
      "]   1%\nThe USB adapter of COM3 (/dev/ttyUSB0) holds the phone's answers back: a block takes 16.9 ms where the "
      "line needs 6.1 ms, so the transfer takes about 13 min instead of 5 min. Do not interrupt this update. Set it to "
      "1 ms.\n\r  [";
  EXPECT_NE(text.find(said), std::string::npos) << text;

  shell::SlowAdapterEvent setting;
  setting.source = shell::SlowAdapterEvent::Source::Setting;
  setting.port = 0;
  setting.device = "COM1";
  setting.timerMs = 16;
  setting.advice = "Set it to 1 ms.";
  // A device that is just the port's name is not said twice.
  EXPECT_EQ(cli::SlowAdapterText(setting).rfind("The USB adapter of COM1 will hold the phone's answers back: its "
                                                "latency timer is 16 ms,", 0),
            0u);
}

TEST(CliOutputTest, ASlowAdapterIsAJsonEventWithItsFigures) {
  Captured out;
  const auto output = cli::MakeJsonOutput(out.File());
  output->Event(TransferFinding());
  const nlohmann::json event = nlohmann::json::parse(out.Text());
  EXPECT_EQ(event["event"], "slow-adapter");
  EXPECT_EQ(event["source"], "transfer");
  EXPECT_EQ(event["port"], "COM3");
  EXPECT_EQ(event["device"], "/dev/ttyUSB0");
  EXPECT_DOUBLE_EQ(event["block-ms"].get<double>(), 16.9);
  EXPECT_DOUBLE_EQ(event["line-ms"].get<double>(), 6.076);
  EXPECT_EQ(event["transfer-s"], 780);
  EXPECT_EQ(event["line-s"], 280);
  EXPECT_FALSE(event.contains("latency-timer-ms"));
  EXPECT_EQ(event["text"], cli::SlowAdapterText(TransferFinding()));
}

}  // namespace
