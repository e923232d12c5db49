/*
 * Keeps a history curve of signal level in a ring of columns and draws it with cairo. Push runs
 * each sample through a peak follower and writes its state into the column being filled.
 * CountSample closes that column after its share of samples and advances the write position,
 * wrapping at the ring's end. UpdateColumns derives the column length from span, rate, width and
 * density, and grows the ring when it is too small. ColumnY caches pixel heights lazily. Drawing
 * walks backwards from the write position, so the newest column lands on the right edge.
 */
#include "meters/controls/rHx4.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/IPlugBase.h"
#include "dsp/DbMath.h"

namespace tessaro {
namespace {

// At 44100 Hz, 100 ms gives exp(-2/4410) ≈ 0.99955. The default attack of 1e-9 ms gives
// exp(-4.5e7), which is 0, so the follower jumps to any rising input.
double Coefficient(double ms, double fs) { return std::exp(-2.0 / (fs * ms * 0.001)); }

// Converts the 0..255 channels to cairo's 0..1 range and scales only alpha by alphaShare, so the
// glow passes in Draw fade a colour without changing its hue.
void SetSource(cairo_t* cr, const IColour& c, double alphaShare = 1.0) {
  cairo_set_source_rgba(cr, c.R / 255.0, c.G / 255.0, c.B / 255.0, c.A / 255.0 * alphaShare);
}

void AddStop(cairo_pattern_t* p, double offset, const IColour& c) {
  cairo_pattern_add_color_stop_rgba(p, offset, c.R / 255.0, c.G / 255.0, c.B / 255.0, c.A / 255.0);
}

}  // namespace

rHx4::rHx4(IPlugBase* plug, ycairo_canvas* canvas, const IRect& rect, ZeroRegistry* registry, double density)
    : IControl(plug, rect), ZeroObject(registry), ycairo_gui(canvas, &rect_, &drect_), density_(density) {
  // fs_ still holds its default here, so SetSampleRate recomputes both coefficients once the real
  // rate is known. UpdateColumns then finds an empty ring and builds it.
  SetTimes(1e-9, 100.0, fs_);
  UpdateColumns();
}

rHx4::~rHx4() = default;

void rHx4::SetTimes(double attackMs, double releaseMs, double fs) {
  attackMs_ = attackMs;
  releaseMs_ = releaseMs;
  attack_ = static_cast<float>(Coefficient(attackMs, fs));
  release_ = static_cast<float>(Coefficient(releaseMs, fs));
}

void rHx4::SetSampleRate(double fs) {
  // Zero, negative and NaN rates are ignored; they would break both the coefficients and the
  // column length.
  if (!(fs > 0.0)) return;
  fs_ = fs;
  SetTimes(attackMs_, releaseMs_, fs);
  UpdateColumns();
}

void rHx4::SetSpan(double seconds) {
  // lastHistory_ keeps the raw value so FollowHistory can compare it with the parameter. The span
  // falls back to 360 s when it is not finite and stays within 1e-7..360 s.
  lastHistory_ = seconds;
  span_ = std::clamp(std::isfinite(seconds) ? seconds : kLongestSpan, 1e-7, kLongestSpan);
  UpdateColumns();
}

void rHx4::SetRect(const IRect& rect) {
  IControl::SetRect(rect);
  UpdateColumns();
}

void rHx4::UpdateColumns() {
  const double width = std::max(rect_.W(), 1);
  // Example: a 30 s span at 44100 Hz on 400 pixels at density 1.5 gives 30·44100/400/1.5 = 2205
  // samples per column.
  samplesPerColumn_ = span_ * fs_ / width / density_;
  // That display needs 600 columns. A smaller ring is rebuilt at (1.5·1.5+0.5)·400 = 1100, which
  // leaves room to widen without another rebuild. The ring never shrinks, and a rebuild discards
  // the history.
  if (density_ * width > ringSize_) Regrow(static_cast<int>((density_ * 1.5 + 0.5) * width));
  InvalidateY();
}

void rHx4::Regrow(int size) {
  size = std::max(size, 1);
  // Levels, cache flags and heights all start at zero and writing restarts at column 0. Unlike
  // ResetRing, this keeps the follower state.
  levels_.assign(static_cast<std::size_t>(size), 0.0);
  yValid_.assign(static_cast<std::size_t>(size), 0);
  y_.assign(static_cast<std::size_t>(size), 0.0);
  ringSize_ = size;
  pos_ = 0;
  count_ = 0;
}

void rHx4::ResetRing() {
  // Goes through Store so each cached height is dropped along with its level.
  for (int i = 0; i < ringSize_; ++i) Store(i, 0.0);
  pos_ = 0;
  count_ = 0;
  state_ = 0.0f;
}

void rHx4::SetRange(double minDb, double maxDb) {
  minDb_ = minDb;
  maxDb_ = maxDb;
  InvalidateY();
}

void rHx4::SetColours(const IColour& start, const IColour& end, const IColour& line) {
  start_ = start;
  end_ = end;
  line_ = line;
}

void rHx4::SetLine(bool on, double width) {
  lineOn_ = on;
  lineWidth_ = width;
}

void rHx4::InvalidateY() { std::fill(yValid_.begin(), yValid_.end(), 0); }

void rHx4::Store(int column, double level) noexcept {
  levels_[static_cast<std::size_t>(column)] = level;
  yValid_[static_cast<std::size_t>(column)] = 0;
}

double rHx4::Level(int column) const noexcept {
  return column >= 0 && column < ringSize_ ? levels_[static_cast<std::size_t>(column)] : 0.0;
}

bool rHx4::CountSample() noexcept {
  // A column closes on the call that brings count_ to int(samplesPerColumn_) + 1; with 2205.0 that
  // is the 2206th sample. Below one sample per column, every call closes a column.
  if (++count_ < static_cast<int>(samplesPerColumn_) + 0.5) return false;
  count_ = 0;
  if (++pos_ >= ringSize_) pos_ = 0;
  changed_ = true;
  return true;
}

void rHx4::Push(double x) noexcept {
  if (Paused() || ringSize_ == 0) return;
  float v = static_cast<float>(std::fabs(x));
  if (!std::isfinite(v)) v = 0.0f;
  // Rising or equal input uses the attack coefficient and falling input the release one. With c =
  // 0 the state becomes v at once; with c near 1 it moves a small step towards v.
  const float c = v >= state_ ? attack_ : release_;
  state_ = (state_ - v) * c + v;
  Store(pos_, state_);
  // The state carries on into the next column; after a wrap the first
  // column takes it at once.
  if (CountSample() && WritePosition() == 0) Store(0, state_);
}

double rHx4::ColumnY(int column) {
  if (column < 0 || column >= ringSize_) return rect_.B;
  const auto i = static_cast<std::size_t>(column);
  if (yValid_[i]) return y_[i];
  const double level = Level(column);
  const double top = rect_.T, bottom = rect_.B;
  double y;
  if (dbMode_) {
    const double d = LinToDb(topAnchored_ ? std::fabs(1.0 - level) : std::fabs(level));
    // minDb maps to the bottom and maxDb to the top. A top-anchored curve measures |1 − level|
    // instead of the level.
    y = (top - bottom) * (d - minDb_) / (maxDb_ - minDb_) + bottom;
  } else {
    const double minGain = std::pow(10.0, minDb_ / 20.0), maxGain = std::pow(10.0, maxDb_ / 20.0);
    // Example: with -24..0 dB, T = 0 and B = 100, a level of 0.5 gives 100 − 100·(0.5 − 0.063)/(1
    // − 0.063) ≈ 53.4.
    y = (top - bottom) * (level - minGain) / (maxGain - minGain) + bottom;
  }
  // A non-finite result, for example when minDb equals maxDb, falls to the bottom edge.
  y = std::clamp(std::isfinite(y) ? y : bottom, top, bottom);
  y_[i] = y;
  yValid_[i] = 1;
  return y;
}

void rHx4::FollowHistory() {
  // lastHistory_ starts at -1, so the first paint normally takes the parameter's value. Later
  // paints call SetSpan only on a change, because SetSpan may rebuild the ring.
  if (plug_ && plug_->GetParam(kHistoryParam) && plug_->GetParam(kHistoryParam)->Value() != lastHistory_)
    SetSpan(plug_->GetParam(kHistoryParam)->Value());
}

void rHx4::Heights(int position, double* ys, int count) {
  int column = position;
  for (int k = 0; k < count; ++k) {
    if (k > 0 && --column < 0) column = ringSize_ - 1;
    ys[k] = ColumnY(column);
  }
}

double rHx4::Reach() const {
  const double w = lineWidth_ * scale_;
  int widest = 0;
  if (lineOn_ && glow_) {
    // This rounds exactly as Draw rounds its widest pass. Width 1 at scale 2 with glow gives
    // int(7.5 + 0.5) = 8 pixels, a reach of 4; with the line off the reach is 0.
    widest = static_cast<int>(w * 3.75 + 0.5);
  } else if (lineOn_) {
    widest = static_cast<int>(w + 0.5);
  }
  return widest / 2.0;
}

void rHx4::Paint(IGraphics&) {
  cairo_t* cr = Context();
  if (!cr || IsHidden() || ringSize_ == 0) return;
  FollowHistory();
  // The editor thread's own heights; grown once, never per frame.
  thread_local std::vector<double> ys;
  const int count = Vertices();
  if (static_cast<int>(ys.size()) < count) ys.resize(static_cast<std::size_t>(count));
  Heights(WritePosition(), ys.data(), count);
  Draw(cr, ys.data(), 0, count);
}

void rHx4::Draw(cairo_t* cr, const double* ys, int first, int count) {
  if (first < 0 || count <= first) return;
  const int columns = Vertices() - 1;
  if (first == 0) {
    cairo_move_to(cr, rect_.R, ys[0]);
  } else {
    // Example: 400 pixels at density 1.5 give 601 points and columns = 600. Point 1 then lies at L
    // + 600/1.5 = R, beside point 0, and point 600 at L + 0.67.
    cairo_move_to(cr, rect_.L + (columns - first + 1) / density_, ys[first]);
  }
  for (int k = first + 1; k < count; ++k) cairo_line_to(cr, rect_.L + (columns - k + 1) / density_, ys[k]);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  const double w = lineWidth_ * scale_;
  if (lineOn_ && glow_) {
    SetSource(cr, glowColour_, 0.25);
    // The strokes go from widest and faintest to narrowest and opaque. Each keeps the path for the
    // next stroke and the fill, and widths are rounded to whole pixels.
    cairo_set_line_width(cr, static_cast<int>(w * 3.75 + 0.5));
    cairo_stroke_preserve(cr);
    SetSource(cr, glowColour_, 0.5);
    cairo_set_line_width(cr, static_cast<int>(w * 1.75 + 0.5));
    cairo_stroke_preserve(cr);
    SetSource(cr, line_);
    cairo_set_line_width(cr, static_cast<int>(w * 0.75 + 0.5));
    cairo_stroke_preserve(cr);
  } else if (lineOn_) {
    SetSource(cr, line_);
    cairo_set_line_width(cr, static_cast<int>(w + 0.5));
    cairo_stroke_preserve(cr);
  }
  if (fill_) {
    cairo_set_line_width(cr, 1.0);
    cairo_pattern_t* gradient;
    if (topAnchored_) {
      // Closes the area between the curve and the anchored edge: the path runs to the left corner,
      // then along the edge to the right corner.
      cairo_line_to(cr, rect_.L, rect_.T);
      cairo_line_to(cr, rect_.R, rect_.T);
      // The gradient runs from the bottom to the top. It stays start_ up to 70% of the height and
      // becomes end_ at the top edge.
      gradient = cairo_pattern_create_linear(0.0, rect_.B, 0.0, rect_.T);
      AddStop(gradient, 0.7, start_);
      AddStop(gradient, 1.0, end_);
    } else {
      cairo_line_to(cr, rect_.L, rect_.B);
      cairo_line_to(cr, rect_.R, rect_.B);
      gradient = cairo_pattern_create_linear(0.0, rect_.T, 0.0, rect_.B);
      AddStop(gradient, 0.0, start_);
      AddStop(gradient, 0.9, end_);
    }
    cairo_close_path(cr);
    cairo_pattern_set_filter(gradient, CAIRO_FILTER_FAST);
    cairo_set_source(cr, gradient);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(gradient);
  }
  // Drops the preserved path so the next drawing on this context starts empty.
  cairo_new_path(cr);
}

rHx_OverDot::rHx_OverDot(IPlugBase* plug, ycairo_canvas* canvas, const IRect& rect, ZeroRegistry* registry)
    : rHx4(plug, canvas, rect, registry, 1.0) {
  // The density of 1 gives one column per pixel, which Paint relies on when it steps one column
  // per pixel.
  SetFill(true);
  SetGlow(false);
}

void rHx_OverDot::Push(double x) noexcept {
  if (Paused() || ringSize_ == 0) return;
  // Holds the column's largest magnitude and writes it in place on each sample; a fresh column
  // starts from 0.
  peak_ = std::max(peak_, std::fabs(x));
  levels_[static_cast<std::size_t>(WritePosition())] = peak_;
  if (CountSample()) peak_ = 0.0;
}

void rHx_OverDot::Paint(IGraphics&) {
  cairo_t* cr = Context();
  if (!cr || IsHidden() || ringSize_ == 0) return;
  if (plug_ && plug_->GetParam(kHistoryParam) && plug_->GetParam(kHistoryParam)->Value() != lastHistory_)
    SetSpan(plug_->GetParam(kHistoryParam)->Value());
  // SOURCE makes the dots replace what lies beneath instead of blending over it. The operator
  // returns to OVER after the fill.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  SetSource(cr, line_);
  const double y = rect_.T + static_cast<int>((rect_.B - rect_.T) * position_ + 0.5);
  const int radius = static_cast<int>(radius_ * scale_ + 0.5);
  int column = WritePosition();
  // The first decrement skips the column still being filled, so the rightmost dot is the newest
  // closed column. With a whole-number L, truncation puts dot n at x = L + n − 1.
  for (int n = rect_.W(); n >= 2; --n) {
    if (--column < 0) column = ringSize_ - 1;
    if (Level(column) < threshold_) continue;
    cairo_new_sub_path(cr);
    cairo_arc(cr, static_cast<int>(rect_.L + n - 0.2), y, radius, 0.0, 2.0 * std::numbers::pi);
  }
  // All the dots form one path and are filled in a single call.
  cairo_fill(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
}

}  // namespace tessaro
