// Language texts and fonts: the 30 language text resources built into the program, the 79 shared
// `language text`s, the start-up choice of language, character set and font face by the user's locale,
// the entries of the language list, and the change of language from that list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// What the shell asks of the fonts of the machine. The window front end answers from the installed
// fonts; without one the shell answers plainly (see SetFontSystem).
class FontSystem {
 public:
  virtual ~FontSystem() = default;
  // True when an installed font of the character set has a face name that contains `face`.
  virtual bool HasFont(std::uint8_t characterSet, std::string_view face) = 0;
  // The face the system picks for a font of height 16, weight 400, the character set and the face.
  virtual std::string SelectedFace(std::uint8_t characterSet, std::string_view face) = 0;
};

// Installs the font system (the caller keeps it alive); nullptr restores the plain answers: every
// preferred face is there, and the face picked is the face asked for.
void SetFontSystem(FontSystem* fonts);

// One of the 30 languages.
struct LanguageInfo {
  int resourceId;             // 135, 138 .. 166
  const char* englishName;    // "German", "Chinese Simplified", "Brazilian", ...
  const char* logName;        // "German.txt", "ChineseS.txt", ...
  std::uint32_t nativeLocale; // locale id whose native name is shown; 0: English name only
  std::uint8_t characterSet;
  std::uint32_t codePage;
};

// The 30 languages, in the order of the comparison of SelectLanguageByName (Arabic, Bulgarian, ...).
std::span<const LanguageInfo> Languages();
// The language of a resource id; nullptr for another id.
const LanguageInfo* LanguageOfResource(int resourceId);

// A resource compiled into the program: its type ("LANGTEXT", "BITMAP", ...), id and bytes.
struct EmbeddedResource {
  const char* type;
  int id;
  const std::uint8_t* data;
  std::size_t size;
};

// Every resource compiled into the program (generated at build time from the resource files; the Linux
// build only).
std::span<const EmbeddedResource> EmbeddedResources();

// The program's resource of this type ("LangText", "BITMAP", ...) and id, type compared without regard
// to case; nothing when the program has none. On Windows the resources of the program's own module. A
// BITMAP is the bitmap without the .bmp file header (information header, colour table, rows) on both
// systems.
std::optional<std::span<const std::uint8_t>> FindResource(std::string_view type, int id);

// `LoadLanguageTexts` (resource id): 1, or 0 when memory runs out.
int LoadLanguageTexts(int resourceId);
// The same for the bytes of a language text resource (UTF-16LE lines after a byte-order mark),
// without looking the resource up: everything after the "Looking for languagedata" line.
int LoadLanguageTextsFrom(std::span<const std::uint8_t> resource);

// The start-up choice: code page, locale and native name lines, font support, the language by the
// locale with its texts, the font face, and the "Selected Font: " line.
void ChooseStartupLanguage();

// FillLanguageList: the entries of the list (UTF-8), in the list's (sorted) order. In state 11 the
// present ports "COM1".."COM12", otherwise the languages offered.
std::vector<std::string> ListEntries();
// The entry FillLanguageList selects: in state 11 the first that begins with "COM", otherwise the first
// that begins with the current language name (not case-sensitive); nothing when none does.
std::optional<std::size_t> InitialListSelection(const std::vector<std::string>& entries);

// `SelectLanguageByName` with the list's selected entry (nothing: no selection → 0). Calls `repaint`
// (when given) where the view repaints itself. 1 otherwise.
int SelectLanguageByName(const std::optional<std::string>& entry, const std::function<void()>& repaint = {});

// A text of the current `text code page` as UTF-8, for front ends that show it.
std::string ToDisplayText(std::string_view codePageText);
// Language text n as UTF-8.
std::string DisplayText(int n);

}  // namespace shell
