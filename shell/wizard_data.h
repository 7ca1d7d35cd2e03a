// The wizard's shared data: the plain values through which the view, the two runs and the library's
// callbacks talk. Values that several threads touch are atomics; the texts are guarded by a mutex and
// are always set before the report or the repaint flag that announces them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "image/software_identity.h"

namespace shell {

// `wizard state` values.
enum WizardState : std::int32_t {
  kStateInitialisation = 0,
  kStateLanguageChoice = 1,
  kStateConnectInstructions = 2,
  kStateLookingForMobile = 3,
  kStateMobileFound = 4,
  kStateEraseFlash = 5,
  kStateTransferring = 6,
  kStateTestingSoftware = 7,
  kStateReady = 8,
  kStateNoMobileFound = 10,
  kStateManualStart = 11,
  kStateManualPreCheck = 12,
  kStateManualOnOff = 13,
};

inline constexpr int kPortCount = 12;       // COM1 .. COM12
inline constexpr int kLanguageTextCount = 79;

// A text shared between threads.
class SharedText {
 public:
  void Set(std::string_view text);
  void Clear() { Set({}); }
  std::string Get() const;
  bool Empty() const;

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

// The 79 texts of the current language (in the `text code page`), numbered from 1.
class LanguageTextTable {
 public:
  // Text n (1..79); the empty text for any other n.
  std::string Text(int n) const;
  void Replace(const std::array<std::string, kLanguageTextCount>& texts);
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::array<std::string, kLanguageTextCount> texts_{};
};

struct WizardData {
  std::atomic<std::int32_t> wizardState{kStateInitialisation};
  std::atomic<float> progressPercent{0.0f};
  std::atomic<std::uint32_t> repaintNeeded{0};
  SharedText headingText;
  SharedText detailText;
  std::atomic<std::uint8_t> softwareInformation{0};
  std::atomic<std::uint8_t> manualUpdate{0};
  std::atomic<std::uint32_t> agreementAccepted{0};
  std::atomic<std::int32_t> currentPort{0};
  std::atomic<std::uint32_t> currentSpeed{0};
  std::atomic<std::uint16_t> mobileVoltage{0};
  std::atomic<std::int32_t> foundPortCount{0};
  std::array<std::atomic<std::uint32_t>, kPortCount> portPresent{};
  std::atomic<std::uint32_t> erasePhase{0};
  std::atomic<std::uint16_t> erasePosition{0};
  std::atomic<std::uint16_t> eraseTotal{0};
  std::atomic<std::uint32_t> transferPosition{0};
  std::atomic<std::uint32_t> transferTotal{0};
  std::atomic<std::uint32_t> updateDone{0};
  std::atomic<std::uint32_t> updateError{0};
  SharedText programPath;  // at most 1023 characters
  std::atomic<std::uint8_t> characterSet{0};
  std::atomic<std::uint32_t> textCodePage{1252};
  SharedText fontFace;
  SharedText currentLanguageName;
  LanguageTextTable languageTexts;
  // The identity of the image's software, filled by the initialisation run before its report.
  image::SoftwareIdentity softwareIdentity{};
};

// The one instance of the program.
WizardData& Wizard();

// Shorthands.
inline std::int32_t GetWizardState() { return Wizard().wizardState.load(); }
inline void SetWizardState(std::int32_t state) { Wizard().wizardState.store(state); }
inline std::string LanguageText(int n) { return Wizard().languageTexts.Text(n); }

// Back to the values at program start. For tests.
void ResetWizardDataForTesting();

}  // namespace shell
