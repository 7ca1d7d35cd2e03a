#include "platform/code_page.h"

#include <cstring>

namespace platform {

bool IsKnownCodePage(std::uint32_t codePage) {
  switch (codePage) {
    case 874: case 932: case 936: case 949: case 950: case 1361: case 65001: return true;
    default: return codePage >= 1250 && codePage <= 1258;
  }
}

CodePageResult CopyConverted(const std::string& converted, std::span<char> output) {
  if (output.empty()) return {converted.size(), CodePageError::kNone};
  // The cut counts bytes and may split a character: 5 bytes into 3 copies 3.
  if (converted.size() > output.size()) {
    std::memcpy(output.data(), converted.data(), output.size());
    return {output.size(), CodePageError::kInsufficientBuffer};
  }
  std::memcpy(output.data(), converted.data(), converted.size());
  return {converted.size(), CodePageError::kNone};
}

}  // namespace platform
