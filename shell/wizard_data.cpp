/*
 * Implements the mutex-guarded texts and holds the one WizardData instance that all threads share.
 * Readers get a copy made under the lock, so their text stays valid when another thread replaces
 * the stored one. Each lock spans a single call, so Empty followed by Get can see two different
 * texts.
 */
#include "shell/wizard_data.h"

namespace shell {

void SharedText::Set(std::string_view text) {
  std::lock_guard lock(mutex_);
  text_.assign(text);
}

std::string SharedText::Get() const {
  std::lock_guard lock(mutex_);
  return text_;
}

bool SharedText::Empty() const {
  std::lock_guard lock(mutex_);
  return text_.empty();
}

std::string LanguageTextTable::Text(int n) const {
  // Numbers start at 1: text 79 sits at index 78, while 0 and 80 give the empty text.
  if (n < 1 || n > kLanguageTextCount) return {};
  std::lock_guard lock(mutex_);
  return texts_[static_cast<std::size_t>(n - 1)];
}

void LanguageTextTable::Replace(const std::array<std::string, kLanguageTextCount>& texts) {
  std::lock_guard lock(mutex_);
  texts_ = texts;
}

void LanguageTextTable::Clear() {
  std::lock_guard lock(mutex_);
  for (std::string& text : texts_) text.clear();
}

WizardData& Wizard() {
  static WizardData data;
  return data;
}

// Fields are reset one by one and softwareIdentity has no lock, so no run may be active meanwhile.
void ResetWizardDataForTesting() {
  WizardData& d = Wizard();
  d.wizardState = kStateInitialisation;
  d.progressPercent = 0.0f;
  d.repaintNeeded = 0;
  d.headingText.Clear();
  d.detailText.Clear();
  d.softwareInformation = 0;
  d.manualUpdate = 0;
  d.agreementAccepted = 0;
  d.currentPort = 0;
  d.currentSpeed = 0;
  d.mobileVoltage = 0;
  d.foundPortCount = 0;
  for (auto& flag : d.portPresent) flag = 0;
  d.erasePhase = 0;
  d.erasePosition = 0;
  d.eraseTotal = 0;
  d.transferPosition = 0;
  d.transferTotal = 0;
  d.updateDone = 0;
  d.updateError = 0;
  d.programPath.Clear();
  d.characterSet = 0;
  d.textCodePage = 1252;
  d.fontFace.Clear();
  d.currentLanguageName.Clear();
  d.languageTexts.Clear();
  d.softwareIdentity = image::SoftwareIdentity{};
}

}  // namespace shell
