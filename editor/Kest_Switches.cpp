/*
 * Two switch controls for the editor: a two-state switch that tracks hover and press for a
 * highlight, and a switch whose click opens the whole strip of state pictures as a list to pick
 * from. While open, the list control saves its closed rect, target and dirty rect, replaces them
 * with the list area and a target covering the editor, and puts them back in Close. Every change
 * of geometry or strip closes the list first so the saved rects stay right, and so does hiding or
 * greying. RowAt and RowHeight map positions to rows for the press, hover and painting code alike.
 * Selectable rows are kept as a 32-bit mask.
 */
#include "editor/Kest_Switches.h"

#include <algorithm>
#include <cmath>

#include "editor/IGraphics.h"

namespace tessaro {

namespace {

// Grows a rect by the same amount on all four sides; the hovered row's outline uses 2.
IRect Grown(const IRect& r, int by) { return {r.L - by, r.T - by, r.R + by, r.B + by}; }

}  // namespace

// --- Kest_Switch2 ---

Kest_Switch2::Kest_Switch2(IPlugBase* plug, int x, int y, int paramIdx, IBitmapStrip* strip,
                           ZeroRegistry* registry, IBlend blend)
    : ISwitchControl(plug, x, y, paramIdx, strip, blend), ZeroObject(registry) {}

void Kest_Switch2::MouseDown(int x, int y, const IMouseState& mouse) {
  hover_ = kPressed;
  // A value that is no number would stay one through the step; start over.
  if (!std::isfinite(value_)) value_ = 0.0;
  ISwitchControl::MouseDown(x, y, mouse);
}

// A double click is handled exactly as a press, so the second click of a pair is not lost.
void Kest_Switch2::DoubleClick(int x, int y, const IMouseState& mouse) { MouseDown(x, y, mouse); }

void Kest_Switch2::MouseOver(int, int, const IMouseState&) {
  hover_ = kHovered;
  MarkDirty(false);
}

void Kest_Switch2::MouseLeave() {
  hover_ = kNone;
  MarkDirty(false);
}

void Kest_Switch2::Paint(IGraphics& graphics) {
  IBitmapControl::Paint(graphics);
  // The hover wash goes over the bitmap only when hovered and not greyed; a pressed switch
  // (kPressed) shows none.
  if (hover_ == kHovered && !IsGreyedOut()) graphics.FillRect(kHoverOverlay, rect_, &kHighlightBlend);
}

// --- Kest_SwitchShowAll ---

Kest_SwitchShowAll::Kest_SwitchShowAll(IPlugBase* plug, int x, int y, int paramIdx, IBitmapStrip* strip,
                                       IBitmapStrip* indicator, ZeroRegistry* registry, IBlend blend)
    : ISwitchPopUpControl(plug, x, y, paramIdx, strip, blend),
      ZeroObject(registry),
      list_(strip),
      indicator_(indicator) {}

// At least one state even for a missing or empty strip, so RowHeight and the value division never
// divide by zero.
int Kest_SwitchShowAll::States() const { return strip_ ? std::max(1, strip_->frames) : 1; }

int Kest_SwitchShowAll::ListHeight() const {
  const IBitmapStrip* list = list_ ? list_ : strip_;
  return list ? std::max(0, list->H) : 0;
}

// Example: a list 100 high with 3 states gives rows of 33.33, whose edges are truncated to 0, 33,
// 66 and 100 where rows are drawn.
double Kest_SwitchShowAll::RowHeight() const { return static_cast<double>(ListHeight()) / States(); }

void Kest_SwitchShowAll::SetSelectable(int state, bool selectable) {
  // Only states 0..31 fit the mask; others are ignored here, and IsSelectable treats states from
  // 32 on as always selectable.
  if (state < 0 || state >= 32) return;
  const std::uint32_t bit = 1u << state;
  selectable_ = selectable ? (selectable_ | bit) : (selectable_ & ~bit);
}

bool Kest_SwitchShowAll::IsSelectable(int state) const {
  if (state < 0 || state >= States()) return false;
  return state >= 32 || (selectable_ & (1u << state)) != 0;
}

void Kest_SwitchShowAll::SetListMargin(int margin) {
  // Negative margins become 0; the scaled margin is reset to the unscaled one until the next
  // SetScale.
  unscaledMargin_ = std::max(0, margin);
  margin_ = unscaledMargin_;
}

void Kest_SwitchShowAll::SetScale(double factor) {
  if (!std::isfinite(factor) || factor <= 0.0) return;
  // Truncated: a margin of 5 at scale 1.5 becomes 7. A non-finite or non-positive factor leaves
  // the margin as it was.
  margin_ = static_cast<int>(std::trunc(unscaledMargin_ * factor));
}

void Kest_SwitchShowAll::SetRect(const IRect& rect) {
  // Close restores the rects saved at Open, so it must run before the new rect is stored or it
  // would overwrite it.
  if (open_) Close();
  ISwitchPopUpControl::SetRect(rect);
}

void Kest_SwitchShowAll::SetTargetRect(const IRect& rect) {
  if (open_) Close();
  ISwitchPopUpControl::SetTargetRect(rect);
}

void Kest_SwitchShowAll::SetHidden(bool hidden) {
  // Close does nothing when the list isn't open, so no check is needed here.
  if (hidden) Close();
  ISwitchPopUpControl::SetHidden(hidden);
}

void Kest_SwitchShowAll::SetGreyed(bool greyed) {
  if (greyed) Close();
  ISwitchPopUpControl::SetGreyed(greyed);
}

void Kest_SwitchShowAll::SetStrips(IBitmapStrip* strip) {
  // Closing first restores the rects saved under the old strip before the strip changes.
  if (open_) Close();
  strip_ = strip;
  list_ = strip;
  MarkDirty(false);
}

void Kest_SwitchShowAll::MarkAllDirty() {
  IGraphics* g = Graphics();
  // Without graphics only this control can be marked.
  if (!g) {
    MarkDirty(false);
    return;
  }
  for (int i = 0; i < g->NumControls(); ++i) {
    if (IControl* c = g->GetControl(i)) c->MarkDirty(false);
  }
}

int Kest_SwitchShowAll::RowAt(int x, int y) const {
  // -1 when closed or off the list; the press and hover code treat -1 as a point off the list.
  if (!open_ || !rect_.Contains(x, y)) return -1;
  const double h = RowHeight();
  if (h <= 0.0) return -1;
  // Example: rows 30 high and y 65 below the list's top give row 2; the clamp keeps a point on the
  // bottom edge in the last row.
  const int row = static_cast<int>(std::floor((y - rect_.T) / h));
  return std::clamp(row, 0, States() - 1);
}

void Kest_SwitchShowAll::Open() {
  IGraphics* g = Graphics();
  const int listH = ListHeight();
  // Needs graphics and a list with height; otherwise the control stays closed.
  if (!g || listH <= 0) return;
  // The closed geometry is saved so Close can put it back.
  closedRect_ = rect_;
  closedTarget_ = targetRect_;
  closedDRect_ = drect_;
  open_ = true;
  layer_ = 2;
  // The whole editor: the open list takes every press.
  targetRect_ = {0, 0, g->Width(), g->Height()};
  const IBitmapStrip* list = list_ ? list_ : strip_;
  const int listW = list->W;
  // Half the list height, rounded: 101 gives 51.
  const int half = static_cast<int>(std::trunc(listH / 2.0 + 0.5));
  IRect area{rect_.L, 0, rect_.L + listW, 0};
  // With more room below than above, the list starts half its height above the control's top, no
  // higher than 4 pixels from the editor's top; otherwise it ends half its height below the
  // control's bottom, no lower than 4 from the editor's bottom. Example: a list 100 high and a
  // control from 200 to 220 in an editor 600 high: 200 < 380, so the list spans 150 to 250.
  if (rect_.T < g->Height() - rect_.B) {
    area.T = std::max(4, rect_.T - half);
    area.B = area.T + listH;
  } else {
    area.B = std::min(rect_.B + half, g->Height() - 4);
    area.T = area.B - listH;
  }
  // The list keeps the control's left edge and takes the list bitmap's width.
  rect_ = area;
  // The dirty area of a scaled editor is collected in design units.
  const double s = g->DrawScale() > 0.0 ? g->DrawScale() : 1.0;
  // At draw scale 2 a list from 150 to 250 is marked from 75 to 125.
  drect_ = {area.L / s, area.T / s, area.R / s, area.B / s};
  hoveredRow_ = -1;
  hoveredRect_ = {};
  MarkAllDirty();
}

void Kest_SwitchShowAll::Close() {
  // Returns when closed, so the setters above can call it whatever the state.
  if (!open_) return;
  open_ = false;
  layer_ = 0;
  rect_ = closedRect_;
  targetRect_ = closedTarget_;
  drect_ = closedDRect_;
  hoveredRow_ = -1;
  hoveredRect_ = {};
  // The list lay over other controls: none of them stays hovered under it.
  if (IGraphics* g = Graphics()) g->DispatchMouseLeave();
  MarkAllDirty();
}

void Kest_SwitchShowAll::MouseDown(int x, int y, const IMouseState&) {
  if (!open_) {
    Open();
    return;
  }
  const int row = RowAt(x, y);
  // A press off the list closes it without changing the value.
  if (row < 0) {
    Close();
    return;
  }
  // A press on a row that can't be picked leaves the list open and the value unchanged.
  if (!IsSelectable(row)) return;
  Close();
  const int states = States();
  // Row to normalised value: with 3 states, row 1 gives 0.5; a single state always gives 0.
  value_ = states < 2 ? 0.0 : static_cast<double>(row) / (states - 1);
  MarkDirty(true);
}

void Kest_SwitchShowAll::MouseOver(int x, int y, const IMouseState&) {
  if (!open_) {
    // Closed, hovering only turns on the wash drawn in Paint.
    hovered_ = true;
    MarkDirty(false);
    return;
  }
  const int row = RowAt(x, y);
  if (row < 0) {
    // Off the rows the highlight is dropped, with no repaint requested.
    hoveredRow_ = -1;
    hoveredRect_ = {};
    return;
  }
  hoveredRow_ = row;
  const double h = RowHeight();
  // Row bounds use the same truncation as Paint, so the highlight lines up with the drawn rows;
  // the outline rect is 2 pixels larger on each side.
  const IRect rowRect{rect_.L, rect_.T + static_cast<int>(std::trunc(row * h)), rect_.R,
                      rect_.T + static_cast<int>(std::trunc((row + 1) * h))};
  hoveredRect_ = Grown(rowRect, 2);
  layer_ = 1;
  MarkDirty(false);
}

void Kest_SwitchShowAll::MouseLeave() {
  // Leaving also closes an open list and clears the hover wash.
  Close();
  hovered_ = false;
  MarkDirty(false);
}

void Kest_SwitchShowAll::Wheel(int, int, const IMouseState&, int steps) {
  if (steps == 0) return;
  const int states = States();
  // One state's worth of value; with fewer than 2 states the step is 1.
  const double step = states < 2 ? 1.0 : 1.0 / (states - 1);
  if (!std::isfinite(value_)) value_ = 0.0;
  // Negative steps raise the value, positive ones lower it.
  value_ += steps < 0 ? step : -step;
  // Wrapping goes by whole states; a hair of rounding is no state of its own.
  if (value_ < -1e-9) {
    // Example with 4 states, step 1/3: a step that adds past 1 wraps to 0, one that subtracts
    // below 0 wraps to 1.
    value_ = 1.0;
  } else if (value_ > 1.0 + 1e-9) {
    value_ = 0.0;
  } else if (states >= 2) {
    // Snapping to the nearest state keeps repeated steps on the grid: 1/3 + 1/3 rounds to exactly
    // 2/3.
    value_ = std::round(value_ * (states - 1)) / (states - 1);
  }
  MarkDirty(true);
}

void Kest_SwitchShowAll::Paint(IGraphics& graphics) {
  if (!open_) {
    // Frames here start at 1; with no strip, a single frame or a non-finite value, frame 1 is
    // drawn.
    const int frames = strip_ ? strip_->frames : 1;
    int frame = 1;
    if (frames >= 2 && std::isfinite(value_)) {
      // A value that is exactly a state must show that state, even when the
      // division that made it rounded a hair low.
      const double v = std::clamp(value_, 0.0, 1.0);
      // Example with 4 frames: value 2/3 gives 3 × 2/3 = 2, so frame 3; value 0 gives frame 1 and
      // 1 gives frame 4.
      frame = std::clamp(1 + static_cast<int>(std::trunc((frames - 1) * v + 1e-9)), 1, frames);
    }
    graphics.BlitBitmapFrame(strip_, rect_, frame, &blend_);
    if (indicator_) {
      const int w = indicator_->FrameWidth(), h = indicator_->FrameHeight();
      // The indicator sits one and a half frame widths left of the right edge, centred vertically
      // and half a pixel higher: right edge 100 and width 10 put it at 85.
      const int left = static_cast<int>(std::trunc(rect_.R - 1.5 * w));
      const int top = static_cast<int>(std::trunc((rect_.T + rect_.B) / 2.0 - h / 2.0 - 0.5));
      graphics.BlitBitmapFrame(indicator_, {left, top, left + w, top + h}, 1, &blend_);
    }
    if (hovered_ && !IsGreyedOut()) graphics.FillRect(kHoverOverlay, rect_, &kHighlightBlend);
    return;
  }
  const IBitmapStrip* list = list_ ? list_ : strip_;
  // A shaded border margin_ wide frames the list.
  graphics.FillRect(kListShade, Grown(rect_, margin_));
  if (list) graphics.BlitBitmap(list, rect_, 0, 0, &blend_);
  // Whatever repaints beneath must not cover the list.
  MarkAllDirty();
  const double h = RowHeight();
  const auto rowRect = [&](int row) {
    return IRect{rect_.L, rect_.T + static_cast<int>(std::trunc(row * h)), rect_.R,
                 rect_.T + static_cast<int>(std::trunc((row + 1) * h))};
  };
  for (int row = 0; row < States(); ++row) {
    // Rows that can't be picked are shaded over.
    if (!IsSelectable(row)) graphics.FillRect(kListShade, rowRect(row));
  }
  if (hoveredRow_ >= 0 && hoveredRow_ < States()) {
    graphics.FillRect(kListItemHighlight, rowRect(hoveredRow_), &kHighlightBlend);
    const IRect& o = hoveredRect_;
    // Three nested outlines, each a pixel further in, frame the grown row rect.
    for (int k = 0; k < 3; ++k)
      graphics.OutlineRect(kListOutline, {o.L + k, o.T + k, o.R - 1 - k, o.B - 1 - k});
  }
}

}  // namespace tessaro
