#include "shell/language.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>

#include "platform/code_page.h"
#include "platform/format.h"
#include "platform/locale_info.h"
#include "shell/tool_log.h"
#include "shell/wizard_data.h"

namespace shell {

namespace {

// In the order in which SelectLanguageByName compares them.
constexpr LanguageInfo kLanguages[] = {
    {138, "Arabic", "Arabic.txt", 1, 178, 1256},
    {143, "Bulgarian", "Bulgarian.txt", 2, 204, 1251},
    {144, "Catalan", "Catalan.txt", 3, 0, 1252},
    {145, "Chinese Traditional", "ChineseT.txt", 1028, 136, 950},
    {141, "Chinese Simplified", "ChineseS.txt", 2052, 134, 936},
    {146, "Croatian", "Croatian.txt", 26, 238, 1250},
    {147, "Czech", "Czech.txt", 5, 238, 1250},
    {148, "Danish", "Danish.txt", 6, 0, 1252},
    {149, "Dutch", "Dutch.txt", 19, 0, 1252},
    {139, "English", "English.txt", 9, 0, 1252},
    {150, "Finnish", "Finnish.txt", 11, 0, 1252},
    {151, "French", "French.txt", 12, 0, 1252},
    {135, "German", "German.txt", 7, 0, 1252},
    {152, "Greek", "Greek.txt", 8, 161, 1253},
    {153, "Hebrew", "Hebrew.txt", 13, 177, 1255},
    {154, "Hungarian", "Hungarian.txt", 14, 238, 1250},
    {155, "Indonesian", "Indonesian.txt", 33, 0, 1252},
    {156, "Italian", "Italian.txt", 16, 0, 1252},
    {157, "Malay", "Malay.txt", 62, 0, 1252},
    {158, "Norwegian", "Norwegian.txt", 20, 0, 1252},
    {159, "Polish", "Polish.txt", 21, 238, 1250},
    {160, "Portuguese", "Portuguese.txt", 22, 0, 1252},
    {142, "Brazilian", "Brazilian.txt", 0, 0, 1252},
    {140, "Russian", "Russian.txt", 25, 204, 1251},
    {162, "Spanish", "Spanish.txt", 10, 0, 1252},
    {166, "Slovak", "Slovak.txt", 27, 238, 1250},
    {161, "Slovenian", "Slovenian.txt", 36, 238, 1250},
    {163, "Swedish", "Swedish.txt", 29, 0, 1252},
    {164, "Thai", "Thai.txt", 30, 222, 874},
    {165, "Turkish", "Turkish.txt", 31, 162, 1254},
};

constexpr int kEnglishResource = 139;
constexpr std::uint32_t kUtf8CodePage = 65001;
constexpr std::uint32_t kEnglishLocale = 9;
constexpr std::size_t kListEntryCharacters = 16;       // room for 17 with the terminating zero
constexpr std::size_t kLanguageNameCharacters = 17;

// The font support table: one row per script.
struct ScriptRow {
  std::uint8_t characterSet;
  std::uint32_t codePage;
  const char* preferredFace;
};

// The row index is shared with g_fontSupport, and kWesternRow names row 0, so the Western row has
// to stay first. Each character set a language uses needs a row here, or ListEntries leaves that
// language out.
constexpr ScriptRow kScripts[] = {
    {0, 1252, "Arial"},          // Western
    {134, 936, "SimSun"},        // Chinese Simplified
    {136, 950, "MingLiU"},       // Chinese Traditional
    {177, 1255, "Arial"},        // Hebrew
    {178, 1256, "Arial"},        // Arabic
    {161, 1253, "Arial"},        // Greek
    {162, 1254, "Arial"},        // Turkish
    {222, 874, "Angsana New"},   // Thai
    {238, 1250, "Arial"},        // Central European
    {204, 1251, "Arial"},        // Cyrillic
};
constexpr std::size_t kScriptCount = std::size(kScripts);
// The row that counts as the system's own when the ANSI code page is in no row, for example 65001
// (UTF-8).
constexpr std::size_t kWesternRow = 0;

// What the machine offers for the script in the same row of kScripts.
struct FontSupport {
  // After ChooseStartupLanguage this is true for exactly one row.
  bool systemCodePage = false;
  // Needs both an installed preferred face and a code page the system accepts.
  bool fontAvailable = false;
};

std::mutex g_fontSupportMutex;
// All false until ChooseStartupLanguage has run; until then ChooseFace returns an empty face and
// the language list holds English alone.
std::array<FontSupport, kScriptCount> g_fontSupport{};

// Hands out a copy, so callers can loop over the rows without holding the lock.
std::array<FontSupport, kScriptCount> CurrentFontSupport() {
  std::lock_guard lock(g_fontSupportMutex);
  return g_fontSupport;
}

// The row of a character set; nullptr for one outside the table.
const ScriptRow* RowOfCharacterSet(std::uint8_t characterSet, std::size_t* index = nullptr) {
  for (std::size_t i = 0; i < kScriptCount; ++i) {
    if (kScripts[i].characterSet == characterSet) {
      // Written on a match only; a caller's index keeps its old value when nullptr is returned.
      if (index != nullptr) *index = i;
      return &kScripts[i];
    }
  }
  return nullptr;
}

// Without a window system every face is there, and the face asked for is the face picked.
class PlainFontSystem : public FontSystem {
 public:
  bool HasFont(std::uint8_t, std::string_view) override { return true; }
  std::string SelectedFace(std::uint8_t, std::string_view face) override {
    return face.empty() ? std::string("System") : std::string(face);
  }
};

std::atomic<FontSystem*> g_fontSystem{nullptr};

FontSystem& Fonts() {
  static PlainFontSystem plain;
  // Loaded once into a local, so the null test and the dereference see the same pointer even if
  // SetFontSystem runs in between.
  FontSystem* installed = g_fontSystem.load();
  return installed != nullptr ? *installed : plain;
}

// The face for a character set: the preferred face of its row when that row's font is available
// ("Arial", "SimSun", "MingLiU", "Angsana New"); otherwise empty, the system's default face.
std::string ChooseFace(std::uint8_t characterSet) {
  std::size_t row = 0;
  if (RowOfCharacterSet(characterSet, &row) == nullptr) return {};
  return CurrentFontSupport()[row].fontAvailable ? kScripts[row].preferredFace : std::string();
}

void LogSelectedFont(std::uint8_t characterSet, const std::string& face) {
  // Returns before the font system is asked, so no font is looked up while the log is off.
  if (!ToolLogEnabled()) return;
  WriteLogLine("Selected Font: " + Fonts().SelectedFace(characterSet, face));
}

// Changes A to Z only. Bytes of multi-byte UTF-8 characters are 0x80 or above and pass through
// unchanged.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// At most `count` characters of a UTF-8 text.
std::string CutCharacters(std::string text, std::size_t count) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted, so a cut never lands
    // inside one.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // The test uses the count before the increment: with `count` 16, the first byte of the 17th
    // character triggers the cut and the 16 before it stay.
    if (characters++ == count) {
      text.resize(i);
      break;
    }
  }
  return text;
}

