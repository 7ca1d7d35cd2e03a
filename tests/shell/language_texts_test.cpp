// The 30 language text resources in shell/res/lang/ and their UTF-8 sources in shell/res/lang/src/.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/text_convert.h"

namespace {

// The tests read the resources straight from the source tree, whose root the build passes in as a
// macro, so a changed text is tested without being copied anywhere.
const std::filesystem::path kLangDir = std::filesystem::path(UPDATETOOL_SOURCE_DIR) / "shell" / "res" / "lang";

constexpr int kUsedTexts = 79;
constexpr std::size_t kResourceLines = 81;  // lines 80 and 81 stay empty

struct Language {
  const char* name;      // file name without ".txt"
  const char* codePage;  // the code page the shell converts the texts to
};

constexpr Language kLanguages[] = {
    {"German", "CP1252"},             {"Arabic", "CP1256"},             {"English", "CP1252"},
    {"Russian", "CP1251"},            {"ChineseSimplified", "CP936"},   {"Brazilian", "CP1252"},
    {"Bulgarian", "CP1251"},          {"Catalan", "CP1252"},            {"ChineseTraditional", "CP950"},
    {"Croatian", "CP1250"},           {"Czech", "CP1250"},              {"Danish", "CP1252"},
    {"Dutch", "CP1252"},              {"Finnish", "CP1252"},            {"French", "CP1252"},
    {"Greek", "CP1253"},              {"Hebrew", "CP1255"},             {"Hungarian", "CP1250"},
    {"Indonesian", "CP1252"},         {"Italian", "CP1252"},            {"Malay", "CP1252"},
    {"Norwegian", "CP1252"},          {"Polish", "CP1250"},             {"Portuguese", "CP1252"},
    {"Slovenian", "CP1250"},          {"Spanish", "CP1252"},            {"Swedish", "CP1252"},
    {"Thai", "CP874"},                {"Turkish", "CP1254"},            {"Slovak", "CP1250"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Language; without it, a failing parameter would be printed as raw bytes.
void PrintTo(const Language& language, std::ostream* os) { *os << language.name; }

// Binary mode keeps CR LF pairs and zero bytes as they are in the file. A file that cannot be
// opened gives an empty string, not an error, so callers have to check for that.
std::string ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Converts with no fallback: nothing when a character has no counterpart in `to`.
std::optional<std::string> Convert(const std::string& in, const char* from, const char* to) {
  try {
    return testsupport::ConvertText(in, from, to);
  } catch (const std::invalid_argument& error) {
    // An invalid_argument is recorded as a test failure of its own before it becomes an empty
    // result, which keeps it apart from a character that merely has no counterpart.
    ADD_FAILURE() << error.what();
    return std::nullopt;
  }
}

// CR LF separates lines here and does not end them: "a\r\nb" gives two elements, "a\r\n" gives "a"
// and "", and empty input gives one empty element. A lone CR or LF stays inside its line, where
// the text check can find it.
std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

// The texts of a resource as UTF-8 lines, one per CR LF-ended line; fails the test when the resource
// is not well formed.
std::vector<std::string> ReadResourceLines(const std::string& name) {
  const std::filesystem::path file = kLangDir / (name + ".txt");
  if (!std::filesystem::exists(file)) {
    ADD_FAILURE() << file.filename() << " is missing";
    return {};
  }
  const std::string bytes = ReadBytes(file);
  // The length is tested first, which also lets the loop below read bytes[i + 1] without running
  // past the end. A file holding just the mark passes here and fails later for its missing CR LF.
  if (bytes.size() < 2 || bytes.size() % 2 != 0 || bytes.compare(0, 2, "\xFF\xFE") != 0) {
    ADD_FAILURE() << name << ": not UTF-16LE with a byte-order mark (" << bytes.size() << " bytes)";
    return {};
  }
  // Both bytes of a unit must be zero, because a single zero byte is normal in UTF-16LE: "A" is
  // stored as 41 00. The loop starts behind the mark and moves one unit at a time.
  for (std::size_t i = 2; i < bytes.size(); i += 2) {
    if (bytes[i] == '\0' && bytes[i + 1] == '\0') {
      ADD_FAILURE() << name << ": zero character at byte " << i;
      return {};
    }
  }
  const std::optional<std::string> text = Convert(bytes.substr(2), "UTF-16LE", "UTF-8");
  if (!text) {
    ADD_FAILURE() << name << ": does not decode as UTF-16LE";
    return {};
  }
  if (text->size() < 2 || text->compare(text->size() - 2, 2, "\r\n") != 0) {
    ADD_FAILURE() << name << ": last line not ended by CR LF";
    return {};
  }
  // The final CR LF is dropped before splitting; otherwise a resource of 81 lines would give 82
  // elements, the last one empty.
  return SplitCrLf(text->substr(0, text->size() - 2));
}

class LanguageTextsTest : public ::testing::TestWithParam<Language> {};

TEST_P(LanguageTextsTest, ResourceIsWellFormedMatchesItsSourceAndFitsItsCodePage) {
  const Language& language = GetParam();
  const std::vector<std::string> lines = ReadResourceLines(language.name);
  // A resource that can be read gives at least one element, so an empty vector can only mean that
  // reading failed and has already been reported.
  ASSERT_FALSE(lines.empty());
  ASSERT_EQ(lines.size(), kResourceLines);
  EXPECT_EQ(lines[79], "") << "line 80";
  EXPECT_EQ(lines[80], "") << "line 81";

  // English is the reference for which numbers carry a text. Its size is checked because the loop
  // indexes it up to 78.
  const std::vector<std::string> english = ReadResourceLines("English");
  ASSERT_GE(english.size(), static_cast<std::size_t>(kUsedTexts));
  for (int n = 1; n <= kUsedTexts; ++n) {
    const std::string& text = lines[n - 1];
    SCOPED_TRACE("text " + std::to_string(n) + ": \"" + text + "\"");
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << "line end inside a text";
    EXPECT_EQ(text.empty(), english[n - 1].empty()) << "English: \"" << english[n - 1] << "\"";
    // The text goes to the code page and back. The first conversion catches characters the code
    // page lacks, and the comparison catches those that come back as something else.
    const std::optional<std::string> encoded = Convert(text, "UTF-8", language.codePage);
    ASSERT_TRUE(encoded.has_value()) << "not representable in " << language.codePage;
    EXPECT_EQ(Convert(*encoded, language.codePage, "UTF-8").value_or("(not convertible back)"), text)
        << "changed by " << language.codePage;
  }

  std::string source = ReadBytes(kLangDir / "src" / (std::string(language.name) + ".txt"));
  ASSERT_FALSE(source.empty()) << "source missing";
  std::string crlf;
  // Each LF of the source becomes CR LF, so "A\nB" turns into "A\r\nB". A source that already held
  // CR LF would get a second CR and no longer match its resource.
  for (char c : source) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  const std::optional<std::string> utf16 = Convert(crlf, "UTF-8", "UTF-16LE");
  ASSERT_TRUE(utf16.has_value()) << "source is not UTF-8";
  // The mark is put in front by hand to rebuild the whole file. Comparing inside EXPECT_TRUE keeps
  // a mismatch from printing both files.
  EXPECT_TRUE(ReadBytes(kLangDir / (std::string(language.name) + ".txt")) == "\xFF\xFE" + *utf16)
      << "out of date with its source: run scripts/make_language_texts.sh " << language.name;
}

// These names become part of the test names, so GoogleTest needs them to be unique and free of
// characters such as spaces and dashes.
std::string LanguageName(const ::testing::TestParamInfo<Language>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(AllLanguages, LanguageTextsTest, ::testing::ValuesIn(kLanguages), LanguageName);

// Checks texts spread over the whole range, so a line inserted or lost in English shows up even
// when the line count still fits; text 14, for example, must be at index 13.
TEST(EnglishTextsTest, SitOnTheirNumbers) {
  const std::vector<std::string> english = ReadResourceLines("English");
  ASSERT_GE(english.size(), static_cast<std::size_t>(kUsedTexts));
  const std::pair<int, const char*> expected[] = {
      {1, "UpdateTool"},
      {2, "Select your language ..."},
      {14, "Please wait..."},
      {38, "The update was successful!"},
      {43, "Not enough memory available"},
      {47, "Cannot connect mobile"},
      {55, "Overflow on error list!"},
      {64, "Press the ON/OFF key on your phone."},
  };
  for (const auto& [n, text] : expected) EXPECT_EQ(english[n - 1], text) << "text " << n;
}

}  // namespace
