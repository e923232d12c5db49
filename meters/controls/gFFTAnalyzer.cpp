/*
 * Draws a spectrum analyser whose three curves follow a per-bin spectrum written into Input() by
 * the caller, on a logarithmic frequency axis and a dB scale. FillBins caches each FFT bin's
 * frequency, octave, weight, x position and whether it is drawn. Every setter that changes size,
 * rate, range, gain or rectangle clears binsValid_, so the next reader rebuilds that table.
 * UpdateCurves weights the input and steps each curve towards it, unless a left press has frozen
 * the curves for the readout. Paint turns each curve into a polyline over the drawn bins and fills
 * and strokes it, straight into pixels or through cairo, then draws the readout while the button
 * is held.
 */
#include "meters/controls/gFFTAnalyzer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/DbMath.h"
#include "meters/SpectrumAnalysis.h"
#include "meters/SpectrumFrames.h"
#include "meters/controls/MeterLevels.h"

namespace tessaro {
namespace {

// Floor for the readout's divisor, so a bin weight of zero or nearly zero cannot blow the level up
// to infinity.
constexpr double kTiny = 2.22045e-15;
// Bins closer than this to the last drawn one are skipped.
constexpr double kThinning = 0.75;

// alphaShare scales only the colour's own alpha: 0.25 on a colour with alpha 255 gives an alpha of
// 0.25.
void SetSource(cairo_t* cr, const IColour& c, double alphaShare = 1.0) {
  cairo_set_source_rgba(cr, c.R / 255.0, c.G / 255.0, c.B / 255.0, c.A / 255.0 * alphaShare);
}

// The colour of a fill under the curve at height y: brighter higher up.
IColour FillColour(const IColour& c, double y, const IRect& r) {
  // t runs linearly from 5 at the bottom edge to 50 at the top. A y halfway gives 27.5, so the
  // colour is adjusted by 55 and 41.25. A non-finite y takes the bottom value.
  const double t = std::isfinite(y) ? (y - r.B) * 45.0 / (r.T - r.B) + 5.0 : 5.0;
  return AdjustColor(c, 100.0, 2.0 * t, 1.5 * t);
}

}  // namespace

// Decay times rise from Instant to Hold (10 ms, 1 s, 10 s). Allocate runs afterwards because it
// sizes each curve's values to the bin count and clears its coefficient.
gFFTAnalyzer::gFFTAnalyzer(IPlugBase* plug, const IRect& rect) : IControl(plug, rect) {
  curves_[0] = Curve{"Instant", {}, 10.0, -1.0, -1.0, 1.0};
  curves_[1] = Curve{"Peak", {}, 1000.0, -1.0, -1.0, 1.25};
  curves_[2] = Curve{"Hold", {}, 10000.0, -1.0, -1.0, 1.25};
  Allocate();
}

// Every per-bin array gets Bins() = size/2 + 1 entries (2049 for the default 4096) and is zeroed,
// so a size change loses the curves' history. The coefficients are cleared because they are
// computed from the size.
void gFFTAnalyzer::Allocate() {
  const auto bins = static_cast<std::size_t>(Bins());
  input_.assign(bins, 0.0);
  bins_.assign(bins, Bin{});
  drawn_.clear();
  octaves_.assign(bins, 0.0);
  weighted_.assign(bins, 0.0);
  for (Curve& c : curves_) {
    c.values.assign(bins, 0.0);
    c.coefficient = -1.0;
  }
  binsValid_ = false;
}

bool gFFTAnalyzer::SetSize(int size) {
  // IsValidFftSize decides what is valid. An unchanged size keeps the buffers and the curves as
  // they are.
  if (!IsValidFftSize(size)) return false;
  if (size != size_) {
    size_ = size;
    Allocate();
  }
  return true;
}

void gFFTAnalyzer::SetSampleRate(double fs) {
  // A zero, negative or NaN rate is ignored. Otherwise the range is clamped again, because its top
  // may not exceed the new Nyquist frequency.
  if (!(fs > 0.0)) return;
  fs_ = fs;
  SetFrequencyRange(low_, high_);
}

void gFFTAnalyzer::SetFrequencyRange(double low, double high) {
  // low is at least 1 Hz, and a non-finite low becomes 1. A non-finite high falls back to Nyquist,
  // high is capped at Nyquist, and it never lies below low. For example, at fs 44100 a range of
  // 20..30000 becomes 20..22050.
  low_ = std::max(std::isfinite(low) ? low : 1.0, 1.0);
  high_ = std::max(std::min(std::isfinite(high) ? high : fs_ / 2.0, fs_ / 2.0), low_);
  binsValid_ = false;
}

void gFFTAnalyzer::SetOctaveGain(double db) {
  // Converts dB to an amplitude ratio per octave: 6 dB gives about 2.0, so each octave up doubles
  // a bin's weight.
  octaveGain_ = std::pow(10.0, db / 20.0);
  binsValid_ = false;
}

void gFFTAnalyzer::SetDecay(int curve, double ms) {
  if (curve < 0 || curve >= kCurves) return;
  curves_[static_cast<std::size_t>(curve)].decayMs = ms;
  // Setting -1 makes UpdateCurves recompute the coefficient on its next frame.
  curves_[static_cast<std::size_t>(curve)].coefficient = -1.0;
}

void gFFTAnalyzer::SetSmoothing(int curve, double octaves) {
  if (curve < 0 || curve >= kCurves) return;
  // Widths under 0.15 octave switch smoothing off (-1). Wider ones are capped at 3 octaves.
  curves_[static_cast<std::size_t>(curve)].smoothing = octaves < 0.15 ? -1.0 : std::min(octaves, 3.0);
}

void gFFTAnalyzer::SetReferencePitch(double hz) { reference_ = ValidReferencePitch(hz); }

void gFFTAnalyzer::Reset() {
  for (Curve& c : curves_) std::fill(c.values.begin(), c.values.end(), 0.0);
  binsValid_ = false;
}

// The bins' x positions and their thinning depend on the rectangle, so the table must be rebuilt.
void gFFTAnalyzer::SetRect(const IRect& rect) {
  IControl::SetRect(rect);
  binsValid_ = false;
}

double gFFTAnalyzer::XFor(double f) const {
  // Maps frequency to x on a log scale, with low_ at rect_.L and high_ at the right edge. With
  // 20..20000 Hz over 600 px, 632 Hz gives log10(31.6)/3 = 0.5, so 300 px in. Frequencies under
  // 0.01 Hz are raised so the log stays finite.
  return rect_.L + rect_.W() * std::log10(std::max(f, 0.01) / low_) / std::log10(high_ / low_);
}

double gFFTAnalyzer::FrequencyAt(double x) const {
  // Inverts XFor. The width is at least 1, so an empty rectangle cannot cause a division by zero.
  return low_ * std::pow(high_ / low_, (x - rect_.L) / std::max(rect_.R - rect_.L, 1));
}

void gFFTAnalyzer::FillBins() {
  if (binsValid_) return;
  double lastDrawn = -1e9;
  drawn_.clear();
  for (int k = 0; k < Bins(); ++k) {
    Bin& b = bins_[static_cast<std::size_t>(k)];
    b.frequency = BinFrequency(k);
    // The octave is log2 of the frequency, taken through FastLn in float. Bin 0, at 0 Hz, has no
    // logarithm and gets -1e9.
    b.octave = k > 0 ? FastLn(static_cast<float>(b.frequency)) / kLn2 : -1e9;
    // The weight is 10 at octave 10 (1024 Hz) and changes by octaveGain_ per octave. At a gain of
    // 2 (about 6 dB), a bin at 2048 Hz weighs 20 and one at 512 Hz weighs 5. Bin 0 is then given
    // weight 0, so the DC bin never shows.
    b.weight = 10.0 * std::pow(octaveGain_, b.octave) / std::pow(octaveGain_, 10.0);
    if (k == 0) b.weight = 0.0;
    b.x = XFor(b.frequency);
    // A bin is drawn when it lies in (low_, high_] and sits at least 0.75 px right of the last
    // drawn bin. At high frequencies, where bins crowd together on the log axis, most are
    // therefore skipped. The first bin in range is always drawn because lastDrawn starts far to
    // the left.
    b.drawn = b.frequency > low_ && b.frequency <= high_ && b.x > lastDrawn + kThinning;
    if (b.drawn) {
      lastDrawn = b.x;
      if (k >= 1) drawn_.push_back(k);
    }
    octaves_[static_cast<std::size_t>(k)] = b.octave;
  }
  binsValid_ = true;
}

double gFFTAnalyzer::Weight(int bin) {
  // Refreshes the table first. Bins outside 0..Bins()-1 weigh 0.
  FillBins();
  return bin >= 0 && bin < Bins() ? bins_[static_cast<std::size_t>(bin)].weight : 0.0;
}

void gFFTAnalyzer::UpdateCurves(double frameRate) {
  // While the readout is held the curves keep their values, so the readout reads a still picture.
  if (frozen_) return;
  FillBins();
  const int bins = Bins();
  for (int k = 0; k < bins; ++k) {
    Bin& b = bins_[static_cast<std::size_t>(k)];
    b.weighted = std::fabs(input_[static_cast<std::size_t>(k)]) * b.weight;
    weighted_[static_cast<std::size_t>(k)] = b.weighted;
  }
  for (std::size_t i = 0; i < curves_.size(); ++i) {
    Curve& c = curves_[i];
    if (!c.on) continue;
    // The coefficient is computed lazily from the frame rate, decay and FFT size, then reused
    // until SetDecay or Allocate clears it.
    if (c.coefficient < 0.0) c.coefficient = CurveCoefficient(frameRate, c.decayMs, size_);
    // Only the first curve (Instant) is stepped with the last flag set. Smoothing runs after the
    // step, on the curve's own values.
    StepCurve(c.values.data(), weighted_.data(), bins, c.coefficient, i == 0);
    if (c.smoothing > 0.0) SmoothOctaves(c.values.data(), octaves_.data(), bins, c.smoothing);
  }
}

double gFFTAnalyzer::YFor(double value) const {
  // Values are converted to dB and clamped to -84..+10; adding 1e-300 keeps log10 finite at zero.
  // -84 dB maps to rect_.B and +10 dB to rect_.T, so with T 0 and B 94 a value of 1 (0 dB) lands
  // at y 10.
  const double d = std::clamp(20.0 * std::log10(std::fabs(value) + 1e-300), kFloorDb, kTopDb);
  return (rect_.T - rect_.B) * (d - kFloorDb) / (kTopDb - kFloorDb) + rect_.B;
}

double gFFTAnalyzer::ReadoutLevel(double x, int* lowBin) {
  FillBins();
  const double f = FrequencyAt(x);
  // Takes the bin below the pointer's frequency, clamped to 1..Bins()-2 so that k+1 is a valid
  // index. At 44100 Hz and size 4096, 1000 Hz gives 92.88, so bin 92.
  const int k = std::clamp(static_cast<int>(f * size_ / fs_), 1, Bins() - 2);
  if (lowBin) *lowBin = k;
  const Bin& a = bins_[static_cast<std::size_t>(k)];
  const Bin& b = bins_[static_cast<std::size_t>(k + 1)];
  // t is the position between the two bins, measured in pixels. When both bins share an x
  // position, bin k is used alone.
  const double t = b.x > a.x ? std::clamp((x - a.x) / (b.x - a.x), 0.0, 1.0) : 0.0;
  // Dividing by the bins' mean weight undoes the weighting the curves carry. In relative mode the
  // weighted value is shown as it is.
  const double weight = relative_ ? 1.0 : std::max((a.weight + b.weight) / 2.0, kTiny);
  double level = 0.0;
  for (const Curve& c : curves_) {
    if (!c.on) continue;
    const double v = c.values[static_cast<std::size_t>(k)] * (1.0 - t) + c.values[static_cast<std::size_t>(k) + 1] * t;
    // The level is the largest value over the curves that are on. With no curve on, it is 0.
    level = std::max(level, v / weight);
  }
  return level;
}

std::string gFFTAnalyzer::ReadoutText(double x) {
  const double f = FrequencyAt(x);
  const double level = ReadoutLevel(x, nullptr);
  // Rounded to two decimals. A level of 0 reads as -6000 dB rather than minus infinity.
  const double db = std::round(20.0 * std::log10(std::max(level, 1e-300)) * 100.0) / 100.0;
  return FrequencyText(f) + " Hz\n" + NoteText(f, reference_) + "\n" + fmt::format("{}", db) + " dB";
}

void gFFTAnalyzer::MouseDown(int x, int y, const IMouseState& mouse) {
  if (!mouse.left) return;
  // Only the left button opens the readout. Freezing stops UpdateCurves, so the values under the
  // pointer stay still while it moves.
  frozen_ = true;
  readoutVisible_ = true;
  readoutX_ = x;
  readoutY_ = y;
  MarkDirty(false);
}

void gFFTAnalyzer::MouseDrag(int x, int y, int, int, const IMouseState&) {
  if (!frozen_) return;
  // The readout stays inside the rectangle however far the pointer is dragged.
  readoutX_ = std::clamp(x, rect_.L, rect_.R);
  readoutY_ = std::clamp(y, rect_.T, rect_.B);
  MarkDirty(false);
}

void gFFTAnalyzer::MouseUp(int, int, const IMouseState&) {
  // Releasing any button ends the readout and lets the curves move again.
  frozen_ = false;
  readoutVisible_ = false;
  MarkDirty(false);
}

gFFTAnalyzer_cairo::gFFTAnalyzer_cairo(IPlugBase* plug, ycairo_canvas* canvas, const IRect& rect,
                                       const ITextStyle& style)
    : gFFTAnalyzer(plug, rect), ycairo_gui(canvas, &rect_, &drect_), ycairo_text(canvas) {
  textStyle_ = style;
}

void gFFTAnalyzer_cairo::DrawCurve(cairo_t* cr, const Curve& curve) {
  // The value at the lowest frequency, between the bins around it.
  const double f1 = BinFrequency(1);
  // Below bin 1 the value is scaled down in proportion to frequency, so the curve starts lower at
  // the left edge. With bin 1 at 10.77 Hz and low_ at 5 Hz, bin 1's value is multiplied by 0.46.
  const double first = low_ < f1 ? curve.values[1] * (low_ / f1) : curve.values[1];
  xs_.clear();
  ys_.clear();
  xs_.push_back(rect_.L);
  ys_.push_back(YFor(first));
  for (const int k : drawn_) {
    const Bin& b = bins_[static_cast<std::size_t>(k)];
    xs_.push_back(b.x);
    ys_.push_back(YFor(curve.values[static_cast<std::size_t>(k)]));
  }
  // The last drawn bin's level carries on flat to the right edge.
  xs_.push_back(rect_.R);
  ys_.push_back(ys_.back());
  CurvePixels pixels;
  // The cairo path reuses xs_ and ys_, so both must be built before this branch.
  if (cairoCurves_ || !BeginDirectPixels(cr, rect_, &pixels)) {
    DrawCurveWithCairo(cr, curve);
    return;
  }
  const int n = static_cast<int>(xs_.size());
  stroke_.SetPoints(xs_.data(), ys_.data(), n);
  if (!curve.fillHidden) {
    // Each stretch in the colour of the bin it ends at; the last one's
    // carries on to the right edge.
    fillColours_.resize(xs_.size() + 1);
    for (int i = 0; i <= n; ++i) {
      // This indexes the polyline's points, clamped to 1..n-2 so the two edge points borrow a
      // neighbouring point's height. n is at least 2 because both edge points are always added.
      const auto bin = static_cast<std::size_t>(std::max(std::min(i, n - 2), 1));
      fillColours_[static_cast<std::size_t>(i)] = CurveColour::Of(FillColour(curve.colour, ys_[bin], rect_));
    }
    stroke_.FillBelow(pixels, fillColours_.data());
  }
  const double m = scale_ * curve.lineWidth;
  // The glow's wide translucent strokes under the line, in one pass.
  const CurveStroke::Layer layers[3] = {{5.75 * m, 0.25}, {3.75 * m, 0.5}, {m, 1.0}};
  if (curve.glow)
    stroke_.Stroke(pixels, layers, 3, CurveColour::Of(curve.colour));
  else
    stroke_.Stroke(pixels, m, CurveColour::Of(curve.colour));
  EndDirectPixels(cr, pixels);
}

void gFFTAnalyzer_cairo::DrawCurveWithCairo(cairo_t* cr, const Curve& curve) {
  const double m = scale_ * curve.lineWidth;
  const std::size_t n = xs_.size();
  if (!curve.fillHidden) {
    // Added up in a group of their own, the stretches' shares of a pixel
    // they split make it whole: no seams of what lies beneath.
    cairo_push_group(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_ADD);
    for (std::size_t i = 1; i < n; ++i) {
      SetSource(cr, FillColour(curve.colour, ys_[std::min(i, n - 2)], rect_));
      cairo_move_to(cr, xs_[i - 1], ys_[i - 1]);
      cairo_line_to(cr, xs_[i], ys_[i]);
      cairo_line_to(cr, xs_[i], rect_.B);
      cairo_line_to(cr, xs_[i - 1], rect_.B);
      cairo_close_path(cr);
      cairo_fill(cr);
    }
    cairo_pop_group_to_source(cr);
    cairo_paint(cr);
  }
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_move_to(cr, xs_[0], ys_[0]);
  for (std::size_t i = 1; i < n; ++i) cairo_line_to(cr, xs_[i], ys_[i]);
  // The path is built once. stroke_preserve keeps it for both glow passes, and the final
  // cairo_stroke consumes it.
  if (curve.glow) {
    SetSource(cr, curve.colour, 0.25);
    cairo_set_line_width(cr, 5.75 * m);
    cairo_stroke_preserve(cr);
    SetSource(cr, curve.colour, 0.5);
    cairo_set_line_width(cr, 3.75 * m);
    cairo_stroke_preserve(cr);
  }
  SetSource(cr, curve.colour);
  cairo_set_line_width(cr, m);
  cairo_stroke(cr);
}

void gFFTAnalyzer_cairo::DrawReadout(cairo_t* cr) {
  const double s = scale_;
  const Curve& hold = curves_[2];
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  SetSource(cr, hold.colour);
  cairo_set_line_width(cr, 1.0);
  // The +0.5 puts the 1 px line on a pixel's centre so it stays exactly one pixel wide.
  cairo_move_to(cr, readoutX_ + 0.5, rect_.T);
  cairo_line_to(cr, readoutX_ + 0.5, rect_.B);
  cairo_stroke(cr);
  int k = 1;
  // Called only to get the bin index and refresh the bin table. The interpolation below is
  // repeated so that each curve's marker sits on that curve's own value.
  ReadoutLevel(readoutX_, &k);
  const Bin& a = bins_[static_cast<std::size_t>(k)];
  const Bin& b = bins_[static_cast<std::size_t>(k + 1)];
  const double t = b.x > a.x ? std::clamp((readoutX_ - a.x) / (b.x - a.x), 0.0, 1.0) : 0.0;
  for (const Curve& c : curves_) {
    if (!c.on) continue;
    const double v = c.values[static_cast<std::size_t>(k)] * (1.0 - t) + c.values[static_cast<std::size_t>(k) + 1] * t;
    const double y = YFor(v);
    SetSource(cr, c.colour, 0.5);
    cairo_new_sub_path(cr);
    // Each marker is a half-transparent disc of radius 5 under a ring of radius 6, both scaled.
    // new_sub_path keeps each arc from joining the previous point.
    cairo_arc(cr, readoutX_, y, 5.0 * s, 0.0, 2.0 * std::numbers::pi);
    cairo_fill(cr);
    SetSource(cr, c.colour);
    cairo_set_line_width(cr, 3.0 * s);
    cairo_new_sub_path(cr);
    cairo_arc(cr, readoutX_, y, 6.0 * s, 0.0, 2.0 * std::numbers::pi);
    cairo_stroke(cr);
  }
  // The box fits the widest line there can be, beside and above or below
  // the pointer, towards the middle of the display.
  const double size = 0.8 * textStyle_.size * s;
  SelectFace(cr);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t widest;
  cairo_text_extents(cr, "D#10 (+88 cents)", &widest);
  // Three lines spaced at 1.2 × size make 3.6 × size, plus padding. The width is taken from a
  // sample line treated as the widest.
  const double w = widest.width + 12.0 * s, h = 3.6 * size + 8.0 * s;
  const bool leftHalf = readoutX_ < (rect_.L + rect_.R) / 2;
  const bool upperHalf = readoutY_ < (rect_.T + rect_.B) / 2;
  // The box sits 20 px (scaled) from the pointer, on the side towards the middle: a pointer in the
  // left half puts the box to its right.
  const double bx = leftHalf ? readoutX_ + 20.0 * s : readoutX_ - 20.0 * s - w;
  const double by = upperHalf ? readoutY_ + 20.0 * s : readoutY_ - 20.0 * s - h;
  SetSource(cr, textStyle_.colour);
  // This text-coloured rectangle shows as a 1 px border around the dark inner one.
  cairo_rectangle(cr, bx, by, w, h);
  cairo_fill(cr);
  cairo_set_source_rgba(cr, 0.1, 0.1, 0.1, 0.9);
  cairo_rectangle(cr, bx + 1.0, by + 1.0, w - 2.0, h - 2.0);
  cairo_fill(cr);
  SetSource(cr, textStyle_.colour);
  const std::string text = ReadoutText(readoutX_);
  double line = by + 4.0 * s + size;
  std::size_t from = 0;
  // Splits the text on '\n'. For the last line find returns npos, which min turns into the end;
  // from then moves past size() and the loop stops. Each of ReadoutText's three lines gets its own
  // baseline.
  while (from <= text.size()) {
    const std::size_t end = std::min(text.find('\n', from), text.size());
    cairo_move_to(cr, bx + 6.0 * s, line);
    cairo_show_text(cr, text.substr(from, end - from).c_str());
    line += 1.2 * size;
    from = end + 1;
  }
}

void gFFTAnalyzer_cairo::Paint(IGraphics&) {
  cairo_t* cr = Context();
  if (!cr || IsHidden()) return;
  // The bin table must be current before any curve or the readout reads bins_ or drawn_.
  FillBins();
  BeginPaint(rect_);
  cairo_save(cr);
  cairo_rectangle(cr, rect_.L, rect_.T, rect_.W(), rect_.H());
  // Clipping keeps the wide glow strokes and the readout box inside the control.
  cairo_clip(cr);
  // Over, not source: the curves share the editor's buffer with the
  // display's background, which translucent glow must not punch through.
  cairo_set_antialias(cr, kQuickAntialias);
  // Curves are drawn in order, so Hold lies over Peak, which lies over Instant.
  for (const Curve& c : curves_)
    if (c.on) DrawCurve(cr, c);
  if (readoutVisible_) DrawReadout(cr);
  cairo_restore(cr);
  EndPaint();
}

}  // namespace tessaro
