// Language texts and fonts: the built-in resources, loading the texts, the start-up choice by the
// user's locale, the list of languages and the change of language, each with its log lines.

#include "shell/language.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shell/tool_log.h"
#include "shell/wizard_data.h"
#include "tests/support/program_pictures.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_convert.h"

// These tests set the user's locale through LC_ALL; on Windows the user's locale is the system's.
#ifdef _WIN32
#define SKIP_WITHOUT_LOCALE_VARIABLES() GTEST_SKIP() << "the user's locale is the system's on Windows"
#else
// Expands to a statement without effect that still needs its semicolon, so both forms are used
// alike. On Windows GTEST_SKIP returns from the test body, which is why the macro has to stand
// before the first StartUnder.
#define SKIP_WITHOUT_LOCALE_VARIABLES() static_cast<void>(0)
#endif

namespace {

using shell::Wizard;

// The texts of a resource as UTF-8, decoded here without the shell's code: the oracle for what the
// shell must show.
std::vector<std::string> ResourceLinesAsUtf8(int resourceId) {
  // A missing or too short resource gives no lines, so the callers' size checks fail before
  // anything is indexed. The two bytes skipped below are the byte-order mark, which is not part of
  // the first text.
  const auto resource = shell::FindResource("LangText", resourceId);
  if (!resource || resource->size() < 2) return {};
  const std::string in(reinterpret_cast<const char*>(resource->data()) + 2, resource->size() - 2);
  // A failed conversion also ends in an empty list.
  const std::string out = testsupport::ConvertText(in, "UTF-16LE", "UTF-8").value_or("");
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Cuts one line at its CR LF and goes on two characters behind it: "a\r\n\r\nb\r\n" gives "a",
  // "" and "b". Empty lines are kept, since a line's place is its text number. Text after the last
  // line end is dropped, whereas the shell's own splitting keeps it.
  for (std::size_t end; (end = out.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(out.substr(start, end - start));
  }
  return lines;
}

// Gives the stored texts, which are bytes in the text code page and not UTF-8. Text n lands at
// index n - 1.
std::vector<std::string> AllTexts() {
  std::vector<std::string> texts;
  for (int n = 1; n <= shell::kLanguageTextCount; ++n) texts.push_back(shell::LanguageText(n));
  return texts;
}

// Fonts of a machine: every face is installed except those listed as missing.
class FakeFonts : public shell::FontSystem {
 public:
  // Keyed by character set and face together, so Arial can be missing for one script and still be
  // there for another.
  std::set<std::pair<std::uint8_t, std::string>> missing;
  // Keeps the calls to SelectedFace, so a test can check that no font was made.
  std::vector<std::pair<std::uint8_t, std::string>> selections;

  bool HasFont(std::uint8_t characterSet, std::string_view face) override {
    return missing.count({characterSet, std::string(face)}) == 0;
  }
  // The added " Regular" makes the answer differ from the face asked for, so a log line shows
  // which of the two was written. An empty face stands for leaving the choice to the system.
  std::string SelectedFace(std::uint8_t characterSet, std::string_view face) override {
    selections.emplace_back(characterSet, std::string(face));
    return face.empty() ? "Default Face" : std::string(face) + " Regular";
  }
};

// Starts a test from reset wizard data, no fake fonts and an empty log, and undoes this
// afterwards. A test then picks a locale with StartUnder or sets textCodePage by hand before it
// loads texts, because loading converts into the code page the wizard data holds at that moment.
class LanguageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::ResetWizardDataForTesting();
    shell::SetFontSystem(nullptr);
    logPath_ = dir_ / "TavoTest.txt";
    shell::SetToolLogPath(logPath_.string());
    ClearLog();
    shell::g_toolLogEnabled.store(1);
  }
  void TearDown() override {
    shell::g_toolLogEnabled.store(0);
    shell::SetToolLogPath(shell::kToolLogFileName);
    // A test's FakeFonts is a local of its body and already destroyed here. Clearing the
    // registered pointer keeps the next test from reaching it.
    shell::SetFontSystem(nullptr);
    shell::ResetWizardDataForTesting();
  }

  std::string Log() const { return testsupport::ReadFileText(logPath_); }
  // Leaves an empty file in place, so a later comparison sees just the lines written since.
  void ClearLog() const { testsupport::WriteFileBytes(logPath_, {}); }