// The list entry of a locale's native name: its first character upper-cased when that is a
// lower-case ASCII letter; nothing when the locale has no native name.
std::optional<std::string> NativeEntry(std::uint32_t locale) {
  // Zero marks a language that has no native name to show, such as Brazilian in the table; it is
  // listed and matched by its English name.
  if (locale == 0) return std::nullopt;
  std::optional<std::string> name = platform::NativeLanguageName(locale);
  if (!name || name->empty()) return std::nullopt;
  // "français" becomes "Français"; a first letter outside ASCII stays as it is.
  if ((*name)[0] >= 'a' && (*name)[0] <= 'z') (*name)[0] = static_cast<char>((*name)[0] - 'a' + 'A');
  return CutCharacters(std::move(*name), kListEntryCharacters);
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  // Keeps the loop inside `text`. An empty prefix matches every text.
  if (prefix.size() > text.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (LowerAscii(text[i]) != LowerAscii(prefix[i])) return false;
  }
  return true;
}

// The order of a sorted list control: without regard to case.
bool ListOrder(const std::string& a, const std::string& b) {
  // Compares byte by byte, so "COM10" comes before "COM2". The unsigned casts put non-ASCII UTF-8
  // bytes after all ASCII letters.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(LowerAscii(x)) < static_cast<unsigned char>(LowerAscii(y));
  });
}

struct StartupLanguage {
  int resourceId;
  std::uint8_t characterSet;
  const char* logLine;
};

