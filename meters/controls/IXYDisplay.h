// The character trail over the XY pad: the audio thread writes where the
// limiter's effective character sits, the editor draws the latest points as
// fading dots, newest largest and brightest, while the signal is active.
//
// The points live in fixed rings of the longest trail, as relaxed atomics,
// so the audio thread never waits, allocates or races the editor; a shorter
// trail uses the front of the rings.
#pragma once

#include <array>
#include <atomic>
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

  // Audio thread; never allocates or locks. x and y are 0..1; level is the
  // larger channel level of the output.
  void Feed(double x, double y, double level) noexcept;
  // Editor timer: true (once) when points arrived since the last call.
  bool TakeChanged() noexcept { return changed_.exchange(false, std::memory_order_relaxed); }

  // Editor thread. Rebuilds the ramp from the newest (start) to the oldest
  // (end) colour; a new count (at least 2, at most kMaxPoints) restarts the
  // trail.
  void SetRamp(const IColour& start, const IColour& end, int points = 0);
  void SetDotSize(double fraction) { dotSize_ = fraction; }

  void MouseDown(int x, int y, const IMouseState& mouse) override;

  int Points() const noexcept { return points_.load(std::memory_order_relaxed); }
  int WriteIndex() const noexcept { return index_.load(std::memory_order_relaxed); }
  double Activity() const noexcept { return activity_.load(std::memory_order_relaxed); }
  double DotSize() const { return dotSize_; }
  int BlendOperator() const { return blendOperator_ ? *blendOperator_ : 0; }
  const std::vector<IColour>& Ramp() const { return ramp_; }
  IColour StartColour() const { return start_; }
  IColour EndColour() const { return end_; }
  double X(int i) const noexcept { return x_[static_cast<std::size_t>(i)].load(std::memory_order_relaxed); }
  double Y(int i) const noexcept { return y_[static_cast<std::size_t>(i)].load(std::memory_order_relaxed); }
  // Radius of the k-th newest but one dot (k = Points() is the newest) for a
  // display `height` pixels high.
  double DotRadius(int k, double height) const;

 protected:
  // The right-button menu: colours, blend, length and dot size.
  void ShowMenu(int x, int y);

  int* blendOperator_;
  std::atomic<int> points_{kDefaultPoints};
  std::atomic<int> index_{0};
  std::atomic<double> activity_{0.0};
  std::atomic<bool> changed_{false};
  std::array<std::atomic<double>, kMaxPoints> x_;
  std::array<std::atomic<double>, kMaxPoints> y_;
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
