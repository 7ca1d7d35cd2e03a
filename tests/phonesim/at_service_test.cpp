// The phone in AT mode and on the service link: the answers the tool relies on, byte for byte, and
// the violations the phone records for requests that break the rules.
#include <gtest/gtest.h>

#include "tests/phonesim/tool_side.h"
#include "tools/phonesim/expected_image.h"

namespace simtest {
namespace {

using phonesim::PhoneConfig;
using phonesim::Step;

// Keeps the order and the repeats of the records and drops everything but the step, so one
// comparison checks a whole sequence.
std::vector<Step> StepsOf(const phonesim::Report& report) {
  std::vector<Step> steps;
  for (const auto& record : report.steps) steps.push_back(record.step);
  return steps;
}

// --- AT mode -----------------------------------------------------------------------------------------

class AtProbe : public ::testing::TestWithParam<const char*> {};

TEST_P(AtProbe, AnswersWithMakerModelAndImeiAfterTheFirstBlankLine) {
  PhoneConfig config;
  config.model = GetParam();
  config.imei = "351234567890123";
  InProcessLine line(config);
  ToolDriver tool(line);

  const std::string answer = tool.At("AT+CGSN;I9\r\n");
  EXPECT_GE(answer.size(), 14u);
  EXPECT_NE(answer.find("Tavonel"), std::string::npos);
  EXPECT_NE(answer.find(GetParam()), std::string::npos);
  const std::size_t blank = answer.find("\r\n\r\n");
  // The assertion has to stop the test here: npos + 4 wraps around to 3, and the next line would
  // then compare text from the wrong place.
  ASSERT_NE(blank, std::string::npos);
  EXPECT_EQ(answer.substr(blank + 4, 15), "351234567890123");
  EXPECT_TRUE(line.Phone().CurrentReport().violations.empty());
}

INSTANTIATE_TEST_SUITE_P(Models, AtProbe, ::testing::Values("Q83", "Q84", "Q83C"));

TEST(AtMode, AnswersErrorFirstThenTheSecondCommandAndTheIdentity) {
  PhoneConfig config;
  // Only the first identification is answered with ERROR; the probe further down gets the real
  // identity from the same phone.
  config.atErrorFirst = true;
  InProcessLine line(config);
  ToolDriver tool(line);

  EXPECT_NE(tool.At("AT+CGSN;I9\r\n").find("ERROR"), std::string::npos);
  const std::string second = tool.At("AT^SQWE=2\r\n");
  EXPECT_GE(second.size(), 13u);
  EXPECT_NE(second.find("OK"), std::string::npos);
  std::string imei;
  EXPECT_TRUE(tool.Probe(&imei));
  EXPECT_EQ(imei, config.imei);
  // The command answered with ERROR counts as a step too, so AtIdentify stands both before and
  // after AtSqwe2.
  EXPECT_EQ(StepsOf(line.Phone().CurrentReport()),
            (std::vector<Step>{Step::AtIdentify, Step::AtSqwe2, Step::AtIdentify}));
}

TEST(AtMode, HearsNothingAtASpeedItDoesNotListenAt) {
  PhoneConfig config;
  config.atSpeeds = {57600};
  // The line opens at 115200 while the phone listens at 57600 alone, so the first command is lost
  // until SetSpeed brings both together.
  InProcessLine line(config, 115200);
  ToolDriver tool(line);
  EXPECT_EQ(tool.At("AT+CGSN;I9\r\n"), "");
  line.SetSpeed(57600);
  EXPECT_TRUE(tool.Probe());
  // AT+CGSN;I9 is 10 characters, and CR and LF make it 12 bytes. The probe sent at the right speed
  // adds nothing to the count.
  EXPECT_EQ(line.Phone().CurrentReport().counts.ignoredBytes, 12u);
}

TEST(AtMode, SwitchesIntoBfbModeEitherWay) {
  {
    InProcessLine line(PhoneConfig{});
    ToolDriver tool(line);
    EXPECT_FALSE(tool.Ping());  // a phone in AT mode does not know frames
    EXPECT_TRUE(tool.SetBfbMode());
    line.Send(Frame(0x02, {0x14}));
    // A frame is type, length, the XOR of those two, then the payload. Here 02 ^ 02 = 00, and the
    // length 2 covers 14 AA.
    EXPECT_EQ(line.Receive(5, 250), (Bytes{0x02, 0x02, 0x00, 0x14, 0xAA}));
    EXPECT_EQ(line.Phone().CurrentMode(), phonesim::Mode::Service);
  }
  {
    InProcessLine line(PhoneConfig{});
    ToolDriver tool(line);
    // The command goes out in two parts with a pause between them; the phone has to keep the first
    // part and join the second to it.
    line.Send(Text("at^sbf"));
    line.Pause(500);
    EXPECT_EQ(AsText(line.Receive(19, 10)), "at^sbf");  // the echo tells the tool someone is there
    line.Send(Text("b=1\r"));
    line.Pause(500);
    EXPECT_NE(AsText(line.Receive(19, 10)).find("OK\r"), std::string::npos);
    EXPECT_TRUE(tool.Ping());
    EXPECT_TRUE(line.Phone().CurrentReport().violations.empty());
  }
}

// --- Service link ----------------------------------------------------------------------------------------

class ServiceLink : public ::testing::Test {
 protected:
  // Sets the start mode itself, whatever the caller's config says. The tool is built on the line,
  // so the line is made first. A second call in the same test gives a new phone with an empty
  // report.
  void Start(PhoneConfig config) {
    config.startMode = phonesim::Mode::Service;
    line_ = std::make_unique<InProcessLine>(std::move(config));
    tool_ = std::make_unique<ToolDriver>(*line_);
  }
  const phonesim::Report& Report() { return line_->Phone().CurrentReport(); }