// The language by the primary language of the user's locale (its low byte).
StartupLanguage StartupLanguageOf(std::uint32_t localeId) {
  // The region part is dropped: 0x0407 and 0x0C07 both give 0x07 and so German, resource 135.
  // Where the region matters, the case looks at the whole id again.
  switch (localeId & 0xFF) {
    case 0x01: return {138, 178, "Language text: Arabic.txt"};
    case 0x02: return {143, 204, "Language text: Bulgarian.txt"};
    case 0x03: return {144, 0, "Language text: Catalan.txt"};
    case 0x04:
      // 0x0804 (China) and 0x1004 (Singapore) use simplified characters; other Chinese locales,
      // such as 0x0404, get the traditional texts.
      if (localeId == 0x0804 || localeId == 0x1004) return {141, 134, "Language text: Chinese.txt"};
      return {145, 136, "Language text: ChineseT.txt"};
    case 0x05: return {147, 238, "Language text: Czech.txt"};
    case 0x06: return {148, 0, "Language text: Danish.txt"};
    case 0x07: return {135, 0, "Language text: German.txt"};
    case 0x08: return {152, 161, "Language text: Greek.txt"};
    case 0x09: return {139, 0, "Language text: English.txt"};
    case 0x0A: return {162, 0, "Language text: Spanish.txt"};
    case 0x0B: return {150, 0, "Language text: Finnish.txt"};
    case 0x0C: return {151, 0, "Language text: French.txt"};
    case 0x0D: return {153, 177, "Language text: Hebrew.txt"};
    case 0x0E: return {154, 238, "Language text: Hungarian.txt"};
    case 0x10: return {156, 0, "Language text: Italian.txt"};
    case 0x13: return {149, 0, "Language text: Dutch.txt"};
    case 0x14: return {158, 0, "Language text: Norwegian.txt"};
    case 0x15: return {159, 238, "Language text: Polish.txt"};
    case 0x16:
      // 0x0416 is Portuguese as used in Brazil; 0x0816 and other regions fall through to resource
      // 160.
      if (localeId == 0x0416) return {142, 0, "Language text: Brazilian.txt"};
      return {160, 0, "Language text: Portuguese.txt"};
    case 0x19: return {140, 204, "Language text: Russian.txt"};
    case 0x1A: return {146, 238, "Language text: Croatian.txt"};
    case 0x1B: return {166, 238, "Language text: Slovak.txt"};
    case 0x1D: return {163, 0, "Language text: Swedish.txt"};
    case 0x1E: return {164, 222, "Language text: Thai.txt"};
    case 0x1F: return {165, 162, "Language text: Turkish.txt"};
    case 0x21: return {155, 0, "Language text: Indonesian.txt"};
    case 0x24: return {161, 238, "Language text: Slovenian.txt"};
    case 0x3E: return {157, 0, "Language text: Malay.txt"};
    default: return {kEnglishResource, 0, "Default text: English.txt"};
  }
}

}  // namespace

void SetFontSystem(FontSystem* fonts) { g_fontSystem.store(fonts); }

std::span<const LanguageInfo> Languages() { return kLanguages; }

const LanguageInfo* LanguageOfResource(int resourceId) {
  for (const LanguageInfo& language : kLanguages) {
    if (language.resourceId == resourceId) return &language;
  }
  return nullptr;
}

int LoadLanguageTexts(int resourceId) {
  WriteLogLine("Looking for languagedata");
  // A missing resource reads as an empty one; its conversion then fails and is logged.
  return LoadLanguageTextsFrom(FindResource("LangText", resourceId).value_or(std::span<const std::uint8_t>()));
}

