// Code page conversions with the system's own MultiByteToWideChar and WideCharToMultiByte. Characters
// without a counterpart become the system's default character, '?'.
#include "platform/code_page.h"

#include <windows.h>

#include <cstring>

namespace platform {
namespace {

int Length(std::size_t size) { return size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size); }

// UTF-16 to the code page (CP_UTF8 included); empty for empty text.
std::string FromWide(UINT codePage, std::wstring_view text) {
  if (text.empty()) return {};
  // No "best fit" stand-ins ("ş" as "s"): a character the code page lacks is the default character.
  const DWORD flags = codePage == CP_UTF8 || codePage == CP_UTF7 ? 0 : WC_NO_BEST_FIT_CHARS;
  const int needed = ::WideCharToMultiByte(codePage, flags, text.data(), Length(text.size()), nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string out(static_cast<std::size_t>(needed), '\0');
  ::WideCharToMultiByte(codePage, flags, text.data(), Length(text.size()), out.data(), needed, nullptr, nullptr);
  return out;
}

// The code page's text to UTF-16; bytes that form no character become '?'.
std::wstring ToWide(UINT codePage, std::string_view text) {
  if (text.empty()) return {};
  const int needed = ::MultiByteToWideChar(codePage, 0, text.data(), Length(text.size()), nullptr, 0);
  if (needed <= 0) return {};
  std::wstring out(static_cast<std::size_t>(needed), L'\0');
  ::MultiByteToWideChar(codePage, 0, text.data(), Length(text.size()), out.data(), needed);
  for (wchar_t& c : out) {
    if (c == 0xFFFD) c = L'?';
  }
  return out;
}

}  // namespace

CodePageResult WideToCodePage(std::uint32_t codePage, std::u16string_view text, std::span<char> output) {
  if (!IsValidCodePage(codePage) || text.empty()) return {0, CodePageError::kInvalidParameter};
  const std::string converted =
      FromWide(codePage, std::wstring_view(reinterpret_cast<const wchar_t*>(text.data()), text.size()));
  return CopyConverted(converted, output);
}

std::optional<std::string> CodePageToUtf8(std::uint32_t codePage, std::string_view text) {
  if (!IsValidCodePage(codePage)) return std::nullopt;
  return FromWide(CP_UTF8, ToWide(codePage, text));
}

std::optional<std::string> Utf8ToCodePage(std::uint32_t codePage, std::string_view text) {
  if (!IsValidCodePage(codePage)) return std::nullopt;
  return FromWide(codePage, ToWide(CP_UTF8, text));
}

bool IsValidCodePage(std::uint32_t codePage) { return IsKnownCodePage(codePage) && ::IsValidCodePage(codePage) != 0; }

}  // namespace platform