  // Declared before tool_ because members are destroyed in reverse order: the tool goes while the
  // line it was built on still exists.
  std::unique_ptr<InProcessLine> line_;
  std::unique_ptr<ToolDriver> tool_;
};

TEST_F(ServiceLink, AnswersTheInformationRequestsFrameByFrame) {
  PhoneConfig config;
  config.voltageMv = 3812;
  config.svn = 0x1A;
  config.productType = "Q84-TYPE";
  config.compileDate = "28.11.99";
  Start(config);
  ASSERT_TRUE(tool_->Ping());

  line_->Send(Frame(0x0E, {0x02}));
  // 3812 is 0x0EE4, sent low byte first as E4 0E. The length 3 counts the repeated request code 02
  // and these two bytes, and 0E ^ 03 = 0D.
  EXPECT_EQ(line_->Receive(6, 250), (Bytes{0x0E, 0x03, 0x0D, 0x02, 0xE4, 0x0E}));  // 3812 mV
  line_->Send(Frame(0x0E, {0x03}));
  EXPECT_EQ(line_->Receive(6, 250), (Bytes{0x0E, 0x03, 0x0D, 0x03, 0x1A, 0x00}));
  line_->Send(Frame(0x0E, {0x07}));
  // The length 0x11 is 17: the request code, then a field of 16 bytes in which the 8 characters of
  // the type are filled up with zeros.
  EXPECT_EQ(line_->Receive(20, 250), Cat({{0x0E, 0x11, 0x1F, 0x07}, Text("Q84-TYPE"), Bytes(8, 0)}));
  line_->Send(Frame(0x0E, {0x08}));
  EXPECT_EQ(line_->Receive(12, 250), Cat({{0x0E, 0x09, 0x07, 0x08}, Text("28.11.99")}));
  EXPECT_TRUE(Report().violations.empty()) << ViolationsText(Report());
}

TEST_F(ServiceLink, FindsTheFrameBehindNoiseAndRefusesBadLengths) {
  Start(PhoneConfig{});
  // The real frame starts at the second byte: 02 ^ 01 = 03 fits its third byte, so the phone can
  // drop 55 and still answer the ping.
  line_->Send({0x55, 0x02, 0x01, 0x03, 0x14});
  EXPECT_EQ(line_->Receive(5, 250), (Bytes{0x02, 0x02, 0x00, 0x14, 0xAA}));
  EXPECT_TRUE(Report().violations.empty());  // a text character: an AT command the tool may send
  // 95 lies above 7F and so is no text character. The frame behind it is still answered, but this
  // time the stray byte is recorded.
  line_->Send({0x95, 0x02, 0x01, 0x03, 0x14});
  EXPECT_EQ(line_->Receive(5, 250), (Bytes{0x02, 0x02, 0x00, 0x14, 0xAA}));
  EXPECT_TRUE(HasViolation(Report(), "begin no frame"));

  Start(PhoneConfig{});
  // Both headers carry a correct XOR, 0E ^ 00 = 0E and 0E ^ 21 = 2F, so nothing but the lengths 0
  // and 33 can be the reason for the refusal.
  line_->Send({0x0E, 0x00, 0x0E});
  line_->Send({0x0E, 0x21, 0x2F});
  EXPECT_TRUE(line_->Receive(1, 500).empty());
  EXPECT_TRUE(HasViolation(Report(), "length 1 to 32"));
}

TEST_F(ServiceLink, HandsOutTheRecordItHolds) {
  Start(PhoneConfig{});
  ASSERT_TRUE(tool_->Ping());
  Bytes record;
  ASSERT_TRUE(tool_->ReadRecord(record));
  ASSERT_EQ(record.size(), 64u);
  EXPECT_EQ(record[1], 0xA7);
  // Byte 63 is the XOR of bytes 0 to 62, so the XOR over all 64 bytes of a valid record comes to
  // 0.
  EXPECT_EQ(XorAll(record), 0);

  PhoneConfig invalid;
  invalid.record = phonesim::HeldRecord::Invalid;
  Start(invalid);
  ASSERT_TRUE(tool_->Ping());
  // The phone hands out an invalid record as readily as a valid one; it is the reader who notices,
  // by the XOR that is not 0.
  ASSERT_TRUE(tool_->ReadRecord(record));
  EXPECT_NE(XorAll(record), 0);

  PhoneConfig none;
  none.record = phonesim::HeldRecord::None;
  Start(none);
  ASSERT_TRUE(tool_->Ping());
  line_->Send(EesFrame(Cat({{0x15}, Le16(5163)})));
  EXPECT_EQ(line_->Receive(5, 250), (Bytes{0x14, 0x02, 0x16, 0x33, 0x33}));  // refused with status 33
  EXPECT_TRUE(Report().violations.empty()) << ViolationsText(Report());
}

// A record as the tool must write it, then one fault in it.
struct RecordCase {
  const char* name;
  // Index 63, the check byte, is handled apart from the others; see the test body.
  std::size_t index;
  // Stored at index as it is, except for index 63, where it is XORed into the computed check byte.
  std::uint8_t value;
  // Null marks the correct record, whose index and value are then not used.
  const char* violation;
};

class RecordWrite : public ServiceLink, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(RecordWrite, ChecksEveryByteOfTheNewRecord) {
  ImageRecipe recipe;
  const TestImage image = BuildTestImage(recipe);
  PhoneConfig config;
  config.image = phonesim::LoadExpectedImage(image.bytes);
  Start(config);
  ASSERT_TRUE(tool_->Ping());
  Bytes old;
  ASSERT_TRUE(tool_->ReadRecord(old));
  Bytes record = NewUpdateConceptRecord(recipe, old);
  // The record is written exactly as it stands, so the test fills in the marker and the check byte
  // itself.
  record[1] = 0xA7;
  // The fault goes in before the check byte is computed. The XOR then fits the faulty record, and
  // the phone has one rule to complain about and not two.
  if (GetParam().violation != nullptr && GetParam().index != 63) record[GetParam().index] = GetParam().value;
  record[63] = XorAll(Bytes(record.begin(), record.begin() + 63));
  // Flipping a bit of the computed value makes the check byte wrong for whatever record was read;
  // a fixed value could happen to be right.
  if (GetParam().index == 63) record[63] = static_cast<std::uint8_t>(record[63] ^ GetParam().value);
  ASSERT_TRUE(tool_->WriteRecordAsIs(record, 0xFF));

