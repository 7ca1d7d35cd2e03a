// The wizard's state machine without a window: what the wizard view does on run reports, mouse
// buttons, the default button, the list control and its timer, what each state's screen contains, the
// progress rules, and the main frame's guards against closing, suspending and ending the session.
//
// A front end (the window program or the terminal program) implements WizardHost for its services, a
// window also WizardSurface for its drawing, and draws what WizardController hands back. Everything
// here runs on the front end's GUI thread; the runs and callbacks meet it only through the shared values
// of shell::Wizard() and the runs' reports.
//
// Texts are handed back as the language texts are stored, in the `text code page`; the front end
// converts them for display (shell::ToDisplayText).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/run_report.h"

namespace shell {

// ---------------------------------------------------------------------------------------------------
// Geometry (client pixels of the view, x to the right, y down).

struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// A rectangle by its four edges. For filling and invalidating, right and bottom are the first pixels
// outside; the button areas below say how their edges count.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The strip the button handlers invalidate so that a button is drawn raised or sunken again.
inline constexpr Rect kButtonStrip{250, 320, 430, 370};
// The strip invalidated to erase the blinking wait line.
inline constexpr Rect kWaitLineStrip{0, 395, 440, 425};
// Where the percentage "%d%%" is drawn.
inline constexpr Point kPercentPoint{332, 400};
// Where the wait line (language text 14) is drawn.
inline constexpr Point kWaitLinePoint{220, 400};
// Where the timer draws the port line in state 3.
inline constexpr Point kPortLinePoint{220, 360};

inline constexpr int kInitialisationTimerMs = 100;  // from the show step to the initialisation report
inline constexpr int kSearchTimerMs = 750;          // from the start of the search run to its report

inline constexpr int kHeaderBitmapDefault = 172;
inline constexpr int kHeaderBitmapQ84 = 173;

// The list control's "no selection" index.
inline constexpr int kNoListSelection = -1;

// ---------------------------------------------------------------------------------------------------
// What the front end gives the wizard: its runtime services, and a surface where a window draws.

class WizardHost {
 public:
  virtual ~WizardHost() = default;

  // Shows the agreement dialog modally; it leaves its result in Wizard().agreementAccepted.
  virtual void ShowAgreementDialog() = 0;
  // Timer 1: (re)starts it with the period, or stops it. Each tick calls WizardController::OnTimer.
  virtual void StartTimer(int periodMs) = 0;
  virtual void StopTimer() = 0;
  // Starts the search run on its own thread (shell::RunThreads); its report comes back to
  // WizardController::OnRunReport on the GUI thread.
  virtual void StartSearchRun() = 0;
  // Posts the close request to the main frame (whose handler calls HandleCloseRequest).
  virtual void PostCloseRequest() = 0;

  // The list: the selected index (kNoListSelection when none) and the text of an entry.
  virtual int ListSelection() = 0;
  virtual std::string ListText(int index) = 0;
  // Fills the list with shell::ListEntries() and selects shell::InitialListSelection.
  virtual void FillList() = 0;
  // shell::SelectLanguageByName with that entry (nothing: no selection); the front end passes its own
  // repaint. 1, or 0 when it failed.
  virtual int SelectLanguageByName(const std::optional<std::string>& entry) = 0;
};

// The drawing effects of a window. A front end without a window has none.
class WizardSurface {
 public:
  virtual ~WizardSurface() = default;

