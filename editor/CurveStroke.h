// Strokes and fills of x-monotone polylines (a spectrum, a history curve)
// drawn straight into 4-byte pixels, in a few percent of what cairo's general
// stroker and rasterizer take for the same picture.
//
// A stroke of width w with round joins is the union of capsules (a segment
// grown by a disc of radius w/2). A vertical line meets each capsule in one
// interval, and for an x-monotone polyline the capsules that reach the line
// overlap, so the stroke meets it in one interval too: its lowest and highest
// ends over the segments within w/2. A few such lines per pixel column give
// the coverage; each pixel is blended once per stroke, as cairo's stroke does.
// A polyline that starts or ends inside the clip continues flat to its
// edge; the ends are cut square, as cairo's default cap does. Editor thread
// only; the scratch buffers are kept so that a frame allocates nothing once
// they have grown.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <vector>

#include "editor/EditorTypes.h"

namespace tessaro {

// Pixels as cairo's ARGB32 (premultiplied) or RGB24 keep them: native-endian
// 0xAARRGGBB, rows of `stride` pixels. User pixel (x, y) is
// bits[(y + offsetY) * stride + x + offsetX]; `clip` is in user pixels and
// lies inside the buffer.
struct CurvePixels {
  std::uint32_t* bits = nullptr;
  int stride = 0;
  int offsetX = 0, offsetY = 0;
  IRect clip;
};

// A straight (not premultiplied) colour: channels 0..255 and its opacity
// 0..1.
struct CurveColour {
  double r = 255.0, g = 255.0, b = 255.0, a = 1.0;
  static CurveColour Of(const IColour& c, double alphaShare = 1.0) {
    return {double(c.R), double(c.G), double(c.B), c.A / 255.0 * alphaShare};
  }
};

// A premultiplied colour ready for blending over a pixel: red and blue,
// alpha and green, each times 256 in a half of 32 bits, and what of the
// pixel shows through, in 1/256.
struct CurvePremultiplied {
  std::uint32_t rb = 0, ag = 0, keep = 256;
};

class CurveStroke {
 public:
  // Vertical lines sampled per pixel column, worked on side by side.
  static constexpr int kSubColumns = 4;

  // Sets the polyline: x should not decrease (a smaller x is taken as the
  // one before it); points with a non-finite coordinate are left out and a
  // far coordinate is brought within a million pixels (a far y changes
  // nothing on the picture).
  void SetPoints(const double* x, const double* y, int n);

  // Blends the colour over the stroke of the given width, each pixel once.
  void Stroke(const CurvePixels& target, double width, const CurveColour& colour);
  // Strokes of one colour at several widths and opacities (a glow), as if
  // stroked one after another, in one pass: the pixels see one blend each.
  // Layers past kMaxLayers are left out.
  struct Layer {
    double width;
    double opacity;  // on top of the colour's
  };
  static constexpr int kMaxLayers = 4;
  void Stroke(const CurvePixels& target, const Layer* layers, int count, const CurveColour& colour);

  // Fills from the polyline down to the clip's bottom. colours[i] colours
  // the stretch that ends at point i as given to SetPoints (from the kept
  // point before it; a point left out joins its stretch to the next), and
  // colours[n] the flat continuation past the last point: n + 1 colours.
  void FillBelow(const CurvePixels& target, const CurveColour* colours);

  // Whether strokes may use the wide registers where the machine has them
  // (on by default); off, they take the way every machine has. The pictures
  // are the same either way.
  static void AllowWideLanes(bool allowed);

 private:
  // The segments near a vertical line; it only moves right.
  struct Window {
    std::size_t first = 0, last = 0;
  };
  // The ends of the strokes of radii r[0] >= r[1] >= ... on the vertical
  // lines of the pixel column at x: lo[k][j] and hi[k][j] on line j, with
  // lo > hi where stroke k misses it. All lines at once where the machine
  // has the registers for it, two and two otherwise (each pair keeping its
  // window).
  using Ends = double[kMaxLayers][kSubColumns];
  void Spans(double x, const double* r, int layers, Window (&windows)[2], Ends& lo, Ends& hi) const;
  void SpansWide(double x, const double* r, int layers, Window& window, Ends& lo, Ends& hi) const;
  template <typename Lines>
  void SpansOf(const Lines& sx, const double* r, int layers, Window& window, Lines* lo, Lines* hi) const;
  void Prepare(const IRect& clip);

  std::vector<double> px_, py_;  // the polyline as set
  std::vector<int> index_;       // each kept point's place in the input
  // The polyline for one stroke, continued flat to the clip's edges.
  std::vector<double> x_, y_;
  struct Segment {
    enum Kind : int { kPoint, kVertical, kFlat, kSloped };
    Kind kind = kPoint;
    double slope = 0.0;    // dy / dx
    double stretch = 0.0;  // length / dx: the band's half height over r
    double run = 0.0;      // dx / dy
    double reach = 0.0;    // length^2 / dy
  };
  std::vector<Segment> segments_;
  // Each column of a fill: the first row it covers whole and its colour
  // there, ready for blending.
  struct Solid {
    int top;
    CurvePremultiplied colour;
  };
  std::vector<Solid> solid_;
  // A stroke's column in the making: per row and layer, the partial shares
  // of the lines and the change in the count of lines covering whole rows.
  struct Cell {
    double part = 0.0;
    int whole = 0;
  };
  std::vector<Cell> cells_;
  std::vector<std::uint8_t> marks_;  // per row: its cells hold something
};

// The context's current target (its group, when one is pushed) as pixels,
// clipped to the context's clip and to `bounds`, flushed for direct writes.
// False when the target is not an image of 4-byte pixels, the transform is
// not a whole-pixel translation or nothing is visible: draw with cairo then.
bool BeginDirectPixels(cairo_t* cr, const IRect& bounds, CurvePixels* pixels);
// Tells cairo that the pixels under the clip were written.
void EndDirectPixels(cairo_t* cr, const CurvePixels& pixels);

}  // namespace tessaro
