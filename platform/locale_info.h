// The user's language data as Windows gives it (ANSI code page, default locale id, native language
// name), taken from the process locale: the first non-empty of LC_ALL, LC_MESSAGES and LANG.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::uint32_t kLocaleEnglishUs = 0x0409;

// The locale name the process runs under ("de_DE.UTF-8"); empty when none of the variables is set.
std::string ProcessLocaleName();

// The locale id that a locale name stands for: "de_AT.UTF-8" gives 0x0C07, "pt" (no territory, or
// one we do not know) the language's usual country, 0x0816. "C", "POSIX", an empty name and a
// language we do not know give en_US, 0x0409.
std::uint32_t LocaleIdOfName(std::string_view localeName);

// The ANSI code page of a locale id (1252 Western, 1250 Central European, 1251 Cyrillic, 932, 936 ...);
// a locale id of only a primary language, or with a sublanguage we do not list, stands for that
// language's usual locale. 1252 for a language we do not know.
std::uint32_t AnsiCodePageOfLocale(std::uint32_t localeId);

// The language's name in itself (UTF-8, "Deutsch", "français", "русский") for a locale id, read the
// same way (7 or 0x19 alone: the language's usual locale). Nothing for a locale without one.
std::optional<std::string> NativeLanguageName(std::uint32_t localeId);

// Of the process locale: the user's default locale id and the system's ANSI code page.
std::uint32_t UserDefaultLocaleId();
std::uint32_t AnsiCodePage();

}  // namespace platform
