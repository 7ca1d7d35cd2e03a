// What the window-free wizard's tests set up alike: the shared values at their start with the language
// texts "T1" .. "T79", and the product type of the software identity.
#pragma once

#include <array>
#include <cstring>
#include <string>

#include "shell/wizard_data.h"

namespace shell::testing_fixtures {

inline void ResetWithNumberedTexts() {
  ResetWizardDataForTesting();
  std::array<std::string, kLanguageTextCount> texts;
  for (int n = 1; n <= kLanguageTextCount; ++n) texts[static_cast<std::size_t>(n - 1)] = "T" + std::to_string(n);
  Wizard().languageTexts.Replace(texts);
}

inline void SetProductType(const char* type) {
  std::memset(Wizard().softwareIdentity.productType, 0, sizeof Wizard().softwareIdentity.productType);
  std::memcpy(Wizard().softwareIdentity.productType, type, std::strlen(type));
}

}  // namespace shell::testing_fixtures
