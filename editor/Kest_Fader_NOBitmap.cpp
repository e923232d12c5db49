/*
 * A parameter fader drawn with cairo: a track rectangle, a thumb placed by the normalised value,
 * and an optional value label above the track or to its right. track_ holds the given rectangle,
 * and rect_ is widened by LabelBand so that repaints cover the label. Mouse input goes through
 * Move, which jumps to the pointer, steps, fine-tunes or resets value_ and clamps it to [0,1]. A
 * double click on the thumb opens typed entry. SetScale resizes the label font from unscaledStyle_
 * and recomputes rect_.
 */
#include "editor/Kest_Fader_NOBitmap.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/IParameter.h"
#include "editor/IGraphics.h"
#include "editor/ValueEntry.h"

namespace tessaro {
namespace {

// Truncates toward zero: -2.7 gives -2.
int Trunc(double v) { return static_cast<int>(std::trunc(v)); }

void Source(cairo_t* cr, const IColour& c) {
  // Colour channels from 0..255 become cairo's 0..1.
  cairo_set_source_rgba(cr, c.R / 255.0, c.G / 255.0, c.B / 255.0, c.A / 255.0);
}

// Placements whose label sits right of its reference; the rest sit above.
bool RightOf(int placement) { return placement >= 10; }

}  // namespace

// Any orientation other than kHorizontal gives a vertical fader.
Kest_Fader_NOBitmap::Kest_Fader_NOBitmap(IPlugBase* plug, ycairo_canvas* canvas, const IRect& rect,
                                         int paramIdx, const IColour& background, const IColour& border,
                                         const IColour& thumb, const IColour& activeThumb, int orientation)
    : IControl(plug, rect, paramIdx),
      ycairo_gui(canvas, &rect_, &drect_),
      ycairo_text(canvas),
      background_(background),
      border_(border),
      thumb_(thumb),
      activeThumb_(activeThumb),
      orientation_(orientation == kHorizontal ? kHorizontal : kVertical) {
  // Typing a value on the thumb is part of this fader.
  promptDisabled_ = false;
  SetEntryFilter(kNumberCharacters, false);
  SetRect(rect);
}

void Kest_Fader_NOBitmap::SetLabel(int placement, const ITextStyle& style) {
  // Placements are clamped to 0..12; the font size is scaled and truncated, so 13 at 1.5 gives 19.
  // SetRect(track_) recomputes rect_ for the new band.
  label_ = std::clamp(placement, 0, 12);
  unscaledStyle_ = style;
  textStyle_ = style;
  textStyle_.size = Trunc(style.size * scale_);
  SetRect(track_);
}

void Kest_Fader_NOBitmap::SetActiveThumbColour(const IColour& colour) {
  activeThumb_ = colour;
  MarkDirty(false);
}

void Kest_Fader_NOBitmap::SetRect(const IRect& rect) {
  track_ = targetRect_ = rect;
  thumbSize_ = kUnscaledThumb;
  active_ = false;
  // The union makes a dirty fader repaint its label band as well.
  rect_ = track_.Union(LabelBand());
}

void Kest_Fader_NOBitmap::SetScale(double factor) {
  // A non-finite or non-positive factor is ignored.
  if (!std::isfinite(factor) || factor <= 0.0) return;
  scale_ = factor;
  textStyle_ = unscaledStyle_;
  textStyle_.size = Trunc(unscaledStyle_.size * factor);
  textStyle_.cachedFont = nullptr;
  rect_ = track_.Union(LabelBand());
  MarkDirty(false);
}

IRect Kest_Fader_NOBitmap::LabelBand() const {
  if (label_ == kNoLabel) return {};
  // grow is trunc(S / 5 + 2.5): S 12 gives 4. Example above the track: S 12 and track
  // (100,50,120,250) give (76,32,144,50).
  const int S = textStyle_.size, grow = Trunc(S / 5.0 + 2.5);
  if (RightOf(label_))
    return {track_.R, track_.T - S - grow, track_.R + 4 + 6 * S + grow, track_.B + S + 3 + grow};
  // Two text heights past either end hold a value's label over a thumb at
  // that end and keep it inside the display the fader lies on, so that the
  // fader's repaints stay within the display's.
  return {track_.L - 2 * S, track_.T - S - 2 - grow, track_.R + 2 * S, track_.T};
}

// h is half the thumb's length. A vertical thumb moves from the bottom (v 0) to the top (v 1).
// Example: horizontal track 0..200 with h 5 runs from 5 to 195, and v 0.5 puts the thumb at
// 95..105.
IRectD Kest_Fader_NOBitmap::ThumbRect() const {
  const double h = thumbSize_ * 0.5 * scale_;
  const double v = std::clamp(FiniteOr(value_, 0.0), 0.0, 1.0);
  if (orientation_ == kHorizontal) {
    const double start = track_.L + h, end = track_.R - h, c = start + v * (end - start);
    return {c - h, static_cast<double>(track_.T), c + h, static_cast<double>(track_.B)};
  }
  const double start = track_.B - h, end = track_.T + h, c = start + v * (end - start);
  return {static_cast<double>(track_.L), c - h, static_cast<double>(track_.R), c + h};
}

void Kest_Fader_NOBitmap::Move(int x, int y, int dX, int dY, const IMouseState& mouse) {
  const IParameter* param = Param();
  // The right button resets to the parameter's default, in normalised form.
  if (mouse.right) {
    if (param) value_ = NormaliseValue(*param, param->Default());
    MarkDirty(true);
    return;
  }
  const bool vertical = orientation_ == kVertical;
  if (mouse.shift || mouse.alt) {
    active_ = true;
    const double g = mouse.alt ? 5.0 : 50.0;
    const int extent = vertical ? track_.T - track_.B : track_.R - track_.L;
    // Fine drag: the movement over the track extent, divided by 50 with shift or 5 with alt. The
    // vertical extent is negative, so an upward drag raises the value: dY -20 over -200 with shift
    // adds 0.002.
    if (extent != 0) value_ += (vertical ? dY : dX) / static_cast<double>(extent) / g;
  } else {
    const IRectD t = ThumbRect();
    const bool outside = vertical ? (y < t.T - 1 || y > t.B + 1) : (x < t.L - 1 || x > t.R + 1);
    // A press outside the thumb, while not active, steps by 0.1 toward the pointer; otherwise the
    // value jumps to the pointer.
    if (!active_ && outside) {
      if (vertical) {
        if (y < t.T - 2)
          value_ += 0.1;
        else if (y > t.B + 2)
          value_ -= 0.1;
      } else {
        if (x > t.R)
          value_ += 0.1;
        else if (x < t.L)
          value_ -= 0.1;
      }
      active_ = false;
    } else {
      active_ = true;
      const int w = borderWidth_;
      const double span = vertical ? (track_.T + w) - (track_.B - w) : (track_.R - w) - (track_.L + w);
      // Example vertical: T 0, B 200, border 1 give span 1 - 199 = -198, so y 100 gives (100 -
      // 199) / -198 = 0.5.
      if (span != 0.0) value_ = vertical ? (y - (track_.B - w)) / span : (x - (track_.L + w)) / span;
    }
  }
  // NaN becomes 0 before clamping.
  value_ = std::clamp(FiniteOr(value_, 0.0), 0.0, 1.0);
  MarkDirty(true);
}

void Kest_Fader_NOBitmap::MouseDown(int x, int y, const IMouseState& mouse) { Move(x, y, 0, 0, mouse); }

void Kest_Fader_NOBitmap::MouseDrag(int x, int y, int dX, int dY, const IMouseState& mouse) {
  Move(x, y, dX, dY, mouse);
}

void Kest_Fader_NOBitmap::MouseUp(int, int, const IMouseState&) {
  active_ = false;
  MarkDirty(false);
}

void Kest_Fader_NOBitmap::DoubleClick(int x, int y, const IMouseState&) {
  const IRectD t = ThumbRect();
  // The hit test takes the thumb grown by 3 pixels on each side.
  if (!(x >= t.L - 3 && x < t.R + 3 && y >= t.T - 3 && y < t.B + 3)) return;
  const int dy = orientation_ == kVertical ? 4 : 2;
  // The entry box is 14 pixels wider than the thumb on each side and 4 (vertical) or 2
  // (horizontal) pixels taller.
  promptRect_ = {Trunc(t.L) - 14, Trunc(t.T) - dy, Trunc(t.R) + 14, Trunc(t.B) + dy};
  IParameter* param = Param();
  if (!promptDisabled_ && graphics_ && param) OpenValueEntry(*graphics_, *this, *param, promptRect_);
  if (undo_) undo_->RecordCurrentState();
  MarkDirty(true);
}

void Kest_Fader_NOBitmap::Wheel(int, int, const IMouseState& mouse, int steps) {
  // Each wheel step adds 0.01, or 0.001 with shift or control; ThumbRect clamps the value for
  // drawing.
  value_ = FiniteOr(value_, 0.0) + steps * ((mouse.shift || mouse.control) ? 0.001 : 0.01);
  active_ = true;
  MarkDirty(true);
}

void Kest_Fader_NOBitmap::MouseOver(int, int, const IMouseState&) {
  // Only the first hover repaints, to highlight the thumb.
  if (active_) return;
  active_ = true;
  MarkDirty(false);
}

void Kest_Fader_NOBitmap::MouseLeave() {
  active_ = false;
  MarkDirty(false);
}

void Kest_Fader_NOBitmap::SetValueFromHost(double value) {
  // Non-finite values are dropped.
  if (std::isfinite(value)) IControl::SetValueFromHost(value);
}

void Kest_Fader_NOBitmap::SetValueFromEntry(double value) {
  if (std::isfinite(value)) IControl::SetValueFromEntry(value);
}

void Kest_Fader_NOBitmap::TextEntryResult(const char* text) { ApplyTypedValue(*this, *this, text); }

bool Kest_Fader_NOBitmap::LabelVisible() const {
  if (label_ == kNoLabel) return false;
  // Placements 1, 4, 7 and 10 always show the label; the others only while active.
  return label_ == 1 || label_ == 4 || label_ == 7 || label_ == 10 || active_;
}

std::string Kest_Fader_NOBitmap::LabelText() {
  IParameter* param = Param();
  if (!param) return {};
  char text[128];
  // The current value's display text, then the unit after a space when there is one.
  param->DisplayTextFor(param->Value(), false, text, sizeof text, true);
  std::string label = text;
  const char* unit = param->LabelText();
  if (unit && *unit) label += std::string(" ") + unit;
  return label;
}

IRectD Kest_Fader_NOBitmap::LabelBox() {
  cairo_t* cr = Context();
  if (!LabelVisible() || !cr) return {};
  const std::string text = LabelText();
  const double S = textStyle_.size;
  SelectFace(cr);
  cairo_set_font_size(cr, S - 2);
  cairo_text_extents_t e;
  cairo_text_extents(cr, text.c_str(), &e);
  const double tw = e.width;
  // Placements divisible by 3 place the label by the thumb, the others by the track. The text is
  // measured at size S - 2, the size Paint draws it with.
  const bool onThumb = label_ % 3 == 0;
  const IRectD ref = onThumb ? ThumbRect()
                             : IRectD{static_cast<double>(track_.L), static_cast<double>(track_.T),
                                      static_cast<double>(track_.R), static_cast<double>(track_.B)};
  IRectD box;
  if (RightOf(label_)) {
    const double E = (ref.T + ref.B) * 0.5;
    box = {ref.R + 4, E - S / 2, ref.R + tw + 2, E + S / 2 + 3};
  } else {
    const double c = (ref.L + ref.R) * 0.5;
    box = {c - (tw / 2 + 2), ref.T - S - 2, c + (tw / 2 + 2), ref.T - 2};
  }
  const int grow = Trunc(S / 5 + 2.5);
  box = {box.L - grow, box.T - grow, box.R + grow, box.B + grow};
  if (!RightOf(label_)) {
    // A long label over a thumb at an end moves inwards to stay in the band.
    const IRect band = LabelBand();
    // Example: band.L 76 and box.L 70 give a shift of 6 to the right.
    const double shift = std::max(band.L - box.L, 0.0) - std::max(box.R - band.R, 0.0);
    box.L += shift;
    box.R += shift;
  }
  return box;
}

void Kest_Fader_NOBitmap::Paint(IGraphics&) {
  cairo_t* cr = Context();
  // A greyed fader draws nothing.
  if (greyed_ || !cr) return;
  BeginPaint(rect_);
  Source(cr, background_);
  cairo_rectangle(cr, track_.L, track_.T, track_.W(), track_.H());
  cairo_fill(cr);
  Source(cr, border_);
  // cairo strokes centred on the path, so a width of twice borderWidth_ puts borderWidth_ inside
  // the track.
  cairo_set_line_width(cr, 2.0 * borderWidth_);
  cairo_rectangle(cr, track_.L, track_.T, track_.W(), track_.H());
  cairo_stroke(cr);
  const IRectD t = ThumbRect();
  Source(cr, active_ ? activeThumb_ : thumb_);
  cairo_rectangle(cr, t.L, t.T, t.R - t.L, t.B - t.T);
  cairo_fill(cr);
  const IRectD box = LabelBox();
  if (!box.Empty()) {
    Source(cr, textStyle_.entryBackground);
    cairo_rectangle(cr, box.L, box.T, box.R - box.L, box.B - box.T);
    cairo_fill(cr);
    const std::string text = LabelText();
    // The box is rounded outward to whole pixels before the text is centred in it.
    const IRect ibox{Trunc(box.L), Trunc(box.T), Trunc(std::ceil(box.R)), Trunc(std::ceil(box.B))};
    ShowText(cr, text.c_str(), textStyle_.size - 2, textStyle_.colour, ibox, ycairo_text::kCentre);
  }
  EndPaint();
}

}  // namespace tessaro