  // Schedules a repaint, with erase, of the whole view or of a rectangle.
  virtual void InvalidateAll() = 0;
  virtual void InvalidateRect(const Rect& rect) = 0;
  // Moves the list control down for the port choice, (35, 390), width 150, dropped height 80, at the
  // bottom of the z-order, and shows it.
  virtual void MoveListDownAndShow() = 0;
  // The progress bar (the own bar, or the dialog's control when the own one could not be made).
  virtual void SetProgressRange(int low, int high) = 0;
  virtual void SetProgressPosition(int position) = 0;
  // Loads the header picture, bitmap kHeaderBitmapDefault or kHeaderBitmapQ84.
  virtual void LoadHeaderPicture(int bitmapId) = 0;
};

// ---------------------------------------------------------------------------------------------------
// The drawn buttons.

enum class WizardButton { kMain, kLeft, kRight };
enum class PressedFlag { kStart, kContinue, kExit };

struct ButtonGeometry {
  Point outerFrame;  // top-left of the 80 x 42 outer frame; the 78 x 40 inner frame is one pixel inside
  Rect face;         // filled with the button brush
  Point label;       // the label is drawn white, centred at the top
  Rect pressArea;    // press and release: left <= x <= right, top <= y <= bottom
  Rect cursorArea;   // the program's cursor: left < x < right, top < y < bottom
};

const ButtonGeometry& GeometryOf(WizardButton button);

// The buttons a state offers, in drawing order; empty for states without buttons.
struct OfferedButton {
  WizardButton button;
  int labelTextNumber;  // language text of the label
  PressedFlag flag;
};
std::vector<OfferedButton> OfferedButtons(std::int32_t state);

// ---------------------------------------------------------------------------------------------------
// Screen content of a state, for painting.

// A text drawn centred on x with its top edge at y.
struct ScreenText {
  Point at;
  std::string text;
  friend bool operator==(const ScreenText&, const ScreenText&) = default;
};

struct ScreenButton {
  WizardButton button;
  Point outerFrame;
  Rect face;
  Point labelAt;
  int labelTextNumber;
  std::string labelText;
  PressedFlag flag;
  bool sunken;  // the pressed flag is set
};

enum class ControlVisibility { kUnchanged, kHidden, kShown };

// The three status bar panes, written when the software identity is known.
struct StatusPanes {
  std::string softwareFor;  // pane 61204
  std::string version;      // pane 61205
  std::string dateTime;     // pane 61206
};

struct WizardScreen {
  std::int32_t state = 0;
  ScreenText title;                 // title font (height 20, weight 700), black
  std::vector<ScreenText> texts;    // body font (height 16, weight 400), black
  bool errorForm = false;           // texts are the heading and detail text instead of the screen's own
  std::vector<ScreenButton> buttons;
  ControlVisibility bar = ControlVisibility::kUnchanged;
  ControlVisibility list = ControlVisibility::kUnchanged;
  std::optional<ScreenText> percentText;  // "%d%%" at kPercentPoint
  std::optional<int> barPosition;
  std::optional<StatusPanes> statusPanes;
};

// The screen of `state` from the shared values as they are now, with the pressed flags given. It
// changes nothing; WizardController::Paint applies the effects of painting first.
struct PressedFlags {
  bool startFlag = false;     // main button of state 1
  bool continueFlag = false;  // main button of states 2 and 8, left button of states 10 and 11
  bool exitFlag = false;      // right button of states 10 and 11
  bool Get(PressedFlag flag) const;
};
WizardScreen ComposeScreen(std::int32_t state, const PressedFlags& pressed);
// The buttons of the screen of `state` alone.
std::vector<ScreenButton> ComposeButtons(std::int32_t state, const PressedFlags& pressed);

// Lines that join a number with a text; right-to-left for the character sets 177 and 178.
bool IsRightToLeft(std::uint8_t characterSet);
std::string FoundPortLine(std::int32_t foundPortCount);   // text 24 with " %d "
std::string PortLine(std::int32_t currentPort);           // text 25 with " %d " of port + 1
std::string MobileFoundLine(std::int32_t currentPort);    // text 26 with " COM%d " of port + 1

// ---------------------------------------------------------------------------------------------------
// Progress rules.

// State 3: the whole percent, one up when the hundredths of the fraction are 99 or more.
int State3Percent(float progressPercent);
// State 5: by erase phase, 2-7 %, 7-13 %, 13-20 %, otherwise 20 %.
float ErasePercent(std::uint32_t erasePhase, std::uint16_t position, std::uint16_t total);
// State 6: the transfer before any erasing (phase 1) and the main transfer after it.
float TransferPercent(std::uint32_t erasePhase, std::uint32_t position, std::uint32_t total);
// A percentage as the bar and "%d%%" take it: truncated towards zero, limited to the int range.
int TruncatePercent(float progressPercent);
std::string PercentText(int percent);  // "%d%%"

// ---------------------------------------------------------------------------------------------------
// The view's behaviour.

enum class WaitLineAction { kNone, kDraw, kErase };

// What a timer tick asks the front end to do, in this order: invalidate everything when asked; draw
// the texts (body font, text background in the panel colour so that a new text covers the old one);
// set the bar; draw the wait line, or erase it by invalidating kWaitLineStrip.
struct TickResult {
  bool invalidateAll = false;  // the repaint-needed flag was set
  std::optional<ScreenText> percentText;
  std::optional<ScreenText> portLine;
  std::optional<int> barPosition;
  WaitLineAction waitLine = WaitLineAction::kNone;
  std::optional<ScreenText> waitLineText;  // with kDraw: language text 14 at kWaitLinePoint
};

class WizardController {
 public:
  // Without a surface nothing is drawn.
  explicit WizardController(WizardHost& host, WizardSurface* surface = nullptr);

