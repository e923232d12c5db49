// The spectrum analyser: three curves ("Instant", "Peak", "Hold") that decay
// towards the averaged spectrum of the output on a logarithmic frequency axis
// with a dB scale, and a press-and-drag readout of frequency, note and level.
// Editor thread only: the display hands it the averaged spectrum each frame.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "editor/CurveStroke.h"
#include "editor/IControl.h"
#include "editor/ycairo.h"

namespace tessaro {

class gFFTAnalyzer : public IControl {
 public:
  static constexpr int kCurves = 3;
  static constexpr double kFloorDb = -84.0;
  static constexpr double kTopDb = 10.0;

  struct Curve {
    const char* name;
    std::vector<double> values;  // per bin
    double decayMs;
    double coefficient = -1.0;  // per editor frame; -1: recompute
    double smoothing = -1.0;    // octaves; -1: off
    double lineWidth;
    bool on = true;
    bool fillHidden = true;
    bool glow = false;
    IColour colour{255, 255, 255, 255};
  };

  gFFTAnalyzer(IPlugBase* plug, const IRect& rect);

  // Powers of two 16..32768; anything else is ignored (false).
  bool SetSize(int size);
  void SetSampleRate(double fs);
  void SetFrequencyRange(double low, double high);
  void SetOctaveGain(double db);
  void SetDecay(int curve, double ms);
  void SetSmoothing(int curve, double octaves);
  void SetReferencePitch(double hz);
  void SetRelativeReadout(bool on) { relative_ = on; }
  // Zeroes the curves and recomputes the bin table on the next frame.
  void Reset();
  void SetRect(const IRect& rect) override;
  void SetScale(double factor) override { scale_ = factor; }

  // The averaged spectrum, Bins() values, written by the display each frame
  // unless the analyser is frozen.
  double* Input() { return input_.data(); }
  bool Frozen() const { return frozen_; }
  // One editor frame: the curves decay towards the weighted input.
  void UpdateCurves(double frameRate);

  void MouseDown(int x, int y, const IMouseState& mouse) override;
  void MouseDrag(int x, int y, int dX, int dY, const IMouseState& mouse) override;
  void MouseUp(int x, int y, const IMouseState& mouse) override;

  int Size() const { return size_; }
  int Bins() const { return size_ / 2 + 1; }
  double LowFrequency() const { return low_; }
  double HighFrequency() const { return high_; }
  double ReferencePitch() const { return reference_; }
  Curve& CurveAt(int i) { return curves_[static_cast<std::size_t>(i)]; }
  const Curve& CurveAt(int i) const { return curves_[static_cast<std::size_t>(i)]; }
  double BinFrequency(int bin) const { return bin * fs_ / size_; }
  double Weight(int bin);
  // The x position of a frequency inside the rectangle.
  double XFor(double f) const;
  double FrequencyAt(double x) const;
  // The readout's three lines for the pointer at x.
  std::string ReadoutText(double x);
  bool ReadoutVisible() const { return readoutVisible_; }
  // The level a curve shows for a bin, in pixels.
  double YFor(double value) const;

 protected:
  struct Bin {
    double weighted = -1.0;
    double frequency = -1.0;
    double octave = 0.0;
    double weight = -1.0;
    double x = 0.0;
    bool drawn = false;
  };
  void Allocate();
  void FillBins();
  // The readout level: the largest curve value over the weight at x.
  double ReadoutLevel(double x, int* lowBin);

  int size_ = 4096;
  double fs_ = 44100.0;
  double low_ = 1.0;
  double high_ = 22050.0;
  double octaveGain_ = 1.0;
  double reference_ = 440.0;
  bool relative_ = false;
  bool frozen_ = false;
  bool readoutVisible_ = false;
  int readoutX_ = 0, readoutY_ = 0;
  double scale_ = 1.0;
  bool binsValid_ = false;
  std::vector<double> input_;
  std::vector<Bin> bins_;
  std::vector<int> drawn_;  // the bins drawn, in order: a curve visits only these
  std::vector<double> octaves_;
  std::vector<double> weighted_;
  std::array<Curve, kCurves> curves_;
};

class gFFTAnalyzer_cairo : public gFFTAnalyzer, public ycairo_gui, public ycairo_text {
 public:
  gFFTAnalyzer_cairo(IPlugBase* plug, ycairo_canvas* canvas, const IRect& rect, const ITextStyle& style);
  void Paint(IGraphics& graphics) override;
  // Curves drawn with cairo's stroker instead of straight into the pixels:
  // the slow way, kept for targets the direct one cannot write and to
  // compare pictures with.
  void SetCairoCurves(bool on) { cairoCurves_ = on; }

 private:
  void DrawCurve(cairo_t* cr, const Curve& curve);
  void DrawCurveWithCairo(cairo_t* cr, const Curve& curve);
  void DrawReadout(cairo_t* cr);

  bool cairoCurves_ = false;
  // The curve's polyline in pixels: the start at the left edge, the drawn
  // bins, the end at the right edge.
  std::vector<double> xs_, ys_;
  std::vector<CurveColour> fillColours_;
  CurveStroke stroke_;
};

}  // namespace tessaro
