// The direct curve stroke and fill against cairo's own of the same polyline
// (round joins, gray antialiasing, continued flat to the clip's edges),
// white on black so that a channel is the coverage, and nothing written
// outside the clip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "editor/CurveStroke.h"

namespace tessaro {
namespace {

// The clip is inset from the surface on every side, so a border of pixels remains where any write
// by the stroke can be detected.
constexpr int kW = 160, kH = 100;
constexpr IRect kClip{12, 10, 148, 90};
// Fills every pixel outside the clip; a pixel there that no longer holds this value counts as
// written by the stroke or fill.
constexpr std::uint32_t kSentinel = 0x5A3C1E0Fu;
// Opaque black with the alpha in the top byte, the form the coverage test checks every pixel
// against.
constexpr std::uint32_t kBlack = 0xFF000000u;

// The x and y arrays are parallel, and SetPoints is given the x count, so each case keeps them the
// same length.
struct Polyline {
  std::vector<double> x, y;
};

struct Case {
  std::string name;
  Polyline line;
  double width;
};

// Steps by repeated addition while x <= to, so the last point can fall short of `to`: from 12 to
// 148 in steps of 0.75 gives 182 points, the last at 147.75.
Polyline Sampled(double from, double to, double step, double (*f)(double)) {
  Polyline p;
  for (double x = from; x <= to; x += step) {
    p.x.push_back(x);
    p.y.push_back(f(x));
  }
  return p;
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  cases.push_back({"flat", Sampled(12.0, 148.0, 0.75, [](double) { return 40.3; }), 1.25});
  cases.push_back({"steep", {{30.0, 31.5, 33.0}, {80.0, 15.0, 85.0}}, 2.0});
  cases.push_back({"steep glow", {{30.0, 31.5, 33.0}, {80.0, 15.0, 85.0}}, 7.2});
  cases.push_back({"slanted", {{12.0, 60.0, 148.0}, {20.0, 70.0, 35.0}}, 1.25});
  cases.push_back({"zigzag",
                   Sampled(12.0, 148.0, 0.75, [](double x) { return std::fmod(x, 1.5) < 0.7 ? 30.0 : 55.0; }),
                   1.25});
  cases.push_back({"zigzag glow",
                   Sampled(12.0, 148.0, 0.75, [](double x) { return std::fmod(x, 1.5) < 0.7 ? 30.0 : 55.0; }),
                   7.19});
  Polyline spike = Sampled(12.0, 148.0, 0.75, [](double) { return 70.0; });
  // Pulls the middle point, index 91 of 182, from 70 up to 14 to make a single sharp peak.
  spike.y[spike.y.size() / 2] = 14.0;
  cases.push_back({"spike", spike, 1.25});
  cases.push_back({"spike wide", spike, 4.7});
  // Starts and ends outside the surface, and y swings from -20 to 120, so the curve also leaves
  // the clip at the top and bottom.
  cases.push_back(
      {"leaving", Sampled(0.0, 160.0, 0.75, [](double x) { return 50.0 + 70.0 * std::sin(x / 9.0); }), 2.5});
  // A curve that starts and ends inside: flat continuations to the edges.
  cases.push_back(
      {"inside", Sampled(40.0, 120.0, 0.75, [](double x) { return 50.0 + 20.0 * std::sin(x / 5.0); }), 3.0});
  Polyline noisy;
  // The fixed seed makes the noise case identical on every run; the walk is clamped to 12..88 so
  // it stays inside the clip.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> level(-12.0, 12.0);
  for (double x = 12.0, y = 50.0; x <= 148.0; x += 0.75) {
    y = std::clamp(y + level(random), 12.0, 88.0);
    noisy.x.push_back(x);
    noisy.y.push_back(y);
  }
  cases.push_back({"noise", noisy, 1.25});
  cases.push_back({"noise glow", noisy, 7.19});
  Polyline holes = Sampled(12.0, 148.0, 0.75, [](double x) { return 50.0 + 20.0 * std::sin(x / 7.0); });
  // Non-finite y at points 40 and 41 and a NaN x at point 90; both references skip these points
  // and join their finite neighbours directly.
  holes.y[40] = std::numeric_limits<double>::quiet_NaN();
  holes.y[41] = std::numeric_limits<double>::infinity();
  holes.x[90] = std::numeric_limits<double>::quiet_NaN();
  cases.push_back({"nan", holes, 2.0});
  // The same peak as the spike case, with one point pushed to +1e300 and another to -1e300; the
  // references clamp both to ±1e5.
  Polyline far = spike;
  far.y[far.y.size() / 2] = 1e300;
  far.y[far.y.size() / 3] = -1e300;
  cases.push_back({"far", far, 2.0});
  // With only one point, the cairo reference draws a flat line at 33.3 from the clip's left edge
  // to its right edge.
  cases.push_back({"one point", {{80.0}, {33.3}}, 2.0});
  return cases;
}

// Cairo's stroke of the finite points, continued flat to the clip's edges.
// The pixels cairo drew on a kW x kH surface; the context and surface are
// freed.
std::vector<std::uint32_t> TakePixels(cairo_t* cr, cairo_surface_t* s) {
  // Flushing writes out pending drawing before the raw data is read; rows are copied using the
  // surface's stride, which can be wider than kW pixels. Both cr and s are destroyed here, so the
  // caller must not use them afterwards.
  cairo_surface_flush(s);
  std::vector<std::uint32_t> out(kW * kH);
  const auto* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      out[y * kW + x] = reinterpret_cast<const std::uint32_t*>(data + y * stride)[x];
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  return out;
}

// White is drawn on black, so every channel holds the coverage; only green (bits 8 to 15) is kept
// as the reference.
std::vector<std::uint8_t> CairoCoverage(const Case& c) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kW, kH);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  cairo_rectangle(cr, kClip.L, kClip.T, kClip.W(), kClip.H());
  cairo_clip(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_width(cr, c.width);
  cairo_set_source_rgb(cr, 1, 1, 1);
  bool started = false;
  double lastX = 0.0, lastY = 0.0;
  for (std::size_t i = 0; i < c.line.x.size(); ++i) {
    if (!std::isfinite(c.line.x[i]) || !std::isfinite(c.line.y[i])) continue;
    // If the first finite point lies right of the clip's left edge, the path starts at that edge
    // at the point's height. The flat case starts exactly at 12, the clip's left edge, so it gets
    // no extension.
    if (!started && c.line.x[i] > kClip.L) cairo_move_to(cr, kClip.L, std::clamp(c.line.y[i], -1e5, 1e5));
    started = true;
    // Cairo's fixed point holds no more; the far segments cross the clip
    // within a thousandth of a pixel of where they would.
    const double y = std::clamp(c.line.y[i], -1e5, 1e5);
    cairo_line_to(cr, c.line.x[i], y);
    lastX = c.line.x[i];
    lastY = y;
  }
  if (started) {
    // The flat case ends at 147.75, so this adds a level piece 0.25 long to reach the right edge
    // at 148.
    if (lastX < kClip.R) cairo_line_to(cr, kClip.R, lastY);
    cairo_stroke(cr);
  }
  const std::vector<std::uint32_t> pixels = TakePixels(cr, s);
  std::vector<std::uint8_t> out(pixels.size());
  for (std::size_t i = 0; i < pixels.size(); ++i) out[i] = (pixels[i] >> 8) & 255u;
  return out;
}

// Black inside the clip, a sentinel around it.
std::vector<std::uint32_t> Prefilled() {
  std::vector<std::uint32_t> b(kW * kH, kSentinel);
  for (int y = kClip.T; y < kClip.B; ++y)
    for (int x = kClip.L; x < kClip.R; ++x) b[y * kW + x] = kBlack;
  return b;
}

// The stride is kW, so it counts pixels rather than bytes; bits points into b, which must outlive
// the returned value.
CurvePixels Target(std::vector<std::uint32_t>& b) {
  CurvePixels p;
  p.bits = b.data();
  p.stride = kW;
  p.clip = kClip;
  return p;
}

int OutsideChanged(const std::vector<std::uint32_t>& b) {
  int changed = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      if (!kClip.Contains(x, y) && b[y * kW + x] != kSentinel) ++changed;
  return changed;
}

TEST(CurveStroke, CoverageMatchesCairosStrokeAndStaysInsideTheClip) {
  CurveStroke stroke;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint32_t> buffer = Prefilled();
    stroke.SetPoints(c.line.x.data(), c.line.y.data(), static_cast<int>(c.line.x.size()));
    // Colour channels run 0..255 and alpha 0..1, the same scale CairoFill divides by 255.
    stroke.Stroke(Target(buffer), c.width, CurveColour{255.0, 255.0, 255.0, 1.0});
    EXPECT_EQ(OutsideChanged(buffer), 0);
    const std::vector<std::uint8_t> reference = CairoCoverage(c);
    double sum = 0.0, worst = 0.0, ink = 0.0;
    for (int y = kClip.T; y < kClip.B; ++y) {
      for (int x = kClip.L; x < kClip.R; ++x) {
        const std::uint32_t p = buffer[y * kW + x];
        // White over black: every channel the same, the alpha kept opaque.
        ASSERT_EQ(p >> 24, 0xFFu);
        // Blue must equal red; green is compared against the reference coverage.
        ASSERT_EQ(p & 255u, (p >> 16) & 255u);
        const double ours = ((p >> 8) & 255u) / 255.0, theirs = reference[y * kW + x] / 255.0;
        sum += std::fabs(ours - theirs);
        worst = std::max(worst, std::fabs(ours - theirs));
        ink += theirs;
      }
    }
    const double mean = sum / (kClip.W() * kClip.H());
    ASSERT_GT(ink, 0.0);
    // The stroke's area agrees within a few percent, no pixel by much.
    EXPECT_LT(sum / ink, 0.06) << "mean " << mean << " worst " << worst;
    EXPECT_LT(worst, 0.25) << "mean " << mean;
  }
}