  // The start-up choice under a user locale.
  static void StartUnder(const std::string& locale) {
    // The variable is held for this block, while the start-up choice reads the locale. Later calls
    // in a test work from what that choice stored in the wizard data.
    testsupport::ScopedEnvironmentVariable all("LC_ALL", locale);
    shell::ChooseStartupLanguage();
  }

  // The texts that loading `resourceId` in the current code page gives.
  std::vector<std::string> TextsOf(int resourceId) const {
    // Loading overwrites the wizard's texts and writes log lines, so both are saved and put back.
    // This matters in EXPECT_EQ(AllTexts(), TextsOf(id)): the two arguments may be evaluated in
    // either order, and without the restore the freshly loaded texts could be compared with
    // themselves. The code page is the caller's and stays as it is.
    const std::vector<std::string> saved = AllTexts();
    const std::string log = Log();
    shell::LoadLanguageTexts(resourceId);
    std::vector<std::string> texts = AllTexts();
    std::array<std::string, shell::kLanguageTextCount> restore;
    // AllTexts returns kLanguageTextCount texts, exactly the size of the array, so the copy fits.
    std::copy(saved.begin(), saved.end(), restore.begin());
    Wizard().languageTexts.Replace(restore);
    testsupport::WriteFileBytes(logPath_, std::vector<std::uint8_t>(log.begin(), log.end()));
    return texts;
  }

  testsupport::TempDir dir_;
  std::filesystem::path logPath_;
};

// Checks the table of languages against the built-in resources. The text resources begin with the
// UTF-16LE byte-order mark FF FE and have 81 terminated lines, two more than the 79 texts that are
// loaded from them.
TEST_F(LanguageTest, TheThirtyTextsAreBuiltInByTypeAndId) {
  ASSERT_EQ(shell::Languages().size(), 30u);
  for (const shell::LanguageInfo& language : shell::Languages()) {
    SCOPED_TRACE(language.englishName);
    const auto resource = shell::FindResource("LangText", language.resourceId);
    ASSERT_TRUE(resource.has_value());
    ASSERT_GT(resource->size(), 2u);
    EXPECT_EQ((*resource)[0], 0xFF);
    EXPECT_EQ((*resource)[1], 0xFE);
    EXPECT_EQ(ResourceLinesAsUtf8(language.resourceId).size(), 81u);
    // Compared by address, so the lookup must return the table's own row and not a copy.
    EXPECT_EQ(shell::LanguageOfResource(language.resourceId), &language);
  }
  const auto upper = shell::FindResource("LANGTEXT", 164);
  ASSERT_TRUE(upper.has_value());
  // Equal data pointers show that both spellings reach the same bytes: case does not count in a
  // type name. The full length does, so LangTex finds nothing below, and an id is valid only under
  // its own type, so 135 is no bitmap.
  EXPECT_EQ(upper->data(), shell::FindResource("langtext", 164)->data());
  EXPECT_FALSE(shell::FindResource("LangText", 136).has_value());
  EXPECT_FALSE(shell::FindResource("BITMAP", 135).has_value());
  EXPECT_FALSE(shell::FindResource("LangTex", 135).has_value());
  EXPECT_EQ(shell::LanguageOfResource(136), nullptr);
}

// The pictures are held as a bitmap resource holds them on Windows: no file header, the information
// header, the colour table and the rows, nothing more.
TEST(BuiltInPictures, AreBitmapsWithoutFileHeader) {
  for (const testsupport::ProgramPicture& c : testsupport::kProgramPictures) {
    SCOPED_TRACE(c.id);
    const auto resource = shell::FindResource("BITMAP", c.id);
    ASSERT_TRUE(resource.has_value());
    // The reads below go up to byte 35 of the header and rely on this check.
    ASSERT_GE(resource->size(), 40u);
    std::uint32_t headerSize = 0, colours = 0;
    std::int32_t width = 0, height = 0;
    std::uint16_t bits = 0;
    // Copied with memcpy because resource bytes need not be aligned for wider types. The offsets
    // are those of the Windows BITMAPINFOHEADER.
    std::memcpy(&headerSize, resource->data(), 4);
    std::memcpy(&width, resource->data() + 4, 4);
    std::memcpy(&height, resource->data() + 8, 4);
    std::memcpy(&bits, resource->data() + 14, 2);
    std::memcpy(&colours, resource->data() + 32, 4);
    EXPECT_EQ(headerSize, 40u);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    EXPECT_EQ(bits, c.bits);
    // A colour count of 0 means a full table of 256 entries at 8 bits and no table at the other
    // depths used here. An entry takes four bytes.
    const std::size_t tableEntries = colours != 0 ? colours : (bits == 8 ? 256u : 0u);
    // Rows are padded to a multiple of four bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32
    // gives 3 words, so the row takes 12 bytes.
    const std::size_t rowBytes = (static_cast<std::size_t>(bits) * static_cast<std::size_t>(width) + 31) / 32 * 4;
    EXPECT_EQ(resource->size(), 40 + 4 * tableEntries + rowBytes * static_cast<std::size_t>(height));
  }
  EXPECT_EQ(shell::FindResource("bitmap", 179)->data(), shell::FindResource("BITMAP", 179)->data());
  EXPECT_FALSE(shell::FindResource("BITMAP", 174).has_value());
}

