#include "tests/support/bytes.h"

#include <cstdio>

namespace testsupport {

Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string HexText(const Bytes& bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", byte);
    if (!text.empty()) text += ' ';
    text += hex;
  }
  return text.empty() ? "(nothing)" : text;
}

}  // namespace testsupport
