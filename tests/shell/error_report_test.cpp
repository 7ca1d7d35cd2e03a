/*
 * Checks the path from a recorded library error to what the user and the log get to see. The first
 * half expands message templates against hand-built entries, running one table of cases through
 * both forms of FormatErrorMessage. The second half records errors with AddError, calls
 * ReportLibraryError and looks at the heading, the log line, the remembered message and the event.
 * Error lists, wizard data, log settings and observer are process-wide, so the fixture of that
 * half sets them up before a test and puts them back afterwards.
 */
#include "shell/error_report.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "brlplib/shardsrc/error_list.h"
#include "shell/events.h"
#include "shell/tool_log.h"
#include "shell/wizard_data.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::ReadFileText;

// An entry as AddError would leave it, built directly.
std::unique_ptr<brl::ErrorEntry> MakeEntry(const char* paramTypes, std::vector<std::uint32_t> numbers = {},
                                           std::vector<std::string> texts = {}) {
  // Numbers and texts go into separate arrays, both from slot 0, whatever the order of the
  // letters. Callers must stay within the entry's fixed arrays.
  auto entry = std::make_unique<brl::ErrorEntry>();
  // The added 1 copies the terminator, which ends the list of letters.
  std::memcpy(entry->paramTypes, paramTypes, std::strlen(paramTypes) + 1);
  for (std::size_t i = 0; i < numbers.size(); ++i) entry->numbers[i] = numbers[i];
  for (std::size_t i = 0; i < texts.size(); ++i) std::memcpy(entry->texts[i], texts[i].c_str(), texts[i].size() + 1);
  return entry;
}

// --- FormatErrorMessage -------------------------------------------------------------------------------

struct FormatCase {
  // Also becomes the name of the generated test, so it must be unique and made of letters, digits
  // or underscores.
  const char* name;
  const char* messageTemplate;
  // One letter for one conversion, in order: s takes the next text, the other letters take the
  // next number.
  const char* paramTypes;
  std::vector<std::uint32_t> numbers;
  std::vector<std::string> texts;
  const char* expected;
};

class FormatErrorMessageTest : public ::testing::TestWithParam<FormatCase> {};

// Runs a case through both overloads, so the one returning a string cannot drift from the one
// filling a buffer. The returned length leaves out the terminator.
TEST_P(FormatErrorMessageTest, ExpandsTheTemplate) {
  const FormatCase& c = GetParam();
  const auto entry = MakeEntry(c.paramTypes, c.numbers, c.texts);
  char out[shell::kMessageBufferSize];
  const std::size_t length = shell::FormatErrorMessage(out, sizeof out, c.messageTemplate, *entry);
  EXPECT_STREQ(out, c.expected);
  EXPECT_EQ(length, std::strlen(c.expected));
  EXPECT_EQ(shell::FormatErrorMessage(c.messageTemplate, *entry), c.expected);
}

// Letters and conversions are read in step, but numbers and texts have counters of their own:
// "sdsx" with {10, 255} and {"a", "b"} gives a=10, b=ff. If the letter says number and the
// conversion says text, or the reverse, the letter wins, so %s with X and 0x2A prints 2A. When the
// letters run out, a conversion takes the next number; a sixth number has no slot and its
// conversion stays as written. The l modifier does not widen: 0xFFFFFFFF prints as -1 with %ld.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatErrorMessageTest,
    ::testing::Values(
        FormatCase{"DoubledPercentStaysDoubled", "%d%%", "d", {5}, {}, "5%%"},
        FormatCase{"PercentEndsAConversionInProgress", "a%5%b", "", {}, {}, "a%%b"},
        FormatCase{"PortAndSpeed", "Opening Comport %d with Speed %d Baud not possible", "dd", {3, 115200}, {},
                   "Opening Comport 3 with Speed 115200 Baud not possible"},
        FormatCase{"FlagsAndWidths", "Byte-Program-Error Nr:  %d on adress %02X%02X%02X", "dXXX", {7, 1, 0xAB, 2}, {},
                   "Byte-Program-Error Nr:  7 on adress 01AB02"},
        FormatCase{"FourTexts", "Mobile : %s  Date : %s  <=>  File : %s  Date : %s !", "ssss", {},
                   {"A1", "01.02.03", "B2", "04.05.06"}, "Mobile : A1  Date : 01.02.03  <=>  File : B2  Date : 04.05.06 !"},
        FormatCase{"TextsAndNumbersCountedSeparately", "%s=%d, %s=%x", "sdsx", {10, 255}, {"a", "b"}, "a=10, b=ff"},
        FormatCase{"LongModifiers", "%ld %lX %lu", "dXu", {0xFFFFFFFF, 0xFFFFFFFF, 7}, {}, "-1 FFFFFFFF 7"},
        FormatCase{"PrecisionOnText", "[%.3s]", "s", {}, {"abcdef"}, "[abc]"},
        FormatCase{"NumberAtTextConversion", "%s", "X", {0x2A}, {}, "2A"},
        FormatCase{"TextAtNumberConversion", "%d", "s", {}, {"text"}, "text"},
        FormatCase{"MissingLetterTakesNextNumber", "%d and %d", "d", {4, 9}, {}, "4 and 9"},
        // %n and %p end the scan, take their letter, and come out as written.
        FormatCase{"WritebackNeverExecuted", "%n|%d", "dd", {1, 2}, {}, "%n|2"},
        FormatCase{"PointerNeverExecuted", "%p|%s", "ds", {1}, {"t"}, "%p|t"},
        FormatCase{"StarWidthNeverExecuted", "%*d|%d", "dd", {1, 2}, {}, "%*d|2"},
        FormatCase{"StopLetterETakesAParameter", "%E|%d", "dd", {2, 3}, {}, "2.000000E+00|3"},
        FormatCase{"SixthNumberHasNoParameter", "%d%d%d%d%d%d", "dddddd", {1, 2, 3, 4, 5}, {}, "12345%d"},
        FormatCase{"TemplateEndsInsideConversion", "50 %5", "d", {1}, {}, "50 %5"},
        FormatCase{"NoConversions", "Error on Transmission", "", {}, {}, "Error on Transmission"}),
    [](const ::testing::TestParamInfo<FormatCase>& param) { return std::string(param.param.name); });

