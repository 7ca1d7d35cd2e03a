#include "shell/view_tracker.h"

#include <algorithm>

#include "shell/wizard_data.h"

namespace shell {

namespace {

// Rectangles with right and bottom outside.
bool Overlap(const Rect& a, const Rect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

}  // namespace

std::vector<TickEffect> TickEffects(const TickResult& tick) {
  using Kind = TickEffect::Kind;
  std::vector<TickEffect> effects;
  const auto add = [&](Kind kind) -> TickEffect& {
    effects.emplace_back();
    effects.back().kind = kind;
    return effects.back();
  };
  if (tick.invalidateAll) {
    add(Kind::kInvalidateAll);
  } else {
    for (const auto& text : {tick.percentText, tick.portLine}) {
      if (text) add(Kind::kDrawText).text = *text;
    }
  }
  if (tick.barPosition) add(Kind::kSetBar).barPosition = *tick.barPosition;
  if (tick.waitLine == WaitLineAction::kErase) add(Kind::kInvalidateRect).rect = kWaitLineStrip;
  if (tick.waitLine == WaitLineAction::kDraw && tick.waitLineText && !tick.invalidateAll) {
    add(Kind::kDrawText).text = *tick.waitLineText;
  }
  return effects;
}

void ApplyTickEffects(const TickResult& tick, WizardSurface& surface,
                      const std::function<void(const ScreenText&)>& drawText) {
  for (const TickEffect& effect : TickEffects(tick)) {
    switch (effect.kind) {
      case TickEffect::Kind::kInvalidateAll:
        surface.InvalidateAll();
        break;
      case TickEffect::Kind::kDrawText:
        drawText(effect.text);
        break;
      case TickEffect::Kind::kSetBar:
        surface.SetProgressPosition(effect.barPosition);
        break;
      case TickEffect::Kind::kInvalidateRect:
        surface.InvalidateRect(effect.rect);
        break;
    }
  }
}

void ViewTracker::Paint(const Screen& screen, ScreenCanvas& canvas) {
  canvas.Background(screen.background);
  for (const PictureItem& picture : screen.pictures) canvas.Picture(picture);
  for (const FillItem& fill : screen.fills) canvas.Fill(fill);
  for (const TextItem& text : screen.texts) canvas.Text(text);
  for (const ButtonItem& button : screen.buttons) canvas.Button(button);
  // What the timer drew and no repaint has wiped yet.
  for (const ScreenText& text : Painting(screen.state)) canvas.Text(TickTextItem(text));

  if (screen.bar.visibility != ControlVisibility::kUnchanged) {
    canvas.ShowBar(screen.bar.visibility == ControlVisibility::kShown);
  }
  if (screen.list.at && *screen.list.at != listAt_) {
    canvas.PlaceList(*screen.list.at, screen.list.width, screen.list.droppedHeight);
    listAt_ = *screen.list.at;
  }
  if (screen.list.visibility != ControlVisibility::kUnchanged) {
    canvas.ShowList(screen.list.visibility == ControlVisibility::kShown);
  }
  if (screen.bar.position) canvas.SetBarPosition(*screen.bar.position);

  if (const std::optional<StatusPanes> panes = PanesToWrite(screen.statusPanes)) canvas.WritePanes(*panes);
}

void ViewTracker::ListPlaced(const Point& at) { listAt_ = at; }

void ViewTracker::KeepTickText(const ScreenText& text, const Rect& box, std::int32_t state) {
  if (state != keptState_) kept_.clear();
  std::erase_if(kept_, [&](const Kept& kept) { return kept.text.at == text.at; });
  kept_.push_back({text, box});
  keptState_ = state;
}

void ViewTracker::InvalidatedAll() { kept_.clear(); }

void ViewTracker::InvalidatedRect(const Rect& rect) {
  std::erase_if(kept_, [&](const Kept& kept) { return Overlap(kept.box, rect); });
}

std::optional<StatusPanes> ViewTracker::PanesToWrite(const std::optional<StatusPanes>& panes) {
  if (!panes) return std::nullopt;
  const bool changed = !writtenPanes_ || writtenPanes_->softwareFor != panes->softwareFor ||
                       writtenPanes_->version != panes->version || writtenPanes_->dateTime != panes->dateTime;
  if (!changed) return std::nullopt;
  writtenPanes_ = panes;
  return panes;
}

void ViewTracker::BeginPaint() { repaintAsked_ = Wizard().repaintNeeded.load() != 0; }

const std::vector<ScreenText>& ViewTracker::Painting(std::int32_t state) {
  paintedState_ = state;
  if (state != keptState_) kept_.clear();
  painted_.clear();
  for (const Kept& kept : kept_) painted_.push_back(kept.text);
  return painted_;
}

bool ViewTracker::EndPaint(bool whole) {
  if (whole) {
    wholePaintState_ = paintedState_;
    return false;
  }
  return repaintAsked_ || paintedState_ != wholePaintState_;
}

}  // namespace shell
