#include "editor/CurveStroke.h"

#include <algorithm>
#include <cmath>

namespace tessaro {
namespace {

// Far enough that a segment towards a far y crosses the clip within a
// thousandth of a pixel of where the true one does, near enough that squares
// of coordinates stay exact.
constexpr double kFar = 1e6;
// A wider stroke covers any display; the bound keeps the window of segments
// around a column small.
constexpr double kMaxRadius = 4096.0;

// d + (s - d) * k / 256 for the four channels, two at a time: source-over
// of a straight colour with opacity k on premultiplied (or opaque) pixels.
// srb holds the colour's red and blue, sag its alpha (255) and green, each
// in the low byte of a half.
inline std::uint32_t Blend(std::uint32_t d, std::uint32_t srb, std::uint32_t sag, std::uint32_t k) {
  const std::uint32_t drb = d & 0x00FF00FFu, dag = (d >> 8) & 0x00FF00FFu;
  const std::uint32_t rb = ((drb * (256u - k) + srb * k + 0x00800080u) >> 8) & 0x00FF00FFu;
  const std::uint32_t ag = (dag * (256u - k) + sag * k + 0x00800080u) & 0xFF00FF00u;
  return rb | ag;
}

// The colour's channels as Blend takes them.
void Channels(const CurveColour& c, std::uint32_t* srb, std::uint32_t* sag) {
  const auto channel = [](double v) {
    return static_cast<std::uint32_t>(std::clamp(std::lround(v), 0L, 255L));
  };
  *srb = channel(c.r) << 16 | channel(c.b);
  *sag = 255u << 16 | channel(c.g);
}

// From premultiplied channels (blue first, alpha last) in 0..255: the
// opacity is rounded up and the channels down, so that no half of the sum
// in Over passes 255 * 256.
CurvePremultiplied Premultiply(const double* c) {
  CurvePremultiplied p;
  const double a = std::clamp(c[3] / 255.0, 0.0, 1.0);
  const auto k = static_cast<std::uint32_t>(std::ceil(a * 256.0 - 1e-9));
  p.keep = 256u - std::min(k, 256u);
  const auto ch = [a](double v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0, 255.0 * a) * 256.0); };
  p.rb = ch(c[2]) << 16 | ch(c[0]);
  p.ag = ch(c[3]) << 16 | ch(c[1]);
  return p;
}

// Source-over, two channels at a time: d * keep / 256 + s.
inline std::uint32_t Over(std::uint32_t d, const CurvePremultiplied& s) {
  const std::uint32_t drb = d & 0x00FF00FFu, dag = (d >> 8) & 0x00FF00FFu;
  return (((drb * s.keep + s.rb) >> 8) & 0x00FF00FFu) | ((dag * s.keep + s.ag) & 0xFF00FF00u);
}

// How much of the row [row, row + 1] the interval [lo, hi] covers.
inline double Overlap(double lo, double hi, int row) {
  return std::clamp(std::min(hi, row + 1.0) - std::max(lo, double(row)), 0.0, 1.0);
}

}  // namespace

void CurveStroke::SetPoints(const double* x, const double* y, int n) {
  px_.clear();
  py_.clear();
  index_.clear();
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(x[i]) || !std::isfinite(y[i])) continue;
    index_.push_back(i);
    const double xi = std::clamp(x[i], -kFar, kFar);
    px_.push_back(px_.empty() ? xi : std::max(xi, px_.back()));
    py_.push_back(std::clamp(y[i], -kFar, kFar));
  }
}

void CurveStroke::Prepare(const IRect& clip) {
  // Flat continuations to the clip's edges; a point repeated adds nothing
  // (cairo leaves such segments out too, so an end stays an end).
  x_.clear();
  y_.clear();
  const auto add = [this](double x, double y) {
    if (!x_.empty() && x == x_.back() && y == y_.back()) return;
    x_.push_back(x);
    y_.push_back(y);
  };
  if (px_.front() > clip.L) add(clip.L, py_.front());
  for (std::size_t i = 0; i < px_.size(); ++i) add(px_[i], py_[i]);
  if (px_.back() < clip.R) add(clip.R, py_.back());
  // What each column's test of a segment needs, once per stroke.
  segments_.resize(x_.size() - 1);
  for (std::size_t i = 0; i + 1 < x_.size(); ++i) {
    Segment& g = segments_[i];
    const double dx = x_[i + 1] - x_[i], dy = y_[i + 1] - y_[i];
    g = Segment{};
    if (dx <= 0.0) {
      g.kind = dy != 0.0 ? Segment::kVertical : Segment::kPoint;
      continue;
    }
    const double len2 = dx * dx + dy * dy;
    g.kind = dy == 0.0 ? Segment::kFlat : Segment::kSloped;
    g.slope = dy / dx;
    g.stretch = std::sqrt(len2) / dx;
    if (dy != 0.0) {
      g.run = dx / dy;
      g.reach = len2 / dy;
    }
  }
}

