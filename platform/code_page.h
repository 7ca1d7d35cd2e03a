// Conversions between UTF-16 or UTF-8 and the Windows code pages by number (874, 932, 936, 949, 950,
// 1250 .. 1258, 1361, and 65001, UTF-8), the same on every system: a character that has no counterpart
// in the target becomes '?', the system's default character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// Why a conversion failed as a whole (the system's last-error values of such a failure).
enum class CodePageError {
  kNone,
  kInsufficientBuffer,  // the output cannot hold the result
  kInvalidFlags,        // not produced here; kept for the callers that report it
  kInvalidParameter,    // unknown code page, or nothing to convert
};

struct CodePageResult {
  // Bytes written; with an empty output, the bytes needed. On a failure, the bytes that were written
  // before it (0 for an invalid parameter).
  std::size_t length = 0;
  CodePageError error = CodePageError::kNone;
};

// UTF-16 text to the code page, as the wide-character conversion without a default character of
// its own. An empty `output` asks only for the size needed.
CodePageResult WideToCodePage(std::uint32_t codePage, std::u16string_view text, std::span<char> output);
// The converted text into output as WideToCodePage reports it: only its size for an empty output, as
// much as fits with kInsufficientBuffer when it does not fit (posix/ and win32/ convert, this copies).
CodePageResult CopyConverted(const std::string& converted, std::span<char> output);

// Code page text to UTF-8 (bytes that form no character become '?'); nothing for an unknown code page.
std::optional<std::string> CodePageToUtf8(std::uint32_t codePage, std::string_view text);
// UTF-8 to the code page (unmappable characters and malformed bytes become '?'); nothing for an
// unknown code page.
std::optional<std::string> Utf8ToCodePage(std::uint32_t codePage, std::string_view text);

// True for the code pages listed above, whether or not this system can convert them.
bool IsKnownCodePage(std::uint32_t codePage);
// True when the code page is known and the system can convert it.
bool IsValidCodePage(std::uint32_t codePage);

}  // namespace platform
