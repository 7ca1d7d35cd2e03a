// The profile-file reader: sections and keys without regard to case, defaults, trimming, truncation
// to the caller's buffer, and bad files that must only ever give the default.

#include "platform/profile_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

// Runs each test inside its own temporary directory, because the bare name "addifast.ini" is
// looked up in the current directory.
class ProfileFileTest : public ::testing::Test {
 protected:
  void WriteIni(const std::string& content) {
    testsupport::WriteFileBytes(dir_ / "addifast.ini", std::vector<std::uint8_t>(content.begin(), content.end()));
  }
  // The default "fastboot" doubles as the sign that nothing was found. The usual size of 20 leaves
  // room for 19 characters, enough for the values in the table test.
  std::string Read(const std::string& section, const std::string& key, std::size_t size = 20,
                   const std::string& defaultValue = "fastboot") {
    return platform::ReadProfileString(section, key, defaultValue, "addifast.ini", size);
  }

  testsupport::TempDir dir_;
  // Declared after dir_ because it needs the path, and so destroyed before it: the process leaves
  // the directory before the directory is removed.
  testsupport::ScopedCurrentDir inDir_{dir_.Path()};
};

// In the expected column "fastboot" means that the lookup fell back to the default, whereas ""
// means the key was found with an empty value.
TEST_F(ProfileFileTest, ValuesFromFilesOfManyShapes) {
  struct Case {
    std::string content;
    const char* section;
    const char* key;
    const char* expected;
  };
  // The first match wins: with K=a, K=b and a second [Com1] holding K=c the answer is "a". A value
  // starts after the first '=', so K=a=b gives "a=b". Quotes are removed only as a pair, which
  // leaves "half with its single quote. A UTF-8 byte order mark before the first header is
  // skipped.
  const Case cases[] = {
      {"[Com1]\r\nComPortType=AddiData\r\n", "Com1", "ComPortType", "AddiData"},
      {"[COM1]\ncomporttype=x", "Com1", "ComPortType", "x"},
      {"  [ Com1 ]  \n\t ComPortType \t=   addidata  \t\n", "Com1", "ComPortType", "addidata"},
      {"[Com1]\nComPortType=", "Com1", "ComPortType", ""},  // present but empty: not the default
      {"[Com2]\nComPortType=standard\n", "Com1", "ComPortType", "fastboot"},
      {"[Com1]\nOther=1\n[Com2]\nComPortType=standard", "Com1", "ComPortType", "fastboot"},
      {"ComPortType=early\n[Com1]\n", "Com1", "ComPortType", "fastboot"},  // before any section
      {"; [Com1]\n;ComPortType=x\n[Com1]\n  ;ComPortType=no\nComPortType=yes", "Com1", "ComPortType", "yes"},
      {"[Com1]\nK=a\nK=b\n[Com1]\nK=c", "Com1", "K", "a"},
      {"[Com2]\nK=other\n[Com1]\nK=mine\n[Com3]\nK=third", "Com1", "K", "mine"},
      {"garbage\n\x01\x02\x7f\n[[[\n=\n]\n[Com1]\nnonsense line\n=orphan\nK = v", "Com1", "K", "v"},
      {"[Com1\nK=v", "Com1", "K", "fastboot"},             // a broken header matches nothing
      {"[Com1]\n[Com2\nK=v", "Com1", "K", "fastboot"},     // ... and ends the section before it
      {"[Com1] trailing words\nK=v", "Com1", "K", "v"},
      {"[Com1]\nK=\"Addi Data\"", "Com1", "K", "Addi Data"},
      {"[Com1]\nK='quoted'", "Com1", "K", "quoted"},
      {"[Com1]\nK=\"half", "Com1", "K", "\"half"},
      {"[Com1]\nK=a=b", "Com1", "K", "a=b"},
      {"[Com1]\nK=v ; not a comment", "Com1", "K", "v ; not a comment"},
      {"\xEF\xBB\xBF[Com1]\nK=v", "Com1", "K", "v"},
      {"", "Com1", "K", "fastboot"},
      {"\n\r\n\r\n", "Com1", "K", "fastboot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    WriteIni(c.content);
    EXPECT_EQ(Read(c.section, c.key), c.expected);
  }
}

TEST_F(ProfileFileTest, DefaultWithoutFileAndWithoutItsTrailingBlanks) {
  EXPECT_EQ(Read("Com1", "ComPortType"), "fastboot");
  // Only the end of the default is trimmed: the two leading blanks stay, the blanks and the tab
  // behind "fast" go.
  EXPECT_EQ(Read("Com1", "ComPortType", 20, "  fast  \t"), "  fast");
  std::filesystem::create_directory(dir_ / "addifast.ini");  // a directory of that name: no file
  EXPECT_EQ(Read("Com1", "ComPortType"), "fastboot");
}

// The size counts the terminating null, as in the Windows call of this name. Of the 26 letters,
// size 20 keeps 19, up to 's', size 27 keeps all, and sizes 1 and 0 both give an empty string. The
// default is cut in the same way: "fastboot" at size 5 becomes "fast".
TEST_F(ProfileFileTest, ValueAndDefaultAreCutToTheBufferSize) {
  WriteIni("[Com1]\nComPortType=abcdefghijklmnopqrstuvwxyz\n");
  EXPECT_EQ(Read("Com1", "ComPortType", 20), "abcdefghijklmnopqrs");
  EXPECT_EQ(Read("Com1", "ComPortType", 27), "abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(Read("Com1", "ComPortType", 2), "a");
  EXPECT_EQ(Read("Com1", "ComPortType", 1), "");
  EXPECT_EQ(Read("Com1", "ComPortType", 0), "");
  EXPECT_EQ(Read("Com9", "ComPortType", 5), "fast");
}

TEST_F(ProfileFileTest, BufferFormWritesTheTerminatedValueAndNothingBeyond) {
  WriteIni("[Com3]\r\nComPortType = AddiDataAddiDataAddiData\r\n");
  char buffer[32];
  // The filler makes a write past the given size visible, since the buffer is larger than the 20
  // bytes the calls are told about.
  std::memset(buffer, '#', sizeof buffer);
  // The value has 24 characters. Nineteen are copied, the null goes to index 19, and the returned
  // count leaves the null out. Index 20 must still hold the filler.
  EXPECT_EQ(platform::GetPrivateProfileStringA("Com3", "ComPortType", "fastboot", buffer, 20, "addifast.ini"), 19u);
  EXPECT_STREQ(buffer, "AddiDataAddiDataAdd");
  EXPECT_EQ(buffer[20], '#');

  // The file has no [Com1], so the default applies, and a null default counts as an empty one.
  EXPECT_EQ(platform::GetPrivateProfileStringA("Com1", "ComPortType", nullptr, buffer, 20, "addifast.ini"), 0u);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(platform::GetPrivateProfileStringA("Com1", "ComPortType", "fastboot", buffer, 20, "addifast.ini"), 8u);
  EXPECT_STREQ(buffer, "fastboot");
  // A null section or a null buffer gives 0 instead of a crash.
  EXPECT_EQ(platform::GetPrivateProfileStringA(nullptr, "ComPortType", "fastboot", buffer, 20, "addifast.ini"), 0u);
  EXPECT_EQ(platform::GetPrivateProfileStringA("Com1", "ComPortType", "fastboot", nullptr, 20, "addifast.ini"), 0u);
}

TEST_F(ProfileFileTest, FileNameWithADirectoryIsTakenAsGiven) {
  std::filesystem::create_directory(dir_ / "sub");
  testsupport::WriteFileBytes(dir_ / "sub" / "cards.ini", {'[', 'C', ']', '\n', 'K', '=', 'v'});
  EXPECT_EQ(platform::ReadProfileString("C", "K", "d", "sub/cards.ini", 20), "v");
  EXPECT_EQ(platform::ReadProfileString("C", "K", "d", (dir_ / "sub" / "cards.ini").string(), 20), "v");
}

// The file name is UTF-8: a folder named outside the ANSI code page is found as well.
TEST_F(ProfileFileTest, FileNameIsUtf8) {
  const std::u8string folder = u8"Дмитрий 更新工具";
  std::filesystem::create_directory(dir_.Path() / folder);
  testsupport::WriteFileBytes(dir_.Path() / folder / "cards.ini", {'[', 'C', ']', '\n', 'K', '=', 'v'});
  EXPECT_EQ(platform::ReadProfileString("C", "K", "d", "Дмитрий 更新工具/cards.ini", 20), "v");
}

// Checks only that the reader returns and keeps to the size, as the right value for a random file
// is not known here. The fixed seed gives the same files on every run, so a failure can be
// repeated.
TEST_F(ProfileFileTest, RandomFilesNeverBreakTheReader) {
  std::mt19937 random(12345);
  // The length 24 is passed explicitly because the text contains a null character, at which a
  // plain literal would end and lose the last two characters.
  const std::string alphabet("[]=; \t\r\nComPortTypeK\"'\0\xff", 24);
  for (int round = 0; round < 300; ++round) {
    // Lengths run from 0 to 299, so empty files can occur too.
    std::string content(random() % 300, '\0');
    for (char& c : content) c = alphabet[random() % alphabet.size()];
    WriteIni(content);
    const std::string value = Read("Com1", "ComPortType", 12);
    EXPECT_LE(value.size(), 11u);
  }
}

}  // namespace
