/*
 * Software drawing on 32-bit ARGB pixel buffers: a memory bitmap, per-pixel blending in several
 * modes, clipped blits, rectangle fills, lines, Lanczos resampling and whole-bitmap copies.
 * Per-pixel work goes through BlendWeighted, which takes an opacity already turned into an integer
 * weight of 0..256 by WeightOf. Blit and FillRect switch to whole-row paths when the weight and
 * mode make the blend equal to a plain copy. Rows are addressed through RowSpan, so a bitmap's
 * stride may differ from its width, and ResampleLanczos filters in two passes, horizontal then
 * vertical, on premultiplied doubles.
 */
#include "editor/LiceBitmap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace tessaro {

// Negative sizes become 0; the buffer is refilled with zero pixels, so old contents are lost even
// at an unchanged size. Always reports success.
bool LICE_MemBitmap::Resize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  pixels_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0u);
  width_ = width;
  height_ = height;
  return true;
}

namespace lice {
namespace {

int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
// Moves d toward s by alpha256/256: 256 gives s exactly, 128 the midpoint, 0 leaves d.
int Mix(int d, int s, int alpha256) { return d + (((s - d) * alpha256) >> 8); }

}  // namespace

namespace {

// Opacity 1.0 gives 256 and 0.5 gives 128 (128.5 truncated); out-of-range opacities are clamped
// first.
int WeightOf(float opacity) { return static_cast<int>(std::clamp(opacity, 0.0f, 1.0f) * 256.0f + 0.5f); }

// One pixel at a weight of 0..256 already worked out from the opacity.
inline std::uint32_t BlendWeighted(std::uint32_t dst, std::uint32_t src, int weight, BlitMode mode) {
  // Copy mixes all four channels, alpha too, by the weight alone, ignoring the source's alpha.
  if (mode == kCopy) {
    return Argb(Mix(A(dst), A(src), weight), Mix(R(dst), R(src), weight), Mix(G(dst), G(src), weight),
                Mix(B(dst), B(src), weight));
  }
  // The alpha modes: the source's alpha scales the opacity.
  const int sa = A(src);
  // sa + (sa >> 7) maps 0..255 onto 0..256 so an opaque source at full weight gives 256: 255
  // becomes 256, 128 becomes 129.
  const int alpha = (weight * (sa + (sa >> 7))) >> 8;  // 0..256
  if (alpha == 0) return dst;
  const int da = A(dst);
  // The result is at least as opaque as the buffer: a clear buffer under alpha 256 becomes 255.
  const int outA = Clamp255(da + (((255 - da) * alpha) >> 8));
  switch (mode) {
    case kAddAlpha:
      // Add scales the source colour by alpha and saturates at 255.
      return Argb(outA, Clamp255(R(dst) + ((R(src) * alpha) >> 8)),
                  Clamp255(G(dst) + ((G(src) * alpha) >> 8)), Clamp255(B(dst) + ((B(src) * alpha) >> 8)));
    case kDodgeAlpha: {
      const auto dodge = [](int d, int s) {
        // Colour dodge: d × 256 / (256 − s), so d 100 under s 128 becomes 200; a white source
        // gives 255 unless d is 0. The dodged colour is then mixed in by alpha.
        return s >= 255 ? (d > 0 ? 255 : 0) : Clamp255(d * 256 / (256 - s));
      };
      return Argb(outA, Mix(R(dst), dodge(R(dst), R(src)), alpha), Mix(G(dst), dodge(G(dst), G(src)), alpha),
                  Mix(B(dst), dodge(B(dst), B(src)), alpha));
    }
    default:
      // kCopyAlpha and any other mode: an ordinary blend of the source colour over the buffer.
      return Argb(outA, Mix(R(dst), R(src), alpha), Mix(G(dst), G(src), alpha), Mix(B(dst), B(src), alpha));
  }
}

// A row of the usual case, an opaque picture over the buffer at full
// weight: an opaque source pixel comes through unchanged and a clear one
// leaves the buffer as it was, exactly what the blend gives them; only
// the edges of the picture go through the arithmetic.
void CopyAlphaRow(std::uint32_t* d, const std::uint32_t* s, int w) {
  // Most rows of the artwork are opaque from end to end: one copy then.
  std::uint32_t all = 0xFFFFFFFFu;
  // The AND of all pixels keeps alpha 255 only if every pixel in the row is opaque; an empty row
  // counts as opaque and copies nothing.
  for (int x = 0; x < w; ++x) all &= s[x];
  if ((all >> 24) == 255) {
    std::memcpy(d, s, static_cast<std::size_t>(w) * sizeof(std::uint32_t));
    return;
  }
  for (int x = 0; x < w; ++x) {
    const std::uint32_t p = s[x];
    const std::uint32_t a = p >> 24;
    if (a == 255) {
      d[x] = p;
    } else if (a != 0) {
      d[x] = BlendWeighted(d[x], p, 256, kCopyAlpha);
    }
  }
}

}  // namespace

std::uint32_t BlendPixel(std::uint32_t dst, std::uint32_t src, float opacity, BlitMode mode) {
  return BlendWeighted(dst, src, WeightOf(opacity), mode);
}

void Blit(LICE_IBitmap& dst, const LICE_IBitmap& src, int dx, int dy, int sx, int sy, int w, int h,
          float opacity, BlitMode mode) {
  // Clip against the source, then the destination, moving both origins.
  if (sx < 0) {
    // Example: sx −3 moves dx right by 3, shortens w by 3 and starts the source at 0.
    dx -= sx;
    w += sx;
    sx = 0;
  }
  if (sy < 0) {
    dy -= sy;
    h += sy;
    sy = 0;
  }
  if (dx < 0) {
    sx -= dx;
    w += dx;
    dx = 0;
  }
  if (dy < 0) {
    sy -= dy;
    h += dy;
    dy = 0;
  }
  // With both origins non-negative, width and height are cut to what both bitmaps still hold.
  w = std::min({w, src.Width() - sx, dst.Width() - dx});
  h = std::min({h, src.Height() - sy, dst.Height() - dy});
  if (w <= 0 || h <= 0) return;
  // Full-opacity kCopy is a row memcpy; full-weight kCopyAlpha takes the row routine that skips
  // opaque and clear pixels.
  const bool plainCopy = mode == kCopy && opacity >= 1.0f;
  const int weight = WeightOf(opacity);
  const bool fullAlpha = mode == kCopyAlpha && weight == 256;
  for (int y = 0; y < h; ++y) {
    // Rows are stepped by RowSpan, not by width.
    const std::uint32_t* s = src.Bits() + (sy + y) * src.RowSpan() + sx;
    std::uint32_t* d = dst.Bits() + (dy + y) * dst.RowSpan() + dx;
    if (plainCopy) {
      std::memcpy(d, s, static_cast<std::size_t>(w) * sizeof(std::uint32_t));
      continue;
    }
    if (fullAlpha) {
      CopyAlphaRow(d, s, w);
      continue;
    }
    for (int x = 0; x < w; ++x) d[x] = BlendWeighted(d[x], s[x], weight, mode);
  }
}

void FillRect(LICE_IBitmap& dst, const IRect& r, std::uint32_t argb, float opacity, BlitMode mode) {
  const int l = std::max(r.L, 0), t = std::max(r.T, 0);
  const int rr = std::min(r.R, dst.Width()), b = std::min(r.B, dst.Height());
  // An empty width stops early; an empty height just runs the row loop zero times.
  if (rr <= l) return;
  const int weight = WeightOf(opacity);
  // At full weight an opaque colour (or any colour copied) replaces what is
  // there, as the blend would; the fill is then a plain one.
  const bool replaces = weight == 256 && (mode == kCopy || ((mode == kCopyAlpha) && A(argb) == 255));
  for (int y = t; y < b; ++y) {
    std::uint32_t* d = dst.Bits() + y * dst.RowSpan();
    if (replaces) {
      std::fill(d + l, d + rr, argb);
      continue;
    }
    for (int x = l; x < rr; ++x) d[x] = BlendWeighted(d[x], argb, weight, mode);
  }
}

void Line(LICE_IBitmap& dst, int x1, int y1, int x2, int y2, std::uint32_t argb, float opacity,
          BlitMode mode) {
  const int dx = x2 - x1, dy = y2 - y1;
  // One point per step along the longer axis, both ends included; a zero-length line draws one
  // point.
  const int steps = std::max(std::abs(dx), std::abs(dy));
  for (int i = 0; i <= steps; ++i) {
    // Example from (0,0) to (4,2): y runs 0, 1, 1, 2, 2, since lround takes halves away from zero.
    const int x = steps ? x1 + static_cast<int>(std::lround(static_cast<double>(dx) * i / steps)) : x1;
    const int y = steps ? y1 + static_cast<int>(std::lround(static_cast<double>(dy) * i / steps)) : y1;
    // Points off the bitmap are skipped one by one, so a partly visible line still draws its
    // visible part.
    if (x < 0 || y < 0 || x >= dst.Width() || y >= dst.Height()) continue;
    dst.SetPixel(x, y, BlendPixel(dst.Pixel(x, y), argb, opacity, mode));
  }
}

namespace {

constexpr int kLobes = 3;

// Lanczos window with three lobes, sinc(x) × sinc(x/3): 1 at 0 and 0 from |x| = 3 on.
double Lanczos(double x) {
  x = std::fabs(x);
  if (x < 1e-9) return 1.0;
  if (x >= kLobes) return 0.0;
  const double px = std::numbers::pi * x;
  return kLobes * std::sin(px) * std::sin(px / kLobes) / (px * px);
}

// Weights of one output sample over the input range [0, inSize).
struct Tap {
  int first = 0;
  std::vector<double> weights;
};

std::vector<Tap> Taps(int inSize, int outSize) {
  std::vector<Tap> taps(static_cast<std::size_t>(outSize));
  // Output sample centres are mapped to input coordinates; enlarging keeps support at 1.
  const double ratio = static_cast<double>(inSize) / outSize;
  // Shrinking widens the kernel so it also filters.
  const double support = std::max(ratio, 1.0);
  for (int o = 0; o < outSize; ++o) {
    const double centre = (o + 0.5) * ratio - 0.5;
    // Taps cover inputs strictly within 3 × support of the centre, clipped to the input. Example
    // shrinking 200 to 100: ratio and support 2, sample 0 centres at 0.5 and reads inputs 0..6.
    const int first = std::max(0, static_cast<int>(std::floor(centre - kLobes * support)) + 1);
    const int last = std::min(inSize - 1, static_cast<int>(std::ceil(centre + kLobes * support)) - 1);
    Tap& tap = taps[static_cast<std::size_t>(o)];
    tap.first = first;
    double sum = 0.0;
    for (int i = first; i <= last; ++i) {
      const double w = Lanczos((i - centre) / support);
      tap.weights.push_back(w);
      sum += w;
    }
    // If clipping leaves no taps, the nearest input pixel is used alone.
    if (tap.weights.empty()) {
      tap.first = std::clamp(static_cast<int>(std::lround(centre)), 0, inSize - 1);
      tap.weights.push_back(1.0);
      sum = 1.0;
    }
    // Weights are normalised to sum 1, so at the edges, where taps are clipped, the output keeps
    // its level.
    for (double& w : tap.weights) w /= sum;
  }
  return taps;
}

// Premultiplied channels in doubles, so transparent pixels add no colour.
struct Px {
  double a = 0, r = 0, g = 0, b = 0;
};

}  // namespace

void ResampleLanczos(const LICE_IBitmap& src, const IRect& srcRect, LICE_IBitmap& dst, const IRect& dstRect) {
  const IRect s = srcRect.Intersection({0, 0, src.Width(), src.Height()});
  const IRect d = dstRect.Intersection({0, 0, dst.Width(), dst.Height()});
  const int sw = s.W(), sh = s.H(), dw = d.W(), dh = d.H();
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  const std::vector<Tap> hTaps = Taps(sw, dw);
  const std::vector<Tap> vTaps = Taps(sh, dh);

  // The first pass filters every source row to the output width, dw × sh values.
  std::vector<Px> rows(static_cast<std::size_t>(dw) * static_cast<std::size_t>(sh));
  for (int y = 0; y < sh; ++y) {
    const std::uint32_t* in = src.Bits() + (s.T + y) * src.RowSpan() + s.L;
    for (int x = 0; x < dw; ++x) {
      const Tap& tap = hTaps[static_cast<std::size_t>(x)];
      Px acc;
      for (std::size_t k = 0; k < tap.weights.size(); ++k) {
        const std::uint32_t p = in[tap.first + static_cast<int>(k)];
        // Colour is weighted by alpha (premultiplied), so clear pixels contribute no colour.
        const double a = A(p) / 255.0, w = tap.weights[k];
        acc.a += w * a;
        acc.r += w * a * R(p);
        acc.g += w * a * G(p);
        acc.b += w * a * B(p);
      }
      rows[static_cast<std::size_t>(y) * static_cast<std::size_t>(dw) + static_cast<std::size_t>(x)] = acc;
    }
  }
  for (int y = 0; y < dh; ++y) {
    const Tap& tap = vTaps[static_cast<std::size_t>(y)];
    std::uint32_t* out = dst.Bits() + (d.T + y) * dst.RowSpan() + d.L;
    for (int x = 0; x < dw; ++x) {
      Px acc;
      for (std::size_t k = 0; k < tap.weights.size(); ++k) {
        const Px& p =
            rows[static_cast<std::size_t>(tap.first + static_cast<int>(k)) * static_cast<std::size_t>(dw) +
                 static_cast<std::size_t>(x)];
        const double w = tap.weights[k];
        acc.a += w * p.a;
        acc.r += w * p.r;
        acc.g += w * p.g;
        acc.b += w * p.b;
      }
      // Negative lobes can push alpha out of 0..1; it is clamped, colour is divided back by it,
      // and a fully clear result gets colour 0.
      const double a = std::clamp(acc.a, 0.0, 1.0);
      const auto channel = [a](double v) {
        return a > 0.0 ? Clamp255(static_cast<int>(std::lround(v / a))) : 0;
      };
      out[x] = Argb(static_cast<int>(std::lround(a * 255.0)), channel(acc.r), channel(acc.g), channel(acc.b));
    }
  }
}

void Copy(LICE_IBitmap& dst, const LICE_IBitmap& src) {
  // dst takes src's size first; rows are copied one by one because the two RowSpans may differ.
  dst.Resize(src.Width(), src.Height());
  for (int y = 0; y < src.Height(); ++y) {
    std::memcpy(dst.Bits() + y * dst.RowSpan(), src.Bits() + y * src.RowSpan(),
                static_cast<std::size_t>(src.Width()) * sizeof(std::uint32_t));
  }
}

}  // namespace lice
}  // namespace tessaro
