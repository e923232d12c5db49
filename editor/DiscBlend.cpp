/*
 * Draws one antialiased disc into opaque 32-bit pixels with a chosen blend. Fill limits the work
 * to the disc's bounding box inside the clip and finds each pixel's coverage from horizontal
 * chords through 16 sub-rows. It then scales the straight colour by that coverage and hands each
 * of the red, green and blue channels to Composite. The alpha byte of every pixel is left as it
 * was.
 */
#include "editor/DiscBlend.h"

#include <algorithm>
#include <cmath>

namespace tessaro::disc {
namespace {

// Sub-rows a pixel row is sampled at; across a sub-row the coverage is exact.
constexpr int kRows = 16;
// Far beyond any editor: such a dot touches no pixel (and stays clear of
// integer overflow).
constexpr double kFar = 1e6;

// One channel: s and sa are the source's premultiplied value and alpha with
// the coverage applied, d the opaque destination's value, all in 0..1.
double Composite(Blend blend, double s, double sa, double d) {
  // The destination is opaque, so each case reduces to (1 - sa) * d plus the blended term; where
  // the source is absent (sa = 0, s = 0) every case returns d unchanged.
  switch (blend) {
    case Blend::kOver:
      return s + (1.0 - sa) * d;
    case Blend::kAdd:
      return std::min(1.0, s + d);
    case Blend::kMultiply:
      return (1.0 - sa) * d + s * d;
    case Blend::kLighten:
      return (1.0 - sa) * d + std::max(s, d * sa);
    case Blend::kDifference:
      return (1.0 - sa) * d + std::fabs(s - d * sa);
    case Blend::kHardLight:
      return (1.0 - sa) * d + (2.0 * s < sa ? 2.0 * s * d : sa - 2.0 * (1.0 - d) * (sa - s));
    // Dodge, split up so nothing divides by zero: a black destination stays at its own share, and
    // a source at or past full brightness (sa - s <= 0, or d * sa >= sa - s) saturates at sa.
    case Blend::kColourDodge: {
      double b = 0.0;
      if (d <= 0.0) {
        b = 0.0;
      } else if (d * sa >= sa - s || sa - s <= 0.0) {
        b = sa;
      } else {
        b = sa * sa * d / (sa - s);
      }
      return (1.0 - sa) * d + b;
    }
  }
  return d;
}

// Clamps first, so the results of Add or Dodge that fall outside 0..1 still land in a byte 0..255.
std::uint32_t Byte(double v) { return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

}  // namespace

std::optional<Blend> FromCairoOperator(int op) {
  // cairo_operator_t: OVER 2, ADD 12, MULTIPLY 14, LIGHTEN 18, COLOR_DODGE
  // 19, HARD_LIGHT 21, DIFFERENCE 23.
  switch (op) {
    case 2: return Blend::kOver;
    case 12: return Blend::kAdd;
    case 14: return Blend::kMultiply;
    case 18: return Blend::kLighten;
    case 19: return Blend::kColourDodge;
    case 21: return Blend::kHardLight;
    case 23: return Blend::kDifference;
    default: return std::nullopt;
  }
}

void Fill(std::uint32_t* pixels, int stride, const IRect& clip, double cx, double cy, double radius,
          const IColour& colour, Blend blend) {
  // Written as negated comparisons so that NaN fails each test; the kFar bound keeps the floor and
  // ceil casts below inside int.
  if (!pixels || !(std::fabs(cx) < kFar) || !(std::fabs(cy) < kFar) || !(radius > 0.0) || !(radius < kFar)) return;
  // Bounding box of the disc, widened to whole pixels and then cut to the clip; for example, cx =
  // 10.5 with radius 2 gives columns 8..12 before clipping.
  const int x0 = std::max(clip.L, static_cast<int>(std::floor(cx - radius)));
  const int x1 = std::min(clip.R, static_cast<int>(std::ceil(cx + radius)));
  const int y0 = std::max(clip.T, static_cast<int>(std::floor(cy - radius)));
  const int y1 = std::min(clip.B, static_cast<int>(std::ceil(cy + radius)));
  if (x1 <= x0 || y1 <= y0) return;
  const double alpha = std::clamp(colour.A, 0, 255) / 255.0;
  const double source[3] = {std::clamp(colour.R, 0, 255) / 255.0 * alpha, std::clamp(colour.G, 0, 255) / 255.0 * alpha,
                            std::clamp(colour.B, 0, 255) / 255.0 * alpha};
  double half[kRows];
  for (int y = y0; y < y1; ++y) {
    // Half-width of the chord at the centre of each sub-row; -1 marks a sub-row the disc misses,
    // so the pixel loop can skip it.
    for (int j = 0; j < kRows; ++j) {
      const double dy = y + (j + 0.5) / kRows - cy;
      const double h2 = radius * radius - dy * dy;
      half[j] = h2 > 0.0 ? std::sqrt(h2) : -1.0;
    }
    std::uint32_t* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = x0; x < x1; ++x) {
      double covered = 0.0;
      for (int j = 0; j < kRows; ++j) {
        if (half[j] < 0.0) continue;
        // Overlap of the chord with the pixel's span [x, x+1]; with cx = 10.5 and h = 2 the chord
        // is [8.5, 12.5], so pixel 8 gets 0.5 and pixel 9 gets 1.
        covered += std::max(0.0, std::min(x + 1.0, cx + half[j]) - std::max(static_cast<double>(x), cx - half[j]));
      }
      const double m = covered / kRows;
      // A pixel the disc does not touch is skipped and left exactly as it was, with no round trip
      // through the byte conversion.
      if (m <= 0.0) continue;
      const std::uint32_t p = row[x];
      const double sa = alpha * m;
      const double r = Composite(blend, source[0] * m, sa, ((p >> 16) & 255u) / 255.0);
      const double g = Composite(blend, source[1] * m, sa, ((p >> 8) & 255u) / 255.0);
      const double b = Composite(blend, source[2] * m, sa, (p & 255u) / 255.0);
      row[x] = (p & 0xFF000000u) | Byte(r) << 16 | Byte(g) << 8 | Byte(b);
    }
  }
}

}  // namespace tessaro::disc
