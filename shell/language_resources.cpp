// Finding the resources compiled into the program by type and id.

#include "shell/language.h"

namespace shell {

namespace {

bool SameTypeName(std::string_view a, std::string_view b) {
  // Equal lengths are needed before the loop, which indexes both texts with the same `i`.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::span<const std::uint8_t>> FindResource(std::string_view type, int id) {
  for (const EmbeddedResource& resource : EmbeddedResources()) {
    // "LangText" finds "LANGTEXT" here. The first match wins, and the span points at the embedded
    // bytes themselves, so nothing is copied or freed.
    if (resource.id == id && SameTypeName(resource.type, type)) {
      return std::span<const std::uint8_t>(resource.data, resource.size);
    }
  }
  return std::nullopt;
}

}  // namespace shell
