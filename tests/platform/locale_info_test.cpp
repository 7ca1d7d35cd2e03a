// The user's locale data from the process locale, and the code page conversions.

#include "platform/locale_info.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "tests/support/scoped_env.h"

namespace {

using testsupport::ScopedEnvironmentVariable;

// One row checks two steps: the name must give the locale id, and the id that comes back must give
// the code page.
struct LocaleCase {
  const char* name;
  std::uint32_t localeId;
  std::uint32_t codePage;
  bool ownTable = false;  // our POSIX table's choice, where the Windows system's locale data decides otherwise
};

#ifdef _WIN32
// A constant instead of #ifdef around the checks: both branches of each if are compiled on every
// platform, and only one of them runs.
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// The rows also fix the fallbacks. An encoding suffix does not choose the code page (ko_KR.EUC-KR
// still gives 949), letter case does not matter, and an unknown territory falls back to its
// language (de_BE gives 0x0407). "C", "POSIX", the empty name and an unknown language all give
// 0x0409. The modifier @latin does count: it moves sr_RS from 1251 to 1250.
TEST(LocaleInfoTest, LocaleNamesGiveTheirLocaleIdAndAnsiCodePage) {
  // An id holds the primary language in its low ten bits and the sublanguage above them: 0x0C07 is
  // sublanguage 3 (3 << 10 = 0x0C00) of language 7, German.
  const LocaleCase cases[] = {
      {"de_DE.UTF-8", 0x0407, 1252},   {"de_AT", 0x0C07, 1252},        {"de", 0x0407, 1252},
      {"de_BE.UTF-8", 0x0407, 1252},   {"en_US.UTF-8", 0x0409, 1252},  {"en_GB", 0x0809, 1252},
      {"pt_BR", 0x0416, 1252},         {"pt_PT.UTF-8", 0x0816, 1252},  {"pt", 0x0816, 1252, true},
      {"zh_CN.UTF-8", 0x0804, 936},    {"zh_SG", 0x1004, 936},         {"zh_TW.UTF-8@radical", 0x0404, 950},
      {"zh_HK.UTF-8", 0x0C04, 950},    {"zh", 0x0804, 936},            {"ja_JP.UTF-8", 0x0411, 932},
      {"ko_KR.EUC-KR", 0x0412, 949},   {"ru_RU.UTF-8", 0x0419, 1251},  {"bg_BG", 0x0402, 1251},
      {"cs_CZ", 0x0405, 1250},         {"pl_PL.ISO-8859-2", 0x0415, 1250}, {"sk_SK", 0x041B, 1250},
      {"sl_SI", 0x0424, 1250},         {"hr_HR", 0x041A, 1250},        {"hu_HU", 0x040E, 1250},
      {"el_GR.UTF-8", 0x0408, 1253},   {"tr_TR", 0x041F, 1254},        {"he_IL", 0x040D, 1255},
      {"ar_EG.UTF-8", 0x0C01, 1256},   {"th_TH", 0x041E, 874},         {"lt_LT", 0x0427, 1257},
      {"vi_VN", 0x042A, 1258},         {"es_ES", 0x0C0A, 1252},        {"es_MX", 0x080A, 1252},
      {"ca_ES", 0x0403, 1252},         {"da_DK", 0x0406, 1252},        {"nl_NL", 0x0413, 1252},
      {"fi_FI", 0x040B, 1252},         {"fr_CA", 0x0C0C, 1252},        {"it_IT", 0x0410, 1252},
      {"id_ID", 0x0421, 1252},         {"ms_MY", 0x043E, 1252},        {"nb_NO", 0x0414, 1252},
      {"sv_SE", 0x041D, 1252},         {"sr_RS", 0x0C1A, 1251, true},  {"sr_RS@latin", 0x081A, 1250, true},
      {"DE_de.utf8", 0x0407, 1252},    {"C", 0x0409, 1252},            {"C.UTF-8", 0x0409, 1252},
      {"POSIX", 0x0409, 1252},         {"", 0x0409, 1252},             {"xx_YY", 0x0409, 1252},
  };
  for (const LocaleCase& c : cases) {
    if (kWindows && c.ownTable) continue;
    SCOPED_TRACE(c.name);
    // The code page is looked up from this result, not from the row's id, so a wrong id can fail
    // both checks of a row.
    const std::uint32_t id = platform::LocaleIdOfName(c.name);
    EXPECT_EQ(id, c.localeId);
    EXPECT_EQ(platform::AnsiCodePageOfLocale(id), c.codePage);
  }
  // A primary language alone, or a sublanguage not listed, stands for the language's usual locale.
  EXPECT_EQ(platform::AnsiCodePageOfLocale(0x19), 1251u);
  if (!kWindows) {
    // 0x7C04 is language 4, Chinese, with sublanguage 0x1F, which no row above uses.
    EXPECT_EQ(platform::AnsiCodePageOfLocale(0x7C04), 936u);  // on Windows the traditional script, 950
  }
  EXPECT_EQ(platform::AnsiCodePageOfLocale(0x0077), 1252u);
  EXPECT_EQ(platform::AnsiCodePageOfLocale(0), 1252u);  // the neutral language, not the user's
}

// On Windows the user's locale is the system's, not the environment's.
#ifndef _WIN32
TEST(LocaleInfoTest, TheFirstNonEmptyVariableDecides) {
  // Empty, not unset: an empty LC_ALL must be passed over, so that LC_MESSAGES decides ahead of
  // LANG.
  ScopedEnvironmentVariable all("LC_ALL", "");
  ScopedEnvironmentVariable messages("LC_MESSAGES", "ru_RU.UTF-8");
  ScopedEnvironmentVariable lang("LANG", "de_DE.UTF-8");
  EXPECT_EQ(platform::ProcessLocaleName(), "ru_RU.UTF-8");
  EXPECT_EQ(platform::UserDefaultLocaleId(), 0x0419u);
  EXPECT_EQ(platform::AnsiCodePage(), 1251u);
  {
    // LC_ALL outranks the other two once it has a value. The end of this block must bring back the
    // empty value, or the checks below would still see zh_TW. The locale has to be read anew at
    // each call for these changes to show.
    ScopedEnvironmentVariable allSet("LC_ALL", "zh_TW.UTF-8");
    EXPECT_EQ(platform::UserDefaultLocaleId(), 0x0404u);
    EXPECT_EQ(platform::AnsiCodePage(), 950u);
  }
  testsupport::UnsetEnv("LC_MESSAGES");
  EXPECT_EQ(platform::UserDefaultLocaleId(), 0x0407u);
  // With nothing left to read, the name is empty and gives the same 0x0409 and 1252 as the empty
  // name in the table above.
  testsupport::UnsetEnv("LANG");
  EXPECT_EQ(platform::ProcessLocaleName(), "");
  EXPECT_EQ(platform::UserDefaultLocaleId(), 0x0409u);
  EXPECT_EQ(platform::AnsiCodePage(), 1252u);
}
#endif

TEST(LocaleInfoTest, NativeNamesByLocaleIdAndPrimaryLanguage) {
  // value_or("-") turns a missing name into a readable mismatch, where dereferencing an empty
  // optional would be undefined.
  EXPECT_EQ(platform::NativeLanguageName(0x0407).value_or("-"), "Deutsch");
  EXPECT_EQ(platform::NativeLanguageName(7).value_or("-"), "Deutsch");
  EXPECT_EQ(platform::NativeLanguageName(0x0C07).value_or("-"), "Deutsch");
  EXPECT_EQ(platform::NativeLanguageName(9).value_or("-"), "English");
  EXPECT_EQ(platform::NativeLanguageName(12).value_or("-"), "français");
  EXPECT_EQ(platform::NativeLanguageName(25).value_or("-"), "русский");
  // 26 is 0x1A, the primary language that hr_HR (0x041A) and sr_RS (0x0C1A) share; alone it stands
  // for Croatian.
  EXPECT_EQ(platform::NativeLanguageName(26).value_or("-"), "hrvatski");
  EXPECT_EQ(platform::NativeLanguageName(20).value_or("-"), "norsk bokmål");
  EXPECT_EQ(platform::NativeLanguageName(0x0411).value_or("-"), "日本語");
  if (kWindows) {
    // Wine's locale data spell these otherwise ("Indonesia", "中文 (简体)"); the scripts still differ.
    EXPECT_NE(platform::NativeLanguageName(2052), platform::NativeLanguageName(1028));
  } else {
    EXPECT_EQ(platform::NativeLanguageName(33).value_or("-"), "Bahasa Indonesia");
    EXPECT_EQ(platform::NativeLanguageName(62).value_or("-"), "Bahasa Melayu");
    // The two Chinese scripts must be told apart in the list.
    EXPECT_EQ(platform::NativeLanguageName(2052).value_or("-"), "中文(简体)");
    EXPECT_EQ(platform::NativeLanguageName(1028).value_or("-"), "中文(繁體)");
    // For Chinese the sublanguage matters, unlike the Austrian id above, which gives plain
    // "Deutsch": 0x0C04, Hong Kong, takes the traditional script.
    EXPECT_EQ(platform::NativeLanguageName(0x0C04).value_or("-"), "中文(繁體)");
  }
  // Id 0 has no name, although it does have a code page (1252).
  EXPECT_FALSE(platform::NativeLanguageName(0).has_value());
  if (!kWindows) {
    EXPECT_FALSE(platform::NativeLanguageName(0x0077).has_value());  // Windows knows 0x77, Somali
  }
}

TEST(CodePageTest, WideToCodePageReplacesWhatTheCodePageLacks) {
  const std::u16string text = u"\uFEFFGr\u00FC\u00DFe \u0416 \U0001F600!";
  // An empty output buffer only measures. The second call then gets a buffer of exactly that
  // length and must not report it as too small.
  const platform::CodePageResult needed = platform::WideToCodePage(1252, text, {});
  EXPECT_EQ(needed.error, platform::CodePageError::kNone);
  std::string out(needed.length, '\0');
  const platform::CodePageResult done = platform::WideToCodePage(1252, text, out);
  EXPECT_EQ(done.error, platform::CodePageError::kNone);
  // A surrogate pair is one character (Wine's conversion makes it two).
  if (!kWindows) {
    // The 12 UTF-16 units become 11 bytes, as the surrogate pair gives a single '?'; the byte
    // order mark and the Cyrillic letter give one each. The literal is split after \xDF because
    // the hex escape would otherwise take in the 'e'.
    EXPECT_EQ(out.substr(0, done.length), "?Gr\xFC\xDF" "e ? ?!");
  }

  const std::u16string chinese = u"\u8BF7\u9009\u62E9 A";
  std::string gbk(16, '\0');
  // Three characters of two bytes each and two ASCII ones make 8 bytes, so only that part of the
  // 16-byte buffer is compared.
  const platform::CodePageResult converted = platform::WideToCodePage(936, chinese, gbk);
  EXPECT_EQ(gbk.substr(0, converted.length), "\xC7\xEB\xD1\xA1\xD4\xF1 A");
  // A lone surrogate is a character that cannot be converted.
  std::string lone(8, '\0');
  const std::u16string broken = {u'a', static_cast<char16_t>(0xD800), u'b'};
  EXPECT_EQ(lone.substr(0, platform::WideToCodePage(1251, broken, lone).length), "a?b");
}

TEST(CodePageTest, WideToCodePageFailures) {
  char small[3];
  const platform::CodePageResult tooSmall = platform::WideToCodePage(1252, u"abcdef", small);
  EXPECT_EQ(tooSmall.error, platform::CodePageError::kInsufficientBuffer);
  // On a short buffer the length is what was written, 3, not the 6 bytes needed, and the part that
  // fits stays in the buffer.
  EXPECT_EQ(tooSmall.length, 3u);
  EXPECT_EQ(std::string(small, 3), "abc");

  char out[8];
  EXPECT_EQ(platform::WideToCodePage(12345, u"abc", out).error, platform::CodePageError::kInvalidParameter);
  EXPECT_EQ(platform::WideToCodePage(12345, u"abc", out).length, 0u);
  // Empty input is an error even with a valid code page and enough room.
  EXPECT_EQ(platform::WideToCodePage(1252, u"", out).error, platform::CodePageError::kInvalidParameter);
}

TEST(CodePageTest, Utf8AndCodePageBothWays) {
  EXPECT_EQ(platform::Utf8ToCodePage(1251, "русский").value_or("-"), "\xF0\xF3\xF1\xF1\xEA\xE8\xE9");
  // 1252 has no ş, so it becomes '?', while ü and ç each have a byte.
  EXPECT_EQ(platform::Utf8ToCodePage(1252, "Türkçe ş").value_or("-"), "T\xFCrk\xE7" "e ?");
  // The system's conversion on Windows makes a cut-off sequence one '?'.
  if (!kWindows) {
    // Malformed UTF-8 bytes become '?' one by one; a whole unmappable sequence becomes one '?'.
    EXPECT_EQ(platform::Utf8ToCodePage(1252, "a\xFF" "b\xE4\xB8" "c中").value_or("-"), "a?b??c?");
  }
  EXPECT_EQ(platform::CodePageToUtf8(1253, "\xC5\xEB\xEB\xE7\xED\xE9\xEA\xDC").value_or("-"), "Ελληνικά");
  EXPECT_EQ(platform::CodePageToUtf8(950, "\xBD\xD0 ok").value_or("-"), "請 ok");
  EXPECT_EQ(platform::CodePageToUtf8(936, "x\xC7").value_or("-"), "x?");  // ends inside a character
  EXPECT_EQ(platform::CodePageToUtf8(874, "\xE4\xB7\xC2").value_or("-"), "ไทย");
  // An unsupported code page gives no value at all, unlike a character that cannot be converted,
  // which gives '?'.
  EXPECT_FALSE(platform::CodePageToUtf8(65000, "a").has_value());
  // 0 is not taken as the system's default code page.
  EXPECT_FALSE(platform::Utf8ToCodePage(0, "a").has_value());
}

// A system set to UTF-8 (65001) converts like any other code page: the language texts must not come out
// empty there.
TEST(CodePageTest, Utf8IsACodePageLikeTheOthers) {
  EXPECT_TRUE(platform::IsValidCodePage(65001));
  const std::u16string text = u"\uFEFFДмитрий 更新工具 \U0001F600";
  std::string out(64, '\0');
  const platform::CodePageResult converted = platform::WideToCodePage(65001, text, out);
  EXPECT_EQ(converted.error, platform::CodePageError::kNone);
  // Nothing is replaced here: the byte order mark becomes three bytes and the surrogate pair one
  // sequence of four.
  EXPECT_EQ(out.substr(0, converted.length), "\xEF\xBB\xBF" "Дмитрий 更新工具 \xF0\x9F\x98\x80");
  EXPECT_EQ(platform::WideToCodePage(65001, text, {}).length, converted.length);
  EXPECT_EQ(platform::Utf8ToCodePage(65001, "Дмитрий 更新").value_or("-"), "Дмитрий 更新");
  EXPECT_EQ(platform::CodePageToUtf8(65001, "更新 ok").value_or("-"), "更新 ok");
  // Even from UTF-8 to UTF-8 the bytes are checked, not just copied: the malformed one becomes
  // '?'.
  EXPECT_EQ(platform::CodePageToUtf8(65001, "a\xFF" "b").value_or("-"), "a?b");
}

TEST(CodePageTest, ValidCodePages) {
  for (std::uint32_t codePage : {874u, 932u, 936u, 949u, 950u, 1250u, 1251u, 1252u, 1253u, 1254u, 1255u, 1256u,
                                 1257u, 1258u, 1361u, 65001u}) {
    EXPECT_TRUE(platform::IsValidCodePage(codePage)) << codePage;
  }
  // 1249 and 1259 lie just outside the run 1250 to 1258, and 65000 just below 65001, so a range
  // check that is off by one fails here.
  for (std::uint32_t codePage : {0u, 437u, 1249u, 1259u, 65000u}) {
    EXPECT_FALSE(platform::IsValidCodePage(codePage)) << codePage;
  }
}

}  // namespace
