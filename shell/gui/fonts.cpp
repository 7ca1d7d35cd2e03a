// The wizard's fonts on this platform. Fonts are asked for by their cell height in pixels (the line's
// ascent and descent, as a font of a positive height is made on the Windows desktop), a weight and a
// character set; the face is the wizard's `font face` when the system has it, otherwise the face
// fontconfig picks for the character set's script. The shell's font support questions are answered
// from fontconfig's matching.
#include "shell/gui/fonts.h"

#include <fontconfig/fontconfig.h>

#include <memory>

#include <wx/fontenum.h>

namespace gui {

namespace {

// What a character set stands for here: the wx encoding, a language tag for fontconfig and one letter
// that only a font of that script has.
struct ScriptOfCharacterSet {
  std::uint8_t characterSet;
  wxFontEncoding encoding;
  const char* language;
  FcChar32 letter;
};

constexpr ScriptOfCharacterSet kScripts[] = {
    {0, wxFONTENCODING_ISO8859_1, "en", 0x00E9},   // é
    {134, wxFONTENCODING_GB2312, "zh-cn", 0x4E2D},  // 中
    {136, wxFONTENCODING_BIG5, "zh-tw", 0x7E41},    // 繁
    {161, wxFONTENCODING_CP1253, "el", 0x03A9},     // Ω
    {162, wxFONTENCODING_CP1254, "tr", 0x011F},     // ğ
    {177, wxFONTENCODING_CP1255, "he", 0x05D0},     // א
    {178, wxFONTENCODING_CP1256, "ar", 0x0639},     // ع
    {204, wxFONTENCODING_CP1251, "ru", 0x0416},     // Ж
    {222, wxFONTENCODING_CP874, "th", 0x0E01},      // ก
    {238, wxFONTENCODING_CP1250, "cs", 0x0159},     // ř
};

const ScriptOfCharacterSet* ScriptOf(std::uint8_t characterSet) {
  for (const ScriptOfCharacterSet& script : kScripts) {
    if (script.characterSet == characterSet) return &script;
  }
  return nullptr;
}

struct PatternDeleter {
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

// fontconfig's best match for a font of the face (empty: the default sans-serif face) and, when given,
// the script's language; nullptr when fontconfig cannot answer.
Pattern Match(std::string_view face, const ScriptOfCharacterSet* script) {
  if (FcInit() == FcFalse) return nullptr;
  Pattern pattern(FcPatternCreate());
  if (!pattern) return nullptr;
  const std::string family = face.empty() ? std::string("sans-serif") : std::string(face);
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  if (script != nullptr) {
    FcPatternAddString(pattern.get(), FC_LANG, reinterpret_cast<const FcChar8*>(script->language));
  }
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  Pattern match(FcFontMatch(nullptr, pattern.get(), &result));
  if (result != FcResultMatch) return nullptr;
  return match;
}

std::string FamilyOf(const Pattern& match) {
  FcChar8* family = nullptr;
  if (!match || FcPatternGetString(match.get(), FC_FAMILY, 0, &family) != FcResultMatch || family == nullptr) {
    return {};
  }
  return reinterpret_cast<const char*>(family);
}

// A face the toolkit can make a font of by its name (an installed family, not an alias).
bool IsInstalledFace(const std::string& face) {
  return !face.empty() && wxFontEnumerator::IsValidFacename(wxString::FromUTF8(face));
}

}  // namespace

wxFont MakeWizardFont(int pixelHeight, int weight, std::uint8_t characterSet, const std::string& face) {
  const ScriptOfCharacterSet* script = ScriptOf(characterSet);
  // A face that is only an alias (a metric twin stands in for it) or is missing gives way to the
  // family fontconfig picks for it and the script; with nothing usable the toolkit's sans-serif face.
  std::string chosen = face;
  if (!IsInstalledFace(chosen)) {
    chosen = FamilyOf(Match(face, script));
    if (!IsInstalledFace(chosen)) chosen.clear();
  }
  wxFontInfo info(wxSize(0, pixelHeight));
  info.Family(wxFONTFAMILY_SWISS).Weight(weight);
  info.Encoding(script != nullptr ? script->encoding : wxFONTENCODING_DEFAULT);
  if (!chosen.empty()) info.FaceName(wxString::FromUTF8(chosen));
  wxFont font(info);
  // The toolkit sizes the font so that its line (ascent and descent) is at most this many pixels high.
  font.SetPixelSize(wxSize(0, pixelHeight));
  return font;
}

// A character set's font is available when fontconfig's match for the preferred face alone (family =
// face, no language hint) can draw a typical letter of that script: é Western, 中 Chinese Simplified,
// 繁 Chinese Traditional, Ω Greek, ğ Turkish, א Hebrew, ع Arabic, Ж Cyrillic, ก Thai, ř Central
// European. A face that fontconfig maps to a metric twin counts as present; an unknown face falls back
// to the default face, which counts only when it covers the script.
bool FontconfigFontSystem::HasFont(std::uint8_t characterSet, std::string_view face) {
  const ScriptOfCharacterSet* script = ScriptOf(characterSet);
  if (script == nullptr) return false;
  const Pattern match = Match(face, nullptr);
  if (!match) return false;
  FcCharSet* charset = nullptr;
  if (FcPatternGetCharSet(match.get(), FC_CHARSET, 0, &charset) != FcResultMatch || charset == nullptr) return false;
  return FcCharSetHasChar(charset, script->letter) == FcTrue;
}

std::string FontconfigFontSystem::SelectedFace(std::uint8_t characterSet, std::string_view face) {
  const std::string family = FamilyOf(Match(face, ScriptOf(characterSet)));
  return family.empty() ? std::string(face) : family;
}

}  // namespace gui