TEST(CurveStroke, LayersInOnePassAreTheStrokesOneAfterAnother) {
  // Each layer is a width and an opacity; the widest, faintest layer comes first.
  const CurveStroke::Layer glow[3] = {{7.19, 0.25}, {4.69, 0.5}, {1.25, 1.0}};
  const CurveColour colour{230.0, 120.0, 60.0, 0.9};
  CurveStroke stroke;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint32_t> layered = Prefilled(), oneByOne = Prefilled();
    // Black inside the clip becomes an opaque colour so blending shows in every channel; the
    // sentinel border stays untouched.
    for (std::uint32_t& p : layered) p = p == kBlack ? 0xFF306090u : p;
    for (std::uint32_t& p : oneByOne) p = p == kBlack ? 0xFF306090u : p;
    stroke.SetPoints(c.line.x.data(), c.line.y.data(), static_cast<int>(c.line.x.size()));
    stroke.Stroke(Target(layered), glow, 3, colour);
    // The same layers as separate calls, each opacity multiplied into the alpha: the widest layer
    // draws at 0.9 × 0.25 = 0.225.
    for (const CurveStroke::Layer& l : glow)
      stroke.Stroke(Target(oneByOne), l.width,
                    CurveColour{colour.r, colour.g, colour.b, colour.a * l.opacity});
    EXPECT_EQ(OutsideChanged(layered), 0);
    int worst = 0, changed = 0;
    for (std::size_t i = 0; i < layered.size(); ++i) {
      if (layered[i] != 0xFF306090u) ++changed;
      // All four bytes are compared, alpha included, and each may differ by at most 2 levels.
      for (int shift = 0; shift < 32; shift += 8) {
        const int a = (layered[i] >> shift) & 255, b = (oneByOne[i] >> shift) & 255;
        worst = std::max(worst, std::abs(a - b));
      }
    }
    EXPECT_GT(changed, 0);
    EXPECT_LE(worst, 2) << "rounding once instead of three times";
  }
}