bool CurveStroke::Span(double sx, double r, Window& w, double* lo, double* hi) const {
  const std::size_t segments = segments_.size();
  // The window: segments from the first that ends at sx - r or later to the
  // last that starts at sx + r or earlier. Both only move right.
  while (w.first + 1 < segments && x_[w.first + 1] < sx - r) ++w.first;
  w.last = std::max(w.last, w.first);
  while (w.last + 1 < segments && x_[w.last + 1] <= sx + r) ++w.last;
  double l = HUGE_VAL, h = -HUGE_VAL;
  for (std::size_t i = w.first; i <= w.last; ++i) {
    const Segment& g = segments_[i];
    if (g.kind == Segment::kPoint) continue;  // draws nothing, as in cairo
    const double y0 = y_[i], u = sx - x_[i];
    double bl, bh;
    if (g.kind == Segment::kVertical) {
      // The band is the segment itself while within r of it.
      if (std::fabs(u) > r) continue;
      bl = std::min(y0, y_[i + 1]);
      bh = std::max(y0, y_[i + 1]);
    } else {
      // Within r of the segment's line, and between the perpendiculars at
      // its ends (the projection onto the segment from 0 to 1).
      const double centre = y0 + u * g.slope, half = r * g.stretch;
      bl = centre - half;
      bh = centre + half;
      if (g.kind == Segment::kFlat) {
        if (u < 0.0 || u > x_[i + 1] - x_[i]) continue;
      } else {
        const double v1 = y0 - u * g.run, v2 = v1 + g.reach;
        bl = std::max(bl, std::min(v1, v2));
        bh = std::min(bh, std::max(v1, v2));
        if (bl > bh) continue;
      }
    }
    l = std::min(l, bl);
    h = std::max(h, bh);
  }
  // The discs at the joins, unless the bands already hold them; the ends
  // are cut square.
  for (std::size_t i = std::max<std::size_t>(w.first, 1); i <= w.last + 1 && i < segments; ++i) {
    const double d = sx - x_[i], y = y_[i];
    if (std::fabs(d) > r || (y - r >= l && y + r <= h)) continue;
    const double e = std::sqrt(r * r - d * d);
    l = std::min(l, y - e);
    h = std::max(h, y + e);
  }
  *lo = l;
  *hi = h;
  return l <= h;
}

void CurveStroke::Stroke(const CurvePixels& target, double width, const CurveColour& colour) {
  const Layer layer{width, 1.0};
  Stroke(target, &layer, 1, colour);
}

