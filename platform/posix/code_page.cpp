#include "platform/code_page.h"

#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace platform {

namespace {

// iconv's name for a known code page ("CP" and the number, but for two); empty for an unknown one.
std::string IconvName(std::uint32_t codePage) {
  if (!IsKnownCodePage(codePage)) return {};
  if (codePage == 65001) return "UTF-8";
  if (codePage == 1361) return "JOHAB";
  return "CP" + std::to_string(codePage);
}

constexpr const char* kNativeUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

class Converter {
 public:
  // An empty name (an unknown code page) makes a converter that is not ok().
  Converter(const std::string& to, const std::string& from)
      : cd_(!to.empty() && !from.empty() ? ::iconv_open(to.c_str(), from.c_str()) : Invalid()) {}
  ~Converter() {
    if (ok()) ::iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return cd_ != Invalid(); }

  // Converts all of `in` (`length` bytes), writing '?' for every character that has no counterpart
  // or is malformed; `charLength` tells how many input bytes that character takes.
  std::string Run(const char* in, std::size_t length, std::size_t (*charLength)(const char*, std::size_t)) {
    std::string out;
    char buffer[1024];
    char* inPtr = const_cast<char*>(in);
    std::size_t inLeft = length;
    for (;;) {
      char* outPtr = buffer;
      std::size_t outLeft = sizeof buffer;
      const bool flushing = inLeft == 0;
      const std::size_t rc = flushing ? ::iconv(cd_, nullptr, nullptr, &outPtr, &outLeft)
                                      : ::iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft);
      const int error = errno;
      out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
      if (rc != static_cast<std::size_t>(-1)) {
        if (flushing) break;
        continue;
      }
      if (error == E2BIG) continue;
      if (error != EILSEQ && error != EINVAL) break;  // any other failure: keep what was converted
      out += '?';
      // EINVAL: the input ends inside a character.
      const std::size_t skip = error == EINVAL ? inLeft : std::clamp<std::size_t>(charLength(inPtr, inLeft), 1, inLeft);
      inPtr += skip;
      inLeft -= skip;
    }
    return out;
  }

 private:
  static iconv_t Invalid() { return reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1)); }
  iconv_t cd_;
};

// Bytes of the UTF-16 character at `p`: a surrogate pair takes four.
std::size_t Utf16CharLength(const char* p, std::size_t left) {
  if (left < 4) return 2;
  char16_t first;
  char16_t second;
  std::memcpy(&first, p, 2);
  std::memcpy(&second, p + 2, 2);
  return first >= 0xD800 && first <= 0xDBFF && second >= 0xDC00 && second <= 0xDFFF ? 4 : 2;
}

// Bytes of the UTF-8 sequence at `p`; 1 when it is malformed.
std::size_t Utf8CharLength(const char* p, std::size_t left) {
  const auto lead = static_cast<unsigned char>(p[0]);
  std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 1;
  if (lead >= 0xF5) length = 1;
  if (length > left) return 1;
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(p[i]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

// A byte that cannot start a character is skipped alone.
std::size_t SingleByte(const char*, std::size_t) { return 1; }

}  // namespace

CodePageResult WideToCodePage(std::uint32_t codePage, std::u16string_view text, std::span<char> output) {
  Converter converter(IconvName(codePage), kNativeUtf16);
  if (!converter.ok() || text.empty()) return {0, CodePageError::kInvalidParameter};
  const std::string converted =
      converter.Run(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t), Utf16CharLength);
  return CopyConverted(converted, output);
}

std::optional<std::string> CodePageToUtf8(std::uint32_t codePage, std::string_view text) {
  Converter converter("UTF-8", IconvName(codePage));
  if (!converter.ok()) return std::nullopt;
  return converter.Run(text.data(), text.size(), SingleByte);
}

std::optional<std::string> Utf8ToCodePage(std::uint32_t codePage, std::string_view text) {
  Converter converter(IconvName(codePage), "UTF-8");
  if (!converter.ok()) return std::nullopt;
  return converter.Run(text.data(), text.size(), Utf8CharLength);
}

bool IsValidCodePage(std::uint32_t codePage) { return Converter(IconvName(codePage), kNativeUtf16).ok(); }

}  // namespace platform