  ASSERT_TRUE(Report().recordWritten.has_value());
  EXPECT_EQ(*Report().recordWritten, record);
  if (GetParam().violation == nullptr) {
    EXPECT_TRUE(Report().violations.empty()) << ViolationsText(Report());
  } else {
    EXPECT_TRUE(HasViolation(Report(), GetParam().violation)) << ViolationsText(Report());
    // Exactly one violation shows that a single fault does not trip the checks of the other bytes.
    EXPECT_EQ(Report().violations.size(), 1u) << ViolationsText(Report());
  }
}

// A faulty value must differ from what the recipe and the phone ask for at that index, or its case
// finds no violation.
const RecordCase kRecordCases[] = {
    {"Correct", 0, 0, nullptr},
    {"Marker", 1, 0xA6, "(marker)"},
    {"Hour", 2, 0x0C, "(hour)"},
    {"Day", 7, 0x07, "(day)"},
    {"Svn", 8, 0x1B, "(SVN)"},
    {"Tag27", 10, 0x46, "tag 27 bits 7-0"},
    {"LibraryVersion", 12, 29, "library minor version"},
    {"OldRecordBytes", 15, 0x55, "bytes 13 to 21"},
    {"Filler", 40, 0x00, "bytes 22 to 62"},
    {"CheckByte", 63, 0x01, "XOR of bytes 0 to 62"},
};

// GoogleTest needs these names to be unique and made of letters and digits, as they become part of
// the test names.
INSTANTIATE_TEST_SUITE_P(Cases, RecordWrite, ::testing::ValuesIn(kRecordCases),
                         [](const ::testing::TestParamInfo<RecordCase>& param) { return std::string(param.param.name); });

TEST_F(ServiceLink, RecordsBrokenEesRequests) {
  Start(PhoneConfig{});
  ASSERT_TRUE(tool_->Ping());
  // A wrong check byte, then a read at an offset that skips the first piece.
  line_->Send(Frame(0x14, Cat({{0x15}, Le16(5163), {0x00}})));
  EXPECT_TRUE(tool_->ReceiveFrame().has_value());  // answered anyway: lenient by default
  EXPECT_TRUE(tool_->Ees(Cat({{0x14}, Le16(5163), Le16(20), Le16(20)})).has_value());
  EXPECT_TRUE(HasViolation(Report(), "not the XOR"));
  EXPECT_TRUE(HasViolation(Report(), "offset 20, expected 0"));

  PhoneConfig real;
  real.realAnswers = true;
  Start(real);
  ASSERT_TRUE(tool_->Ping());
  // The same request as above; only realAnswers has changed, which turns the lenient reply into
  // none.
  line_->Send(Frame(0x14, Cat({{0x15}, Le16(5163), {0x00}})));
  EXPECT_FALSE(tool_->ReceiveFrame().has_value());  // a real phone gives no valid reply
}

TEST_F(ServiceLink, RebootsIntoTheLoaderAtTheAskedSpeed) {
  Start(PhoneConfig{});
  ASSERT_TRUE(tool_->Ping());
  // Request 02 reads the supply voltage. Without it, or without the new record below, the reboot
  // request would leave a violation in the report.
  ASSERT_TRUE(tool_->Service(0x02));
  Bytes old;
  ASSERT_TRUE(tool_->ReadRecord(old));
  ASSERT_TRUE(tool_->WriteRecord(NewUpdateConceptRecord(ImageRecipe{}, old)));
  line_->Send(Frame(0x0E, Cat({{0x20, 0x00}, Le32(115200)})));
  // The confirmation still comes at the old speed, so the line may change its speed only after
  // reading it.
  EXPECT_EQ(line_->Receive(4, 250), (Bytes{0x0E, 0x01, 0x0F, 0x20}));
  line_->SetSpeed(115200);
  // The ready block FF FF FF 01 31 with its check byte FF ^ FF ^ FF ^ 01 ^ 31 = CF, after the reboot.
  EXPECT_TRUE(line_->Receive(1, 1500).empty());
  // Nothing came in the first 1500 ms and the block comes within the next 1000, which places the
  // end of the reboot between 1.5 and 2.5 seconds.
  EXPECT_EQ(line_->Receive(6, 1000), (Bytes{0xFF, 0xFF, 0xFF, 0x01, 0x31, 0xCF}));
  EXPECT_EQ(line_->Phone().CurrentMode(), phonesim::Mode::Loader);
  EXPECT_EQ(Report().settings["reboot_speed"], 115200);
  EXPECT_TRUE(Report().violations.empty()) << ViolationsText(Report());
}

TEST_F(ServiceLink, WithoutANewRecordARealPhoneRestartsItsOwnSoftware) {
  PhoneConfig config;
  config.realAnswers = true;
  Start(config);
  ASSERT_TRUE(tool_->Ping());
  line_->Send(Frame(0x0E, Cat({{0x20, 0x00}, Le32(115200)})));
  EXPECT_EQ(line_->Receive(4, 250), (Bytes{0x0E, 0x01, 0x0F, 0x20}));
  EXPECT_TRUE(line_->Receive(1, 5000).empty());
  EXPECT_EQ(line_->Phone().CurrentMode(), phonesim::Mode::At);
  // Both steps that must come before a reboot were left out, and each is recorded on its own.
  EXPECT_TRUE(HasViolation(Report(), "without a new update concept record"));
  EXPECT_TRUE(HasViolation(Report(), "before the supply voltage was read"));
}

TEST_F(ServiceLink, SwitchesOffOnRequest) {
  Start(PhoneConfig{});
  ASSERT_TRUE(tool_->Ping());
  line_->Send(Frame(0x0E, {0x04}));
  EXPECT_EQ(line_->Receive(4, 250), (Bytes{0x0E, 0x01, 0x0F, 0x04}));
  EXPECT_TRUE(line_->Phone().Finished());
  EXPECT_EQ(Report().outcome, phonesim::Outcome::SwitchedOff);
}

}  // namespace
}  // namespace simtest