// 1999 characters fit beside the terminator. The first text fills that room and nothing of the
// second follows. The string form has the same limit, so a leading x costs one of the a's.
TEST(FormatErrorMessageCutTest, OutputIsCutToTheBuffer) {
  const auto entry = MakeEntry("ss", {}, {std::string(1999, 'a'), std::string(1999, 'b')});
  char out[shell::kMessageBufferSize];
  EXPECT_EQ(shell::FormatErrorMessage(out, sizeof out, "%s%s", *entry), 1999u);
  EXPECT_EQ(std::string(out), std::string(1999, 'a'));
  EXPECT_EQ(shell::FormatErrorMessage("x%s%s", *entry), "x" + std::string(1998, 'a'));

  char small[8];
  // Filled with a mark, so that no leftover zero can stand in for the terminator the function must
  // write.
  std::memset(small, '#', sizeof small);
  const auto numbers = MakeEntry("dd", {3, 115200});
  // Seven characters and the terminator fill the eight bytes exactly.
  EXPECT_EQ(shell::FormatErrorMessage(small, sizeof small, "Opening Comport %d with Speed %d", *numbers), 7u);
  EXPECT_STREQ(small, "Opening");
  // A one-byte buffer has room for the terminator alone, so the length is 0.
  EXPECT_EQ(shell::FormatErrorMessage(small, 1, "abc", *numbers), 0u);
  EXPECT_STREQ(small, "");
}

// --- ReportLibraryError -------------------------------------------------------------------------------

class ReportLibraryErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A report reads the last recorded entry, so entries from an earlier test must be gone first.
    brl::ResetErrorRecordingForTesting();
    shell::ResetWizardDataForTesting();
    std::array<std::string, shell::kLanguageTextCount> texts;
    // Text n is simply "text n", so a heading tells which language text it was taken from. Text
    // numbers start at 1 and the array at 0, hence n - 1.
    for (int n = 1; n <= shell::kLanguageTextCount; ++n) texts[static_cast<std::size_t>(n - 1)] = "text " + std::to_string(n);
    shell::Wizard().languageTexts.Replace(texts);
    testsupport::WriteFileBytes(LogFile(), {});
    shell::SetToolLogPath(LogFile().string());
    shell::g_toolLogEnabled = 1;
    shell::SetShellEventObserver([this](const shell::ShellEvent& event) {
      // Other kinds of event are dropped here, so the sizes checked in the tests count library
      // errors alone.
      if (const auto* error = std::get_if<shell::LibraryErrorEvent>(&event)) events_.push_back(*error);
    });
  }
  void TearDown() override {
    // The observer refers to this fixture and must go before the fixture does.
    shell::SetShellEventObserver(nullptr);
    shell::g_toolLogEnabled = 0;
    shell::SetToolLogPath(shell::kToolLogFileName);
    shell::ResetWizardDataForTesting();
    brl::ResetErrorRecordingForTesting();
  }
  std::filesystem::path LogFile() const { return dir_ / shell::kToolLogFileName; }
  std::string Log() const { return ReadFileText(LogFile()); }
  std::string Heading() const { return shell::Wizard().headingText.Get(); }

  testsupport::TempDir dir_;
  std::vector<shell::LibraryErrorEvent> events_;
};

// Code 0x100 leads to the user-level code 0xF00, and the heading becomes text 47. The library's
// own message goes to the log and the event instead. Its spelling is part of the expected text and
// has to match the message table exactly.
TEST_F(ReportLibraryErrorTest, UserLevelCodeGivesTheLanguageTextAndLogsTheMessage) {
  brl::AddError(0, 0x100, "");
  shell::ReportLibraryError(0);
  EXPECT_EQ(Heading(), "text 47");
  EXPECT_EQ(Log(), "Lib Error 100: ComPort is alrady open\r\n");
  EXPECT_EQ(shell::LastExpandedMessage(), "ComPort is alrady open");
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].code, 0x100u);
  EXPECT_EQ(events_[0].userLevelCode, 0xF00u);
  EXPECT_EQ(events_[0].message, "ComPort is alrady open");
  EXPECT_TRUE(events_[0].known);
}

