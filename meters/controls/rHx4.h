// One curve of the history display: a magnitude per sample goes into a peak
// follower whose state fills columns of a ring; the ring holds a column per
// 1/density pixel of the display, so its span follows the History parameter.
// The editor draws the ring with the newest column on the right edge.
//
// Editor thread only: the display feed replays the audio thread's samples
// into Push on the editor's timer, so the ring can grow whenever the display
// gets wider without anybody else looking at it.
#pragma once

#include <vector>

#include "editor/IControl.h"
#include "editor/ycairo.h"
#include "meters/ZeroObject.h"

namespace tessaro {

class rHx4 : public IControl, public ZeroObject, public ycairo_gui {
 public:
  static constexpr int kHistoryParam = 7;
  static constexpr double kLongestSpan = 360.0;

  rHx4(IPlugBase* plug, ycairo_canvas* canvas, const IRect& rect, ZeroRegistry* registry, double density = 1.5);
  ~rHx4() override;

  // Per sample; never allocates. A magnitude that is not finite counts as 0,
  // so one broken sample cannot hold the follower for good.
  virtual void Push(double x) noexcept;
  // Editor timer: true (once) when a column closed since the last call.
  bool TakeChanged() noexcept {
    const bool changed = changed_;
    changed_ = false;
    return changed;
  }

  // Follower times in ms at fs.
  void SetTimes(double attackMs, double releaseMs, double fs);
  double ReleaseMs() const { return releaseMs_; }
  void SetSampleRate(double fs);
  // The History seconds the ring spans; recomputes the column length and
  // grows the ring when the display got wider than it holds.
  void SetSpan(double seconds);
  void SetRange(double minDb, double maxDb);
  void SetColours(const IColour& start, const IColour& end, const IColour& line);
  void SetLine(bool on, double width);
  void SetFill(bool on) { fill_ = on; }
  void SetGlow(bool on) { glow_ = on; }
  void SetTopAnchored(bool on) { topAnchored_ = on; }
  void SetDbMode(bool on) { dbMode_ = on; }
  void SetPaused(bool paused) noexcept { paused_ = paused; }
  // Clears the ring and the follower.
  void ResetRing();

  void Paint(IGraphics& graphics) override;
  void SetRect(const IRect& rect) override;
  void SetScale(double factor) override { scale_ = factor; }

  // --- drawing in parts (the history display keeps the curves it drew) ---
  // Takes up a new History span before a paint.
  void FollowHistory();
  // The points of the path across the whole width: one a column, the first
  // twice at the right edge.
  int Vertices() const { return static_cast<int>(rect_.W() * density_) + 1; }
  // The heights of count points: ys[0] for the column `position` being
  // filled, then one column further back each.
  void Heights(int position, double* ys, int count);
  // Points first to count - 1 of the path, stroked and filled as Paint
  // does; point 0 lies on the right edge, point k > 0 at
  // rect.L + (Vertices() - k) / density.
  void Draw(cairo_t* cr, const double* ys, int first, int count);
  // How far the widest stroke reaches either side of the path, in pixels.
  double Reach() const;
  // Everything besides the heights that the picture depends on.
  struct Look {
    IColour start, end, line, glow;
    bool lineOn, fill, glowOn, topAnchored, hidden;
    double lineWidth, scale, density;
    IRect rect;
    bool operator==(const Look&) const = default;
  };
  Look CurrentLook() const {
    return {start_, end_, line_, glowColour_, lineOn_, fill_, glow_, topAnchored_, IsHidden(), lineWidth_, scale_,
            density_, rect_};
  }

  bool Paused() const noexcept { return paused_; }
  int RingSize() const noexcept { return ringSize_; }
  int WritePosition() const noexcept { return pos_; }
  double SamplesPerColumn() const { return samplesPerColumn_; }
  double Level(int column) const noexcept;
  // The column's height in pixels from the rectangle and the range.
  double ColumnY(int column);
  double Density() const { return density_; }
  const IColour& StartColour() const { return start_; }
  const IColour& EndColour() const { return end_; }
  const IColour& LineColour() const { return line_; }
  bool LineOn() const { return lineOn_; }
  bool TopAnchored() const { return topAnchored_; }
  double LineWidth() const { return lineWidth_; }
  bool FillOn() const { return fill_; }
  bool GlowOn() const { return glow_; }

 protected:
  // Closes the current column after its share of samples.
  bool CountSample() noexcept;
  void Store(int column, double level) noexcept;
  // Re-derives the column length from span, fs and width.
  void UpdateColumns();
  void InvalidateY();
  // A new ring of `size` zero columns.
  void Regrow(int size);

  double density_;
  double fs_ = 44100.0;
  double span_ = 30.0;
  double lastHistory_ = -1.0;
  double samplesPerColumn_ = 1.0;
  int ringSize_ = 0;
  std::vector<double> levels_;
  std::vector<char> yValid_;  // y_ holds the column's height
  std::vector<double> y_;
  int pos_ = 0;
  int count_ = 0;  // samples in the current column
  float state_ = 0.0f;
  float attack_ = 0.0f, release_ = 0.0f;
  double attackMs_ = 1e-9, releaseMs_ = 100.0;
  bool paused_ = false;
  bool changed_ = false;
  IColour start_{255, 255, 255, 255}, end_{255, 0, 0, 0}, line_{255, 255, 255, 255};
  IColour glowColour_{255, 0, 0, 0};
  bool lineOn_ = true, fill_ = true, topAnchored_ = false, dbMode_ = false, glow_ = true;
  double lineWidth_ = 1.0;
  double scale_ = 1.0;
  double minDb_ = -24.0, maxDb_ = 0.0;
};

// The overs row: a dot wherever a column's peak reached the threshold.
class rHx_OverDot : public rHx4 {
 public:
  rHx_OverDot(IPlugBase* plug, ycairo_canvas* canvas, const IRect& rect, ZeroRegistry* registry);
  void Push(double x) noexcept override;
  void Paint(IGraphics& graphics) override;
  void SetDot(double position, double radius) {
    position_ = position;
    radius_ = radius;
  }
  double Threshold() const { return threshold_; }

 private:
  double peak_ = 0.0;  // of the current column
  double threshold_ = 1.0;
  double radius_ = 10.0;
  double position_ = 0.1;
};

}  // namespace tessaro
