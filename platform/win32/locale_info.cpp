// The user's language data from the system itself: GetUserDefaultLCID, GetACP and GetLocaleInfo.
#include "platform/locale_info.h"

#include <windows.h>

#include <cstdlib>

namespace platform {
namespace {

// One text of a locale's data; empty when the system has none.
std::string LocaleText(LCID locale, LCTYPE type) {
  char buffer[128];
  const int length = ::GetLocaleInfoA(locale, type, buffer, sizeof buffer);
  return length > 1 ? std::string(buffer, static_cast<std::size_t>(length - 1)) : std::string();
}

// The same as UTF-8 (native names are in the language's own script, outside the ANSI code page).
std::string LocaleTextUtf8(LCID locale, LCTYPE type) {
  wchar_t wide[128];
  const int length = ::GetLocaleInfoW(locale, type, wide, 128);
  if (length <= 1) return {};
  char utf8[512];
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide, length - 1, utf8, sizeof utf8, nullptr, nullptr);
  return bytes > 0 ? std::string(utf8, static_cast<std::size_t>(bytes)) : std::string();
}

// The neutral language 0 is no language: made up with a sublanguage it would be the user's default
// locale (LOCALE_USER_DEFAULT) and give the user's data.
bool IsNeutral(std::uint32_t localeId) { return (localeId & 0x3FFu) == LANG_NEUTRAL; }

// A locale id of only a primary language stands for that language's usual locale.
LCID WithSublanguage(std::uint32_t localeId) {
  if ((localeId & ~0x3FFu) != 0) return localeId;
  return MAKELCID(MAKELANGID(localeId & 0x3FFu, SUBLANG_DEFAULT), SORT_DEFAULT);
}

}  // namespace

// "de_DE": the user's language and country as the system names them.
std::string ProcessLocaleName() {
  const std::string language = LocaleText(LOCALE_USER_DEFAULT, LOCALE_SISO639LANGNAME);
  const std::string country = LocaleText(LOCALE_USER_DEFAULT, LOCALE_SISO3166CTRYNAME);
  if (language.empty()) return {};
  return country.empty() ? language : language + "_" + country;
}

std::uint32_t LocaleIdOfName(std::string_view localeName) {
  // language[_territory][.codeset][@modifier] → "language-territory", as the system names locales.
  localeName = localeName.substr(0, localeName.find_first_of(".@"));
  if (localeName.empty() || localeName == "C" || localeName == "POSIX") return kLocaleEnglishUs;
  std::wstring name;
  for (const char c : localeName) name += c == '_' ? L'-' : static_cast<wchar_t>(static_cast<unsigned char>(c));
  LCID locale = ::LocaleNameToLCID(name.c_str(), 0);
  if (locale == 0 || locale == LOCALE_CUSTOM_UNSPECIFIED) {
    // A territory the system does not know: the language's usual locale.
    const std::wstring language = name.substr(0, name.find(L'-'));
    locale = ::LocaleNameToLCID(language.c_str(), 0);
    if (locale == 0 || locale == LOCALE_CUSTOM_UNSPECIFIED) return kLocaleEnglishUs;
  }
  return WithSublanguage(locale);
}

std::uint32_t AnsiCodePageOfLocale(std::uint32_t localeId) {
  if (IsNeutral(localeId)) return 1252;
  const std::string codePage = LocaleText(WithSublanguage(localeId), LOCALE_IDEFAULTANSICODEPAGE);
  const unsigned long value = codePage.empty() ? 0 : std::strtoul(codePage.c_str(), nullptr, 10);
  // 0 is a locale with only Unicode text: it has no ANSI code page of its own.
  return value != 0 ? static_cast<std::uint32_t>(value) : 1252;
}

std::optional<std::string> NativeLanguageName(std::uint32_t localeId) {
  if (IsNeutral(localeId)) return std::nullopt;
  std::string name = LocaleTextUtf8(WithSublanguage(localeId), LOCALE_SNATIVELANGNAME);
  if (name.empty()) return std::nullopt;
  return name;
}

std::uint32_t UserDefaultLocaleId() { return ::GetUserDefaultLCID(); }

std::uint32_t AnsiCodePage() { return ::GetACP(); }

}  // namespace platform