// The error list is not cleared between the cases; each AddError puts a newer entry on it and the
// report takes that one. Neighbouring cases expect different texts, so a heading left over from
// the case before would fail.
TEST_F(ReportLibraryErrorTest, EachUserLevelCodeHasItsText) {
  const struct {
    std::uint32_t code;
    const char* heading;
  } cases[] = {{0x102, "text 48"}, {0x302, "text 49"}, {0x80D, "text 50"}, {0x400, "text 52"},
               {0x801, "text 53"}, {0x80F, "text 54"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // The same two numbers go with each code, because the language text does not depend on them.
    brl::AddError(0, c.code, "XX", 1u, 2u);
    shell::ReportLibraryError(0);
    EXPECT_EQ(Heading(), c.heading);
  }
}

// With no user-level code the heading is built from the hex code and the message. The two bytes
// 0x12 and 0x3A print side by side as 123A.
TEST_F(ReportLibraryErrorTest, WithoutUserLevelCodeTheHeadingIsTheCodeAndMessage) {
  brl::AddError(0, 0x606, "XX", 0x12u, 0x3Au);
  shell::ReportLibraryError(0);
  EXPECT_EQ(Heading(), "606 Unknown Flashcode 123A");
  EXPECT_EQ(Log(), "Lib Error 606: Unknown Flashcode 123A\r\n");
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].userLevelCode, 0u);
  EXPECT_TRUE(events_[0].known);
}

// The texts fill the template in the order they were passed. The code is logged in lower-case hex,
// 60a, and shares text 49 with 0x302.
TEST_F(ReportLibraryErrorTest, TextParametersReachTheMessage) {
  brl::AddError(0, 0x60A, "ss", "Q84", "Q83");
  shell::ReportLibraryError(0);
  EXPECT_EQ(Log(), "Lib Error 60a: Error : Update of Q84 SW not possible into a Q83 !\r\n");
  EXPECT_EQ(Heading(), "text 49");
}

// An unknown code must not overwrite the heading that OnUpdateError sets, so that text is put in
// place first. A message is still composed for the event and for LastExpandedMessage, with the
// code in decimal: 0x306 is 774.
TEST_F(ReportLibraryErrorTest, CodeUnknownToTheShellKeepsHeadingAndLogsNothing) {
  shell::Wizard().headingText.Set("unknown update error occured");
  brl::AddError(0, 0x306, "");  // in the library's table, not in the shell's copy
  shell::ReportLibraryError(0);
  EXPECT_EQ(Heading(), "unknown update error occured");
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(shell::LastExpandedMessage(), "Unknown Error Number 774 occured");
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_FALSE(events_[0].known);
  EXPECT_EQ(events_[0].code, 0x306u);
  EXPECT_EQ(events_[0].userLevelCode, 0u);
  EXPECT_EQ(events_[0].message, "Unknown Error Number 774 occured");
}

// With nothing recorded the report works with code 0, which the shell does not know either, so
// heading and log stay empty.
TEST_F(ReportLibraryErrorTest, EmptyListReadsAsCodeZero) {
  shell::ReportLibraryError(0);
  EXPECT_EQ(shell::LastExpandedMessage(), "Unknown Error Number 0 occured");
  EXPECT_EQ(Heading(), "");
  EXPECT_EQ(Log(), "");
}

// The code is cut to sixteen bits: 0x30604 is reported as 0x604. The report takes the last entry
// of its own instance, so the older 0x100 and the later one of instance 1 are both passed over.
TEST_F(ReportLibraryErrorTest, OnlyTheLowSixteenBitsOfTheLastEntryCount) {
  brl::AddError(0, 0x100, "");
  brl::AddError(0, 0x30604, "dd", 2, 57600);
  brl::AddError(1, 0x100, "");  // another instance's list
  shell::ReportLibraryError(0);
  EXPECT_EQ(Log(), "Lib Error 604: Opening Comport 2 with Speed 57600 Baud not possible\r\n");
  EXPECT_EQ(Heading(), "text 48");
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].code, 0x604u);
}

// The log switch holds back the line in the file; the heading and the expanded message are still
// set.
TEST_F(ReportLibraryErrorTest, DisabledLogStillSetsTheHeading) {
  shell::g_toolLogEnabled = 0;
  brl::AddError(0, 0x80F, "u", 1024u);
  shell::ReportLibraryError(0);
  EXPECT_EQ(Heading(), "text 54");
  EXPECT_EQ(shell::LastExpandedMessage(), "Could not allocate 1024 Bytes for XBI-File");
  EXPECT_EQ(Log(), "");
}

}  // namespace
