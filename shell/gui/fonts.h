// The wizard's fonts on this platform: fonts by pixel height, weight, the `character set` and the
// `font face`, and the font support the shell asks about, answered from the installed fonts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <wx/font.h>

#include "shell/language.h"

namespace gui {

// A font of the given pixel height (the cell: ascent and descent, as the wizard's fonts are given),
// weight (400 normal, 700 bold), character set and face (empty: the default face for the character
// set).
wxFont MakeWizardFont(int pixelHeight, int weight, std::uint8_t characterSet, const std::string& face);

// shell::FontSystem answered by fontconfig.
class FontconfigFontSystem final : public shell::FontSystem {
 public:
  bool HasFont(std::uint8_t characterSet, std::string_view face) override;
  std::string SelectedFace(std::uint8_t characterSet, std::string_view face) override;
};

}  // namespace gui
