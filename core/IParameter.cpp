/*
 * Implements defining a parameter, moving it to a new range, and converting between its actual
 * value, its normalised position and its display text. DefineInt, DefineBool and DefineEnum each
 * set their type first and then pass everything to DefineDouble, which stores name, label, range,
 * step, display precision and curve shape. NormalisedFor computes ((v - min) / (max - min))^(1 /
 * shape), and FromNormalised inverts it as min + n^shape * (max - min). Display texts map integer
 * values to names. DisplayTextFor shows them in place of a number, LabelText hides the unit for
 * them, and TextToValue reads them back.
 */
#include "core/IParameter.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessaro {

void CopyText(char* dst, const char* src, std::size_t capacity) {
  if (!dst || capacity == 0) return;
  if (!src) src = "";
  // strnlen reads at most capacity - 1 bytes, so src needs no terminator within that span. With
  // capacity 32, a 40-byte name keeps its first 31 bytes plus the terminator.
  std::size_t n = strnlen(src, capacity - 1);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

namespace {

// How many decimals a display text needs for this step (0..6).
int PrecisionOf(double step) {
  int precision = 0;
  // Multiplies by ten until the step is whole. A step of 0.25 becomes 2.5 and then 25, giving
  // precision 2. The cap of 6 stops steps that never become whole.
  for (double s = step; precision < 6 && s != std::floor(s); s *= 10.0) ++precision;
  return precision;
}

}  // namespace

IParameter::IParameter() { displayCache_.reserve(20); }

void IParameter::DefineDouble(const char* name, double defaultValue, double min, double max,
                              double step, const char* label, double shape) {
  if (type_ == kTypeNone) type_ = kTypeDouble;
  CopyText(name_, name, sizeof name_);
  CopyText(label_, label, sizeof label_);
  group_[0] = '\0';
  value_.Store(defaultValue);
  default_ = defaultValue;
  min_ = min;
  step_ = step;
  // Keeps the range from being empty. min 0, max 0, step 1 stores max 1.
  max_ = std::max(max, min + step);
  reciprocalStep_ = 1.0 / step;
  precision_ = PrecisionOf(step);
  SetCurveShape(shape);
}

void IParameter::DefineInt(const char* name, int defaultValue, int min, int max, const char* label) {
  if (type_ == kTypeNone) type_ = kTypeInt;
  // Type is already kTypeInt, so DefineDouble's own type check leaves it unchanged.
  DefineDouble(name, defaultValue, min, max, 1.0, label, 1.0);
}

void IParameter::DefineBool(const char* name, bool defaultValue, const char* label) {
  if (type_ == kTypeNone) type_ = kTypeBool;
  DefineDouble(name, defaultValue ? 1.0 : 0.0, 0.0, 1.0, 1.0, label, 1.0);
  AddDisplayText(0, "off");
  AddDisplayText(1, "on");
}

void IParameter::DefineEnum(const char* name, int defaultValue, int count, const char* label) {
  if (type_ == kTypeNone) type_ = kTypeEnum;
  // One entry gives max 0, which DefineDouble raises to 1 through its min + step rule.
  DefineDouble(name, defaultValue, 0.0, count - 1, 1.0, label, 1.0);
}

void IParameter::Rerange(double defaultValue, double min, double max, double shape, double step,
                         const char* label) {
  // With old range 0..10, new range 0..20 and default 15, the first clamp gives 10 and the second
  // keeps 10.
  default_ = std::clamp(defaultValue, min_.Load(), std::max(min_.Load(), max_.Load()));
  CopyText(label_, label, sizeof label_);
  SetCurveShape(shape);
  // A step of zero or less keeps the current step and precision.
  if (step > 0.0) {
    step_ = step;
    reciprocalStep_ = 1.0 / step;
    precision_ = PrecisionOf(step);
  }
  max_ = max;
  min_ = min;
  default_ = std::clamp(default_, min_, std::max(min_, max_));
}

void IParameter::SetCurveShape(double shape) {
  // A shape of zero is ignored, because NormalisedFor divides by the shape.
  if (shape != 0.0) shape_ = shape;
}

void IParameter::AddDisplayText(int value, const char* text) {
  DisplayText entry{value, {}};
  CopyText(entry.text, text, sizeof entry.text);
  displayTexts_.push_back(entry);
}

// The upper bound is max(min, max) because std::clamp needs lo <= hi, and Rerange or SetMin/SetMax
// can leave max below min.
void IParameter::SetClamped(double value) { value_.Store(std::clamp(value, min_.Load(), std::max(min_.Load(), max_.Load()))); }

double IParameter::NormalisedFor(double v) const {
  // A value above the range whose negation lies inside it is negated. With range -20..0 and v 6, v
  // becomes -6, which is 0.7 at shape 1.
  if (type_ != kTypeNone && v > max_ && -v >= min_) v = -v;
  v = std::clamp(v, min_.Load(), std::max(min_.Load(), max_.Load()));
  return std::pow((v - min_) / (max_ - min_), 1.0 / shape_);
}

double IParameter::FromNormalised(double normalised) const {
  double a = min_ + std::pow(normalised, shape_) * (max_ - min_);
  // For an int 0..10, normalised 0.44 gives 4.4, which rounds to 4. Double parameters are not
  // stepped, and nothing clamps at min.
  if (type_ != kTypeDouble) a = std::floor(a / step_ + 0.5) * step_;
  return std::min(a, max_.Load());
}

const std::string& IParameter::DisplayTextFor(double v, bool isNormalised, bool useDisplayTexts) {
  // Room for the longest fixed-point text of a double.
  char text[512];
  DisplayTextFor(v, isNormalised, text, sizeof text, useDisplayTexts);
  // The returned reference stays valid only until the next call on this parameter.
  displayCache_.assign(text);
  return displayCache_;
}

void IParameter::DisplayTextFor(double v, bool isNormalised, char* buffer, std::size_t capacity,
                                bool useDisplayTexts) const {
  if (!buffer || capacity == 0) return;
  // Same shape formula as FromNormalised, without the stepping.
  if (isNormalised) v = min_ + std::pow(v, shape_) * (max_ - min_);
  if (useDisplayTexts && !displayTexts_.empty()) {
    // Truncation toward zero, done in double so that huge values stay defined.
    const double key = std::trunc(v);
    for (const DisplayText& entry : displayTexts_) {
      if (static_cast<double>(entry.value) == key) {
        if (entry.text[0] != '\0') {
          CopyText(buffer, entry.text, capacity);
          return;
        }
        // A matching entry with empty text falls back to a number.
        break;
      }
    }
  }
  int precision = precision_;
  // An end of the range off the step grid (the top of "dB Scale", -0.5) is
  // shown as it is, and so is a value nearer to it than to the grid: the
  // text then reads back to the value shown, not to a step away from it.
  double end = v;
  const bool rangeEnd = v == min_ || v == max_;
  if (!rangeEnd) end = std::fabs(v - min_) < std::fabs(v - max_) ? min_ : max_;
  if (negateDisplay_) {
    v = -v;
    end = -end;
  }
  const double stepped = std::round(v * reciprocalStep_) / reciprocalStep_;
  const double endStepped = std::round(end * reciprocalStep_) / reciprocalStep_;
  // For range -20..-0.5 with step 1, v -0.5 is a range end. round(-0.5) gives -1, which differs
  // from -0.5, and PrecisionOf(-0.5) is 1, so the text shows "-0.5".
  if (endStepped != end && (rangeEnd || std::fabs(v - end) < std::fabs(v - stepped))) {
    precision = std::max(precision, PrecisionOf(end));
    v = end;
  } else {
    v = stepped;
  }
  if (v == 0.0) v = 0.0;  // never "-0.0"
  *fmt::format_to_n(buffer, capacity - 1, "{:.{}f}", v, precision).out = '\0';
}

const char* IParameter::LabelText() const {
  // The unit is dropped when the current value is shown by name, so "on" gets no unit after it.
  const double key = std::trunc(value_.Load());
  for (const DisplayText& entry : displayTexts_) {
    if (static_cast<double>(entry.value) == key && entry.text[0] != '\0') return "";
  }
  return label_;
}

std::optional<int> IParameter::TextToValue(const char* text) const {
  if (!text) return std::nullopt;
  // The first entry with a matching text wins when texts repeat.
  for (const DisplayText& entry : displayTexts_) {
    if (std::strcmp(entry.text, text) == 0) return entry.value;
  }
  return std::nullopt;
}

}  // namespace tessaro