// Samples the first, last and some middle texts, so a shift in the numbering shows. Text 15 is an
// empty line in the resource and must keep its number, or text 16 and those after it would move
// up.
TEST_F(LanguageTest, LoadsTheSeventyNineTextsOfTheResource) {
  Wizard().textCodePage = 1252;
  EXPECT_EQ(shell::LoadLanguageTexts(139), 1);
  EXPECT_EQ(Log(), "Looking for languagedata\r\nLanguagedata found\r\n");
  EXPECT_EQ(shell::LanguageText(1), "UpdateTool");  // the byte-order mark is gone
  EXPECT_EQ(shell::LanguageText(2), "Select your language ...");
  EXPECT_EQ(shell::LanguageText(9), "Language");
  EXPECT_EQ(shell::LanguageText(15), "");
  EXPECT_EQ(shell::LanguageText(16), "Initialisation - please wait ...");
  EXPECT_EQ(shell::LanguageText(55), "Overflow on error list!");
  EXPECT_EQ(shell::LanguageText(79), "Choose Agree to accept these terms.");

  // Stored in the code page, shown as UTF-8.
  EXPECT_EQ(shell::LoadLanguageTexts(135), 1);
  // E4 is the code page 1252 byte for ä, a letter that takes two bytes in UTF-8. LanguageText
  // hands out the stored byte, DisplayText the converted text.
  EXPECT_EQ(shell::LanguageText(2), "W\xE4hlen Sie Ihre Sprache ...");
  EXPECT_EQ(shell::DisplayText(2), "Wählen Sie Ihre Sprache ...");
}

// The texts go from UTF-16 into the language's code page and come out again as UTF-8. They survive
// this only if the code page in the table covers the characters of that language; a wrong one
// would leave question marks.
TEST_F(LanguageTest, EveryLanguageShowsItsOwnTextsInItsCodePage) {
  for (const shell::LanguageInfo& language : shell::Languages()) {
    SCOPED_TRACE(language.englishName);
    Wizard().textCodePage = language.codePage;
    ASSERT_EQ(shell::LoadLanguageTexts(language.resourceId), 1);
    const std::vector<std::string> expected = ResourceLinesAsUtf8(language.resourceId);
    // Guards the indexing below, which reaches element 78.
    ASSERT_GE(expected.size(), 79u);
    for (int n = 1; n <= 79; ++n) EXPECT_EQ(shell::DisplayText(n), expected[n - 1]) << "text " << n;
  }
}

// A system whose code page is UTF-8 (65001) takes every language's texts whole.
TEST_F(LanguageTest, TextsConvertUnderTheUtf8CodePage) {
  Wizard().textCodePage = 65001;
  for (const int resourceId : {140, 141}) {  // Russian, Chinese
    SCOPED_TRACE(resourceId);
    ClearLog();
    ASSERT_EQ(shell::LoadLanguageTexts(resourceId), 1);
    EXPECT_EQ(Log(), "Looking for languagedata\r\nLanguagedata found\r\n");
    const std::vector<std::string> expected = ResourceLinesAsUtf8(resourceId);
    ASSERT_GE(expected.size(), 79u);
    for (int n = 1; n <= 79; ++n) {
      EXPECT_EQ(shell::LanguageText(n), expected[n - 1]) << "text " << n;
      EXPECT_EQ(shell::DisplayText(n), expected[n - 1]) << "text " << n;
    }
  }
}