void CurveStroke::Stroke(const CurvePixels& target, const Layer* layers, int count,
                         const CurveColour& colour) {
  const IRect& clip = target.clip;
  if (px_.empty() || !target.bits || clip.W() <= 0 || clip.H() <= 0) return;
  constexpr int S = kSubColumns;
  // Each layer's radius, opacity, window and lines in the current column.
  struct Pass {
    double r, alpha;
    Window window;
    double lo[S], hi[S];
    int top, bottom, fullTop, fullBottom;
  };
  Pass layer[kMaxLayers];
  int n = 0;
  for (int i = 0; i < count && n < kMaxLayers; ++i) {
    const double r = std::min(layers[i].width / 2.0, kMaxRadius);
    const double alpha = std::min(colour.a * layers[i].opacity, 1.0);
    if (r > 0.0 && alpha > 0.0) layer[n++] = Pass{r, alpha, {}, {}, {}, 0, 0, 0, 0};
  }
  if (n == 0) return;
  std::uint32_t srb, sag;
  Channels(colour, &srb, &sag);
  Prepare(clip);
  if (x_.size() < 2) return;
  for (int c = clip.L; c < clip.R; ++c) {
    int top = clip.B, bottom = clip.T;
    for (int i = 0; i < n; ++i) {
      Pass& L = layer[i];
      double minLo = HUGE_VAL, maxHi = -HUGE_VAL, maxLo = -HUGE_VAL, minHi = HUGE_VAL;
      for (int j = 0; j < S; ++j) {
        if (!Span(c + (j + 0.5) / S, L.r, L.window, &L.lo[j], &L.hi[j])) {
          L.lo[j] = L.hi[j] = clip.T;  // an empty line: no share of any row
        }
        L.lo[j] = std::clamp(L.lo[j], double(clip.T), double(clip.B));
        L.hi[j] = std::clamp(L.hi[j], double(clip.T), double(clip.B));
        minLo = std::min(minLo, L.lo[j]);
        maxHi = std::max(maxHi, L.hi[j]);
        maxLo = std::max(maxLo, L.lo[j]);
        minHi = std::min(minHi, L.hi[j]);
      }
      L.top = static_cast<int>(std::floor(minLo));
      L.bottom = std::min(static_cast<int>(std::ceil(maxHi)), clip.B);
      // Rows every line covers whole.
      L.fullTop = static_cast<int>(std::ceil(maxLo));
      L.fullBottom = static_cast<int>(std::floor(minHi));
      if (L.top < L.bottom) {
        top = std::min(top, L.top);
        bottom = std::max(bottom, L.bottom);
      }
    }
    if (top >= bottom) continue;
    std::uint32_t* p =
        target.bits + static_cast<std::ptrdiff_t>(top + target.offsetY) * target.stride + c + target.offsetX;
    for (int row = top; row < bottom; ++row, p += target.stride) {
      // Layers of one colour blended one after another leave what one blend
      // with the product of what each lets through leaves.
      double through = 1.0;
      for (int i = 0; i < n; ++i) {
        const Pass& L = layer[i];
        if (row < L.top || row >= L.bottom) continue;
        if (row >= L.fullTop && row < L.fullBottom) {
          through *= 1.0 - L.alpha;
        } else {
          double cover = 0.0;
          for (int j = 0; j < S; ++j) cover += Overlap(L.lo[j], L.hi[j], row);
          through *= 1.0 - cover * (L.alpha / S);
        }
      }
      const auto k = static_cast<std::uint32_t>((1.0 - through) * 256.0 + 0.5);
      if (k > 0) *p = Blend(*p, srb, sag, k);
    }
  }
}

