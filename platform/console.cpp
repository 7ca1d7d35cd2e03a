#include "platform/console.h"

#include <utility>

namespace platform {

void ConsoleLineSplitter::Feed(std::string_view bytes) {
  for (const char c : bytes) {
    const bool skipLf = afterCr_ && c == '\n';
    afterCr_ = c == '\r';
    if (skipLf) continue;
    if (c == '\r' || c == '\n') {
      lines_.push_back(std::move(pending_));
      pending_.clear();
    } else {
      pending_ += c;
    }
  }
}

std::optional<std::string> ConsoleLineSplitter::NextLine() {
  if (lines_.empty()) return std::nullopt;
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

std::optional<std::string> ConsoleLineSplitter::Finish() {
  if (std::optional<std::string> line = NextLine()) return line;
  if (pending_.empty()) return std::nullopt;
  std::string rest = std::move(pending_);
  pending_.clear();
  return rest;
}

}  // namespace platform
