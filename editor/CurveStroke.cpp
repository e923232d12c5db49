#include "editor/CurveStroke.h"

#include <algorithm>
#include <atomic>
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

// Vertical lines side by side, one lane each, and lane masks: two lanes in
// the registers every x86-64 machine has, four where it has AVX2. The four-
// lane helpers are always inlined into the one function built for AVX2, so
// no such value is ever passed by a call (which the compiler warns about).
#pragma GCC diagnostic ignored "-Wpsabi"
using Lines2 = double __attribute__((vector_size(2 * sizeof(double))));
using Lines4 = double __attribute__((vector_size(4 * sizeof(double))));
template <typename Lines>
constexpr int kLanesOf = sizeof(Lines) / sizeof(double);
template <typename Mask>
[[gnu::always_inline]] inline bool Any(const Mask& m) {
  for (int j = 0; j < kLanesOf<Mask>; ++j)
    if (m[j]) return true;
  return false;
}
template <typename Lines>
[[gnu::always_inline]] inline Lines Min(const Lines& a, const Lines& b) {
  return b < a ? b : a;
}
template <typename Lines>
[[gnu::always_inline]] inline Lines Max(const Lines& a, const Lines& b) {
  return a < b ? b : a;
}
template <typename Lines>
[[gnu::always_inline]] inline Lines Abs(const Lines& a) {
  return a < 0.0 ? -a : a;
}
template <typename Lines>
[[gnu::always_inline]] inline Lines Sqrt(const Lines& a) {
  Lines root = a;
  for (int j = 0; j < kLanesOf<Lines>; ++j) root[j] = std::sqrt(a[j]);
  return root;
}

std::atomic<bool> gWideLanesAllowed{true};