// Resource 140 is the Russian text, whose letters code page 1252 lacks. Each letter becomes one
// question mark while spaces and dots remain, so the word lengths 8 and 4 can still be seen.
TEST_F(LanguageTest, CharactersOutsideTheTextCodePageBecomeQuestionMarks) {
  Wizard().textCodePage = 1252;
  shell::LoadLanguageTexts(140);
  EXPECT_EQ(shell::LanguageText(1), "UpdateTool");
  EXPECT_EQ(shell::LanguageText(2), "???????? ???? ...");
}

// The failure does not show in the return value, which is still 1, and the found line still
// follows the error line. An unknown code page and a missing resource end alike, so callers can
// tell neither from success except by the log or the empty texts.
TEST_F(LanguageTest, AFailedConversionIsLoggedAndLeavesEmptyTexts) {
  struct Case {
    const char* what;
    std::uint32_t codePage;
    int resourceId;
  };
  for (const Case& c : {Case{"unknown code page", 4711, 139}, Case{"no such resource", 1252, 136}}) {
    SCOPED_TRACE(c.what);
    ClearLog();
    // Stands for a text loaded earlier: the failed load has to clear it, not keep it.
    Wizard().languageTexts.Replace({"old"});
    Wizard().textCodePage = c.codePage;
    EXPECT_EQ(shell::LoadLanguageTexts(c.resourceId), 1);
    EXPECT_EQ(Log(),
              "Looking for languagedata\r\n"
              "Error on convert WideChar to Multibyte - Invalid Parameter Error-\r\n"
              "Languagedata found\r\n");
    EXPECT_EQ(AllTexts(), std::vector<std::string>(79));
  }
}

// The empty second line must stay, so that "three" keeps number 3. The last line counts even
// without a line end, and the single byte left over, which makes no full UTF-16 unit, is ignored.
TEST_F(LanguageTest, GivenResourceBytesAreSplitIntoTheTexts) {
  // Byte-order mark, "one", an empty line, "three" without a line end, and an odd byte left over.
  std::vector<std::uint8_t> bytes = {0xFF, 0xFE};
  // UTF-16LE for an ASCII character is the character itself followed by a zero byte.
  for (const char c : std::string("one\r\n\r\nthree")) bytes.insert(bytes.end(), {static_cast<std::uint8_t>(c), 0});
  bytes.push_back('x');
  Wizard().textCodePage = 1252;
  EXPECT_EQ(shell::LoadLanguageTextsFrom(bytes), 1);
  EXPECT_EQ(Log(), "Languagedata found\r\n");  // no resource is looked for
  std::vector<std::string> expected(79);
  expected[0] = "one";
  expected[2] = "three";
  EXPECT_EQ(AllTexts(), expected);
}

