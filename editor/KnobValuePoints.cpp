/*
 * Keeps a knob's list of value ranges, the parameter's own range first, and re-ranges an
 * IParameter to the one picked. fullMin_ and fullMax_ track the union of all ranges so a state
 * load can widen the parameter before restoring a value.
 */
#include "editor/KnobValuePoints.h"

#include <algorithm>
#include <cmath>

namespace tessaro {

KnobRanges::KnobRanges(int paramIndex, const IParameter& param, std::string name)
    : paramIndex_(paramIndex), fullMin_(param.Min()), fullMax_(param.Max()) {
  points_.push_back(
      {param.Default(), param.Min(), param.Max(), param.Shape(), param.Step(), param.Label(), std::move(name)});
}

void KnobRanges::AddValuePoint(const ValuePoint& point) {
  points_.push_back(point);
  fullMin_ = std::min(fullMin_, point.min);
  fullMax_ = std::max(fullMax_, point.max);
}

bool KnobRanges::SelectValuePoint(IParameter& param, int i, double x, bool useX) {
  if (i < 0 || i >= static_cast<int>(points_.size())) return false;
  const ValuePoint& p = points_[static_cast<std::size_t>(i)];
  param.Rerange(p.defaultValue, p.min, p.max, p.shape, p.step, p.unit.c_str());
  param.SetClamped(useX && std::isfinite(x) ? x : param.Value());
  // A range narrower than about 2.2e-9 holds a single value, so the parameter is locked.
  param.SetLocked(std::fabs(p.max - p.min) <= 2.22045e-9);
  selected_.store(i, std::memory_order_relaxed);
  // Release after the index store: a reader that sees the new count through SelectionCount's
  // acquire load also sees the new index.
  selections_.fetch_add(1, std::memory_order_release);
  return true;
}

void KnobRanges::WidenToFullRange(IParameter& param) const {
  param.SetMax(fullMax_);
  // The default is pulled into the range after each bound changes.
  param.SetDefault(std::min(param.Default(), fullMax_));
  param.SetMin(fullMin_);
  param.SetDefault(std::max(param.Default(), fullMin_));
}

}  // namespace tessaro
