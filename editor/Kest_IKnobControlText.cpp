/*
 * A rotary knob control that paints one frame of a bitmap strip chosen by its normalised value,
 * and the parameter's display text or a custom string in a box placed around that picture, where a
 * click opens a typed-value field. The selected value point in KnobRanges supplies the unit suffix
 * and the A/B reference values; Sync compares the selection counter at the start of painting and
 * input handling and reruns ApplySelection when it changed. LayOut derives the text box from the
 * picture rect, the placement and the scaled font size, then grows rect_ to cover both. Drag,
 * wheel and menu input move value_, while lastValue_, pointValue_ and altValue_ hold the A/B pair
 * that SwitchAB toggles. A locked parameter is drawn as a padlock and ignores drag and wheel.
 */
#include "editor/Kest_IKnobControlText.h"

#include <algorithm>
#include <cmath>

#include "core/IParameter.h"
#include "core/IPlugBase.h"
#include "editor/IGraphics.h"
#include "editor/ValueEntry.h"

namespace tessaro {
namespace {

// Paint marks the control dirty only when the value moved by more than this since the last paint.
constexpr double kPaintEpsilon = 2.22045e-11;
// SwitchAB treats a value_ within this distance of pointValue_ as sitting on the A/B point.
constexpr double kABEpsilon = 2.22045e-10;
// Drawn as a second, additive blit of the same frame while hovered or active, which brightens the
// knob.
constexpr IBlend kHighlight{IBlend::kAdd, 0.65f};
// Cap on the unit suffix length, counting its leading space.
constexpr std::size_t kMaxUnitText = 15;

// Truncates toward zero, so negative coordinates move up: -2.7 becomes -2, 2.7 becomes 2.
int Trunc(double v) { return static_cast<int>(std::trunc(v)); }

}  // namespace

// Without a shared KnobRanges the control builds and owns one from its parameter (a default
// IParameter if the index has none), so points_ is non-null for the rest of its life.
Kest_IKnobControlText::Kest_IKnobControlText(IPlugBase* plug, ycairo_canvas* canvas, const IRect& rect,
                                             int paramIdx, IBitmapStrip* strip, const ITextStyle& style,
                                             KnobRanges* points)
    : IKnobControl(plug, rect, paramIdx, kVertical, 4.0),
      ycairo_gui(canvas, &rect_, &drect_),
      ycairo_text(canvas),
      strip_(strip),
      knobRect_(rect),
      unscaledStyle_(style),
      points_(points) {
  textStyle_ = style;
  // Typing a value is part of this knob, not an option the layout turns on.
  promptDisabled_ = false;
  SetEntryFilter(kNumberCharacters, false);
  if (!points_) {
    const IParameter* param = Param();
    ownPoints_ = std::make_unique<KnobRanges>(paramIdx, param ? *param : IParameter());
    points_ = ownPoints_.get();
  }
  ApplySelection();
}

// A missing parameter counts as unlocked.
bool Kest_IKnobControlText::IsLocked() const {
  const IParameter* param = Param();
  return param && param->Locked();
}

// A linked resize's factor takes precedence over the scale_ stored by SetScale.
double Kest_IKnobControlText::ResizeFactor() const {
  if (graphics_ && graphics_->ResizeLink()) return graphics_->ResizeLink()->ScaleFactor();
  return scale_;
}

double Kest_IKnobControlText::DrawScale() const { return graphics_ ? graphics_->DrawScale() : 1.0; }

// A changed selection counter means a value point was picked elsewhere, so values, unit and layout
// are reloaded before the caller uses them.
void Kest_IKnobControlText::Sync() {
  if (points_->SelectionCount() != seenSelections_) ApplySelection();
}

void Kest_IKnobControlText::ApplySelection() {
  // A state load on a host thread re-ranges the parameter under the plug-in lock.
  std::unique_lock<PluginMutex> lock;
  // Without a plug-in the unique_lock stays empty and holds nothing.
  if (plug_) lock = std::unique_lock<PluginMutex>(plug_->Mutex());
  seenSelections_ = points_->SelectionCount();
  const auto& list = points_->Points();
  // An out-of-range selection is clamped: 7 with three points picks index 2, -1 picks index 0.
  const int selected = std::clamp(points_->SelectedPoint(), 0, static_cast<int>(list.size()) - 1);
  const ValuePoint& point = list[static_cast<std::size_t>(selected)];
  if (const IParameter* param = Param()) {
    // A locked parameter puts the knob at mid-travel (0.5) whatever its value; both A/B slots
    // start at the parameter's default.
    value_ = param->Locked() ? 0.5 : NormaliseValue(*param, param->Value());
    pointValue_ = altValue_ = NormaliseValue(*param, param->Default());
  }
  // Keeping lastValue_ equal to value_ makes the first SwitchAB store the current position as the
  // alternate.
  lastValue_ = value_;
  // The unit gets a leading space and is cut to kMaxUnitText characters, so "dB" is shown as "
  // dB".
  unitText_ = point.unit.empty() ? std::string() : (" " + point.unit).substr(0, kMaxUnitText);
  LayOut();
}

void Kest_IKnobControlText::SetRect(const IRect& rect) {
  // Only the knob area is stored here; LayOut rebuilds rect_ so it also covers the text.
  knobRect_ = rect;
  LayOut();
}

void Kest_IKnobControlText::LayOut() {
  textStyle_ = unscaledStyle_;
  textStyle_.size = Trunc(unscaledStyle_.size * ResizeFactor());
  // The font is resolved again at the new size.
  textStyle_.cachedFont = nullptr;
  // The picture is one strip frame in size from the knob's top-left corner, or the whole knob rect
  // without a strip.
  const int fw = strip_ ? strip_->FrameWidth() : knobRect_.W();
  const int fh = strip_ ? strip_->FrameHeight() : knobRect_.H();
  pictureRect_ = {knobRect_.L, knobRect_.T, knobRect_.L + fw, knobRect_.T + fh};
  const double L = pictureRect_.L, T = pictureRect_.T, R = pictureRect_.R, B = pictureRect_.B;
  // e widens the boxes 8 px past each side at draw scale 1. For kTextBelow with a picture at 0..40
  // by 0..40 and size 12 the box is {-8, 40, 48, 53}.
  const double s = textStyle_.size, e = 8.0 * DrawScale();
  // Text to the right starts at the picture edge and so is left-aligned; all other placements
  // centre it.
  textAlign_ = placement_ == kTextRight ? ycairo_text::kLeft : ycairo_text::kCentre;
  switch (placement_) {
    case kTextBelow:
      textBox_ = {Trunc(L - e), Trunc(B + 0.5), Trunc(R + e), Trunc(B + s + 1.5)};
      break;
    case kTextBelowSpaced:
      textBox_ = {Trunc(L - e), Trunc(B + s * 0.5), Trunc(R + e), Trunc(B + s + s * 0.5)};
      break;
    case kTextOverBottom:
      textBox_ = {Trunc(L - e), Trunc(B - s - 1), Trunc(R + e), Trunc(B + 2)};
      break;
    case kTextCentred: {
      // The box spans the picture width and one text size around the vertical middle, plus 1 px
      // above and below.
      const double m = (B - T) * 0.5 + T;
      textBox_ = {pictureRect_.L, Trunc(m - s * 0.5 - 1), pictureRect_.R, Trunc(m + s * 0.5 + 1)};
      break;
    }
    case kTextAbove:
      textBox_ = {Trunc(L - e), Trunc(T - s - 2), Trunc(R + e), pictureRect_.T};
      break;
    case kTextRight: {
      const double m = (T + B) * 0.5, n = s * 0.6;
      // The box starts 2 px right of the picture and is as wide as the picture, 1.2 text sizes
      // tall around the middle.
      textBox_ = {Trunc(R + 2), Trunc(m - n), Trunc(2 * R - L + 2), Trunc(m + n)};
      break;
    }
    default:
      // kNoText gives an empty box.
      textBox_ = {};
      break;
  }
  targetRect_ = pictureRect_.Union(textBox_);
  // The text may lie outside the given rectangle; the control paints (and so
  // has erased) wherever it draws, or an old value would stay on screen.
  rect_ = knobRect_.Union(targetRect_);
}

void Kest_IKnobControlText::SetTextPlacement(int placement) {
  // Values above kNoText clamp to kNoText, which shows no text.
  placement_ = std::clamp(placement, 0, static_cast<int>(kNoText));
  LayOut();
  MarkDirty(false);
}

void Kest_IKnobControlText::SetCustomText(const char* text) {
  // A null or empty string turns custom text off and falls back to the parameter's text.
  customTextOn_ = text && *text;
  customText_ = customTextOn_ ? text : "";
  MarkDirty(false);
}

void Kest_IKnobControlText::SetHideUnit(bool hide) {
  hideUnit_ = hide;
  MarkDirty(false);
}

int Kest_IKnobControlText::Frame() const {
  const int frames = strip_ ? std::max(1, strip_->frames) : 1;
  // A non-finite value is handled through FiniteOr with 0.0 as the fallback.
  const double v = std::clamp(FiniteOr(value_, 0.0), 0.0, 1.0);
  // Frames are numbered from 1 and the value rounds to the nearest one: 64 frames at 0.5 gives 1 +
  // trunc(31.5 + 0.5) = 33.
  return std::clamp(1 + Trunc((frames - 1) * v + 0.5), 1, frames);
}

std::string Kest_IKnobControlText::ShownText() {
  // Custom text replaces the value text and never gets the unit.
  if (customTextOn_) return customText_;
  IParameter* param = Param();
  if (!param) return {};
  char text[128];
  param->DisplayTextFor(param->Value(), false, text, sizeof text, true);
  std::string shown = text;
  if (!hideUnit_) shown += unitText_;
  return shown;
}

void Kest_IKnobControlText::Paint(IGraphics& graphics) {
  // Steps run in order: reload the selection, draw the padlock and stop if locked, note a moved
  // value, blit the frame, then draw the text.
  Sync();
  if (IsLocked()) {
    PaintPadlock();
    return;
  }
  const double v = FiniteOr(value_, 0.0);
  if (std::fabs(v - lastPainted_) > kPaintEpsilon) {
    lastPainted_ = v;
    MarkDirty(false);
  }
  if (strip_) {
    const int frame = Frame();
    graphics.BlitBitmapFrame(strip_, pictureRect_, frame, &blend_);
    if (state_ >= kHovered) graphics.BlitBitmapFrame(strip_, pictureRect_, frame, &kHighlight);
  }
  if (placement_ == kNoText || state_ == kEntryOpen || greyed_ || hidden_) return;
  const std::string text = ShownText();
  // An empty text or no cairo context skips the text drawing only; the bitmap is already drawn.
  if (text.empty() || !Context()) return;
  BeginPaint(textBox_);
  // Drawn 2 size units smaller than the laid-out style.
  ShowText(Context(), text.c_str(), textStyle_.size - 2, textStyle_.colour, textBox_, textAlign_);
  EndPaint();
}

void Kest_IKnobControlText::PaintPadlock() {
  cairo_t* cr = Context();
  if (!cr) return;
  const int L = pictureRect_.L, T = pictureRect_.T, R = pictureRect_.R, B = pictureRect_.B;
  // f is minus a quarter of the width and h half the width. For a 0..40 by 0..40 picture: f = -10,
  // g = 18, h = 20, d = 14, giving a ring centred at (20, 18) with radius about 5.3 and a 20x14
  // body at (10, 18).
  const int f = Trunc((L - R) * 0.25);
  const int g = Trunc((B - T) / 5.0) + T - f;
  const int h = R + 2 * f - L;
  const int d = f + Trunc(B + f - (B - T) * 0.15) - T;
  const double s = DrawScale();
  BeginPaint(pictureRect_);
  // A picture too narrow for a positive h draws nothing but still begins and ends painting.
  if (h > 0) {
    cairo_new_path(cr);
    cairo_arc(cr, (L + R) / 2.0, g, h / 3.75, 0.0, 2.0 * M_PI);
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    // The ring is stroked twice, a wider grey line under a narrower black one, giving it an
    // outline.
    cairo_set_line_width(cr, 6.0 * s);
    cairo_stroke_preserve(cr);
    cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
    cairo_set_line_width(cr, 4.0 * s);
    cairo_stroke(cr);
    if (d > 0) {
      // The body is filled grey 1 px larger on each side, then black on top.
      RoundedRectPath(cr, L - f - 1, g - 1, h + 2, d + 2, h / 4.0);
      cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
      cairo_fill(cr);
      RoundedRectPath(cr, L - f, g, h, d, h / 4.0);
      cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
      cairo_fill(cr);
    }
  }
  EndPaint();
}

void Kest_IKnobControlText::OpenEntry() {
  IParameter* param = Param();
  // The field is 8 px wider on each side and 2 px taller above and below than the text box.
  promptRect_ = {textBox_.L - 8, textBox_.T - 2, textBox_.R + 8, textBox_.B + 2};
  // Nothing opens while prompting is disabled, or without graphics or a parameter; state_ stays as
  // it was.
  if (promptDisabled_ || !graphics_ || !param) return;
  // The hidden value text makes room for the field; without a field it stays.
  state_ = kEntryOpen;
  // The field gets a font one size larger; the size is put back straight after so the laid-out
  // text keeps its size.
  textStyle_.size += 1;
  OpenValueEntry(*graphics_, *this, *param, promptRect_);
  textStyle_.size -= 1;
  redraw_ = true;
}

void Kest_IKnobControlText::RecordUndo() {
  if (undo_) undo_->RecordCurrentState();
}

void Kest_IKnobControlText::MouseDown(int x, int y, const IMouseState& mouse) {
  Sync();
  state_ = kActive;
  // The checks run in order, so a left click in the text box opens the field even with control
  // held.
  if (mouse.left && textBox_.Contains(x, y)) {
    OpenEntry();
    RecordUndo();
  } else if (mouse.right || (mouse.control && mouse.shift)) {
    ShowMenu(x, y);
  } else if (mouse.control && mouse.left) {
    SwitchAB();
  } else {
    // With no movement a vertical drag leaves the value as it is, while a horizontal one jumps to
    // the clicked x.
    MouseDrag(x, y, 0, 0, mouse);
  }
}

void Kest_IKnobControlText::MouseDrag(int x, int, int, int dY, const IMouseState& mouse) {
  Sync();
  if (IsLocked()) return;
  state_ = kActive;
  // Alt makes dragging 10 times finer and shift 100 times; alt wins when both are held.
  const double g = gearing_ * (mouse.alt ? 10.0 : mouse.shift ? 100.0 : 1.0);
  if (direction_ == kVertical) {
    // span is negative, so dragging up raises the value: 100 px tall, dY = -20 and g = 1 adds 0.2.
    const int span = knobRect_.T - knobRect_.B;
    if (span != 0) value_ += static_cast<double>(dY) / span / g;
  } else {
    const int width = knobRect_.R - knobRect_.L;
    // Horizontal mode sets an absolute position from x rather than adding a delta.
    if (width != 0) value_ = static_cast<double>(x - knobRect_.L) / width;
  }
  value_ = FiniteOr(value_, 0.0);
  MarkDirty(true);
  lastValue_ = value_;
}

void Kest_IKnobControlText::Wheel(int x, int y, const IMouseState& mouse, int steps) {
  Sync();
  if (IsLocked()) return;
  state_ = kActive;
  // Step per wheel notch: 0.02, alt 0.006, shift 0.0005.
  const double step = mouse.alt ? 0.006 : mouse.shift ? 0.0005 : 0.02;
  // Over the text box the wheel leaves the value but still marks the control dirty.
  if (!textBox_.Contains(x, y)) value_ = FiniteOr(value_, 0.0) + steps * step;
  MarkDirty(true);
  lastValue_ = value_;
}

void Kest_IKnobControlText::DoubleClick(int x, int y, const IMouseState&) {
  Sync();
  state_ = kActive;
  if (textBox_.Contains(x, y))
    OpenEntry();
  else
    SwitchAB();
  // Undo is recorded after either action.
  RecordUndo();
}

void Kest_IKnobControlText::MouseOver(int, int, const IMouseState&) {
  // Hovering never overrides an active drag or an open entry field.
  if (state_ != kActive && state_ != kEntryOpen) state_ = kHovered;
  MarkDirty(false);
}

void Kest_IKnobControlText::MouseLeave() {
  state_ = kIdle;
  MarkDirty(false);
}

void Kest_IKnobControlText::SetScale(double factor) {
  // An invalid factor is ignored, but the layout is still rebuilt, since a linked resize factor is
  // read from graphics.
  if (std::isfinite(factor) && factor > 0.0) scale_ = factor;
  LayOut();
  MarkDirty(false);
  redraw_ = true;
}

void Kest_IKnobControlText::SetValueFromHost(double value) {
  if (!std::isfinite(value)) return;
  // The pending selection is applied before, not after, the host's value.
  Sync();
  IControl::SetValueFromHost(value);
}

void Kest_IKnobControlText::SetValueFromEntry(double value) {
  // The field is considered closed whatever arrives; a non-finite value then changes nothing.
  if (state_ == kEntryOpen) state_ = kIdle;
  if (!std::isfinite(value)) return;
  IControl::SetValueFromEntry(value);
  lastValue_ = value_;
}

void Kest_IKnobControlText::TextEntryResult(const char* text) {
  if (state_ == kEntryOpen) state_ = kIdle;
  // When ApplyTypedValue reports true the repaint below is skipped.
  if (ApplyTypedValue(*this, *this, text)) return;
  MarkDirty(false);
  redraw_ = true;
}

void Kest_IKnobControlText::SwitchAB() {
  // Away from the point: the last set value becomes the alternate and the knob jumps to the point.
  // On the point: it jumps to the alternate, and the point becomes the alternate. Point 0.3, value
  // 0.7 gives 0.3 and then 0.7 again.
  if (std::fabs(value_ - pointValue_) > kABEpsilon) {
    altValue_ = lastValue_;
    value_ = pointValue_;
  } else {
    value_ = altValue_;
    altValue_ = pointValue_;
  }
  MarkDirty(true);
  lastValue_ = value_;
}

void Kest_IKnobControlText::SetNewABPoint() {
  // The previous value becomes the alternate and the current one the new A/B point.
  altValue_ = lastValue_;
  pointValue_ = lastValue_ = value_;
  PostStatusText("Set New A/B Point");
}

void Kest_IKnobControlText::ResetAllToDefault() {
  const IParameter* param = Param();
  const auto& list = points_->Points();
  const ValuePoint& point = list[static_cast<std::size_t>(
      std::clamp(points_->SelectedPoint(), 0, static_cast<int>(list.size()) - 1))];
  // The selected value point's default is used, or 0 without a parameter; with all four values
  // equal, SwitchAB stays put until the knob moves.
  const double v = param ? NormaliseValue(*param, point.defaultValue) : 0.0;
  value_ = pointValue_ = altValue_ = lastValue_ = v;
  PostStatusText("Reset to Default A/B Point");
}

void Kest_IKnobControlText::ToggleLock() {
  if (IParameter* param = Param()) param->SetLocked(!param->Locked());
}

void Kest_IKnobControlText::ShowMenu(int x, int y) {
  if (!graphics_) return;
  IMenu menu;
  menu.AddItem("Switch A/B Point");
  menu.AddItem("Set New A/B Point");
  menu.AddItem("Reset All to Default");
  // The menu choice is matched by index against the kMenu constants; value points follow after a
  // separator, and only when there are any.
  menu.AddItem("Lock", IsLocked() ? IMenuItem::kChecked : 0);
  const auto& list = points_->Points();
  if (points_->HasValuePoints()) {
    menu.AddSeparator();
    for (std::size_t i = 0; i < list.size(); ++i)
      menu.AddItem(list[i].name, static_cast<int>(i) == points_->SelectedPoint() ? IMenuItem::kChecked : 0);
  }
  const IRect at{x, y, x + 10, y + 10};
  const IMenu* chosen = graphics_->ShowPopupMenu(menu, at);
  // Only a choice from this top-level menu is acted on.
  if (chosen == &menu && menu.chosen >= 0) {
    PostStatusText("");
    const int item = menu.chosen;
    if (item == kMenuSwitchAB) {
      SwitchAB();
    } else if (item == kMenuSetAB) {
      SetNewABPoint();
    } else if (item == kMenuReset) {
      ResetAllToDefault();
    } else if (item == kMenuLock) {
      ToggleLock();
    } else if (item >= kMenuFirstPoint && item - kMenuFirstPoint < static_cast<int>(list.size())) {
      const int i = item - kMenuFirstPoint;
      // The name is copied first, since selecting can change the point list.
      const std::string name = list[static_cast<std::size_t>(i)].name;
      SelectValuePoint(i, 0.0, false);
      PostStatusText((name + " Loaded").c_str());
    }
  }
  MarkDirty(true);
}

void Kest_IKnobControlText::AddValuePoint(const ValuePoint& point) { points_->AddValuePoint(point); }

void Kest_IKnobControlText::SelectValuePoint(int i, double x, bool useX) {
  IParameter* param = Param();
  {
    std::unique_lock<PluginMutex> lock;
    if (plug_) lock = std::unique_lock<PluginMutex>(plug_->Mutex());
    if (!param || !points_->SelectValuePoint(*param, i, x, useX)) return;
  }
  ApplySelection();
}

bool Kest_IKnobControlText::HasValuePoints() const { return points_->HasValuePoints(); }

bool Kest_IKnobControlText::SelectValuePointAt(double value) {
  const auto& list = points_->Points();
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The first point whose closed range holds the value wins, so overlapping ranges pick the
    // lowest index.
    if (list[i].min <= value && value <= list[i].max) {
      SelectValuePoint(static_cast<int>(i), value, true);
      return true;
    }
  }
  return false;
}

}  // namespace tessaro