TEST(CurveStroke, WideAndNarrowRegistersDrawTheSamePixels) {
  const CurveStroke::Layer glow[3] = {{7.19, 0.25}, {4.69, 0.5}, {1.25, 1.0}};
  const CurveColour colour{230.0, 120.0, 60.0, 0.9};
  CurveStroke stroke;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint32_t> narrow = Prefilled(), wide = Prefilled();
    stroke.SetPoints(c.line.x.data(), c.line.y.data(), static_cast<int>(c.line.x.size()));
    // AllowWideLanes is static, so it switches every CurveStroke; this test sets it to true last,
    // and that setting stays after the test.
    CurveStroke::AllowWideLanes(false);
    stroke.Stroke(Target(narrow), glow, 3, colour);
    CurveStroke::AllowWideLanes(true);
    stroke.Stroke(Target(wide), glow, 3, colour);
    EXPECT_EQ(narrow, wide);
    // Checks that something was drawn, so the equality above cannot pass on two untouched buffers.
    EXPECT_NE(narrow, Prefilled());
  }
}

TEST(CurveStroke, NothingOrNonsenseDrawsNothingOutsideTheClip) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Polyline> lines = {
      {},                                                      // no points
      {{nan, 50.0, 60.0}, {40.0, nan, nan}},                   // none finite
      {{100.0, 60.0, 140.0, 20.0}, {30.0, 70.0, 10.0, 80.0}},  // x going back
      {{-1e300, 80.0, 1e300}, {1e300, 50.0, -1e300}},          // far away
  };
  CurveStroke stroke;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    std::vector<std::uint32_t> buffer = Prefilled();
    // One colour more than the points, since FillBelow takes a colour for each stretch and there
    // is one more stretch than points; the empty line gets a single colour.
    const std::vector<CurveColour> colours(lines[i].x.size() + 1, CurveColour{});
    stroke.SetPoints(lines[i].x.data(), lines[i].y.data(), static_cast<int>(lines[i].x.size()));
    stroke.Stroke(Target(buffer), 5.0, CurveColour{});
    // A width of 1e9 covers the whole clip and must still leave the border alone.
    stroke.Stroke(Target(buffer), 1e9, CurveColour{});
    stroke.FillBelow(Target(buffer), colours.data());
    EXPECT_EQ(OutsideChanged(buffer), 0);
    // The first two lines have no finite point, so nothing at all may change, even inside the
    // clip.
    if (i < 2) {
      EXPECT_EQ(buffer, Prefilled()) << "nothing to draw";
    }
  }
}

