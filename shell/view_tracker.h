// What a wizard view keeps between its paints and timer ticks, the same for every window: the texts
// the timer drew over the screen (kept and painted again until a repaint of their place wipes them),
// the repaint rule (a partial paint that took a pending whole repaint, or that painted another state
// than the last whole paint, is followed by a repaint of everything), the order of a tick's effects,
// the order of a paint with the screen's controls applied to it, where the list stands, and which
// status panes a paint writes. The window measures, draws and invalidates; it asks here what and when.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "shell/screen_layout.h"
#include "shell/wizard.h"

namespace shell {

// One effect of a timer tick.
struct TickEffect {
  enum class Kind {
    kInvalidateAll,   // the whole view is painted anew
    kDrawText,        // `text` drawn over the screen (TickTextItem) and kept
    kSetBar,          // the bar's position `barPosition`
    kInvalidateRect,  // `rect` repainted with erase
  };
  Kind kind = Kind::kInvalidateAll;
  ScreenText text;
  int barPosition = 0;
  Rect rect;
  friend bool operator==(const TickEffect&, const TickEffect&) = default;
};

// A tick's effects in the order the view carries them out: the whole view invalidated when a repaint
// was asked, else the percentage and the port line drawn; the bar set; the wait line erased by
// invalidating its strip, or drawn (not when the whole view is painted anew, which would wipe it).
std::vector<TickEffect> TickEffects(const TickResult& tick);

// Carries out a tick's effects in that order on the window's surface; drawText draws and keeps a text.
void ApplyTickEffects(const TickResult& tick, WizardSurface& surface,
                      const std::function<void(const ScreenText&)>& drawText);

// What a window does for a paint: the drawing calls on its drawing area and the calls on its controls
// and status bar. ViewTracker::Paint makes them in their order.
class ScreenCanvas {
 public:
  virtual ~ScreenCanvas() = default;

  // The colour over the whole drawing area.
  virtual void Background(const Colour& colour) = 0;
  virtual void Picture(const PictureItem& picture) = 0;
  virtual void Fill(const FillItem& fill) = 0;
  virtual void Text(const TextItem& text) = 0;
  virtual void Button(const ButtonItem& button) = 0;

  virtual void ShowBar(bool shown) = 0;
  // Moves the list control's top-left corner to `at`, `width` wide, `droppedHeight` high when dropped.
  virtual void PlaceList(const Point& at, int width, int droppedHeight) = 0;
  virtual void ShowList(bool shown) = 0;
  virtual void SetBarPosition(int position) = 0;
  // Writes the three status bar panes.
  virtual void WritePanes(const StatusPanes& panes) = 0;
};

class ViewTracker {
 public:
  // Paints `screen` on the canvas in this order: the background colour, the pictures, the fills, the
  // texts, the buttons, the kept texts of the timer (Painting); then the controls: the bar shown or
  // hidden, the list placed (only when it stands elsewhere), the list shown or hidden, the bar's
  // position; last the status panes when they changed (PanesToWrite).
  void Paint(const Screen& screen, ScreenCanvas& canvas);
  // The window placed the list control itself (it is made at kListAt).
  void ListPlaced(const Point& at);

  // A text the timer drew in `state`, taking `box` on screen; it replaces a kept text at its place.
  void KeepTickText(const ScreenText& text, const Rect& box, std::int32_t state);
  // The view is invalidated: wholly (every kept text wiped), or a rectangle (the texts it touches).
  void InvalidatedAll();
  void InvalidatedRect(const Rect& rect);

  // The status bar panes a paint of `panes` writes: those that differ from the ones written last (all
  // three when any differs), or none.
  std::optional<StatusPanes> PanesToWrite(const std::optional<StatusPanes>& panes);

  // Before a paint that the window system asked for: the paint clears the repaint-needed flag, so it
  // is read first.
  void BeginPaint();
  // While painting a screen of `state`: the kept texts to draw over it (none that were drawn in
  // another state).
  const std::vector<ScreenText>& Painting(std::int32_t state);
  // After the paint, `whole` when it covered the whole view: true when the window must invalidate
  // everything, so that no text of an earlier state stays on screen.
  bool EndPaint(bool whole);

 private:
  struct Kept {
    ScreenText text;
    Rect box;
  };
  std::vector<Kept> kept_;
  std::vector<ScreenText> painted_;
  std::int32_t keptState_ = -1;
  std::int32_t paintedState_ = -1;
  std::int32_t wholePaintState_ = -1;
  bool repaintAsked_ = false;
  std::optional<StatusPanes> writtenPanes_;
  Point listAt_ = kListAt;
};

}  // namespace shell