  // The report of a run, on the GUI thread.
  void OnRunReport(const RunReport& report);

  void OnLeftButtonDown(int x, int y);
  void OnLeftButtonUp(int x, int y);
  // Presses and releases a button by name, as a click inside it would; nothing when the current state
  // does not offer it. For front ends without a pointer.
  void Press(WizardButton button);
  // The command of the hidden default button (the keyboard's Enter).
  void OnDefaultButton();
  // The list control reports a changed selection.
  void OnListSelectionChanged();

  // Starts the search run: ProgressPercent 0, timer 1 at 750 ms, the run.
  void StartSearchRun();

  // Timer 1 (either period): sets the bar's range to 0..100 and moves the progress values of the
  // state; the result says what to draw.
  TickResult OnTimer();

  // True while the pointer is inside the face of a button the current state offers.
  bool ShowsButtonCursor(int x, int y) const;

  // The effects of painting (the repaint-needed flag cleared; the percentage recomputed in states 5
  // and 6, set to 98 in state 7), then the screen to draw.
  WizardScreen Paint();

  const PressedFlags& Pressed() const { return pressed_; }
  bool BlinkFlag() const { return blink_; }

 private:
  void ContinueFromInstructions();
  void AcceptAgreementStep();
  void ChoosePortAndStart();
  void ReleaseImageAndClose();
  // The press of a button: its flag is set and the button strip drawn sunken.
  void Hold(PressedFlag flag);
  // The release of the pointer: `inside` tells whether it is inside a button.
  void Release(const std::function<bool(WizardButton)>& inside);
  void BlinkWaitLine(TickResult& result);

  WizardHost& host_;
  WizardSurface& surface_;
  PressedFlags pressed_;
  bool blink_ = false;
};

// ---------------------------------------------------------------------------------------------------
// The main frame's guards. The update must not be interrupted in states 0, 4, 5, 6 and 7.

bool IsUninterruptible(std::int32_t state);

struct CloseDecision {
  bool allowed;
  const char* logLine;
};
// The close request's answer and log line for a state.
CloseDecision CloseRequestDecision(std::int32_t state);

// The frame's close request: writes the state's stamped log line; when closing is refused it calls
// `showCloseRefusal` (the modal close-refusal dialog) and returns false. True: the front end releases
// the single-instance lock and closes the frame.
bool HandleCloseRequest(const std::function<void()>& showCloseRefusal);

// The system asks whether it may suspend: true (logged) when the wizard refuses; false: the platform's
// default handling.
bool DenySuspend();

// The end-of-session query: false refuses. `frameworkAllows` is the framework's own answer; in the
// uninterruptible states the close-refusal dialog is shown before the refusal is logged.
bool AllowEndSession(bool frameworkAllows, const std::function<void()>& showCloseRefusal);

}  // namespace shell