int LoadLanguageTextsFrom(std::span<const std::uint8_t> resource) {
  WizardData& wizard = Wizard();
  const std::size_t units = resource.size() / 2;
  const std::uint32_t codePage = wizard.textCodePage.load();
  // The code pages of the languages take at most two bytes for a UTF-16 unit, as many as the resource;
  // UTF-8 (a system set to code page 65001) takes up to three.
  const std::size_t capacity = codePage == kUtf8CodePage ? units * 3 : resource.size();
  std::unique_ptr<char16_t[]> copy(new (std::nothrow) char16_t[units + 1]);
  std::unique_ptr<char[]> output(new (std::nothrow) char[capacity + 1]);
  if (!copy || !output) {
    wizard.headingText.Set(LanguageText(43));
    wizard.detailText.Clear();
    AppendLogText("Error on loading Text(No memory for malloc).\r\n");
    return 0;
  }
  for (std::size_t i = 0; i < units; ++i) {
    copy[i] = static_cast<char16_t>(resource[2 * i] | (resource[2 * i + 1] << 8));
  }

  // Ask for the size needed, then convert into a buffer of that size (never more than the buffer).
  const std::u16string_view wide(copy.get(), units);
  platform::CodePageResult result = platform::WideToCodePage(codePage, wide, {});
  if (result.error == platform::CodePageError::kNone) {
    const std::size_t outputSize = std::min(result.length, capacity);
    result = platform::WideToCodePage(codePage, wide, std::span<char>(output.get(), outputSize));
  }
  switch (result.error) {
    case platform::CodePageError::kNone: break;
    case platform::CodePageError::kInsufficientBuffer:
      WriteLogLine("Error on convert WideChar to Multibyte - Insufficient Buffer Error-");
      break;
    case platform::CodePageError::kInvalidFlags:
      WriteLogLine("Error on convert WideChar to Multibyte - Invalid Flags Error-");
      break;
    case platform::CodePageError::kInvalidParameter:
      WriteLogLine("Error on convert WideChar to Multibyte - Invalid Parameter Error-");
      break;
  }
  std::string text(output.get(), result.length);
  copy.reset();
  output.reset();

  // The byte-order mark became one character: one byte, or its three in UTF-8.
  if (codePage == kUtf8CodePage && text.rfind("\xEF\xBB\xBF", 0) == 0) {
    text.erase(0, 3);
  } else if (!text.empty()) {
    text.erase(0, 1);
  }
  WriteLogLine("Languagedata found");

  std::array<std::string, kLanguageTextCount> texts;
  std::size_t position = 0;
  for (std::string& line : texts) {
    if (position > text.size()) break;  // no line end left: the rest stay empty
    const std::size_t end = text.find("\r\n", position);
    if (end == std::string::npos) {
      line = text.substr(position);
      position = text.size() + 1;
    } else {
      line = text.substr(position, end - position);
      position = end + 2;
    }
  }
  wizard.languageTexts.Replace(texts);
  return 1;
}

void ChooseStartupLanguage() {
  WizardData& wizard = Wizard();

  const std::uint32_t ansiCodePage = platform::AnsiCodePage();
  const std::uint32_t localeId = platform::UserDefaultLocaleId();
  const std::string nativeName =
      CutCharacters(platform::NativeLanguageName(localeId).value_or(std::string()), kLanguageNameCharacters);
  // The texts loaded below are converted with the system's code page, not with the page listed for
  // the language; SelectLanguageByName stores the language's own page instead.
  wizard.textCodePage.store(ansiCodePage);
  wizard.currentLanguageName.Set(nativeName);
  WriteLogLine(platform::Format("Codepage: %d", static_cast<int>(ansiCodePage)));
  WriteLogLine(platform::Format("Locale ID: %xh", static_cast<unsigned>(localeId)));
  // The log is in the machine's code page.
  const std::string logName = platform::Utf8ToCodePage(ansiCodePage, nativeName).value_or(nativeName);
  WriteLogLine(platform::Format("Native Language Name: %s", logName.c_str()));

  // Font support. This system counts as the NT family: no flags are cleared by the code page.
  std::array<FontSupport, kScriptCount> support{};
  std::size_t systemRow = kWesternRow;
  for (std::size_t i = 0; i < kScriptCount; ++i) {
    // No code page occurs twice in kScripts, so at most one row matches; without a match the
    // Western row stays.
    if (kScripts[i].codePage == ansiCodePage) systemRow = i;
  }
  support[systemRow].systemCodePage = true;
  for (std::size_t i = 0; i < kScriptCount; ++i) {
    support[i].fontAvailable = Fonts().HasFont(kScripts[i].characterSet, kScripts[i].preferredFace) &&
                               platform::IsValidCodePage(kScripts[i].codePage);
  }
  {
    // The table is built in a local first, so the font system is not called under the lock and
    // readers see either the old table or the complete new one. It must be stored before
    // ChooseFace reads it below.
    std::lock_guard lock(g_fontSupportMutex);
    g_fontSupport = support;
  }

  const StartupLanguage language = StartupLanguageOf(localeId);
  wizard.characterSet.store(language.characterSet);
  WriteLogLine(language.logLine);
  LoadLanguageTexts(language.resourceId);

  const std::string face = ChooseFace(language.characterSet);
  wizard.fontFace.Set(face);
  LogSelectedFont(language.characterSet, face);
}