TEST_F(LanguageTest, StartupChoosesTheLanguageByTheUserLocale) {
  SKIP_WITHOUT_LOCALE_VARIABLES();
  struct Case {
    const char* locale;
    int resourceId;
    std::uint8_t characterSet;
    std::uint32_t codePage;
    const char* logLine;
  };
  // Japanese and Korean have no text of their own and fall back to English, but keep their code
  // pages 932 and 949. The log says "Default text" for them, which sets the fallback apart from
  // the real English of "C". Singapore goes with the simplified Chinese text, Hong Kong with the
  // traditional one. sr_RS takes the Croatian text and character set 238, although its code page
  // is 1251.
  const Case cases[] = {
      {"de_DE.UTF-8", 135, 0, 1252, "Language text: German.txt"},
      {"de_CH", 135, 0, 1252, "Language text: German.txt"},
      {"ja_JP.UTF-8", 139, 0, 932, "Default text: English.txt"},
      {"ko_KR.UTF-8", 139, 0, 949, "Default text: English.txt"},
      {"C", 139, 0, 1252, "Language text: English.txt"},
      {"pt_BR.UTF-8", 142, 0, 1252, "Language text: Brazilian.txt"},
      {"pt_PT.UTF-8", 160, 0, 1252, "Language text: Portuguese.txt"},
      {"zh_CN.UTF-8", 141, 134, 936, "Language text: Chinese.txt"},
      {"zh_SG.UTF-8", 141, 134, 936, "Language text: Chinese.txt"},
      {"zh_TW.UTF-8", 145, 136, 950, "Language text: ChineseT.txt"},
      {"zh_HK.UTF-8", 145, 136, 950, "Language text: ChineseT.txt"},
      {"ru_RU.UTF-8", 140, 204, 1251, "Language text: Russian.txt"},
      {"sr_RS", 146, 238, 1251, "Language text: Croatian.txt"},
      {"ar_EG.UTF-8", 138, 178, 1256, "Language text: Arabic.txt"},
      {"he_IL.UTF-8", 153, 177, 1255, "Language text: Hebrew.txt"},
      {"th_TH.UTF-8", 164, 222, 874, "Language text: Thai.txt"},
      {"sl_SI.UTF-8", 161, 238, 1250, "Language text: Slovenian.txt"},
      {"ms_MY.UTF-8", 157, 0, 1252, "Language text: Malay.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    ClearLog();
    StartUnder(c.locale);
    EXPECT_EQ(Wizard().characterSet.load(), c.characterSet);
    EXPECT_EQ(Wizard().textCodePage.load(), c.codePage);
    // Searching for the line together with its neighbours shows that the choice is logged as a
    // whole line and directly followed by the load.
    EXPECT_NE(Log().find("\r\n" + std::string(c.logLine) + "\r\nLooking for languagedata\r\n"), std::string::npos)
        << Log();
    // TextsOf converts into the code page that the start-up choice has just set, so the stored
    // bytes can be compared even for English held in code page 932.
    EXPECT_EQ(AllTexts(), TextsOf(c.resourceId));
  }
}

// The language name is logged in the machine's code page but kept in the wizard data as UTF-8: F0
// F3 F1 F1 EA E8 E9 are the seven letters of русский in 1251. The locale number is written in hex.
TEST_F(LanguageTest, StartupWritesItsLinesInTheMachinesCodePage) {
  SKIP_WITHOUT_LOCALE_VARIABLES();
  StartUnder("ru_RU.UTF-8");
  EXPECT_EQ(Log(),
            "Codepage: 1251\r\n"
            "Locale ID: 419h\r\n"
            "Native Language Name: \xF0\xF3\xF1\xF1\xEA\xE8\xE9\r\n"
            "Language text: Russian.txt\r\n"
            "Looking for languagedata\r\n"
            "Languagedata found\r\n"
            "Selected Font: Arial\r\n");
  EXPECT_EQ(Wizard().currentLanguageName.Get(), "русский");
  EXPECT_EQ(Wizard().fontFace.Get(), "Arial");
  EXPECT_EQ(shell::DisplayText(2), "Выберите язык ...");

  // The texts are English here, yet the name logged is the locale's own. Its three characters take
  // two bytes each in code page 932.
  ClearLog();
  StartUnder("ja_JP.UTF-8");
  EXPECT_EQ(Log(),
            "Codepage: 932\r\n"
            "Locale ID: 411h\r\n"
            "Native Language Name: \x93\xFA\x96\x7B\x8C\xEA\r\n"
            "Default text: English.txt\r\n"
            "Looking for languagedata\r\n"
            "Languagedata found\r\n"
            "Selected Font: Arial\r\n");
}

TEST_F(LanguageTest, FaceFollowsTheFontsOfTheMachine) {
  SKIP_WITHOUT_LOCALE_VARIABLES();
  FakeFonts fonts;
  // With MingLiU missing for character set 136 the face is left empty, and the font system answers
  // with its default. Simplified Chinese asks for SimSun under another character set and is not
  // affected.
  fonts.missing = {{136, "MingLiU"}};
  shell::SetFontSystem(&fonts);

  StartUnder("zh_TW.UTF-8");
  EXPECT_EQ(Wizard().fontFace.Get(), "");
  EXPECT_NE(Log().find("\r\nSelected Font: Default Face\r\n"), std::string::npos);
  StartUnder("zh_CN.UTF-8");
  EXPECT_EQ(Wizard().fontFace.Get(), "SimSun");
  EXPECT_NE(Log().find("\r\nSelected Font: SimSun Regular\r\n"), std::string::npos);

  // Without the log nothing is written and no font is made.
  shell::g_toolLogEnabled.store(0);
  ClearLog();
  // The runs above filled the list, so it is cleared before the check that a font is made for the
  // log line alone.
  fonts.selections.clear();
  StartUnder("th_TH.UTF-8");
  EXPECT_EQ(Wizard().fontFace.Get(), "Angsana New");
  EXPECT_EQ(shell::SelectLanguageByName("Deutsch"), 1);
  EXPECT_EQ(Log(), "");
  EXPECT_TRUE(fonts.selections.empty());
}

// No font system is set, so no script drops out and all thirty languages are offered. Western ones
// appear under their own names and the others in English, sorted by the name shown.
TEST_F(LanguageTest, AWesternSystemListsWesternLanguagesByTheirOwnNames) {
  SKIP_WITHOUT_LOCALE_VARIABLES();
  StartUnder("de_DE.UTF-8");
  const std::vector<std::string> entries = shell::ListEntries();
  const std::vector<std::string> expected = {
      "Arabic",       "Bahasa Indonesia", "Bahasa Melayu",       "Brazilian", "Bulgarian", "Català",
      "Chinese Simplified", "Chinese Traditional", "Croatian", "Czech",     "Dansk",     "Deutsch",
      "English",      "Español",          "Français",            "Greek",     "Hebrew",    "Hungarian",
      "Italiano",     "Nederlands",       "Norsk bokmål",        "Polish",    "Português", "Russian",
      "Slovak",       "Slovenian",        "Suomi",               "Svenska",   "Thai",      "Turkish",
  };
  EXPECT_EQ(entries, expected);
  // Counted from 0, Deutsch stands at index 11.
  EXPECT_EQ(shell::InitialListSelection(entries), std::optional<std::size_t>(11));
}

TEST_F(LanguageTest, AScriptWithoutItsFontIsNotOffered) {
  SKIP_WITHOUT_LOCALE_VARIABLES();
  FakeFonts fonts;
  // Without the Cyrillic Arial, Bulgarian and Russian drop out and 28 of the thirty languages
  // remain. Greek belongs to another character set and stays.
  fonts.missing = {{204, "Arial"}};
  shell::SetFontSystem(&fonts);
  StartUnder("en_GB.UTF-8");
  const std::vector<std::string> entries = shell::ListEntries();
  EXPECT_EQ(entries.size(), 28u);
  for (const char* absent : {"Bulgarian", "Russian"}) {
    EXPECT_EQ(std::count(entries.begin(), entries.end(), absent), 0) << absent;
  }
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "Greek"), 1);

  // On a Cyrillic system the script's own code page offers it, font or not.
  StartUnder("ru_RU.UTF-8");
  const std::vector<std::string> cyrillic = shell::ListEntries();
  EXPECT_EQ(std::count(cyrillic.begin(), cyrillic.end(), "русский"), 1);
  EXPECT_EQ(std::count(cyrillic.begin(), cyrillic.end(), "български"), 1);
}

