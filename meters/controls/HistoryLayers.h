// The history display's curves kept as pictures between frames. The curves
// move left by whole columns; every few columns (three at 1.5 columns a
// pixel) that is a whole number of pixels, so a picture drawn that many
// columns ago is the picture of now moved left, but for the newest columns
// and any column whose height changed since. A picture per phase of that
// cycle is kept; each frame the one in phase is moved, only the strip on
// the right (and any changed part) is drawn again, and the picture is laid
// over the display. A picture is a ring of columns: moving it moves where
// it starts, not its pixels. Editor thread only.
#pragma once

#include <cairo.h>

#include <vector>

#include "editor/EditorTypes.h"
#include "meters/controls/rHx4.h"

namespace tessaro {

class HistoryLayers {
 public:
  HistoryLayers() = default;
  ~HistoryLayers();
  HistoryLayers(const HistoryLayers&) = delete;
  HistoryLayers& operator=(const HistoryLayers&) = delete;

  // Draws the curves (in order, each over the ones before) onto cr inside
  // rect, as their own Paint would, from the kept pictures. False, with
  // nothing drawn, when they cannot be kept (curves of different column
  // widths, a width with no whole-pixel cycle, a cairo failure): the caller
  // then paints them directly.
  bool Paint(cairo_t* cr, const IRect& rect, const std::vector<rHx4*>& curves);
  // Forgets the pictures; the next paint draws them whole.
  void Invalidate();

  // What the last paint did, for tests: how many pixels wide the strip it
  // drew again was (the whole width when it drew everything).
  int LastDrawnWidth() const { return lastDrawn_; }

 private:
  struct Layer {
    cairo_surface_t* surface = nullptr;
    bool valid = false;
    int origin = 0;                        // the picture's column at the display's left edge
    std::vector<int> positions;            // each curve's write position when drawn
    std::vector<std::vector<double>> ys;   // each curve's heights when drawn
  };
  void Release();
  bool Prepare(const IRect& rect, int phases);
  // Clears the columns x0..x1 (editor pixels) of the picture and draws
  // points first to count - 1 of each shown curve into them.
  bool DrawStrip(Layer& layer, cairo_t* cr, const std::vector<rHx4*>& curves, int x0, int x1, int first,
                 int count);
  // The same for columns that lie in one piece of the ring.
  bool DrawPiece(Layer& layer, cairo_t* cr, const std::vector<rHx4*>& curves, int x0, int x1, int first,
                 int count);
  // Copies what the layer needs from the display's context: the state the
  // curves' own paint relies on without setting it.
  static void TakeState(cairo_t* to, cairo_t* from);

  std::vector<Layer> layers_;
  std::vector<rHx4::Look> looks_;
  std::vector<int> positions_;
  std::vector<std::vector<double>> ys_;
  IRect rect_;
  int phases_ = 0;
  int lastDrawn_ = 0;
  cairo_antialias_t antialias_ = CAIRO_ANTIALIAS_DEFAULT;
  cairo_line_cap_t cap_ = CAIRO_LINE_CAP_BUTT;
  double miter_ = 10.0;
};

}  // namespace tessaro
