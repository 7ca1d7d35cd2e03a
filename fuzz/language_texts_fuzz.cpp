// Feeds arbitrary language text resources (UTF-16LE lines after a byte-order mark) to the loading of
// the language texts, converted to one of the code pages the languages use.
//
// Input: a selector byte choosing the text code page, then the resource bytes.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>

#include "shell/language.h"
#include "shell/tool_log.h"
#include "shell/wizard_data.h"

namespace {

// The code pages of the languages, and two that no language uses.
constexpr std::uint32_t kCodePages[] = {1252, 936, 950, 1255, 1256, 1253, 1254, 874, 1250, 1251, 65001, 1};

void Initialise() {
  shell::SetToolLogPath("/dev/null");
  shell::g_toolLogEnabled.store(1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool initialised = (Initialise(), true);
  (void)initialised;
  if (size < 1) return 0;
  shell::Wizard().textCodePage.store(kCodePages[data[0] % std::size(kCodePages)]);
  if (shell::LoadLanguageTextsFrom(std::span<const std::uint8_t>(data + 1, size - 1)) != 1) return 0;

  // Each text is one line: none may hold a line end, and together they are no longer than the
  // resource (the conversion never writes beyond an output buffer of the resource's size).
  std::size_t total = 0;
  for (int n = 1; n <= shell::kLanguageTextCount; ++n) {
    const std::string text = shell::LanguageText(n);
    if (text.find("\r\n") != std::string::npos) __builtin_trap();
    total += text.size();
  }
  if (total > size - 1) __builtin_trap();
  return 0;
}
