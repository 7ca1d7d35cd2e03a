/*
 * Converts text strictly: a failed conversion gives nothing, an unsupported character set name
 * throws. On Windows the text goes through UTF-16, Decode first and Encode second; elsewhere one
 * iconv descriptor does the whole conversion.
 */
#include "tests/support/text_convert.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace testsupport {

#ifdef _WIN32
namespace {

// The Windows identifier of UTF-16LE; the conversion functions do not accept it, so Decode and
// Encode copy the bytes themselves.
constexpr unsigned kUtf16 = 1200;

// "CP1252" gives 1252; a "CP" without digits after it makes stoul throw invalid_argument too.
unsigned CodePageOf(const char* name) {
  if (std::strcmp(name, "UTF-8") == 0) return CP_UTF8;
  if (std::strcmp(name, "UTF-16LE") == 0) return kUtf16;
  if (std::strncmp(name, "CP", 2) == 0) return static_cast<unsigned>(std::stoul(name + 2));
  throw std::invalid_argument(std::string("no code page for ") + name);
}

std::optional<std::wstring> Decode(const std::string& in, unsigned codePage) {
  if (codePage == kUtf16) {
    // An odd length would leave half a code unit.
    if (in.size() % 2 != 0) return std::nullopt;
    std::wstring out(in.size() / 2, L'\0');
    std::memcpy(out.data(), in.data(), in.size());
    return out;
  }
  // The system call fails on a length of zero, which would look like invalid text.
  if (in.empty()) return std::wstring();
  const int size = static_cast<int>(in.size());
  // The first call only measures, and returns 0 for invalid input; the second fills the buffer.
  const int length = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, in.data(), size, nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, in.data(), size, out.data(), length);
  return out;
}

std::optional<std::string> Encode(const std::wstring& in, unsigned codePage) {
  if (codePage == kUtf16) {
    std::string out(in.size() * 2, '\0');
    std::memcpy(out.data(), in.data(), out.size());
    return out;
  }
  if (in.empty()) return std::string();
  const int size = static_cast<int>(in.size());
  // Best-fit characters and the default character would hide a missing counterpart.
  const DWORD flags = codePage == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  // For UTF-8 the system call insists on a null pointer here and reports unmappable input by
  // failing instead.
  BOOL* usedDefaultPointer = codePage == CP_UTF8 ? nullptr : &usedDefault;
  const int length = ::WideCharToMultiByte(codePage, flags, in.data(), size, nullptr, 0, nullptr, usedDefaultPointer);
  if (length <= 0 || usedDefault) return std::nullopt;
  std::string out(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(codePage, flags, in.data(), size, out.data(), length, nullptr, usedDefaultPointer);
  return out;
}

}  // namespace

std::optional<std::string> ConvertText(const std::string& in, const char* from, const char* to) {
  const std::optional<std::wstring> wide = Decode(in, CodePageOf(from));
  if (!wide) return std::nullopt;
  return Encode(*wide, CodePageOf(to));
}
#else
std::optional<std::string> ConvertText(const std::string& text, const char* from, const char* to) {
  // iconv_open takes the target first, the reverse of this function's order.
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1))) {
    throw std::invalid_argument(std::string("iconv cannot convert from ") + from + " to " + to);
  }
  std::string in = text;
  // Room for growth: the one-byte euro sign of CP1252 takes three bytes in UTF-8.
  std::string out(in.size() * 4 + 16, '\0');
  char* inPtr = in.data();
  std::size_t inLeft = in.size();
  char* outPtr = out.data();
  std::size_t outLeft = out.size();
  std::size_t irreversible = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  // A call without input writes any closing shift sequence of a stateful character set.
  if (irreversible == 0) irreversible = iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
  iconv_close(cd);
  // Nonzero covers both the error value -1 and a count of characters that were only approximated.
  if (irreversible != 0 || inLeft != 0) return std::nullopt;
  out.resize(out.size() - outLeft);
  return out;
}
#endif

}  // namespace testsupport
