// Paths from and to the UTF-8 texts of the command line and the manifests. A std::filesystem::path made from
// a plain std::string takes it in the system's narrow encoding (on Windows the ANSI code page, which loses
// every character outside it); made from char8_t text it takes UTF-8 on every system.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace updatepack {

inline std::filesystem::path Utf8Path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string Utf8Text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace updatepack
