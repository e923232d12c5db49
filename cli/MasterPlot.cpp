// The --plot picture of tessaro master. Three panels over one time axis:
// the waveform envelopes of IN and OUT with the ceiling and where OUT's
// true peak is highest; the reduction the limiter applied, read from the two
// signals as the loudness report reads it; short-term loudness of IN and OUT
// with the target.
#include "cli/MasterPlot.h"

#include <cairo.h>
#include <ebur128.h>
#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/HostFiles.h"

namespace tessaro::cli {
namespace {

struct MeterCloser {
  void operator()(ebur128_state* state) const { ebur128_destroy(&state); }
};
using MeterPtr = std::unique_ptr<ebur128_state, MeterCloser>;

constexpr double kLeft = 96.0, kRight = 32.0;
constexpr double kPlotW = kPlotWidth - kLeft - kRight;
constexpr double kGateLufs = -70.0;

struct Panel {
  double top, bottom;
  double Height() const { return bottom - top; }
};
// Each panel's title and legend sit in the line above it, off the curves.
constexpr Panel kWave{60.0, 350.0}, kReduction{386.0, 546.0}, kLoudness{582.0, 830.0};
// Marked true-peak maxima: the highest columns, this far apart at least, so
// a limiter holding every peak at the ceiling does not fill the row.
constexpr int kMostMarks = 8;
constexpr double kMarkSpacing = 24.0;

struct Series {
  std::vector<double> inHigh, inLow, outHigh, outLow;  // per column, linear
  std::vector<double> outTruePeak;                     // per column, linear
  std::vector<double> hopSeconds;                      // per 100 ms hop
  std::vector<double> reduction;                       // dB, NaN where IN is under the gate
  std::vector<double> inShort, outShort;               // LUFS, NaN before the first 3 s window
  double change = 0.0;                                 // OUT - IN integrated loudness
  double seconds = 0.0;
};

// Parts played one after the other: f(samples, frames) for each piece of
// the frames [a, b).
template <typename F>
void EachPiece(const std::vector<const std::vector<double>*>& parts, std::size_t channels, std::size_t a,
               std::size_t b, F&& f) {
  std::size_t start = 0;
  for (const std::vector<double>* part : parts) {
    const std::size_t end = start + part->size() / channels;
    const std::size_t from = std::max(a, start), to = std::min(b, end);
    if (from < to) f(part->data() + (from - start) * channels, to - from);
    if (end >= b) break;
    start = end;
  }
}

std::size_t FramesOf(const std::vector<const std::vector<double>*>& parts, std::size_t channels) {
  std::size_t frames = 0;
  for (const std::vector<double>* part : parts) frames += part->size() / channels;
  return frames;
}

Series Collect(const PlotInput& p) {
  Series s;
  const int ch = p.channels;
  const auto channels = static_cast<std::size_t>(ch);
  const std::size_t frames = std::min(FramesOf(p.in, channels), FramesOf(p.out, channels));
  s.seconds = static_cast<double>(frames) / p.rate;
  const int columns = static_cast<int>(kPlotW);
  // One meter over OUT, fed a column at a time: each call's own highest true
  // peak is that column's. A fresh meter per column would not do: its
  // interpolator starts from silence and rings at the column's first sample.
  MeterPtr peaks(
      ebur128_init(static_cast<unsigned>(ch), static_cast<unsigned long>(p.rate), EBUR128_MODE_TRUE_PEAK));
  for (int x = 0; x < columns; ++x) {
    const std::size_t a = frames * static_cast<std::size_t>(x) / static_cast<std::size_t>(columns);
    const std::size_t b = frames * static_cast<std::size_t>(x + 1) / static_cast<std::size_t>(columns);
    double ih = 0.0, il = 0.0, oh = 0.0, ol = 0.0;
    EachPiece(p.in, channels, a, b, [&](const double* x, std::size_t n) {
      for (std::size_t i = 0; i < n * channels; ++i) ih = std::max(ih, x[i]), il = std::min(il, x[i]);
    });
    EachPiece(p.out, channels, a, b, [&](const double* x, std::size_t n) {
      for (std::size_t i = 0; i < n * channels; ++i) oh = std::max(oh, x[i]), ol = std::min(ol, x[i]);
    });
    s.inHigh.push_back(ih);
    s.inLow.push_back(il);
    s.outHigh.push_back(oh);
    s.outLow.push_back(ol);
    double tp = 0.0;
    if (peaks) {
      // The meter tells the highest of its last call: asked after each piece.
      EachPiece(p.out, channels, a, b, [&](const double* x, std::size_t n) {
        ebur128_add_frames_double(peaks.get(), x, n);
        for (int c = 0; c < ch; ++c) {
          double v = 0.0;
          if (ebur128_prev_true_peak(peaks.get(), static_cast<unsigned>(c), &v) == EBUR128_SUCCESS)
            tp = std::max(tp, v);
        }
      });
    }
    s.outTruePeak.push_back(tp);
  }

  const int mode = EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I;
  MeterPtr in(ebur128_init(static_cast<unsigned>(ch), static_cast<unsigned long>(p.rate), mode));
  MeterPtr out(ebur128_init(static_cast<unsigned>(ch), static_cast<unsigned long>(p.rate), mode));
  if (!in || !out) return s;
  const auto hop = static_cast<std::size_t>(std::max(1L, std::lround(p.rate * 0.1)));
  std::vector<double> inMomentary, outMomentary;
  for (std::size_t at = 0, n = 0; at + hop <= frames; at += hop, ++n) {
    EachPiece(p.in, channels, at, at + hop,
              [&](const double* x, std::size_t n) { ebur128_add_frames_double(in.get(), x, n); });
    EachPiece(p.out, channels, at, at + hop,
              [&](const double* x, std::size_t n) { ebur128_add_frames_double(out.get(), x, n); });
    s.hopSeconds.push_back(static_cast<double>(at + hop) / p.rate);
    double mi = NAN, mo = NAN, si = NAN, so = NAN;
    if (n >= 3) {
      ebur128_loudness_momentary(in.get(), &mi);
      ebur128_loudness_momentary(out.get(), &mo);
    }
    if (n >= 29) {
      ebur128_loudness_shortterm(in.get(), &si);
      ebur128_loudness_shortterm(out.get(), &so);
    }
    inMomentary.push_back(mi);
    outMomentary.push_back(mo);
    s.inShort.push_back(si >= kGateLufs ? si : NAN);
    s.outShort.push_back(so >= kGateLufs ? so : NAN);
  }
  double li = NAN, lo = NAN;
  ebur128_loudness_global(in.get(), &li);
  ebur128_loudness_global(out.get(), &lo);
  s.change = lo - li;
  for (std::size_t k = 0; k < inMomentary.size(); ++k) {
    const bool counted = inMomentary[k] >= kGateLufs && std::isfinite(s.change);
    s.reduction.push_back(counted ? s.change - (std::max(outMomentary[k], -200.0) - inMomentary[k]) : NAN);
  }
  return s;
}

double X(double seconds, double total) { return kLeft + kPlotW * (total > 0 ? seconds / total : 0.0); }

void Text(cairo_t* cr, double x, double y, const std::string& text, double alignX = 0.0, double size = 15.0) {
  cairo_set_font_size(cr, size);
  cairo_text_extents_t e;
  cairo_text_extents(cr, text.c_str(), &e);
  cairo_move_to(cr, x - alignX * e.width, y);
  cairo_show_text(cr, text.c_str());
}

void Line(cairo_t* cr, double x0, double y0, double x1, double y1) {
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
  cairo_stroke(cr);
}

void Frame(cairo_t* cr, const Panel& panel, const std::string& label) {
  cairo_set_source_rgb(cr, 0.12, 0.12, 0.14);
  cairo_rectangle(cr, kLeft, panel.top, kPlotW, panel.Height());
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  Text(cr, kLeft, panel.top - 8, label, 0.0, 14.0);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
}

// A legend at the right end of the line above a panel: a short stroke or
// block in the colour of what it names, then the text.
struct Key {
  double r, g, b;
  bool dashed;
  std::string text;
};
void Legend(cairo_t* cr, const Panel& panel, const std::vector<Key>& keys) {
  double x = kLeft + kPlotW;
  const double y = panel.top - 8;
  cairo_set_font_size(cr, 14.0);
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, key->text.c_str(), &e);
    x -= e.x_advance;
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, key->text.c_str());
    x -= 26.0;
    cairo_set_source_rgb(cr, key->r, key->g, key->b);
    cairo_set_line_width(cr, 3.0);
    if (key->dashed) {
      const double dashes[] = {5.0, 3.0};
      cairo_set_dash(cr, dashes, 2, 0.0);
    }
    Line(cr, x, y - 5, x + 20, y - 5);
    cairo_set_dash(cr, nullptr, 0, 0.0);
    x -= 18.0;
  }
}