bool HasWideLanes() {
#if defined(__x86_64__)
  static const bool wide = __builtin_cpu_supports("avx2");
  return wide && gWideLanesAllowed.load(std::memory_order_relaxed);
#else
  return false;
#endif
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

template <typename Lines>
[[gnu::always_inline]] inline void CurveStroke::SpansOf(const Lines& sx, const double* r, int layers, Window& w, Lines* lo,
                                                       Lines* hi) const {
  using LineMask = decltype(sx < sx);
  constexpr int kLanes = kLanesOf<Lines>;
  const std::size_t segments = segments_.size();
  // The lines' x, and the window: segments from the first that ends at the
  // first line - r or later to the last that starts at the last line + r or
  // earlier, for the widest r (layers are widest first). Both ends only move
  // right. A segment a line or a narrower stroke does not reach gives it an
  // empty band, so one window serves all.
  const double reach = r[0];
  while (w.first + 1 < segments && x_[w.first + 1] < sx[0] - reach) ++w.first;
  w.last = std::max(w.last, w.first);
  while (w.last + 1 < segments && x_[w.last + 1] <= sx[kLanes - 1] + reach) ++w.last;
  for (int k = 0; k < layers; ++k) {
    lo[k] = Lines{} + HUGE_VAL;
    hi[k] = Lines{} - HUGE_VAL;
  }
  for (std::size_t i = w.first; i <= w.last; ++i) {
    const Segment& g = segments_[i];
    if (g.kind == Segment::kPoint) continue;  // draws nothing, as in cairo
    const double y0 = y_[i];
    const Lines u = sx - x_[i];
    if (g.kind == Segment::kVertical) {
      // The band is the segment itself while within r of it.
      const double bl = std::min(y0, y_[i + 1]), bh = std::max(y0, y_[i + 1]);
      for (int k = 0; k < layers; ++k) {
        const LineMask in = Abs(u) <= r[k];
        if (!Any(in)) break;
        lo[k] = in ? Min(lo[k], Lines{} + bl) : lo[k];
        hi[k] = in ? Max(hi[k], Lines{} + bh) : hi[k];
      }
      continue;
    }
    // Within r of the segment's line, and between the perpendiculars at its
    // ends (the projection onto the segment from 0 to 1).
    const Lines centre = y0 + u * g.slope;
    if (g.kind == Segment::kFlat) {
      const LineMask in = u >= 0.0 && u <= x_[i + 1] - x_[i];
      if (!Any(in)) continue;
      for (int k = 0; k < layers; ++k) {
        const double half = r[k] * g.stretch;
        lo[k] = in ? Min(lo[k], centre - half) : lo[k];
        hi[k] = in ? Max(hi[k], centre + half) : hi[k];
      }
      continue;
    }
    const Lines v1 = y0 - u * g.run, v2 = v1 + g.reach;
    const Lines vl = Min(v1, v2), vh = Max(v1, v2);
    for (int k = 0; k < layers; ++k) {
      const double half = r[k] * g.stretch;
      const Lines bl = Max(centre - half, vl), bh = Min(centre + half, vh);
      const LineMask in = bl <= bh;
      lo[k] = in ? Min(lo[k], bl) : lo[k];
      hi[k] = in ? Max(hi[k], bh) : hi[k];
    }
  }
  // The discs at the joins, where they reach past the bands (compared
  // squared: the root is taken only where an end moves); the ends are cut
  // square.
  for (std::size_t i = std::max<std::size_t>(w.first, 1); i <= w.last + 1 && i < segments; ++i) {
    const Lines d = sx - x_[i];
    const double y = y_[i];
    for (int k = 0; k < layers; ++k) {
      const LineMask in = Abs(d) <= r[k];
      if (!Any(in)) break;
      const Lines e2 = r[k] * r[k] - d * d, above = y - lo[k], below = hi[k] - y;
      const LineMask up = in && (above < 0.0 || e2 > above * above);
      const LineMask down = in && (below < 0.0 || e2 > below * below);
      if (!Any(up || down)) continue;
      const Lines e = Sqrt(Max(e2, Lines{}));
      lo[k] = up ? Min(lo[k], y - e) : lo[k];
      hi[k] = down ? Max(hi[k], y + e) : hi[k];
    }
  }
}

#if defined(__x86_64__)
__attribute__((target("avx2")))
#endif
void CurveStroke::SpansWide(double x, const double* r, int layers, Window& window, Ends& lo, Ends& hi) const {
  Lines4 l[kMaxLayers], h[kMaxLayers];
  SpansOf(x + Lines4{0.5, 1.5, 2.5, 3.5} / kSubColumns, r, layers, window, l, h);
  for (int k = 0; k < layers; ++k)
    for (int j = 0; j < kSubColumns; ++j) {
      lo[k][j] = l[k][j];
      hi[k][j] = h[k][j];
    }
}

void CurveStroke::AllowWideLanes(bool allowed) { gWideLanesAllowed = allowed; }

void CurveStroke::Spans(double x, const double* r, int layers, Window (&windows)[2], Ends& lo, Ends& hi) const {
  static_assert(kSubColumns == 4);
  if (HasWideLanes()) {
    SpansWide(x, r, layers, windows[0], lo, hi);
    return;
  }
  for (int half = 0; half < 2; ++half) {
    Lines2 l[kMaxLayers], h[kMaxLayers];
    const Lines2 sx = x + (Lines2{0.5, 1.5} + 2.0 * half) / kSubColumns;
    SpansOf(sx, r, layers, windows[half], l, h);
    for (int k = 0; k < layers; ++k)
      for (int j = 0; j < 2; ++j) {
        lo[k][2 * half + j] = l[k][j];
        hi[k][2 * half + j] = h[k][j];
      }
  }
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
  // The layers widest first (the order of blends of one colour does not
  // matter), each with its radius and opacity.
  struct Pass {
    double r, alpha;
  };
  Pass pass[kMaxLayers];
  int n = 0;
  for (int i = 0; i < count && n < kMaxLayers; ++i) {
    const double r = std::min(layers[i].width / 2.0, kMaxRadius);
    const double alpha = std::min(colour.a * layers[i].opacity, 1.0);
    if (r > 0.0 && alpha > 0.0) pass[n++] = Pass{r, alpha};
  }
  if (n == 0) return;
  std::stable_sort(pass, pass + n, [](const Pass& a, const Pass& b) { return a.r > b.r; });
  double radius[kMaxLayers];
  for (int i = 0; i < n; ++i) radius[i] = pass[i].r;
  std::uint32_t srb, sag;
  Channels(colour, &srb, &sag);
  Prepare(clip);
  if (x_.size() < 2) return;
  // Per row of a column and layer: the lines' partial shares of the row,
  // and the change in how many lines cover rows whole from that row on;
  // each row is cleared again as it is blended.
  const auto cells = static_cast<std::size_t>(clip.H()) * static_cast<std::size_t>(n);
  cells_.assign(cells, Cell{});
  marks_.assign(static_cast<std::size_t>(clip.H()), 0);
  Cell* const cell = cells_.data() - static_cast<std::ptrdiff_t>(clip.T) * n;  // by absolute row
  std::uint8_t* const marked = marks_.data() - clip.T;
  double share[kMaxLayers];  // what one line's cover of a row lets through
  for (int k = 0; k < n; ++k) share[k] = pass[k].alpha / S;
  // The rows of a column whose cells hold something, at most three a line;
  // between them the cover stays as it was.
  int events[3 * S * kMaxLayers];
  const auto blend = [&](std::uint32_t* p, int rows, double through) {
    const auto k = static_cast<std::uint32_t>((1.0 - through) * 256.0 + 0.5);
    if (k == 0) return;
    for (int i = 0; i < rows; ++i, p += target.stride) *p = Blend(*p, srb, sag, k);
  };
  Window windows[2];
  Ends lo, hi;
  for (int c = clip.L; c < clip.R; ++c) {
    Spans(c, radius, n, windows, lo, hi);
    int count = 0;
    const auto touch = [&](int row) -> Cell* {
      if (!marked[row]) {
        marked[row] = 1;
        events[count++] = row;
      }
      return cell + static_cast<std::ptrdiff_t>(row) * n;
    };
    for (int j = 0; j < S; ++j) {
      for (int k = 0; k < n; ++k) {
        const double lj = lo[k][j], hj = hi[k][j];
        if (!(lj <= hj)) continue;  // the line misses
        const double l = std::clamp(lj, double(clip.T), double(clip.B));
        const double h = std::clamp(hj, double(clip.T), double(clip.B));
        if (!(l < h)) continue;
        const int a = static_cast<int>(std::floor(l)), b = std::min(static_cast<int>(std::floor(h)), clip.B - 1);
        if (a == b) {
          touch(a)[k].part += h - l;
          continue;
        }
        touch(a)[k].part += a + 1.0 - l;
        ++touch(a + 1)[k].whole;
        Cell& last = touch(b)[k];
        --last.whole;
        last.part += h - b;
      }
    }
    if (count == 0) continue;
    std::sort(events, events + count);
    // Layers of one colour blended one after another leave what one blend
    // with the product of what each lets through leaves.
    int covered[kMaxLayers] = {};
    std::uint32_t* p =
        target.bits + static_cast<std::ptrdiff_t>(events[0] + target.offsetY) * target.stride + c + target.offsetX;
    for (int e = 0; e < count; ++e) {
      const int row = events[e];
      Cell* at = cell + static_cast<std::ptrdiff_t>(row) * n;
      double through = 1.0;
      for (int k = 0; k < n; ++k) {
        covered[k] += at[k].whole;
        through *= 1.0 - (covered[k] + at[k].part) * share[k];
        at[k] = Cell{};
      }
      marked[row] = 0;
      blend(p, 1, through);
      p += target.stride;
      // The rows up to the next event: whole lines only.
      const int run = (e + 1 < count ? events[e + 1] : row + 1) - row - 1;
      if (run > 0) {
        through = 1.0;
        for (int k = 0; k < n; ++k) through *= 1.0 - covered[k] * share[k];
        blend(p, run, through);
        p += static_cast<std::ptrdiff_t>(run) * target.stride;
      }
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
