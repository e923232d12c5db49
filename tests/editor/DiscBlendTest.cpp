// Round dots drawn straight into the picture look as cairo's filled circles
// do, under every blend a trail offers, and stay inside their clip.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <vector>

#include "editor/DiscBlend.h"

namespace tessaro {
namespace {

constexpr int kW = 40, kH = 40;

// A picture with every level of each channel somewhere, black and white
// included, so each blend meets the whole range beneath.
std::vector<std::uint32_t> Backdrop() {
  std::vector<std::uint32_t> p(static_cast<std::size_t>(kW) * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const std::uint32_t r = std::min(255, x * 7), g = std::min(255, y * 7), b = static_cast<std::uint32_t>((x * 13 + y * 29) % 256);
      p[static_cast<std::size_t>(y) * kW + static_cast<std::size_t>(x)] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  return p;
}

// What cairo draws: the same circle filled on an RGB24 surface over the
// same pixels, antialiased as the editor's controls draw.
std::vector<std::uint32_t> CairoDot(double cx, double cy, double radius, const IColour& c, int op) {
  std::vector<std::uint32_t> p = Backdrop();
  cairo_surface_t* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(p.data()),
                                                           CAIRO_FORMAT_RGB24, kW, kH, kW * 4);
  cairo_t* cr = cairo_create(s);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
  cairo_set_operator(cr, static_cast<cairo_operator_t>(op));
  cairo_set_source_rgba(cr, c.R / 255.0, c.G / 255.0, c.B / 255.0, c.A / 255.0);
  cairo_arc(cr, cx, cy, radius, 0.0, 2.0 * std::numbers::pi);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  return p;
}

TEST(DiscBlend, LooksAsCairoFillsTheCircleUnderEveryBlend) {
  const int ops[] = {2, 12, 14, 18, 19, 21, 23};
  const IColour colours[] = {{255, 250, 120, 10}, {140, 40, 200, 255}, {60, 255, 255, 255}};
  const double radii[] = {0.4, 1.7, 4.2, 9.6};
  for (int op : ops) {
    const std::optional<disc::Blend> blend = disc::FromCairoOperator(op);
    ASSERT_TRUE(blend.has_value()) << op;
    for (const IColour& c : colours)
      for (double radius : radii)
        for (double offset : {0.0, 0.37, 0.5}) {
          const double cx = 20.0 + offset, cy = 19.0 + offset * 0.6;
          const std::vector<std::uint32_t> want = CairoDot(cx, cy, radius, c, op);
          std::vector<std::uint32_t> got = Backdrop();
          disc::Fill(got.data(), kW, {0, 0, kW, kH}, cx, cy, radius, c, *blend);
          // Over the square round the dot: the rim differs where cairo's
          // polygon of the arc (a tenth of a pixel off at most) and ours
          // cover a pixel differently; inside, only rounding.
          int worst = 0, total = 0;
          double sum = 0.0;
          for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
              if (std::fabs(x + 0.5 - cx) > radius + 1.0 || std::fabs(y + 0.5 - cy) > radius + 1.0) continue;
              const std::size_t i = static_cast<std::size_t>(y) * kW + static_cast<std::size_t>(x);
              for (int shift : {0, 8, 16}) {
                const int d = std::abs(static_cast<int>((got[i] >> shift) & 255u) -
                                       static_cast<int>((want[i] >> shift) & 255u));
                worst = std::max(worst, d);
                sum += d;
                ++total;
              }
            }
          const double mean = sum / total;
          EXPECT_LE(worst, 24) << "op " << op << " radius " << radius << " offset " << offset << " alpha " << c.A;
          EXPECT_LE(mean, 1.5) << "op " << op << " radius " << radius << " offset " << offset << " alpha " << c.A;
        }
  }
}

TEST(DiscBlend, ChangesNothingOutsideItsClipAndDrawsNothingForBadNumbers) {
  const IRect clip{10, 12, 25, 30};
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double cx, cy, radius;
    bool draws;
  };
  for (const Case& k : {Case{10.0, 12.0, 8.0, true}, Case{30.0, 35.0, 9.0, true}, Case{nan, 20.0, 3.0, false},
                        Case{20.0, inf, 3.0, false}, Case{20.0, 20.0, nan, false}, Case{20.0, 20.0, -2.0, false},
                        Case{1e300, -1e300, 1e300, false}}) {
    const std::vector<std::uint32_t> before = Backdrop();
    std::vector<std::uint32_t> p = before;
    disc::Fill(p.data(), kW, clip, k.cx, k.cy, k.radius, {255, 255, 255, 255}, disc::Blend::kOver);
    int inside = 0, outside = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * kW + static_cast<std::size_t>(x);
        if (p[i] == before[i]) continue;
        (clip.Contains(x, y) ? inside : outside) += 1;
      }
    EXPECT_EQ(outside, 0) << k.cx << " " << k.cy << " " << k.radius;
    EXPECT_EQ(inside > 0, k.draws) << k.cx << " " << k.cy << " " << k.radius;
  }
}

}  // namespace
}  // namespace tessaro