// The columns whose true peak is highest, highest first, kMarkSpacing apart.
std::vector<std::size_t> Maxima(const std::vector<double>& peaks) {
  std::vector<std::size_t> order(peaks.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return peaks[a] > peaks[b]; });
  std::vector<std::size_t> chosen;
  for (std::size_t x : order) {
    if (chosen.size() >= static_cast<std::size_t>(kMostMarks) || peaks[x] <= 0.0) break;
    const bool near = std::any_of(chosen.begin(), chosen.end(), [&](std::size_t c) {
      return std::fabs(static_cast<double>(c) - static_cast<double>(x)) < kMarkSpacing;
    });
    if (!near) chosen.push_back(x);
  }
  return chosen;
}

// A grid line across the panel with its label on the left.
void YTick(cairo_t* cr, double y, const std::string& label) {
  cairo_set_source_rgba(cr, 1, 1, 1, 0.12);
  cairo_set_line_width(cr, 1.0);
  Line(cr, kLeft, y, kLeft + kPlotW, y);
  cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
  Text(cr, kLeft - 8, y + 5, label, 1.0, 13.0);
}

double TimeStep(double seconds) {
  for (double step : {0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0}) {
    if (seconds / step <= 14) return step;
  }
  return 1200.0;
}

// A curve over the hops; NaN, or a value under the scale, breaks it.
void Curve(cairo_t* cr, const Series& s, const std::vector<double>& values,
           double (*y)(double, double, double), double lo, double hi) {
  bool drawing = false;
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (!std::isfinite(values[k]) || values[k] < lo) {
      drawing = false;
      continue;
    }
    const double px = X(s.hopSeconds[k], s.seconds), py = y(values[k], lo, hi);
    if (drawing) {
      cairo_line_to(cr, px, py);
    } else {
      cairo_move_to(cr, px, py);
      drawing = true;
    }
  }
  cairo_stroke(cr);
}