// On a Cyrillic system the naming turns round: Russian and Bulgarian appear in their own script,
// and German takes the place of Deutsch. The names are counted, so a missing entry and a doubled
// one both fail.
TEST_F(LanguageTest, OtherScriptsListWesternLanguagesByEnglishNames) {
  SKIP_WITHOUT_LOCALE_VARIABLES();
  StartUnder("ru_RU.UTF-8");
  const std::vector<std::string> entries = shell::ListEntries();
  for (const char* present :
       {"English", "German", "Portuguese", "Brazilian", "русский", "български", "Greek"}) {
    EXPECT_EQ(std::count(entries.begin(), entries.end(), present), 1) << present;
  }
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "Deutsch"), 0);
  const auto selected = shell::InitialListSelection(entries);
  // The result is empty when no entry matches, so it is checked before it serves as an index.
  ASSERT_TRUE(selected.has_value());
  EXPECT_EQ(entries[*selected], "русский");

  // The current name is found without regard to case; a system without a row of its own counts as
  // Western, and its own language may have no entry at all.
  StartUnder("fr_FR.UTF-8");
  const std::vector<std::string> french = shell::ListEntries();
  ASSERT_TRUE(shell::InitialListSelection(french).has_value());
  EXPECT_EQ(french[*shell::InitialListSelection(french)], "Français");
  StartUnder("ja_JP.UTF-8");
  const std::vector<std::string> japanese = shell::ListEntries();
  EXPECT_EQ(std::count(japanese.begin(), japanese.end(), "Deutsch"), 1);
  EXPECT_FALSE(shell::InitialListSelection(japanese).has_value());
}

