/*
 * Turns POSIX locale names into Windows locale ids, and those ids into code pages and language
 * names, all from one constant table. A name is split into language, territory and modifier and
 * looked up by text; the id it yields is then the key for the other two lookups. Both searches
 * prefer an exact entry and fall back to the first one that fits the language, so the order of the
 * table's rows is part of the behaviour. Nothing is cached: the process locale is read from the
 * environment again at each call.
 */
#include "platform/locale_info.h"

#include <cstdlib>

namespace platform {

namespace {

// One row serves both searches: by language and territory, and by locale id. Two rows may share an
// id when a language has an older code, as "he" and "iw" do; a search by id then finds the upper
// one, so such rows must agree in code page and name.
struct LocaleEntry {
  const char* language;    // lower-case code; "sr@latin" for a script named by the locale's modifier
  const char* territory;   // upper-case code
  // For example 0x0C07 (de_AT) is primary language 0x07 with sublanguage 3, since 3 << 10 is
  // 0x0C00.
  std::uint32_t localeId;  // primary language in the low 10 bits, sublanguage above
  std::uint32_t ansiCodePage;
  const char* nativeName;  // UTF-8; nullptr when the locale has none
};

// The first entry of a language is its usual locale: the one a name without territory (or with one
// not listed) gets, and the one a locale id of only the primary language stands for.
constexpr LocaleEntry kLocales[] = {
    {"ar", "SA", 0x0401, 1256, "العربية"},
    {"ar", "IQ", 0x0801, 1256, "العربية"},
    {"ar", "EG", 0x0C01, 1256, "العربية"},
    {"ar", "LY", 0x1001, 1256, "العربية"},
    {"ar", "DZ", 0x1401, 1256, "العربية"},
    {"ar", "MA", 0x1801, 1256, "العربية"},
    {"ar", "TN", 0x1C01, 1256, "العربية"},
    {"ar", "OM", 0x2001, 1256, "العربية"},
    {"ar", "YE", 0x2401, 1256, "العربية"},
    {"ar", "SY", 0x2801, 1256, "العربية"},
    {"ar", "JO", 0x2C01, 1256, "العربية"},
    {"ar", "LB", 0x3001, 1256, "العربية"},
    {"ar", "KW", 0x3401, 1256, "العربية"},
    {"ar", "AE", 0x3801, 1256, "العربية"},
    {"ar", "BH", 0x3C01, 1256, "العربية"},
    {"ar", "QA", 0x4001, 1256, "العربية"},
    {"bg", "BG", 0x0402, 1251, "български"},
    {"ca", "ES", 0x0403, 1252, "català"},
    {"zh", "CN", 0x0804, 936, "中文(简体)"},
    {"zh", "TW", 0x0404, 950, "中文(繁體)"},
    {"zh", "HK", 0x0C04, 950, "中文(繁體)"},
    {"zh", "SG", 0x1004, 936, "中文(简体)"},
    {"zh", "MO", 0x1404, 950, "中文(繁體)"},
    {"cs", "CZ", 0x0405, 1250, "čeština"},
    {"da", "DK", 0x0406, 1252, "dansk"},
    {"de", "DE", 0x0407, 1252, "Deutsch"},
    {"de", "CH", 0x0807, 1252, "Deutsch"},
    {"de", "AT", 0x0C07, 1252, "Deutsch"},
    {"de", "LU", 0x1007, 1252, "Deutsch"},
    {"de", "LI", 0x1407, 1252, "Deutsch"},
    {"el", "GR", 0x0408, 1253, "Ελληνικά"},
    {"en", "US", 0x0409, 1252, "English"},
    {"en", "GB", 0x0809, 1252, "English"},
    {"en", "AU", 0x0C09, 1252, "English"},
    {"en", "CA", 0x1009, 1252, "English"},
    {"en", "NZ", 0x1409, 1252, "English"},
    {"en", "IE", 0x1809, 1252, "English"},
    {"en", "ZA", 0x1C09, 1252, "English"},
    {"en", "JM", 0x2009, 1252, "English"},
    {"en", "BZ", 0x2809, 1252, "English"},
    {"en", "TT", 0x2C09, 1252, "English"},
    {"en", "ZW", 0x3009, 1252, "English"},
    {"en", "PH", 0x3409, 1252, "English"},
    {"en", "IN", 0x4009, 1252, "English"},
    {"en", "MY", 0x4409, 1252, "English"},
    {"en", "SG", 0x4809, 1252, "English"},
    {"es", "ES", 0x0C0A, 1252, "español"},
    {"es", "MX", 0x080A, 1252, "español"},
    {"es", "GT", 0x100A, 1252, "español"},
    {"es", "CR", 0x140A, 1252, "español"},
    {"es", "PA", 0x180A, 1252, "español"},
    {"es", "DO", 0x1C0A, 1252, "español"},
    {"es", "VE", 0x200A, 1252, "español"},
    {"es", "CO", 0x240A, 1252, "español"},
    {"es", "PE", 0x280A, 1252, "español"},
    {"es", "AR", 0x2C0A, 1252, "español"},
    {"es", "EC", 0x300A, 1252, "español"},
    {"es", "CL", 0x340A, 1252, "español"},
    {"es", "UY", 0x380A, 1252, "español"},
    {"es", "PY", 0x3C0A, 1252, "español"},
    {"es", "BO", 0x400A, 1252, "español"},
    {"es", "SV", 0x440A, 1252, "español"},
    {"es", "HN", 0x480A, 1252, "español"},
    {"es", "NI", 0x4C0A, 1252, "español"},
    {"es", "PR", 0x500A, 1252, "español"},
    {"es", "US", 0x540A, 1252, "español"},
    {"fi", "FI", 0x040B, 1252, "suomi"},
    {"fr", "FR", 0x040C, 1252, "français"},
    {"fr", "BE", 0x080C, 1252, "français"},
    {"fr", "CA", 0x0C0C, 1252, "français"},
    {"fr", "CH", 0x100C, 1252, "français"},
    {"fr", "LU", 0x140C, 1252, "français"},
    {"fr", "MC", 0x180C, 1252, "français"},
    {"he", "IL", 0x040D, 1255, "עברית"},
    {"iw", "IL", 0x040D, 1255, "עברית"},
    {"hu", "HU", 0x040E, 1250, "magyar"},
    {"is", "IS", 0x040F, 1252, "íslenska"},
    {"it", "IT", 0x0410, 1252, "italiano"},
    {"it", "CH", 0x0810, 1252, "italiano"},
    {"ja", "JP", 0x0411, 932, "日本語"},
    {"ko", "KR", 0x0412, 949, "한국어"},
    {"nl", "NL", 0x0413, 1252, "Nederlands"},
    {"nl", "BE", 0x0813, 1252, "Nederlands"},
    {"nb", "NO", 0x0414, 1252, "norsk bokmål"},
    {"no", "NO", 0x0414, 1252, "norsk bokmål"},
    {"nn", "NO", 0x0814, 1252, "norsk nynorsk"},
    {"pl", "PL", 0x0415, 1250, "polski"},
    {"pt", "PT", 0x0816, 1252, "português"},
    {"pt", "BR", 0x0416, 1252, "português"},
    {"ro", "RO", 0x0418, 1250, "română"},
    {"ru", "RU", 0x0419, 1251, "русский"},
    {"hr", "HR", 0x041A, 1250, "hrvatski"},
    {"hr", "BA", 0x101A, 1250, "hrvatski"},
    {"sr", "RS", 0x0C1A, 1251, "српски"},
    {"sr@latin", "RS", 0x081A, 1250, "srpski"},
    {"bs", "BA", 0x141A, 1250, "bosanski"},
    {"sk", "SK", 0x041B, 1250, "slovenčina"},
    {"sq", "AL", 0x041C, 1250, "shqip"},
    {"sv", "SE", 0x041D, 1252, "svenska"},
    {"sv", "FI", 0x081D, 1252, "svenska"},
    {"th", "TH", 0x041E, 874, "ไทย"},
    {"tr", "TR", 0x041F, 1254, "Türkçe"},
    {"ur", "PK", 0x0420, 1256, "اردو"},
    {"id", "ID", 0x0421, 1252, "Bahasa Indonesia"},
    {"in", "ID", 0x0421, 1252, "Bahasa Indonesia"},
    {"uk", "UA", 0x0422, 1251, "українська"},
    {"be", "BY", 0x0423, 1251, "беларуская"},
    {"sl", "SI", 0x0424, 1250, "slovenščina"},
    {"et", "EE", 0x0425, 1257, "eesti"},
    {"lv", "LV", 0x0426, 1257, "latviešu"},
    {"lt", "LT", 0x0427, 1257, "lietuvių"},
    {"fa", "IR", 0x0429, 1256, "فارسی"},
    {"vi", "VN", 0x042A, 1258, "Tiếng Việt"},
    {"eu", "ES", 0x042D, 1252, "euskara"},
    {"mk", "MK", 0x042F, 1251, "македонски"},
    {"af", "ZA", 0x0436, 1252, "Afrikaans"},
    {"fo", "FO", 0x0438, 1252, "føroyskt"},
    {"ms", "MY", 0x043E, 1252, "Bahasa Melayu"},
    {"ms", "BN", 0x083E, 1252, "Bahasa Melayu"},
    {"kk", "KZ", 0x043F, 1251, "қазақ тілі"},
    {"sw", "KE", 0x0441, 1252, "Kiswahili"},
    {"gl", "ES", 0x0456, 1252, "galego"},
};

// Cuts a locale id down to its primary language: 0x0C0A & 0x3FF is 0x00A.
constexpr std::uint32_t kPrimaryMask = 0x3FF;

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only ASCII letters change, whatever the C locale is; tolower would depend on it. Other bytes
    // stay as they are and simply match no entry.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The entry of a locale id; an id of only a primary language, or with a sublanguage not listed,
// finds that language's usual locale.
const LocaleEntry* EntryOfLocale(std::uint32_t localeId) {
  // The exact pass has to run over the whole table first. 0x0404 (zh_TW) must give code page 950,
  // but a search by primary language alone would stop at zh_CN, which stands above it, and give
  // 936.
  for (const LocaleEntry& entry : kLocales) {
    if (entry.localeId == localeId) return &entry;
  }
  for (const LocaleEntry& entry : kLocales) {
    // Several languages can share a primary language: hr, sr and bs all have 0x1A. A bare 0x1A
    // therefore finds hr_HR, the uppermost of them. An id whose primary language is 0 finds
    // nothing.
    if ((entry.localeId & kPrimaryMask) == (localeId & kPrimaryMask)) return &entry;
  }
  return nullptr;
}

// Expects the language in lower case and the territory in upper case, as the table has them,
// because the comparison is exact. An empty territory equals no entry's, so it leads to the usual
// locale; nullptr means that the language itself is not listed.
const LocaleEntry* EntryOfName(std::string_view language, std::string_view territory) {
  const LocaleEntry* usual = nullptr;
  for (const LocaleEntry& entry : kLocales) {
    if (language != entry.language) continue;
    if (territory == entry.territory) return &entry;
    // Only the first row of the language is kept while the search goes on for the territory: "de"
    // with "XX" ends with de_DE, "de" with "AT" returns from the line above.
    if (usual == nullptr) usual = &entry;
  }
  return usual;
}

}  // namespace

std::string ProcessLocaleName() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // A variable set to nothing is passed over like an unset one, so an empty LC_ALL does not hide
    // LANG. The returned string is a copy and outlives later changes to the environment.
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

std::uint32_t LocaleIdOfName(std::string_view localeName) {
  // language[_territory][.codeset][@modifier]
  std::string_view modifier;
  // The modifier is split off before the codeset, because it stands behind it: "sr_RS.UTF-8@latin"
  // gives "latin" and leaves "sr_RS.UTF-8". Cutting at the dot first would lose it.
  if (const std::size_t at = localeName.find('@'); at != std::string_view::npos) {
    modifier = localeName.substr(at + 1);
    localeName = localeName.substr(0, at);
  }
  // Without a dot, find gives npos and substr keeps the whole name.
  localeName = localeName.substr(0, localeName.find('.'));
  const std::size_t underscore = localeName.find('_');
  const std::string language = Lower(localeName.substr(0, underscore));
  // The test for npos is needed here: npos + 1 wraps to 0, and a name without territory would
  // become its own territory, "de" giving "DE".
  const std::string territory =
      underscore == std::string_view::npos ? std::string() : Upper(localeName.substr(underscore + 1));

  const LocaleEntry* entry = nullptr;
  // The language with its modifier goes first, so "sr_RS@latin" gives 0x081A and not the Cyrillic
  // 0x0C1A. An unlisted territory still keeps the script, since the fallback stays among the
  // "sr@latin" rows.
  if (!modifier.empty()) entry = EntryOfName(language + "@" + Lower(modifier), territory);
  // A modifier that names no listed script is ignored: "de_DE@euro" finds no "de@euro" and is
  // looked up again as plain "de".
  if (entry == nullptr) entry = EntryOfName(language, territory);
  // "C" and "POSIX" need no case of their own: as "c" and "posix" they match no language and end
  // here.
  return entry != nullptr ? entry->localeId : kLocaleEnglishUs;
}

std::uint32_t AnsiCodePageOfLocale(std::uint32_t localeId) {
  const LocaleEntry* entry = EntryOfLocale(localeId);
  return entry != nullptr ? entry->ansiCodePage : 1252;
}

std::optional<std::string> NativeLanguageName(std::uint32_t localeId) {
  const LocaleEntry* entry = EntryOfLocale(localeId);
  if (entry == nullptr || entry->nativeName == nullptr) return std::nullopt;
  return std::string(entry->nativeName);
}

std::uint32_t UserDefaultLocaleId() { return LocaleIdOfName(ProcessLocaleName()); }

// The code page follows from language and territory, not from the codeset in the name:
// "ru_RU.UTF-8" gives 0x0419 and so 1251.
std::uint32_t AnsiCodePage() { return AnsiCodePageOfLocale(UserDefaultLocaleId()); }

}  // namespace platform