std::vector<std::string> ListEntries() {
  std::vector<std::string> entries;
  if (GetWizardState() == kStateManualStart) {
    for (int port = 0; port < kPortCount; ++port) {
      // Flags count from 0 and port names from 1: flag 0 stands for "COM1".
      if (Wizard().portPresent[static_cast<std::size_t>(port)].load() != 0) {
        entries.push_back("COM" + std::to_string(port + 1));
      }
    }
  } else {
    const std::array<FontSupport, kScriptCount> support = CurrentFontSupport();
    // English is added without a font check, so the list is never empty in this branch; the loop
    // below skips its row.
    entries.push_back(NativeEntry(kEnglishLocale).value_or("English"));
    for (const LanguageInfo& language : kLanguages) {
      if (language.resourceId == kEnglishResource) continue;
      std::size_t row = 0;
      if (RowOfCharacterSet(language.characterSet, &row) == nullptr) continue;
      // A language is offered when its script is the system's own or its font is available; one of
      // the two is enough.
      if (!support[row].systemCodePage && !support[row].fontAvailable) continue;
      // Native names only where the system's code page is the script's own.
      std::optional<std::string> native =
          support[row].systemCodePage ? NativeEntry(language.nativeLocale) : std::nullopt;
      entries.push_back(native ? *native : std::string(language.englishName));
    }
  }
  // Indexes from InitialListSelection refer to this sorted order, so a view has to show the
  // entries as returned.
  std::stable_sort(entries.begin(), entries.end(), ListOrder);
  return entries;
}

std::optional<std::size_t> InitialListSelection(const std::vector<std::string>& entries) {
  const std::string prefix =
      GetWizardState() == kStateManualStart ? std::string("COM") : Wizard().currentLanguageName.Get();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // With no stored language name the prefix is empty and the first entry is selected.
    if (StartsWithIgnoringCase(entries[i], prefix)) return i;
  }
  return std::nullopt;
}

int SelectLanguageByName(const std::optional<std::string>& entry, const std::function<void()>& repaint) {
  if (!entry) return 0;
  WizardData& wizard = Wizard();
  // Picking the current name again reloads nothing and does not call `repaint`.
  if (*entry == wizard.currentLanguageName.Get()) return 1;
  wizard.currentLanguageName.Set(*entry);

  // Every language is tested, so with several matches the last one wins.
  bool matched = false;
  for (const LanguageInfo& language : kLanguages) {
    // NativeEntry applies the same capital and the same cut as in ListEntries, so a listed native
    // name compares equal here. The English name is tested too, because the list may show either
    // form.
    const std::optional<std::string> native = NativeEntry(language.nativeLocale);
    if ((native && *native == *entry) || *entry == language.englishName) {
      matched = true;
      wizard.characterSet.store(language.characterSet);
      // Has to precede LoadLanguageTexts, which converts with this page: for Russian, 1251 must be
      // in place before resource 140 is read.
      wizard.textCodePage.store(language.codePage);
      WriteLogLine(std::string("Select language text: ") + language.logName);
      LoadLanguageTexts(language.resourceId);
    }
  }
  // Falls back to the Western character set and its page 1252, which suit the English texts. The
  // unmatched entry remains the current language name.
  if (!matched) {
    wizard.characterSet.store(0);
    wizard.textCodePage.store(1252);
    WriteLogLine("Select default text: English.txt");
    LoadLanguageTexts(kEnglishResource);
  }

  // The shared face stays as chosen at start-up; the fonts change through the character set.
  const std::uint8_t characterSet = wizard.characterSet.load();
  LogSelectedFont(characterSet, ChooseFace(characterSet));

  // Called last, when the character set, code page and texts are all stored, so the view draws
  // with the new values.
  if (repaint) repaint();
  return 1;
}

std::string ToDisplayText(std::string_view codePageText) {
  const auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
  // Pure ASCII text is returned as it is, without asking for a conversion.
  if (std::all_of(codePageText.begin(), codePageText.end(), ascii)) return std::string(codePageText);
  // Uses the page in force at the time of the call, so the text must be in that page.
  if (std::optional<std::string> utf8 = platform::CodePageToUtf8(Wizard().textCodePage.load(), codePageText)) {
    return *utf8;
  }
  // An unknown code page: only its ASCII part can be shown.
  std::string shown(codePageText);
  // Works byte by byte: "Caf" followed by 0xE9 is shown as "Caf?".
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  }
  return shown;
}

std::string DisplayText(int n) { return ToDisplayText(LanguageText(n)); }

}  // namespace shell