void CurveStroke::FillBelow(const CurvePixels& target, const CurveColour* colours) {
  const IRect& clip = target.clip;
  if (px_.empty() || !target.bits || clip.W() <= 0 || clip.H() <= 0) return;
  constexpr int S = kSubColumns;
  const std::size_t n = px_.size();
  const int after = index_.back() + 1;  // the colour past the last point
  std::size_t k = 0;                    // the first point right of the line, or n
  double top[S];
  // Premultiplied channels (blue first, then alpha) of each line's colour.
  double col[S][4];
  solid_.resize(static_cast<std::size_t>(clip.W()));
  for (int c = clip.L; c < clip.R; ++c) {
    double minTop = HUGE_VAL, maxTop = -HUGE_VAL;
    double full[4] = {0.0, 0.0, 0.0, 0.0};
    for (int j = 0; j < S; ++j) {
      const double sx = c + (j + 0.5) / S;
      while (k < n && px_[k] <= sx) ++k;
      double y;
      if (k == 0) {
        y = py_.front();
      } else if (k == n) {
        y = py_.back();
      } else {
        const double dx = px_[k] - px_[k - 1];
        y = py_[k - 1] + (dx > 0.0 ? (sx - px_[k - 1]) / dx : 1.0) * (py_[k] - py_[k - 1]);
      }
      top[j] = std::clamp(y, double(clip.T), double(clip.B));
      const CurveColour& cc = colours[k < n ? index_[k] : after];
      const double a = std::clamp(cc.a, 0.0, 1.0);
      col[j][0] = std::clamp(cc.b, 0.0, 255.0) * a;
      col[j][1] = std::clamp(cc.g, 0.0, 255.0) * a;
      col[j][2] = std::clamp(cc.r, 0.0, 255.0) * a;
      col[j][3] = 255.0 * a;
      for (int ch = 0; ch < 4; ++ch) full[ch] += col[j][ch] / S;
      minTop = std::min(minTop, top[j]);
      maxTop = std::max(maxTop, top[j]);
    }
    const int first = static_cast<int>(std::floor(minTop));
    const int fullTop = std::min(static_cast<int>(std::ceil(maxTop)), clip.B);
    Solid& solid = solid_[static_cast<std::size_t>(c - clip.L)];
    solid.top = fullTop;
    solid.colour = Premultiply(full);
    if (first >= fullTop) continue;
    std::uint32_t* p = target.bits + static_cast<std::ptrdiff_t>(first + target.offsetY) * target.stride + c +
                       target.offsetX;
    for (int row = first; row < fullTop; ++row, p += target.stride) {
      double edge[4] = {0.0, 0.0, 0.0, 0.0};
      for (int j = 0; j < S; ++j) {
        const double cover = Overlap(top[j], clip.B, row) / S;
        for (int ch = 0; ch < 4; ++ch) edge[ch] += col[j][ch] * cover;
      }
      if (edge[3] > 0.0) *p = Over(*p, Premultiply(edge));
    }
  }
  // The rows below the edge in one colour a column, row by row: along the
  // buffer's rows, not across them.
  int from = clip.B;
  for (const Solid& solid : solid_) from = std::min(from, solid.top);
  for (int row = from; row < clip.B; ++row) {
    std::uint32_t* p = target.bits + static_cast<std::ptrdiff_t>(row + target.offsetY) * target.stride +
                       clip.L + target.offsetX;
    for (const Solid& solid : solid_) {
      if (row >= solid.top) *p = Over(*p, solid.colour);
      ++p;
    }
  }
}

bool BeginDirectPixels(cairo_t* cr, const IRect& bounds, CurvePixels* pixels) {
  cairo_surface_t* s = cairo_get_group_target(cr);
  if (!s || cairo_surface_get_type(s) != CAIRO_SURFACE_TYPE_IMAGE) return false;
  const cairo_format_t format = cairo_image_surface_get_format(s);
  if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) return false;
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  if (m.xx != 1.0 || m.yy != 1.0 || m.xy != 0.0 || m.yx != 0.0) return false;
  double dx = 0.0, dy = 0.0;
  cairo_surface_get_device_offset(s, &dx, &dy);
  const double ox = m.x0 + dx, oy = m.y0 + dy;
  if (ox != std::floor(ox) || oy != std::floor(oy) || std::fabs(ox) > 1e6 || std::fabs(oy) > 1e6)
    return false;
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  if (!data) return false;
  pixels->bits = reinterpret_cast<std::uint32_t*>(data);
  pixels->stride = cairo_image_surface_get_stride(s) / 4;
  pixels->offsetX = static_cast<int>(ox);
  pixels->offsetY = static_cast<int>(oy);
  double x1, y1, x2, y2;
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  IRect clip{static_cast<int>(std::max(std::ceil(x1 - 1e-6), -1e6)),
             static_cast<int>(std::max(std::ceil(y1 - 1e-6), -1e6)),
             static_cast<int>(std::min(std::floor(x2 + 1e-6), 1e6)),
             static_cast<int>(std::min(std::floor(y2 + 1e-6), 1e6))};
  clip.L = std::max({clip.L, bounds.L, -pixels->offsetX});
  clip.T = std::max({clip.T, bounds.T, -pixels->offsetY});
  clip.R = std::min({clip.R, bounds.R, cairo_image_surface_get_width(s) - pixels->offsetX});
  clip.B = std::min({clip.B, bounds.B, cairo_image_surface_get_height(s) - pixels->offsetY});
  pixels->clip = clip;
  return clip.R > clip.L && clip.B > clip.T;
}

void EndDirectPixels(cairo_t* cr, const CurvePixels& pixels) {
  cairo_surface_t* s = cairo_get_group_target(cr);
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  const IRect& c = pixels.clip;
  cairo_surface_mark_dirty_rectangle(s, static_cast<int>(c.L + m.x0), static_cast<int>(c.T + m.y0), c.W(),
                                     c.H());
}

}  // namespace tessaro
