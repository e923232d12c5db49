#include "meters/controls/HistoryLayers.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace tessaro {

HistoryLayers::~HistoryLayers() { Release(); }

void HistoryLayers::Release() {
  for (Layer& layer : layers_) {
    if (layer.surface) cairo_surface_destroy(layer.surface);
  }
  layers_.clear();
  rect_ = {};
  phases_ = 0;
}

void HistoryLayers::Invalidate() {
  for (Layer& layer : layers_) layer.valid = false;
}

bool HistoryLayers::Prepare(const IRect& rect, int phases) {
  if (rect == rect_ && phases == phases_ && static_cast<int>(layers_.size()) == phases) return true;
  Release();
  layers_.resize(static_cast<std::size_t>(phases));
  for (Layer& layer : layers_) {
    layer.surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, rect.W(), rect.H());
    if (cairo_surface_status(layer.surface) != CAIRO_STATUS_SUCCESS) {
      Release();
      return false;
    }
  }
  rect_ = rect;
  phases_ = phases;
  return true;
}

void HistoryLayers::TakeState(cairo_t* to, cairo_t* from) {
  cairo_set_antialias(to, cairo_get_antialias(from));
  cairo_set_line_cap(to, cairo_get_line_cap(from));
  cairo_set_miter_limit(to, cairo_get_miter_limit(from));
  cairo_set_fill_rule(to, cairo_get_fill_rule(from));
  cairo_set_tolerance(to, cairo_get_tolerance(from));
  cairo_set_operator(to, CAIRO_OPERATOR_OVER);
}

bool HistoryLayers::DrawStrip(Layer& layer, cairo_t* cr, const std::vector<rHx4*>& curves, int x0, int x1,
                              int first, int count) {
  if (x1 <= x0) return true;
  // The display column where the ring wraps round to the picture's first.
  const int wrap = rect_.R - layer.origin;
  if (x0 < wrap && x1 > wrap)
    return DrawPiece(layer, cr, curves, x0, wrap, first, count) && DrawPiece(layer, cr, curves, wrap, x1, first, count);
  return DrawPiece(layer, cr, curves, x0, x1, first, count);
}