double LoudnessY(double lufs, double lo, double hi) {
  const double v = std::clamp(lufs, lo, hi);
  return kLoudness.bottom - (v - lo) / (hi - lo) * kLoudness.Height();
}

double ReductionY(double db, double, double most) {
  return kReduction.top + 24.0 + std::clamp(db, 0.0, most) / most * (kReduction.Height() - 24.0);
}

cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
  auto* bytes = static_cast<std::vector<std::uint8_t>*>(closure);
  bytes->insert(bytes->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

bool WriteMasterPlot(const PlotInput& p, const std::string& path, std::string* error) {
  const Series s = Collect(p);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kPlotWidth, kPlotHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0.96, 0.96, 0.95);
  cairo_paint(cr);

  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  Text(cr, kLeft, 26,
       fmt::format("{}: mastered to {:.1f} LUFS under {:.1f} dBTP", p.title, p.targetLufs, p.ceilingDbtp),
       0.0, 18.0);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);

  // Waveforms: peak envelopes per pixel column, IN under OUT, linear
  // amplitude with the ticks in dBFS.
  Frame(cr, kWave, "waveform peaks, dBFS");
  const double mid = 0.5 * (kWave.top + kWave.bottom), half = 0.5 * kWave.Height() - 4.0;
  for (double db : {0.0, -3.0, -6.0, -12.0}) {
    const double a = std::pow(10.0, db / 20.0);
    YTick(cr, mid - a * half, fmt::format("{:.0f} dB", db));
    YTick(cr, mid + a * half, fmt::format("{:.0f} dB", db));
  }
  YTick(cr, mid, "-inf");
  auto envelope = [&](const std::vector<double>& high, const std::vector<double>& low) {
    // A fresh path: the last label's text left the current point at its end,
    // where a first line_to would start the envelope.
    cairo_new_path(cr);
    const std::size_t n = high.size();
    // Decoded lossy IN goes over full scale; it is drawn at the panel's edge.
    for (std::size_t x = 0; x < n; ++x)
      cairo_line_to(cr, kLeft + static_cast<double>(x), mid - std::clamp(high[x], -1.0, 1.0) * half);
    for (std::size_t x = n; x-- > 0;)
      cairo_line_to(cr, kLeft + static_cast<double>(x) + 1.0, mid - std::clamp(low[x], -1.0, 1.0) * half);
    cairo_close_path(cr);
    cairo_fill(cr);
  };
  cairo_set_source_rgba(cr, 0.25, 0.55, 0.95, 0.8);
  envelope(s.outHigh, s.outLow);
  // IN over it as a translucent veil, so neither hides the other.
  cairo_set_source_rgba(cr, 0.85, 0.85, 0.85, 0.45);
  envelope(s.inHigh, s.inLow);
  // The ceiling, and where OUT's true peak comes within 0.1 dB of its highest.
  const double ceiling = std::pow(10.0, p.ceilingDbtp / 20.0);
  cairo_set_source_rgb(cr, 0.95, 0.3, 0.25);
  const double dashes[] = {8.0, 6.0};
  cairo_set_dash(cr, dashes, 2, 0.0);
  cairo_set_line_width(cr, 1.5);
  Line(cr, kLeft, mid - ceiling * half, kLeft + kPlotW, mid - ceiling * half);
  Line(cr, kLeft, mid + ceiling * half, kLeft + kPlotW, mid + ceiling * half);
  cairo_set_dash(cr, nullptr, 0, 0.0);
  const std::vector<std::size_t> maxima = Maxima(s.outTruePeak);
  // The highest mark larger and outlined, the others plain.
  for (std::size_t k = maxima.size(); k-- > 0;) {
    const double px = kLeft + static_cast<double>(maxima[k]) + 0.5, py = kWave.top + 3.0;
    const double w = k == 0 ? 9.0 : 6.0, h = k == 0 ? 15.0 : 10.0;
    cairo_move_to(cr, px - w, py);
    cairo_line_to(cr, px + w, py);
    cairo_line_to(cr, px, py + h);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0.95, 0.3, 0.25);
    if (k == 0) {
      cairo_fill_preserve(cr);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_set_line_width(cr, 1.5);
      cairo_stroke(cr);
    } else {
      cairo_fill(cr);
    }
  }
  std::string peakText = "OUT has no true peak";
  if (!maxima.empty()) {
    const std::size_t top = maxima.front();
    const double at =
        s.seconds * (static_cast<double>(top) + 0.5) / static_cast<double>(s.outTruePeak.size());
    peakText = fmt::format("OUT true peak {:.2f} dBTP at {:.1f} s (outlined); the {} highest",
                           20.0 * std::log10(s.outTruePeak[top]), at, maxima.size());
  }
  Legend(cr, kWave,
         {{0.25, 0.55, 0.95, false, "OUT"},
          {0.75, 0.75, 0.75, false, "IN (veil)"},
          {0.95, 0.3, 0.25, true, fmt::format("ceiling {:.1f} dBTP", p.ceilingDbtp)},
          {0.95, 0.3, 0.25, false, peakText}});

  // Reduction: how much less each 400 ms window gained than the whole.
  double most = 3.0;
  for (double r : s.reduction) {
    if (std::isfinite(r)) most = std::max(most, std::ceil(r / 3.0) * 3.0);
  }
  Frame(
      cr, kReduction,
      fmt::format("reduction by the limiter, dB (400 ms windows against the {:+.1f} LU change of the whole)",
                  s.change));
  for (double db = 0.0; db <= most + 1e-9; db += most > 12 ? 6.0 : most > 6 ? 3.0 : 1.0)
    YTick(cr, ReductionY(db, 0, most), db == 0.0 ? std::string("0 dB") : fmt::format("{:.0f} dB", -db));
  cairo_set_source_rgba(cr, 0.95, 0.55, 0.2, 0.9);
  for (std::size_t k = 0; k < s.reduction.size(); ++k) {
    if (!std::isfinite(s.reduction[k]) || s.reduction[k] <= 0.0) continue;
    const double x1 = X(s.hopSeconds[k], s.seconds), x0 = X(s.hopSeconds[k] - 0.1, s.seconds);
    const double y0 = ReductionY(0.0, 0, most), y1 = ReductionY(s.reduction[k], 0, most);
    cairo_rectangle(cr, x0, y0, std::max(1.0, x1 - x0), y1 - y0);
  }
  cairo_fill(cr);

  // Short-term loudness against the target.
  // The scale holds the body of IN's loudness: a fade to silence at the end
  // would squeeze the rest into a few rows, so the quietest tenth may run off
  // the bottom.
  double lo = p.targetLufs - 18.0;
  std::vector<double> heard;
  for (double v : s.inShort) {
    if (std::isfinite(v)) heard.push_back(v);
  }
  if (!heard.empty()) {
    std::nth_element(heard.begin(), heard.begin() + static_cast<std::ptrdiff_t>(heard.size() / 10),
                     heard.end());
    lo = std::min(lo, std::floor((heard[heard.size() / 10] - 3.0) / 6.0) * 6.0);
  }
  lo = std::max(lo, -70.0);
  double hi = std::ceil((p.targetLufs + 6.0) / 6.0) * 6.0;
  for (const std::vector<double>* curve : {&s.inShort, &s.outShort}) {
    for (double v : *curve) {
      if (std::isfinite(v)) hi = std::max(hi, std::ceil((v + 1.0) / 6.0) * 6.0);
    }
  }
  hi = std::min(hi, 6.0);
  Frame(cr, kLoudness, "short-term loudness (3 s windows), LUFS");
  for (double v = std::ceil(lo / 6.0) * 6.0; v <= hi + 1e-9; v += 6.0)
    YTick(cr, LoudnessY(v, lo, hi), fmt::format("{:.0f} LUFS", v));
  cairo_set_line_width(cr, 2.0);
  cairo_set_source_rgb(cr, 0.65, 0.65, 0.65);
  Curve(cr, s, s.inShort, &LoudnessY, lo, hi);
  cairo_set_source_rgb(cr, 0.3, 0.6, 1.0);
  Curve(cr, s, s.outShort, &LoudnessY, lo, hi);
  cairo_set_source_rgb(cr, 0.3, 0.85, 0.4);
  cairo_set_dash(cr, dashes, 2, 0.0);
  Line(cr, kLeft, LoudnessY(p.targetLufs, lo, hi), kLeft + kPlotW, LoudnessY(p.targetLufs, lo, hi));
  cairo_set_dash(cr, nullptr, 0, 0.0);
  Legend(cr, kLoudness,
         {{0.3, 0.6, 1.0, false, "OUT"},
          {0.65, 0.65, 0.65, false, "IN"},
          {0.3, 0.85, 0.4, true, fmt::format("target {:.1f} LUFS (integrated)", p.targetLufs)}});

  // The time axis under all three.
  cairo_set_line_width(cr, 1.0);
  const double step = TimeStep(s.seconds);
  for (double t = 0.0; t <= s.seconds + 1e-9; t += step) {
    const double x = X(t, s.seconds);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.10);
    for (const Panel& panel : {kWave, kReduction, kLoudness}) Line(cr, x, panel.top, x, panel.bottom);
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    Text(cr, x, kLoudness.bottom + 20, step < 1.0 ? fmt::format("{:.1f}", t) : fmt::format("{:.0f}", t), 0.5,
         13.0);
  }
  Text(cr, kLeft + kPlotW / 2, kLoudness.bottom + 44, "time (s)", 0.5, 14.0);

  // An album: a line where each track starts, its name beside it as far as
  // the next track leaves room.
  for (std::size_t k = 0; k < p.tracks.size(); ++k) {
    const double x = X(static_cast<double>(p.tracks[k].first) / p.rate, s.seconds);
    const double next = k + 1 < p.tracks.size()
                            ? X(static_cast<double>(p.tracks[k + 1].first) / p.rate, s.seconds)
                            : kLeft + kPlotW;
    cairo_set_source_rgba(cr, 1, 1, 1, 0.55);
    cairo_set_line_width(cr, 1.0);
    for (const Panel& panel : {kWave, kReduction, kLoudness}) Line(cr, x, panel.top, x, panel.bottom);
    std::string name = p.tracks[k].second;
    cairo_set_font_size(cr, 12.0);
    cairo_text_extents_t e;
    for (cairo_text_extents(cr, name.c_str(), &e); !name.empty() && e.x_advance > next - x - 8.0;
         cairo_text_extents(cr, name.c_str(), &e))
      name.pop_back();
    cairo_set_source_rgb(cr, 0.95, 0.95, 0.95);
    Text(cr, x + 4, kReduction.bottom - 8, name, 0.0, 12.0);
  }

  cairo_destroy(cr);
  std::vector<std::uint8_t> png;
  const cairo_status_t status = cairo_surface_write_to_png_stream(surface, &AppendBytes, &png);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    *error = std::string("cannot draw the plot: ") + cairo_status_to_string(status);
    return false;
  }
  return WriteFileAtomically(path, png, error);
}

}  // namespace tessaro::cli
