// The analyser's frequency grid: labelled lines at round frequencies on the
// same logarithmic axis as the analyser, alternating between a large and a
// small label row so that neighbours do not collide.
#pragma once

#include <string>
#include <vector>

#include "editor/IControl.h"
#include "editor/ycairo.h"

namespace tessaro {

struct FrequencyLabel {
  double frequency;
  double x;  // from the left edge
  std::string text;
};

// The labelled frequencies between low and high on a `width`-pixel axis,
// each at least `spacing` pixels from the previous one and from both edges.
std::vector<FrequencyLabel> FrequencyGridLabels(double low, double high, double width, double spacing);

class gFFTFreqDraw : public IControl {
 public:
  gFFTFreqDraw(IPlugBase* plug, const IRect& rect) : IControl(plug, rect) {}
  void SetFrequencyRange(double low, double high);
  void SetLabelScale(double factor) { labelScale_ = factor; }
  void SetScale(double factor) override { labelScale_ = factor; }
  double LowFrequency() const { return low_; }
  double HighFrequency() const { return high_; }

 protected:
  double low_ = 15.0;
  double high_ = 21000.0;
  double labelScale_ = 1.0;
};

class gFFTFreqDraw_cairo : public gFFTFreqDraw, public ycairo_gui, public ycairo_text {
 public:
  // The major labels and lines in `major` with `majorStyle`, the minor ones
  // in `minor` with `minorStyle`.
  gFFTFreqDraw_cairo(IPlugBase* plug, ycairo_canvas* canvas, const IRect& rect, const IColour& major,
                     const ITextStyle& majorStyle, const IColour& minor, const ITextStyle& minorStyle);
  void Paint(IGraphics& graphics) override;

 private:
  IColour major_, minor_;
  ITextStyle majorStyle_, minorStyle_;
};

}  // namespace tessaro