// Cairo's fill of each stretch down to the clip's bottom in its colour,
// added up in a group (no seams where two stretches split a pixel), then
// blended over black. The channels, blue first, per pixel.
std::vector<std::uint32_t> CairoFill(const Polyline& line, const std::vector<CurveColour>& colours) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kW, kH);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  cairo_rectangle(cr, kClip.L, kClip.T, kClip.W(), kClip.H());
  cairo_clip(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
  // Stretches are summed in a group with ADD, so where two stretches share a pixel their partial
  // coverages add up to a full pixel instead of leaving a darker seam from blending one over the
  // other.
  cairo_push_group(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_ADD);
  const auto stretch = [cr](double xa, double ya, double xb, double yb, const CurveColour& c) {
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a);
    cairo_move_to(cr, xa, ya);
    cairo_line_to(cr, xb, yb);
    cairo_line_to(cr, xb, kClip.B);
    cairo_line_to(cr, xa, kClip.B);
    cairo_close_path(cr);
    cairo_fill(cr);
  };
  // The first stretch starts at x = -100, off the left of the surface; because started is false,
  // it runs level at the first finite point's height.
  double px = -100.0, py = 0.0;
  bool started = false;
  for (std::size_t i = 0; i < line.x.size(); ++i) {
    if (!std::isfinite(line.x[i]) || !std::isfinite(line.y[i])) continue;
    const double y = std::clamp(line.y[i], -1e5, 1e5);
    // Stretch i ends at point i and takes colours[i]; the colours of skipped non-finite points are
    // never used.
    stretch(px, started ? py : y, line.x[i], y, colours[i]);
    started = true;
    px = line.x[i];
    py = y;
  }
  // The last stretch runs level from the last finite point to past the right edge, in the extra
  // colour at index size.
  stretch(px, py, kW + 100.0, py, colours[line.x.size()]);
  cairo_pop_group_to_source(cr);
  cairo_paint(cr);
  return TakePixels(cr, s);
}

TEST(CurveStroke, FillBelowMatchesCairosFillStretchByStretch) {
  CurveStroke stroke;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    // Stretches alternately opaque red and translucent green.
    std::vector<CurveColour> colours;
    // Even stretch indices are opaque red; odd ones are green at alpha 0.6.
    for (std::size_t i = 0; i <= c.line.x.size(); ++i)
      colours.push_back(i % 2 ? CurveColour{40.0, 220.0, 90.0, 0.6} : CurveColour{255.0, 40.0, 40.0, 1.0});
    std::vector<std::uint32_t> buffer = Prefilled();
    stroke.SetPoints(c.line.x.data(), c.line.y.data(), static_cast<int>(c.line.x.size()));
    stroke.FillBelow(Target(buffer), colours.data());
    EXPECT_EQ(OutsideChanged(buffer), 0);
    const std::vector<std::uint32_t> reference = CairoFill(c.line, colours);
    double sum = 0.0, worst = 0.0;
    for (int y = kClip.T; y < kClip.B; ++y) {
      for (int x = kClip.L; x < kClip.R; ++x) {
        // Shifts 0, 8 and 16 are blue, green and red; alpha is not compared because the reference
        // surface is RGB24.
        for (int shift = 0; shift < 24; shift += 8) {
          const double ours = ((buffer[y * kW + x] >> shift) & 255u) / 255.0;
          const double theirs = ((reference[y * kW + x] >> shift) & 255u) / 255.0;
          sum += std::fabs(ours - theirs);
          worst = std::max(worst, std::fabs(ours - theirs));
        }
      }
    }
    const double mean = sum / (3.0 * kClip.W() * kClip.H());
    EXPECT_LT(mean, 0.01) << "worst " << worst;
    EXPECT_LT(worst, 0.2) << "mean " << mean;
  }
}

}  // namespace
}  // namespace tessaro
