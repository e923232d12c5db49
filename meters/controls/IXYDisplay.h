// The character trail over the XY pad: where the limiter's effective
// character sat, drawn as fading dots, newest largest and brightest, while
// the signal is active.
//
// Editor thread only: the display feed replays the points the audio thread
// wrote. They live in fixed rings of the longest trail; a shorter trail uses
// the front of the rings.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "editor/IControl.h"
#include "editor/ycairo.h"

namespace tessaro {

class IXYDisplay : public IControl {
 public:
  static constexpr int kMaxPoints = 300;
  static constexpr int kDefaultPoints = 100;
  static constexpr double kDefaultDotSize = 0.06;
  static constexpr IColour kDefaultStart{255, 168, 120, 42};  // newest
  static constexpr IColour kDefaultEnd{60, 10, 10, 10};       // oldest
  // Below this the signal counts as gone and the trail is not drawn.
  static constexpr double kActivityFloor = 0.0001;

  // `blendOperator` is the plug-in's state field (a cairo operator number);
  // the trail reads and writes it there.
  IXYDisplay(IPlugBase* plug, const IRect& rect, int* blendOperator);

  // `times` points at (x, y), each with the output level; never allocates.
  // x and y are 0..1 (anything not finite is the centre); level is the
  // larger channel level of the output (not finite: silence).
  void Feed(double x, double y, double level, std::uint32_t times = 1) noexcept;
  // Editor timer: true (once) when points arrived since the last call.
  bool TakeChanged() noexcept {
    const bool changed = changed_;
    changed_ = false;
    return changed;
  }

  // Editor thread. Rebuilds the ramp from the newest (start) to the oldest
  // (end) colour; a new count (at least 2, at most kMaxPoints) restarts the
  // trail.
  void SetRamp(const IColour& start, const IColour& end, int points = 0);
  void SetDotSize(double fraction) { dotSize_ = fraction; }

  void MouseDown(int x, int y, const IMouseState& mouse) override;

  int Points() const noexcept { return points_; }
  int WriteIndex() const noexcept { return index_; }
  double Activity() const noexcept { return activity_; }
  double DotSize() const { return dotSize_; }
  int BlendOperator() const { return blendOperator_ ? *blendOperator_ : 0; }
  const std::vector<IColour>& Ramp() const { return ramp_; }
  IColour StartColour() const { return start_; }
  IColour EndColour() const { return end_; }
  double X(int i) const noexcept { return x_[static_cast<std::size_t>(i)]; }
  double Y(int i) const noexcept { return y_[static_cast<std::size_t>(i)]; }
  // Radius of the k-th newest but one dot (k = Points() is the newest) for a
  // display `height` pixels high.
  double DotRadius(int k, double height) const;

 protected:
  // The right-button menu: colours, blend, length and dot size.
  void ShowMenu(int x, int y);

  int* blendOperator_;
  int points_ = kDefaultPoints;
  int index_ = 0;
  double activity_ = 0.0;  // the output level, smoothed over the points
  bool changed_ = false;
  std::array<double, kMaxPoints> x_;
  std::array<double, kMaxPoints> y_;
  std::vector<IColour> ramp_;  // oldest first
  IColour start_ = kDefaultStart;
  IColour end_ = kDefaultEnd;
  double dotSize_ = kDefaultDotSize;
};

class IXYDisplay_cairo : public IXYDisplay, public ycairo_gui {
 public:
  IXYDisplay_cairo(IPlugBase* plug, ycairo_canvas* canvas, const IRect& rect, int* blendOperator);
  void Paint(IGraphics& graphics) override;
};

}  // namespace tessaro