bool HistoryLayers::DrawPiece(Layer& layer, cairo_t* cr, const std::vector<rHx4*>& curves, int x0, int x1,
                              int first, int count) {
  cairo_surface_flush(layer.surface);
  unsigned char* data = cairo_image_surface_get_data(layer.surface);
  const int stride = cairo_image_surface_get_stride(layer.surface);
  const int height = cairo_image_surface_get_height(layer.surface);
  const int column = (x0 - rect_.L + layer.origin) % rect_.W();
  unsigned char* origin = data + static_cast<std::ptrdiff_t>(column) * 4;
  for (int y = 0; y < height; ++y)
    std::memset(origin + static_cast<std::ptrdiff_t>(y) * stride, 0, static_cast<std::size_t>(x1 - x0) * 4);
  // A surface of the strip's own over the picture's pixels: the curves are
  // drawn into it unclipped, as into the whole picture, so every pixel
  // comes out as a whole drawing makes it (a clip takes cairo another way,
  // which rounds differently).
  cairo_surface_t* strip = cairo_image_surface_create_for_data(origin, CAIRO_FORMAT_ARGB32, x1 - x0, height, stride);
  cairo_t* scr = cairo_create(strip);
  cairo_translate(scr, -x0, -rect_.T);
  TakeState(scr, cr);
  for (std::size_t i = 0; i < curves.size(); ++i)
    if (!curves[i]->IsHidden()) curves[i]->Draw(scr, ys_[i].data(), first, count);
  const bool ok = cairo_status(scr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(scr);
  cairo_surface_finish(strip);
  cairo_surface_destroy(strip);
  cairo_surface_mark_dirty(layer.surface);
  return ok;
}

bool HistoryLayers::Paint(cairo_t* cr, const IRect& rect, const std::vector<rHx4*>& curves) {
  lastDrawn_ = 0;
  const std::size_t n = curves.size();
  if (!cr || n == 0 || rect.W() <= 0 || rect.H() <= 0 || cairo_get_dash_count(cr) != 0) return false;
  const double density = curves[0]->Density();
  // The fewest columns that make a whole number of pixels.
  int phases = 0;
  for (int a = 1; a <= 8 && phases == 0; ++a) {
    const double pixels = a / density;
    if (pixels >= 1.0 && std::fabs(pixels - std::round(pixels)) < 1e-9) phases = a;
  }
  if (phases == 0) return false;
  for (const rHx4* c : curves)
    if (c->Density() != density || !(c->Rect() == rect)) return false;
  for (rHx4* c : curves)
    if (!c->IsHidden()) c->FollowHistory();
  for (const rHx4* c : curves)
    if (!c->IsHidden() && c->RingSize() <= 0) return false;
  if (!Prepare(rect, phases)) return false;

  // A new look, or a new state on the display's context, starts afresh.
  bool same = looks_.size() == n && antialias_ == cairo_get_antialias(cr) && cap_ == cairo_get_line_cap(cr) &&
              miter_ == cairo_get_miter_limit(cr);
  for (std::size_t i = 0; same && i < n; ++i) same = looks_[i] == curves[i]->CurrentLook();
  if (!same) {
    Invalidate();
    looks_.resize(n);
    for (std::size_t i = 0; i < n; ++i) looks_[i] = curves[i]->CurrentLook();
    antialias_ = cairo_get_antialias(cr);
    cap_ = cairo_get_line_cap(cr);
    miter_ = cairo_get_miter_limit(cr);
  }

  const int vertices = curves[0]->Vertices();
  const int columns = vertices - 1;
  positions_.resize(n);
  ys_.resize(n);
  double reach = 0.0;
  bool anyShown = false;
  for (std::size_t i = 0; i < n; ++i) {
    rHx4* c = curves[i];
    std::vector<double>& ys = ys_[i];
    ys.resize(static_cast<std::size_t>(vertices));
    if (c->IsHidden()) {
      positions_[i] = 0;
      std::fill(ys.begin(), ys.end(), 0.0);
      continue;
    }
    anyShown = true;
    positions_[i] = c->WritePosition();
    c->Heights(positions_[i], ys.data(), vertices);
    reach = std::max(reach, c->Reach());
  }
  if (!anyShown) return true;

  // The kept picture the curves moved on from by a whole number of pixels,
  // by the same number of columns each, the least far.
  int best = -1, advance = INT_MAX;
  for (std::size_t l = 0; l < layers_.size(); ++l) {
    const Layer& layer = layers_[l];
    if (!layer.valid) continue;
    int a = -1;
    bool together = true;
    for (std::size_t i = 0; i < n && together; ++i) {
      if (curves[i]->IsHidden()) continue;
      int step = positions_[i] - layer.positions[i];
      if (step < 0) step += curves[i]->RingSize();
      if (a < 0) a = step;
      together = step == a;
    }
    if (!together || a < 0 || a % phases != 0 || a >= advance) continue;
    best = static_cast<int>(l);
    advance = a;
  }
  const auto x = [&](int k) { return rect.L + (columns - k + 1) / density; };
  int shift = 0;
  int changed = 0;  // the oldest point that changed
  if (best >= 0) {
    shift = static_cast<int>(std::lround(advance / density));
    changed = advance;
    for (std::size_t i = 0; i < n && shift < rect.W(); ++i) {
      if (curves[i]->IsHidden()) continue;
      const std::vector<double>& now = ys_[i];
      const std::vector<double>& then = layers_[static_cast<std::size_t>(best)].ys[i];
      for (int k = vertices - 1; k > changed; --k) {
        if (now[static_cast<std::size_t>(k)] != then[static_cast<std::size_t>(k - advance)]) {
          changed = k;
          break;
        }
      }
    }
  }
  // Everything right of the segment before the oldest changed point, and as
  // far again as the widest stroke and its antialiased edge reach.
  const int margin = static_cast<int>(std::ceil(reach)) + 2;
  int left = changed + 1 <= columns ? static_cast<int>(std::floor(x(changed + 1))) - margin : rect.L;
  const bool whole = best < 0 || shift >= rect.W() || left <= rect.L;
  if (whole) {
    // The least useful picture is drawn again: one not kept yet, else the
    // first of the phase cycle.
    best = 0;
    for (std::size_t l = 0; l < layers_.size(); ++l) {
      if (!layers_[l].valid) {
        best = static_cast<int>(l);
        break;
      }
    }
    left = rect.L;
    shift = 0;
  }
  Layer& layer = layers_[static_cast<std::size_t>(best)];

  // Moved left: the ring starts further on; the columns that come round on
  // the right are drawn again below.
  layer.origin = whole ? 0 : (layer.origin + shift) % rect.W();
  bool ok = true;
  if (whole) {
    ok = DrawStrip(layer, cr, curves, rect.L, rect.R, 0, vertices);
  } else {
    // On the right, the points whose strokes reach into the strip: on to the
    // first one left of it by more than the widest stroke.
    const double limit = left - margin - 1.0;
    int count = changed + 1;
    while (count < vertices && x(count - 1) >= limit) ++count;
    ok = DrawStrip(layer, cr, curves, left, rect.R, 0, count);
    // On the left, where the path ends: what moved there came from points
    // now gone, so the end is drawn again from the oldest points.
    const int right = std::min(rect.L + static_cast<int>(std::ceil(1.0 / density + reach)) + 2, left);
    int first = vertices - 1;
    while (first > 0 && x(first) < right + margin + 1.0) --first;
    if (ok && right > rect.L) ok = DrawStrip(layer, cr, curves, rect.L, right, first, vertices);
  }
  if (!ok) {
    Release();
    return false;
  }
  cairo_surface_flush(layer.surface);
  layer.valid = true;
  layer.positions = positions_;
  layer.ys = ys_;
  lastDrawn_ = rect.R - left;

  // The ring from its origin on, then its start after the wrap.
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  const int wrap = rect.R - layer.origin;
  cairo_set_source_surface(cr, layer.surface, rect.L - layer.origin, rect.T);
  cairo_rectangle(cr, rect.L, rect.T, wrap - rect.L, rect.H());
  cairo_fill(cr);
  if (layer.origin > 0) {
    cairo_set_source_surface(cr, layer.surface, wrap, rect.T);
    cairo_rectangle(cr, wrap, rect.T, rect.R - wrap, rect.H());
    cairo_fill(cr);
  }
  cairo_restore(cr);
  return true;
}

}  // namespace tessaro
