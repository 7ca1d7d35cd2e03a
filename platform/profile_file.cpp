#include "platform/profile_file.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/file_system.h"

namespace platform {
namespace {

// Larger files are read only this far.
constexpr std::size_t kMaxFileBytes = 16u << 20;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Folds ASCII letters only; other bytes, such as those of UTF-8 characters, must match exactly.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::optional<std::string> ReadFile(const std::string& fileName) {
  std::FILE* in = OpenFile(fileName, "rb");
  if (in == nullptr) return std::nullopt;
  std::string content;
  char chunk[4096];
  for (std::size_t n; content.size() < kMaxFileBytes && (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) {
    content.append(chunk, n);
  }
  std::fclose(in);
  if (content.size() > kMaxFileBytes) content.resize(kMaxFileBytes);
  return content;
}

std::optional<std::string> FindValue(std::string_view content, std::string_view section, std::string_view key) {
  // Trim does not remove the mark, so it would hide a '[' at the start of the first line.
  if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
  const std::string_view wantedSection = Trim(section);
  const std::string_view wantedKey = Trim(key);
  bool inSection = false;
  while (!content.empty()) {
    const std::size_t end = content.find('\n');
    const std::string_view line = Trim(content.substr(0, end));
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);

    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      // A header without its closing bracket starts a section that no name matches.
      const std::size_t close = line.find(']');
      // For "[Com1]" close is 5, so the 4 characters from index 1 give "Com1".
      inSection = close != std::string_view::npos && SameName(Trim(line.substr(1, close - 1)), wantedSection);
      continue;
    }
    if (!inSection) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || !SameName(Trim(line.substr(0, equals)), wantedKey)) continue;
    std::string_view value = Trim(line.substr(equals + 1));
    // The length check keeps a lone quote from counting as both ends of a pair. Blanks inside the
    // quotes stay.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    // An empty value, as in "Key=", still counts as found, so the default is not used.
    return std::string(value);
  }
  return std::nullopt;
}

}  // namespace

std::string ReadProfileString(std::string_view section, std::string_view key, std::string_view defaultValue,
                              const std::string& fileName, std::size_t size) {
  if (size == 0) return {};
  std::optional<std::string> value;
  if (const std::optional<std::string> content = ReadFile(fileName)) value = FindValue(*content, section, key);
  if (!value) {
    while (!defaultValue.empty() && IsBlank(defaultValue.back())) defaultValue.remove_suffix(1);
    value = std::string(defaultValue);
  }
  if (value->size() > size - 1) value->resize(size - 1);
  return *value;
}

std::uint32_t GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue,
                                       char* buffer, std::uint32_t size, const char* fileName) {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  if (section == nullptr || key == nullptr || fileName == nullptr) return 0;
  const std::string value =
      ReadProfileString(section, key, defaultValue != nullptr ? defaultValue : "", fileName, size);
  // The value has at most size - 1 characters, which leaves room for the zero.
  std::memcpy(buffer, value.data(), value.size());
  buffer[value.size()] = '\0';
  return static_cast<std::uint32_t>(value.size());
}

}  // namespace platform
