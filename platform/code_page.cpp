/*
 * Copies already converted text into the caller's buffer, without a terminator, or reports the
 * size needed.
 */
#include "platform/code_page.h"

#include <cstring>

namespace platform {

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
