/*
 * Places labelled frequencies on a logarithmic axis and paints them as vertical grid lines with
 * text. FrequencyGridLabels picks candidate frequencies with Labelled and maps each one to an x
 * offset. It keeps a label only when that label is clear of both edges and of the last kept label.
 * Paint alternates major and minor styles by each label's position in that list, drawing all the
 * lines first and then the text.
 */
#include "meters/controls/gFFTFreqDraw.h"

#include <algorithm>
#include <cmath>

namespace tessaro {
namespace {

// Candidates are multiples of 10 Hz: every 10 below 80, every 100 up to 798, every 1000 up to
// 13998, then every 4000. So 16000 and 20000 are labelled, but 800 and 14000 are not.
bool Labelled(long f) {
  if (f < 80) return f % 10 == 0;
  if (f <= 798) return f % 100 == 0;
  if (f <= 13998) return f % 1000 == 0;
  return f % 4000 == 0;
}

// Frequencies of 800 and above appear in whole kHz, so 2000 gives "2k".
std::string LabelText(long f) { return f < 800 ? std::to_string(f) : std::to_string(f / 1000) + "k"; }

void SetSource(cairo_t* cr, const IColour& c) {
  cairo_set_source_rgba(cr, c.R / 255.0, c.G / 255.0, c.B / 255.0, c.A / 255.0);
}

void Segment(cairo_t* cr, double x, double from, double to) {
  // Segments of zero or negative length are skipped, as happens on a control too short for a gap.
  if (to <= from) return;
  cairo_move_to(cr, x, from);
  cairo_line_to(cr, x, to);
}

}  // namespace

std::vector<FrequencyLabel> FrequencyGridLabels(double low, double high, double width, double spacing) {
  std::vector<FrequencyLabel> labels;
  if (!(low > 0.0) || !(high > low) || !(width > 0.0)) return labels;
  const double span = std::log10(high / low);
  double previous = -1e9;
  // With 20..20000 Hz over 600 px, 100 Hz falls at 139.8 and 200 Hz at 200. A skipped label does
  // not update previous, so spacing is measured from the last kept label.
  for (long f = static_cast<long>(std::ceil(low / 10.0)) * 10; f <= high; f += 10) {
    if (!Labelled(f)) continue;
    const double x = width * std::log10(f / low) / span;
    if (x < spacing || x > width - spacing || x - previous < spacing) continue;
    labels.push_back({static_cast<double>(f), x, LabelText(f)});
    previous = x;
  }
  return labels;
}

void gFFTFreqDraw::SetFrequencyRange(double low, double high) {
  low_ = std::max(low, 1.0);
  // low is at least 1 Hz and high at least 1 Hz above it, which keeps the log span positive.
  high_ = std::max(high, low_ + 1.0);
  MarkDirty(false);
}

gFFTFreqDraw_cairo::gFFTFreqDraw_cairo(IPlugBase* plug, ycairo_canvas* canvas, const IRect& rect,
                                       const IColour& major, const ITextStyle& majorStyle, const IColour& minor,
                                       const ITextStyle& minorStyle)
    : gFFTFreqDraw(plug, rect),
      ycairo_gui(canvas, &rect_, &drect_),
      ycairo_text(canvas),
      major_(major),
      minor_(minor),
      majorStyle_(majorStyle),
      minorStyle_(minorStyle) {}

void gFFTFreqDraw_cairo::Paint(IGraphics&) {
  cairo_t* cr = Context();
  if (!cr || IsHidden()) return;
  const double s = labelScale_;
  const double size = majorStyle_.size * s;
  const double small = 0.65 * size;
  const double top = rect_.T, height = rect_.H();
  // Two label widths apart, so "10k" beside "8k" still reads.
  const auto labels = FrequencyGridLabels(low_, high_, rect_.W(), 2.2 * size);
  BeginPaint(rect_);
  cairo_save(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_line_width(cr, 1.0);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const bool odd = i % 2 == 1;
    // A whole pixel plus 0.5, with antialiasing off, gives a crisp one-pixel line.
    const double x = std::floor(rect_.L + labels[i].x) + 0.5;
    SetSource(cr, odd ? minor_ : major_);
    if (odd) {
      // The gaps in each line leave room for its label. Minor labels sit higher (baseline 15 ×
      // scale) than major ones (30 × scale).
      Segment(cr, x, top + 1.5 * size, top + height / 3.0);
      Segment(cr, x, top + 0.75 * height, rect_.B);
    } else {
      Segment(cr, x, top, top + 13.0);
      Segment(cr, x, top + 30.0 * s + 0.3 * size, top + 2.0 * height / 3.0);
      Segment(cr, x, top + 0.9 * height, rect_.B);
    }
    cairo_stroke(cr);
  }
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  SelectFace(cr);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const bool odd = i % 2 == 1;
    cairo_set_font_size(cr, odd ? small : size);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, labels[i].text.c_str(), &extents);
    SetSource(cr, odd ? minorStyle_.colour : majorStyle_.colour);
    // The label is centred on its grid line. Removing the bearing centres the visible ink rather
    // than the text's advance box.
    cairo_move_to(cr, rect_.L + labels[i].x - extents.width / 2.0 - extents.x_bearing,
                  top + (odd ? 15.0 : 30.0) * s);
    cairo_show_text(cr, labels[i].text.c_str());
  }
  cairo_restore(cr);
  EndPaint();
}

}  // namespace tessaro
