#include "shell/wizard.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string_view>

#include "image/heaplib.h"
#include "platform/format.h"
#include "shell/screen_layout.h"
#include "shell/tool_log.h"
#include "shell/wizard_data.h"

namespace shell {

namespace {

// The text of a zero-terminated record field that may fill its whole array.
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// Writes a stamped line of the frame's guards when the tool log is on.
void StampedLog(const char* line) {
  if (ToolLogEnabled()) WriteStampedLogLine(line);
}

// "COM1" .. "COM12" exactly: the port slot 0 .. 11.
std::optional<std::int32_t> PortSlotOfName(const std::string& name) {
  for (int slot = 0; slot < kPortCount; ++slot) {
    if (name == platform::Format("COM%d", slot + 1)) return slot;
  }
  return std::nullopt;
}

constexpr std::uint32_t kFirstTransferBytes = 64000;
constexpr float kPercentBeforeTest = 98.0f;

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Buttons.

const ButtonGeometry& GeometryOf(WizardButton button) {
  static const ButtonGeometry kMain{{300, 324}, {302, 326, 378, 364}, {340, 337}, {300, 324, 380, 366},
                                    {302, 326, 378, 364}};
  static const ButtonGeometry kLeft{{251, 324}, {253, 326, 329, 364}, {291, 337}, {251, 324, 331, 366},
                                    {253, 326, 329, 364}};
  static const ButtonGeometry kRight{{346, 324}, {348, 326, 424, 364}, {386, 337}, {346, 324, 426, 366},
                                     {348, 326, 424, 364}};
  switch (button) {
    case WizardButton::kMain:
      return kMain;
    case WizardButton::kLeft:
      return kLeft;
    case WizardButton::kRight:
      break;
  }
  return kRight;
}

std::vector<OfferedButton> OfferedButtons(std::int32_t state) {
  switch (state) {
    case kStateLanguageChoice:
      return {{WizardButton::kMain, 10, PressedFlag::kStart}};
    case kStateConnectInstructions:
    case kStateReady:
      return {{WizardButton::kMain, 11, PressedFlag::kContinue}};
    case kStateNoMobileFound:
    case kStateManualStart:
      return {{WizardButton::kLeft, 11, PressedFlag::kContinue}, {WizardButton::kRight, 12, PressedFlag::kExit}};
    default:
      return {};
  }
}

bool PressedFlags::Get(PressedFlag flag) const {
  switch (flag) {
    case PressedFlag::kStart:
      return startFlag;
    case PressedFlag::kContinue:
      return continueFlag;
    case PressedFlag::kExit:
      break;
  }
  return exitFlag;
}

// ---------------------------------------------------------------------------------------------------
// Progress rules.

int TruncatePercent(float progressPercent) {
  if (std::isnan(progressPercent)) return 0;
  const double value = std::trunc(static_cast<double>(progressPercent));
  if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(value);
}

std::string PercentText(int percent) { return platform::Format("%d%%", percent); }

int State3Percent(float progressPercent) {
  // Worked in the value's own single precision, so that 12.99 counts as 99 hundredths.
  const float whole = std::trunc(progressPercent);
  const float hundredths = std::trunc(progressPercent * 100.0f - whole * 100.0f);
  const int shown = TruncatePercent(whole);
  return hundredths >= 99.0f && shown < INT_MAX ? shown + 1 : shown;
}

float ErasePercent(std::uint32_t erasePhase, std::uint16_t position, std::uint16_t total) {
  double base = 0.0;
  double span = 0.0;
  switch (erasePhase) {
    case 2:
      base = 2.0;
      span = 5.0;
      break;
    case 3:
      base = 7.0;
      span = 6.0;
      break;
    case 4:
      base = 13.0;
      span = 7.0;
      break;
    default:  // the last sectors and anything else: the erase is as good as done
      return 20.0f;
  }
  // A total of 0 (nothing reported yet) stays at the phase's start; a position beyond the total does
  // not run into the next phase's range.
  const double done = total == 0 ? 0.0 : std::min(1.0, static_cast<double>(position) / total);
  return static_cast<float>(base + span * done);
}

// The transfer's percentage. It stays within 0..98 (the test of the new software then shows 98) and
// never falls while the position grows:
// - Phase 1, a transfer that began before any erase: the first 64000 bytes fill 0..2 %. When no erase
//   comes (the phone reports none), the rest of the transfer fills 2..98 % up to the transfer total,
//   instead of the first part's slope (2 % per 64000 bytes) running on without limit.
// - Any other phase (7: the main transfer after the erase): 20 + 78 x (b - 64000) / T, taken as 20
//   while the position is not beyond 64000 (the unsigned difference would wrap to a huge value there)
//   and never above 98.
// The two forms meet without a drop: phase 1 reaches 2 % at 64000 bytes, where an erase (2..20 %) and
// the main transfer (from 20 %) would take over.
float TransferPercent(std::uint32_t erasePhase, std::uint32_t position, std::uint32_t total) {
  const double b = position;
  const double first = kFirstTransferBytes;
  double percent = 0.0;
  if (erasePhase == 1) {
    if (position <= kFirstTransferBytes) {
      percent = 2.0 * b / first;
    } else if (total <= kFirstTransferBytes) {
      percent = kPercentBeforeTest;
    } else {
      percent = 2.0 + 96.0 * (b - first) / (static_cast<double>(total) - first);
    }
  } else if (position <= kFirstTransferBytes) {
    percent = 20.0;
  } else if (total == 0) {
    percent = kPercentBeforeTest;
  } else {
    percent = 20.0 + 78.0 * (b - first) / static_cast<double>(total);
  }
  return static_cast<float>(std::min(percent, static_cast<double>(kPercentBeforeTest)));
}

// ---------------------------------------------------------------------------------------------------
// Screen content.

bool IsRightToLeft(std::uint8_t characterSet) { return characterSet == 177 || characterSet == 178; }

namespace {
bool RightToLeftNow() { return IsRightToLeft(Wizard().characterSet.load()); }
}  // namespace

std::string FoundPortLine(std::int32_t foundPortCount) {
  const std::string number = platform::Format(" %d ", foundPortCount);
  const std::string text = LanguageText(24);
  return RightToLeftNow() ? text + number : number + text;
}

std::string PortLine(std::int32_t currentPort) {
  const std::string number = platform::Format(" %d ", currentPort + 1);
  const std::string text = LanguageText(25);
  return RightToLeftNow() ? " " + number + text : " " + text + number;
}

std::string MobileFoundLine(std::int32_t currentPort) {
  const std::string port = platform::Format(" COM%d ", currentPort + 1);
  const std::string text = LanguageText(26);
  return RightToLeftNow() ? port + text : text + port;
}

namespace {

// Language texts `first`.. at x, from y down in steps of 20.
void AddTextColumn(std::vector<ScreenText>& texts, int first, int last, int x, int y) {
  for (int n = first; n <= last; ++n, y += 20) texts.push_back({{x, y}, LanguageText(n)});
}

void SetPercent(WizardScreen& screen, int percent) {
  screen.percentText = ScreenText{kPercentPoint, PercentText(percent)};
  screen.barPosition = percent;
}

}  // namespace

WizardScreen ComposeScreen(std::int32_t state, const PressedFlags& pressed) {
  WizardData& wizard = Wizard();
  WizardScreen screen;
  screen.state = state;
  screen.title = {{290, 55}, LanguageText(1)};

  using enum ControlVisibility;
  std::vector<ScreenText> own;
  bool known = true;
  switch (state) {
    case kStateInitialisation:
    case kStateManualPreCheck:
      screen.bar = kHidden;
      screen.list = kHidden;
      AddTextColumn(own, 15, 17, 220, 320);
      break;
    case kStateLanguageChoice:
      screen.bar = kHidden;
      screen.list = kShown;
      own.push_back({{110, 320}, LanguageText(2)});
      break;
    case kStateConnectInstructions:
      screen.bar = kHidden;
      screen.list = kHidden;
      AddTextColumn(own, 18, 22, 130, 300);
      break;
    case kStateLookingForMobile: {
      screen.bar = kShown;
      screen.list = kHidden;
      own.push_back({{220, 320}, LanguageText(23)});
      own.push_back({{220, 340}, FoundPortLine(wizard.foundPortCount.load())});
      own.push_back({{220, 360}, PortLine(wizard.currentPort.load())});
      const float progress = wizard.progressPercent.load();
      screen.percentText = ScreenText{kPercentPoint, PercentText(State3Percent(progress))};
      screen.barPosition = TruncatePercent(progress);
      break;
    }
    case kStateMobileFound:
      screen.bar = kHidden;
      screen.list = kHidden;
      own.push_back({{220, 320}, MobileFoundLine(wizard.currentPort.load())});
      AddTextColumn(own, 27, 28, 220, 340);
      break;
    case kStateEraseFlash:
    case kStateTransferring:
      screen.bar = kShown;
      screen.list = kHidden;
      AddTextColumn(own, state == kStateEraseFlash ? 29 : 32, state == kStateEraseFlash ? 31 : 34, 220, 320);
      SetPercent(screen, TruncatePercent(wizard.progressPercent.load()));
      break;
    case kStateTestingSoftware:
      screen.list = kHidden;
      AddTextColumn(own, 35, 37, 220, 320);
      SetPercent(screen, TruncatePercent(kPercentBeforeTest));
      break;
    case kStateReady:
      screen.bar = kHidden;
      screen.list = kHidden;
      AddTextColumn(own, 38, 40, 110, 320);
      break;
    case kStateNoMobileFound:
      screen.bar = kHidden;
      screen.list = kHidden;
      AddTextColumn(own, 56, 59, 110, 300);
      break;
    case kStateManualStart:
      screen.bar = kHidden;
      screen.list = kShown;
      AddTextColumn(own, 60, 63, 110, 300);
      break;
    case kStateManualOnOff:
      screen.bar = kHidden;
      screen.list = kHidden;
      AddTextColumn(own, 64, 65, 220, 340);
      break;
    default:  // 9 and unknown values have no screen
      known = false;
      break;
  }

  // An error replaces the screen's own texts by the heading and detail lines; the search screen has
  // no error form.
  const std::string heading = wizard.headingText.Get();
  if (known && !heading.empty() && state != kStateLookingForMobile) {
    screen.errorForm = true;
    screen.texts = {{{220, 300}, heading}, {{220, 320}, wizard.detailText.Get()}};
  } else {
    screen.texts = std::move(own);
  }

  screen.buttons = ComposeButtons(state, pressed);

  if (wizard.softwareInformation.load() != 0) {
    const image::SoftwareIdentity& identity = wizard.softwareIdentity;
    screen.statusPanes = StatusPanes{
        platform::Format(" Software for: %s ", FieldText(identity.productType).c_str()),
        platform::Format(" %s ", FieldText(identity.productSvn).c_str()),
        platform::Format(" Date / Time:  %s / %s", FieldText(identity.compileDate).c_str(),
                         FieldText(identity.compileTime).c_str())};
  }
  return screen;
}

std::vector<ScreenButton> ComposeButtons(std::int32_t state, const PressedFlags& pressed) {
  std::vector<ScreenButton> buttons;
  for (const OfferedButton& offered : OfferedButtons(state)) {
    const ButtonGeometry& geometry = GeometryOf(offered.button);
    buttons.push_back({offered.button, geometry.outerFrame, geometry.face, geometry.label, offered.labelTextNumber,
                       LanguageText(offered.labelTextNumber), offered.flag, pressed.Get(offered.flag)});
  }
  return buttons;
}

// ---------------------------------------------------------------------------------------------------
// The view's behaviour.

namespace {

// The drawn buttons of the current state, for hit-testing.
std::vector<ButtonItem> CurrentButtons(const PressedFlags& pressed) {
  return LayOutButtons(ComposeButtons(GetWizardState(), pressed));
}

}  // namespace

namespace {

// For a front end that draws nothing.
class NoSurface final : public WizardSurface {
 public:
  void InvalidateAll() override {}
  void InvalidateRect(const Rect&) override {}
  void MoveListDownAndShow() override {}
  void SetProgressRange(int, int) override {}
  void SetProgressPosition(int) override {}
  void LoadHeaderPicture(int) override {}
};

WizardSurface& SurfaceOrNone(WizardSurface* surface) {
  static NoSurface none;
  return surface != nullptr ? *surface : none;
}

}  // namespace

WizardController::WizardController(WizardHost& host, WizardSurface* surface)
    : host_(host), surface_(SurfaceOrNone(surface)) {}

void WizardController::OnRunReport(const RunReport& report) {
  WizardData& wizard = Wizard();
  surface_.SetProgressRange(0, 100);
  host_.StopTimer();
  const std::int32_t outcome = report.outcome;
  switch (report.kind) {
    case RunReportKind::kInitialisationFailed:
      if (outcome >= 0 && outcome <= 6) SetWizardState(kStateReady);
      break;
    case RunReportKind::kInitialised: {  // the run has set state 1
      const bool q84 = FieldText(wizard.softwareIdentity.productType).find("Q84") != std::string::npos;
      surface_.LoadHeaderPicture(q84 ? kHeaderBitmapQ84 : kHeaderBitmapDefault);
      if (outcome != 0) SetWizardState(kStateReady);
      break;
    }
    case RunReportKind::kProgressReset:
      surface_.SetProgressPosition(0);
      break;
    case RunReportKind::kSearchEnded:  // without an update
      SetWizardState(outcome == 1 ? kStateNoMobileFound : kStateReady);
      break;
    case RunReportKind::kNotStarted:
    case RunReportKind::kUnassigned:
    case RunReportKind::kUpdateFailed:
    case RunReportKind::kTestFailed:
      if (outcome != 0) SetWizardState(kStateReady);
      break;
    case RunReportKind::kFinished:  // success: the run has set state 8
      break;
    case RunReportKind::kUnknown:
      wizard.headingText.Set("Default Error");
      wizard.detailText.Clear();
      SetWizardState(kStateReady);
      break;
  }
  surface_.InvalidateAll();
}

void WizardController::OnLeftButtonDown(int x, int y) {
  const std::vector<ButtonItem> buttons = CurrentButtons(pressed_);
  const std::optional<WizardButton> hit = ButtonAt(buttons, x, y);
  if (!hit) return;
  for (const ButtonItem& button : buttons) {
    if (button.button == *hit) Hold(button.flag);
  }
}

void WizardController::Hold(PressedFlag flag) {
  switch (flag) {
    case PressedFlag::kStart:
      pressed_.startFlag = true;
      break;
    case PressedFlag::kContinue:
      pressed_.continueFlag = true;
      break;
    case PressedFlag::kExit:
      pressed_.exitFlag = true;
      break;
  }
  surface_.InvalidateRect(kButtonStrip);
}

void WizardController::OnLeftButtonUp(int x, int y) {
  Release([&](WizardButton button) { return ButtonAt(CurrentButtons(pressed_), x, y) == button; });
}

void WizardController::Press(WizardButton button) {
  for (const OfferedButton& offered : OfferedButtons(GetWizardState())) {
    if (offered.button != button) continue;
    Hold(offered.flag);
    Release([button](WizardButton at) { return at == button; });
    return;
  }
}

void WizardController::Release(const std::function<bool(WizardButton)>& inside) {
  // A button acts only when it was pressed and the release is inside it too. The first matching row
  // acts; each test reads the state as it is then.
  const auto released = [&](WizardButton button, PressedFlag flag) { return pressed_.Get(flag) && inside(button); };
  if (GetWizardState() == kStateLanguageChoice && released(WizardButton::kMain, PressedFlag::kStart)) {
    const int index = host_.ListSelection();
    std::optional<std::string> entry;
    if (index >= 0) entry = host_.ListText(index);
    if (host_.SelectLanguageByName(entry) == 0) WriteLogLine("Error on Combo Box select");
    AcceptAgreementStep();
  } else if (GetWizardState() == kStateConnectInstructions && released(WizardButton::kMain, PressedFlag::kContinue)) {
    ContinueFromInstructions();
  } else if (GetWizardState() == kStateReady && released(WizardButton::kMain, PressedFlag::kContinue)) {
    host_.PostCloseRequest();
  } else if (GetWizardState() == kStateNoMobileFound && released(WizardButton::kLeft, PressedFlag::kContinue)) {
    surface_.MoveListDownAndShow();
    SetWizardState(kStateManualStart);
    host_.FillList();  // in state 11 it lists the present ports
    surface_.InvalidateAll();
  } else if (GetWizardState() == kStateManualStart && released(WizardButton::kLeft, PressedFlag::kContinue)) {
    ChoosePortAndStart();
  } else if ((GetWizardState() == kStateNoMobileFound || GetWizardState() == kStateManualStart) &&
             released(WizardButton::kRight, PressedFlag::kExit)) {
    ReleaseImageAndClose();
  }

  for (bool* flag : {&pressed_.startFlag, &pressed_.continueFlag, &pressed_.exitFlag}) {
    if (!*flag) continue;
    *flag = false;
    surface_.InvalidateRect(kButtonStrip);
  }
}

void WizardController::OnDefaultButton() {
  // Three independent tests: accepting the agreement in state 1 goes straight on through state 2.
  if (GetWizardState() == kStateLanguageChoice) AcceptAgreementStep();
  if (GetWizardState() == kStateConnectInstructions) ContinueFromInstructions();
  const std::int32_t state = GetWizardState();
  if (state == kStateReady || state == kStateNoMobileFound || state == kStateManualStart) host_.PostCloseRequest();
}

void WizardController::OnListSelectionChanged() {
  if (GetWizardState() != kStateLanguageChoice) return;
  const int index = host_.ListSelection();
  std::optional<std::string> entry;
  if (index >= 0) entry = host_.ListText(index);
  if (host_.SelectLanguageByName(entry) == 0) {
    WriteLogLine("Error on Combo Box select! (Language)");
    surface_.InvalidateAll();
  }
}

void WizardController::StartSearchRun() {
  Wizard().progressPercent.store(0.0f);
  host_.StartTimer(kSearchTimerMs);
  host_.StartSearchRun();
}

void WizardController::AcceptAgreementStep() {
  host_.ShowAgreementDialog();
  if (Wizard().agreementAccepted.load() != 1) return;
  SetWizardState(kStateConnectInstructions);
  WriteLogLine("\r\nAgree with license agreements!\r\n");
  surface_.InvalidateAll();
}

void WizardController::ContinueFromInstructions() {
  WizardData& wizard = Wizard();
  if (!wizard.headingText.Empty()) {
    wizard.headingText.Clear();
    wizard.detailText.Clear();
  }
  SetWizardState(kStateLookingForMobile);
  surface_.InvalidateAll();
  StartSearchRun();
}

void WizardController::ChoosePortAndStart() {
  const int index = host_.ListSelection();
  if (index < 0) {
    WriteLogLine(platform::Format("Error on Combo Box select! (COM%d)", kNoListSelection));
    return;
  }
  const std::string text = host_.ListText(index);
  SetWizardState(kStateManualPreCheck);
  surface_.InvalidateAll();
  WriteLogLine(platform::Format("Manuel Update Start Select = %s!", text.c_str()));
  WizardData& wizard = Wizard();
  if (const std::optional<std::int32_t> slot = PortSlotOfName(text)) {
    wizard.currentPort.store(*slot);
  } else {
    wizard.currentPort.store(0);
    WriteLogLine("Default select COM1!");
  }
  wizard.manualUpdate.store(1);
  StartSearchRun();
}

void WizardController::ReleaseImageAndClose() {
  image::ReleaseImage();
  host_.PostCloseRequest();
}

void WizardController::BlinkWaitLine(TickResult& result) {
  if (blink_) {
    blink_ = false;
    result.waitLine = WaitLineAction::kErase;
  } else {
    blink_ = true;
    result.waitLine = WaitLineAction::kDraw;
    result.waitLineText = ScreenText{kWaitLinePoint, LanguageText(14)};
  }
}

TickResult WizardController::OnTimer() {
  WizardData& wizard = Wizard();
  TickResult result;
  surface_.SetProgressRange(0, 100);
  result.invalidateAll = wizard.repaintNeeded.load() != 0;

  const auto showPercent = [&](float percent) {
    const int whole = TruncatePercent(percent);
    result.percentText = ScreenText{kPercentPoint, PercentText(whole)};
    result.barPosition = whole;
  };

  switch (GetWizardState()) {
    case kStateLookingForMobile: {
      const float progress = wizard.progressPercent.load();
      result.percentText = ScreenText{kPercentPoint, PercentText(State3Percent(progress))};
      result.portLine = ScreenText{kPortLinePoint, PortLine(wizard.currentPort.load())};
      result.barPosition = TruncatePercent(progress);
      break;
    }
    case kStateMobileFound:
      wizard.progressPercent.store(0.0f);
      result.barPosition = 0;
      BlinkWaitLine(result);
      break;
    case kStateEraseFlash: {
      const float percent =
          ErasePercent(wizard.erasePhase.load(), wizard.erasePosition.load(), wizard.eraseTotal.load());
      wizard.progressPercent.store(percent);
      showPercent(percent);
      break;
    }
    case kStateTransferring: {
      const float percent =
          TransferPercent(wizard.erasePhase.load(), wizard.transferPosition.load(), wizard.transferTotal.load());
      wizard.progressPercent.store(percent);
      showPercent(percent);
      break;
    }
    case kStateTestingSoftware:
      showPercent(wizard.progressPercent.load());
      break;
    case kStateReady:
      wizard.progressPercent.store(100.0f);
      showPercent(100.0f);
      break;
    case kStateManualPreCheck:
      BlinkWaitLine(result);
      break;
    default:
      break;
  }
  return result;
}

bool WizardController::ShowsButtonCursor(int x, int y) const {
  return InButtonCursorArea(CurrentButtons(pressed_), x, y);
}

WizardScreen WizardController::Paint() {
  WizardData& wizard = Wizard();
  wizard.repaintNeeded.store(0);
  const std::int32_t state = GetWizardState();
  if (state == kStateEraseFlash) {
    wizard.progressPercent.store(
        ErasePercent(wizard.erasePhase.load(), wizard.erasePosition.load(), wizard.eraseTotal.load()));
  } else if (state == kStateTransferring) {
    wizard.progressPercent.store(
        TransferPercent(wizard.erasePhase.load(), wizard.transferPosition.load(), wizard.transferTotal.load()));
  } else if (state == kStateTestingSoftware) {
    wizard.progressPercent.store(kPercentBeforeTest);
  }
  return ComposeScreen(state, pressed_);
}

// ---------------------------------------------------------------------------------------------------
// The main frame's guards.

bool IsUninterruptible(std::int32_t state) {
  return state == kStateInitialisation || state == kStateMobileFound || state == kStateEraseFlash ||
         state == kStateTransferring || state == kStateTestingSoftware;
}

CloseDecision CloseRequestDecision(std::int32_t state) {
  switch (state) {
    case kStateLanguageChoice:
      return {true, "BREAK at the Beginning"};
    case kStateConnectInstructions:
      return {true, "BREAK after Looking for Mobile"};
    case kStateLookingForMobile:
      return {true, "BREAK at Looking for Mobile"};
    case kStateReady:
      return {true, "READY!!!"};
    case kStateNoMobileFound:
      return {true, "BREAK at 'No Mobile Found'"};
    case kStateManualStart:
      return {true, "BREAK at Manuel Update Start"};
    case kStateManualPreCheck:
      return {true, "BREAK at Manuel Update Pre-Check"};
    case kStateManualOnOff:
      return {true, "BREAK at Manuel Update On/Off"};
    case kStateInitialisation:
      return {false, "Try to break at Initialisation \r\n"};
    case kStateMobileFound:
      return {false, "Try to break at Mobile Found \r\n"};
    case kStateEraseFlash:
      return {false, "Try to break at Erase Flash \r\n"};
    case kStateTransferring:
      return {false, "Try to break at Transfering SW \r\n"};
    case kStateTestingSoftware:
      return {false, "Try to break at Testing SW \r\n"};
    default:
      return {true, "Impossible Break!!!"};
  }
}

bool HandleCloseRequest(const std::function<void()>& showCloseRefusal) {
  const CloseDecision decision = CloseRequestDecision(GetWizardState());
  StampedLog(decision.logLine);
  if (decision.allowed) return true;
  if (showCloseRefusal) showCloseRefusal();
  return false;
}

bool DenySuspend() {
  if (!IsUninterruptible(GetWizardState())) return false;
  StampedLog("Power down Broadcast Query Deny");
  return true;
}

bool AllowEndSession(bool frameworkAllows, const std::function<void()>& showCloseRefusal) {
  if (!frameworkAllows) return false;
  if (!IsUninterruptible(GetWizardState())) return true;
  if (showCloseRefusal) showCloseRefusal();
  StampedLog("Exit Windows Query Deny");
  return false;
}

}  // namespace shell