// In the manual start state the same function lists ports instead of languages. Index i stands for
// COM(i + 1), so 0, 2 and 9 give COM1, COM3 and COM10. The list is sorted as text, which puts
// COM10 before COM3. The first entry is preselected, and an empty list has no selection.
TEST_F(LanguageTest, ManualStartListsThePresentPorts) {
  // The expected ports do not depend on the locale, so this test also runs where the locale cannot
  // be set.
  StartUnder("de_DE.UTF-8");
  Wizard().portPresent[0] = 1;
  Wizard().portPresent[2] = 1;
  Wizard().portPresent[9] = 1;
  shell::SetWizardState(shell::kStateManualStart);
  const std::vector<std::string> entries = shell::ListEntries();
  EXPECT_EQ(entries, (std::vector<std::string>{"COM1", "COM10", "COM3"}));
  EXPECT_EQ(shell::InitialListSelection(entries), std::optional<std::size_t>(0));
  EXPECT_FALSE(shell::InitialListSelection({}).has_value());
}

// The two cases give different answers: 0 without a selection, 1 for the language already in use.
// Neither loads, logs or repaints, so choosing the current entry again leaves the texts exactly as
// they were.
TEST_F(LanguageTest, NoSelectionOrTheCurrentLanguageChangesNothing) {
  SKIP_WITHOUT_LOCALE_VARIABLES();
  StartUnder("de_DE.UTF-8");
  const std::vector<std::string> texts = AllTexts();
  ClearLog();
  int repaints = 0;
  const auto repaint = [&] { ++repaints; };

  EXPECT_EQ(shell::SelectLanguageByName(std::nullopt, repaint), 0);
  EXPECT_EQ(shell::SelectLanguageByName("Deutsch", repaint), 1);
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(repaints, 0);
  EXPECT_EQ(AllTexts(), texts);
  EXPECT_EQ(Wizard().currentLanguageName.Get(), "Deutsch");
}

TEST_F(LanguageTest, ChoosingALanguageLoadsItsTextsWithItsCodePage) {
  struct Case {
    const char* entry;
    const char* logLine;
    int resourceId;
    std::uint8_t characterSet;
    std::uint32_t codePage;
    const char* face;
  };
  // Here the name in the list decides, not the locale, and the log keeps the two ways apart:
  // simplified Chinese is ChineseS.txt here and Chinese.txt at start-up. Klingon is no known name
  // and gets English with the default line, but it is still stored as the current language name.
  const Case cases[] = {
      {"Brazilian", "Select language text: Brazilian.txt", 142, 0, 1252, "Arial"},
      {"Português", "Select language text: Portuguese.txt", 160, 0, 1252, "Arial"},
      {"Chinese Simplified", "Select language text: ChineseS.txt", 141, 134, 936, "SimSun"},
      {"Chinese Traditional", "Select language text: ChineseT.txt", 145, 136, 950, "MingLiU"},
      {"русский", "Select language text: Russian.txt", 140, 204, 1251, "Arial"},
      {"Thai", "Select language text: Thai.txt", 164, 222, 874, "Angsana New"},
      {"Klingon", "Select default text: English.txt", 139, 0, 1252, "Arial"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    // Back to German for each case. Choosing the current language changes nothing, and values left
    // by the previous case could hide a change that did not happen.
    StartUnder("de_DE.UTF-8");
    ClearLog();
    int repaints = 0;
    EXPECT_EQ(shell::SelectLanguageByName(c.entry, [&] { ++repaints; }), 1);
    // The face logged is that of the chosen language. With no font system set, its name is written
    // as it stands.
    EXPECT_EQ(Log(), std::string(c.logLine) +
                         "\r\nLooking for languagedata\r\nLanguagedata found\r\nSelected Font: " + c.face + "\r\n");
    EXPECT_EQ(Wizard().characterSet.load(), c.characterSet);
    EXPECT_EQ(Wizard().textCodePage.load(), c.codePage);
    EXPECT_EQ(Wizard().currentLanguageName.Get(), c.entry);
    EXPECT_EQ(Wizard().fontFace.Get(), "Arial");  // the start-up face stays
    EXPECT_EQ(repaints, 1);
    // Compares the stored bytes in the code page just selected. The line after it checks the shown
    // text against the separate decoding, where text 2 is index 1.
    EXPECT_EQ(AllTexts(), TextsOf(c.resourceId));
    EXPECT_EQ(shell::DisplayText(2), ResourceLinesAsUtf8(c.resourceId)[1]);
  }
}

}  // namespace
