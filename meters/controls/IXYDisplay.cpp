/*
 * Feed fills the trail's rings and smooths the output level into an activity value, and SetRamp
 * builds a colour ramp running from the oldest dot to the newest. The right-button menu changes
 * the two ramp colours, the trail length, the dot size and the plug-in's blend field. A new length
 * goes through SetRamp, which restarts the ring. Paint walks the ring backwards from the write
 * index, so the newest dot comes first with the largest radius and the start colour. When the
 * blend has a direct equivalent and the surface is an RGB24 image, the discs are filled straight
 * into its pixels; otherwise they are drawn as cairo arcs using the blend as the operator.
 */
#include "meters/controls/IXYDisplay.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "editor/DiscBlend.h"
#include "editor/IGraphics.h"

namespace tessaro {
namespace {

// Tolerance for matching the current dot size against the menu's sizes, which are doubles.
constexpr double kSizeEpsilon = 2.22045e-13;
constexpr int kDefaultBlend = 19;  // colour dodge

struct Choice {
  const char* name;
  double value;
};
constexpr Choice kBlends[] = {{"Color-Dodge", 19}, {"Color-ADD", 12},        {"Color-Multiply", 14},
                              {"Color-Hard", 21},  {"Color-Difference", 23}, {"Color-Lighten", 18},
                              {"Color-Over", 2}};
constexpr Choice kLengths[] = {{"Short", 30}, {"Medium", 100}, {"Long", 300}};
constexpr Choice kSizes[] = {{"Small", 0.03}, {"Medium", 0.06}, {"Large", 0.1}};

// Indices of the top-level items, in the order ShowMenu adds them; a submenu's items are indexed
// by their place in their own table.
enum MenuItem : int { kStartColour = 0, kEndColour, kBlend, kDecay, kSize };

template <std::size_t N>
std::unique_ptr<IMenu> ChoiceMenu(const Choice (&choices)[N], double current, double tolerance) {
  auto menu = std::make_unique<IMenu>();
  for (const Choice& c : choices)
    menu->AddItem(c.name, std::fabs(c.value - current) <= tolerance ? IMenuItem::kChecked : 0);
  return menu;
}

}  // namespace

IXYDisplay::IXYDisplay(IPlugBase* plug, const IRect& rect, int* blendOperator)
    : IControl(plug, rect), blendOperator_(blendOperator) {
  x_.fill(0.5);
  y_.fill(0.5);
  SetRamp(kDefaultStart, kDefaultEnd, kDefaultPoints);
}

void IXYDisplay::Feed(double x, double y, double level, std::uint32_t times) noexcept {
  if (times == 0) return;
  if (!std::isfinite(x)) x = 0.5;
  if (!std::isfinite(y)) y = 0.5;
  if (!std::isfinite(level)) level = 0.0;
  const int n = points_;
  // Beyond a whole trail, more of the same point only moves the index.
  const auto writes = static_cast<int>(std::min<std::uint32_t>(times, static_cast<std::uint32_t>(n)));
  int i = index_;
  for (int k = 0; k < writes; ++k) {
    // The i < 0 test sends a negative index back to 0 as well.
    if (++i >= n || i < 0) i = 0;
    x_[static_cast<std::size_t>(i)] = x;
    y_[static_cast<std::size_t>(i)] = y;
  }
  index_ = static_cast<int>((static_cast<std::uint64_t>(i) + (times - static_cast<std::uint32_t>(writes))) %
                            static_cast<std::uint64_t>(n));
  // One smoothing step per point, until the value stops changing (a run of
  // bypassed samples reaches its fixed point long before it ends).
  double a = activity_;
  // Each step moves the activity 0.5% of the way towards level; stopping at the fixed point bounds
  // the loop even for a huge times.
  for (std::uint32_t k = 0; k < times; ++k) {
    const double next = level * 0.005 + a * 0.995;
    if (next == a) break;
    a = next;
  }
  activity_ = a;
  changed_ = true;
}

void IXYDisplay::SetRamp(const IColour& start, const IColour& end, int points) {
  start_ = start;
  end_ = end;
  // A points of 0 (the default) or 1 keeps the current count, so a colour change alone does not
  // restart the trail.
  const int n = points >= 2 ? std::min(points, kMaxPoints) : Points();
  if (n != static_cast<int>(ramp_.size())) {
    points_ = n;
    index_ = 0;
  }
  ramp_.resize(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    // Integer interpolation: i = 0 gives the end (oldest) colour and i = n - 1 the start colour;
    // with n = 100 the alpha runs from 60 at i = 0 to 255 at i = 99.
    auto mix = [&](std::int32_t e, std::int32_t s) { return e + (s - e) * i / (n - 1); };
    ramp_[static_cast<std::size_t>(i)] = {mix(end.A, start.A), mix(end.R, start.R), mix(end.G, start.G),
                                          mix(end.B, start.B)};
  }
  MarkDirty(false);
}

double IXYDisplay::DotRadius(int k, double height) const {
  const int n = std::max(Points(), 1);
  // Grows linearly from 0.25 px towards height * dotSize_ at k = n; with height 200 and size 0.06
  // the newest dot has radius 12 and k = 1 about 0.37.
  return k * (height * dotSize_ - 0.25) / n + 0.25;
}

void IXYDisplay::MouseDown(int x, int y, const IMouseState& mouse) {
  if (mouse.right) ShowMenu(x, y);
}

void IXYDisplay::ShowMenu(int x, int y) {
  if (!graphics_) return;
  IMenu menu;
  menu.AddItem("Change Start Color");
  menu.AddItem("Change End Color");
  IMenu* blend = menu.AddSubmenu("Color Blend...", ChoiceMenu(kBlends, BlendOperator(), 0.0)).submenu.get();
  IMenu* decay = menu.AddSubmenu("Decay...", ChoiceMenu(kLengths, Points(), 0.0)).submenu.get();
  IMenu* size = menu.AddSubmenu("Size...", ChoiceMenu(kSizes, dotSize_, kSizeEpsilon)).submenu.get();
  const IMenu* chosen = graphics_->ShowPopupMenu(menu, {x, y, x + 10, y + 10});
  // No menu, or a negative index, means nothing was picked.
  if (!chosen || chosen->chosen < 0) return;
  const auto pick = static_cast<std::size_t>(chosen->chosen);
  if (chosen == &menu) {
    // Only the picked end's colour is asked for and the other is passed on unchanged; SetRamp
    // keeps the count, so the trail carries on.
    IColour colour = pick == kStartColour ? start_ : end_;
    if ((pick == kStartColour || pick == kEndColour) &&
        graphics_->AskForColour(colour, pick == kStartColour ? "Start Color" : "End Color"))
      SetRamp(pick == kStartColour ? colour : start_, pick == kEndColour ? colour : end_);
  } else if (chosen == blend && pick < std::size(kBlends)) {
    if (blendOperator_) *blendOperator_ = static_cast<int>(kBlends[pick].value);
  } else if (chosen == decay && pick < std::size(kLengths)) {
    SetRamp(start_, end_, static_cast<int>(kLengths[pick].value));
  } else if (chosen == size && pick < std::size(kSizes)) {
    dotSize_ = kSizes[pick].value;
  }
  MarkDirty(false);
}

IXYDisplay_cairo::IXYDisplay_cairo(IPlugBase* plug, ycairo_canvas* canvas, const IRect& rect, int* blendOperator)
    : IXYDisplay(plug, rect, blendOperator), ycairo_gui(canvas, &rect_, &drect_) {}

void IXYDisplay_cairo::Paint(IGraphics&) {
  cairo_t* cr = Context();
  // Below the floor nothing is painted at all, so the trail vanishes once the signal is gone.
  if (!cr || IsGreyedOut() || Activity() <= kActivityFloor) return;
  // A state from elsewhere may carry any number; cairo knows only its own.
  const int chosen = BlendOperator();
  const bool known = chosen >= CAIRO_OPERATOR_CLEAR && chosen <= CAIRO_OPERATOR_HSL_LUMINOSITY;
  const int blend = known ? chosen : kDefaultBlend;
  const int n = Points();
  const double height = rect_.B - rect_.T;
  const auto each = [&](auto&& dot) {
    // The write index holds the newest point; clamping guards against a count changed since it was
    // set.
    int i = std::clamp(WriteIndex(), 0, n - 1);
    for (int k = n; k >= 1; --k) {
      // Y is flipped so that 1 is the top edge; ramp_[k - 1] gives the newest dot (k = n) the
      // start colour.
      dot(X(i) * (rect_.R - rect_.L) + rect_.L, Y(i) * (rect_.T - rect_.B) + rect_.B, DotRadius(k, height),
          ramp_[static_cast<std::size_t>(k - 1)]);
      if (--i < 0) i = n - 1;
    }
  };
  // The blends the menu offers go straight into the picture, each dot
  // inside the display; any other operator a state names goes to cairo.
  cairo_surface_t* surface = Canvas() ? Canvas()->Surface() : nullptr;
  const std::optional<disc::Blend> direct = disc::FromCairoOperator(blend);
  // The direct path writes 32-bit pixels itself, so it needs an RGB24 image surface.
  if (direct && surface && cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24) {
    const IRect clip =
        rect_.Intersection({0, 0, cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface)});
    if (clip.W() <= 0 || clip.H() <= 0) return;
    // Flushing before touching the pixels and marking the rectangle dirty afterwards keeps cairo's
    // view of the surface in step with the direct writes.
    cairo_surface_flush(surface);
    auto* pixels = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(surface));
    const int stride = cairo_image_surface_get_stride(surface) / 4;
    each([&](double x, double y, double radius, const IColour& c) {
      disc::Fill(pixels, stride, clip, x, y, radius, c, *direct);
    });
    cairo_surface_mark_dirty_rectangle(surface, clip.L, clip.T, clip.W(), clip.H());
    return;
  }
  // Fallback: clipped to the display, using the chosen operator for every dot.
  BeginPaint(rect_);
  cairo_save(cr);
  cairo_rectangle(cr, rect_.L, rect_.T, rect_.W(), rect_.H());
  cairo_clip(cr);
  cairo_set_antialias(cr, kQuickAntialias);
  cairo_set_operator(cr, static_cast<cairo_operator_t>(blend));
  each([&](double x, double y, double radius, const IColour& c) {
    cairo_set_source_rgba(cr, c.R / 255.0, c.G / 255.0, c.B / 255.0, c.A / 255.0);
    cairo_arc(cr, x, y, radius, 0.0, 2.0 * std::numbers::pi);
    cairo_fill(cr);
  });
  cairo_restore(cr);
  EndPaint();
}

}  // namespace tessaro
