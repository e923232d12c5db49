/*
 * Designs and runs Kest_Filter, a chain of sections that are each either a one-pole form or a
 * normalised biquad, picked per section through the process and magnitude function pointers.
 * Design clamps the frequency, skips work when nothing changed within tolerance, folds kinds onto
 * first-order forms for order 1, and splits higher orders into an optional first-order section
 * plus Butterworth-spaced biquads. Process runs the sections in order and clears their state after
 * a non-finite output, while Response multiplies the sections' magnitudes. OnePolePair and
 * BiquadPair copy the coefficients of a left and a right filter into two lanes, keeping
 * pass-through values for a filter of any other shape.
 */
#include "dsp/Kest_Filter.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace tessaro {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
// Mid-band gain of the tangent high shelf as a power of its top gain; the
// value that turns the K-weighting shelf inputs into the published
// coefficients (Vb = 1.2587209302325617 for a 3.99984 dB top gain).
constexpr double kTanShelfMidExponent = 0.4996667741545416;

// Tolerance compare used by Design's early return, so parameter values that differ by no more than
// kSameInput do not trigger a redesign.
bool Same(double a, double b) { return std::fabs(a - b) <= Kest_Filter::kSameInput; }

using Section = Kest_Filter::Section;

// --- per-sample routines ---

double Biquad(Section& s, double x) noexcept {
  // Transposed direct form II.
  const double y = s.b0 * x + s.s1;
  // s1 is read before it is rewritten and s2 is read before it is overwritten; swapping these two
  // lines would feed the new s2 into s1 and shorten the delay by a sample.
  s.s1 = s.b1 * x + s.s2 - s.a1 * y;
  s.s2 = s.b2 * x - s.a2 * y;
  return y;
}

// One-pole low-pass with unity DC gain: for p = 0.9 a unit step gives 0.1, 0.19, 0.271 and so on
// towards 1.
double OnePoleLow(Section& s, double x) noexcept {
  s.s1 = s.oneMinusP * x + s.p * s.s1;
  return s.s1;
}

// Shares the low-pass state update and returns the remainder, so low plus high always sums back to
// the input.
double OnePoleHigh(Section& s, double x) noexcept {
  s.s1 = s.oneMinusP * x + s.p * s.s1;
  return x - s.s1;
}

// At DC the state settles to x, so the output is +x; the magnitude routine evaluates the same 2L -
// 1 at any frequency.
double OnePoleTwiceLowMinusInput(Section& s, double x) noexcept {
  s.s1 = s.oneMinusP * x + s.p * s.s1;
  return 2.0 * s.s1 - x;
}

// Sign-flipped twin of the routine above; the magnitude is identical and only the phase differs.
double OnePoleInputMinusTwiceLow(Section& s, double x) noexcept {
  s.s1 = s.oneMinusP * x + s.p * s.s1;
  return x - 2.0 * s.s1;
}

// Adds (g - 1) times the low-passed part, so DC is scaled by g while the top end passes unchanged;
// 6 dB gives g of about 2.
double OnePoleLowShelf(Section& s, double x) noexcept {
  s.s1 = s.oneMinusP * x + s.p * s.s1;
  return x + (s.gainLin - 1.0) * s.s1;
}

// Keeps the low-passed part and scales only the remainder x - L by g, the mirror of the low shelf.
double OnePoleHighShelf(Section& s, double x) noexcept {
  s.s1 = s.oneMinusP * x + s.p * s.s1;
  return s.s1 + s.gainLin * (x - s.s1);
}

// --- magnitude routines ---

double BiquadMagnitude(const Section& s, double frequencyHz) noexcept {
  // Evaluates the normalised biquad at e^-jw; the sign of the imaginary parts does not affect the
  // magnitude.
  const double w = kTwoPi * frequencyHz / s.rate;
  const double c1 = std::cos(w), s1 = std::sin(w);
  const double c2 = std::cos(2.0 * w), s2 = std::sin(2.0 * w);
  const double nr = s.b0 + s.b1 * c1 + s.b2 * c2;
  const double ni = s.b1 * s1 + s.b2 * s2;
  const double dr = 1.0 + s.a1 * c1 + s.a2 * c2;
  const double di = s.a1 * s1 + s.a2 * s2;
  return std::sqrt((nr * nr + ni * ni) / (dr * dr + di * di));
}

// |low-pass|^2 of the one-pole: (1 - p)^2 / (1 + p^2 - 2p cos w), with the
// denominator written as (1 - p)^2 + 2p(1 - cos w) so it stays accurate.
double OnePoleLowSquared(const Section& s, double frequencyHz) noexcept {
  const double w = kTwoPi * frequencyHz / s.rate;
  // At DC half is 0 and the result is exactly 1, with no cancellation in 1 - cos w at low
  // frequencies.
  const double half = std::sin(0.5 * w);
  const double num = s.oneMinusP * s.oneMinusP;
  return num / (num + 4.0 * s.p * half * half);
}

double OnePoleLowMagnitude(const Section& s, double frequencyHz) noexcept {
  return std::sqrt(OnePoleLowSquared(s, frequencyHz));
}

// The high-pass is reported as the power complement of the low-pass, which
// is what the displays built on this library expect.
double OnePoleHighMagnitude(const Section& s, double frequencyHz) noexcept {
  // Clamped at zero because rounding can lift the squared low-pass slightly above 1.
  return std::sqrt(std::max(0.0, 1.0 - OnePoleLowSquared(s, frequencyHz)));
}

std::complex<double> OnePoleLowResponse(const Section& s, double frequencyHz) noexcept {
  const double w = kTwoPi * frequencyHz / s.rate;
  // Complex response (1 - p)/(1 - p e^-jw), needed where the low-pass is mixed with the input and
  // phase matters.
  return s.oneMinusP / (1.0 - s.p * std::polar(1.0, -w));
}

double OnePoleTwiceLowMinusInputMagnitude(const Section& s, double frequencyHz) noexcept {
  return std::abs(2.0 * OnePoleLowResponse(s, frequencyHz) - 1.0);
}

double OnePoleLowShelfMagnitude(const Section& s, double frequencyHz) noexcept {
  return std::abs(1.0 + (s.gainLin - 1.0) * OnePoleLowResponse(s, frequencyHz));
}

double OnePoleHighShelfMagnitude(const Section& s, double frequencyHz) noexcept {
  return std::abs(s.gainLin + (1.0 - s.gainLin) * OnePoleLowResponse(s, frequencyHz));
}

// Turns a section into a pass-through for both processing and magnitude; it leaves the s1/s2
// state, kind and rate as they are.
void MakeIdentity(Section& s) {
  s.b0 = 1.0;
  s.b1 = s.b2 = s.a1 = s.a2 = 0.0;
  s.p = 0.0;
  s.oneMinusP = 1.0;
  s.process = &Kest_Filter::PassThrough;
  s.magnitude = &Kest_Filter::UnitMagnitude;
}

}  // namespace

void Kest_Filter::DesignFirstOrder(Section& s, int kind, double frequency, double rate, double gainDb) {
  s.kind = kind;
  s.rate = rate;
  s.q = 0.0;
  // Frequency clamped to 1 Hz..Nyquist; a zero rate makes w NaN, which the finiteness check below
  // then catches.
  s.frequency = std::min(std::max(frequency, 1.0), rate * 0.5);
  // Kind 21 doubles the dB gain and divides w by the square root of the new linear gain: 6 dB
  // becomes 12 dB, gainLin about 3.98, so w is divided by about 2.
  s.gainDb = kind == 21 ? 2.0 * gainDb : gainDb;
  s.gainLin = std::pow(10.0, s.gainDb / 20.0);
  double w = kTwoPi * s.frequency / rate;
  if (kind == 21) w /= std::sqrt(s.gainLin);
  // p = o - sqrt(o^2 - 1) with o = 2 - cos w; writing o - 1 as 2 sin^2(w/2)
  // keeps p and 1 - p accurate down to the lowest frequencies.
  const double half = std::sin(0.5 * w);
  const double om1 = 2.0 * half * half;
  // Example: at a quarter of the rate w = pi/2 gives om1 = 1, so 1 - p = sqrt(3) - 1 = 0.732 and p
  // = 0.268, the same as 2 - sqrt(3) from the direct form.
  s.oneMinusP = std::sqrt(om1 * (om1 + 2.0)) - om1;
  s.p = 1.0 - s.oneMinusP;
  s.b0 = 1.0;
  s.b1 = s.b2 = s.a1 = s.a2 = 0.0;
  // The negated comparison also catches a NaN rate.
  if (!(rate > 0.0) || !std::isfinite(s.p) || !std::isfinite(s.gainLin)) {
    MakeIdentity(s);
    return;
  }
  switch (kind) {
    case kLowPass:
      s.process = &OnePoleLow;
      s.magnitude = &OnePoleLowMagnitude;
      break;
    case kHighPass:
      s.process = &OnePoleHigh;
      s.magnitude = &OnePoleHighMagnitude;
      break;
    // Kinds 5 and 7 share the 2L - x form and kind 6 uses its negation; the codes are kept as they
    // are given.
    case 5:
    case 7:
      s.process = &OnePoleTwiceLowMinusInput;
      s.magnitude = &OnePoleTwiceLowMinusInputMagnitude;
      break;
    case 6:
      s.process = &OnePoleInputMinusTwiceLow;
      s.magnitude = &OnePoleTwiceLowMinusInputMagnitude;  // |1 - 2L| = |2L - 1|
      break;
    case kLowShelf:
      s.process = &OnePoleLowShelf;
      s.magnitude = &OnePoleLowShelfMagnitude;
      break;
    case kHighShelf:
      s.process = &OnePoleHighShelf;
      s.magnitude = &OnePoleHighShelfMagnitude;
      break;
    default:
      // No first-order form: the section passes its input on.
      s.process = &Kest_Filter::PassThrough;
      s.magnitude = &Kest_Filter::UnitMagnitude;
      break;
  }
}

void Kest_Filter::DesignBiquad(Section& s, int kind, double frequency, double rate, double q, double gainDb) {
  s.kind = kind;
  s.rate = rate;
  s.q = q;
  s.gainDb = gainDb;
  s.gainLin = std::pow(10.0, gainDb / 20.0);
  // The upper clamp keeps w below pi, so sin w stays positive.
  s.frequency = std::min(std::max(frequency, 0.1), 0.4999 * rate);
  s.p = 0.0;
  s.oneMinusP = 1.0;
  if (!(rate > 0.0)) {
    MakeIdentity(s);
    return;
  }
  const double w = kTwoPi * s.frequency / rate;
  const double cw = std::cos(w);
  const double sw = std::sin(w);
  // a is the square root of the linear gain (dB/40), as used by the peaking and shelf formulas.
  const double a = std::pow(10.0, gainDb / 40.0);
  const double alpha = sw / (2.0 * q);
  const double sqrtA2Alpha = 2.0 * std::sqrt(a) * alpha;
  double b0 = 1.0, b1 = 1.0, b2 = 1.0, a0 = 1.0, a1 = 1.0, a2 = 1.0;
  bool known = true;
  switch (kind) {
    case kLowPass:
      b0 = (1.0 - cw) / 2.0, b1 = 1.0 - cw, b2 = (1.0 - cw) / 2.0;
      a0 = 1.0 + alpha, a1 = -2.0 * cw, a2 = 1.0 - alpha;
      break;
    case kHighPass:
      b0 = (1.0 + cw) / 2.0, b1 = -(1.0 + cw), b2 = (1.0 + cw) / 2.0;
      a0 = 1.0 + alpha, a1 = -2.0 * cw, a2 = 1.0 - alpha;
      break;
    case kBandPassSkirt:
      b0 = sw / 2.0, b1 = 0.0, b2 = -sw / 2.0;
      a0 = 1.0 + alpha, a1 = -2.0 * cw, a2 = 1.0 - alpha;
      break;
    case kBandPass:
      b0 = alpha, b1 = 0.0, b2 = -alpha;
      a0 = 1.0 + alpha, a1 = -2.0 * cw, a2 = 1.0 - alpha;
      break;
    case kNotch:
      b0 = 1.0, b1 = -2.0 * cw, b2 = 1.0;
      a0 = 1.0 + alpha, a1 = -2.0 * cw, a2 = 1.0 - alpha;
      break;
    case kAllPass:
      b0 = 1.0 - alpha, b1 = -2.0 * cw, b2 = 1.0 + alpha;
      a0 = 1.0 + alpha, a1 = -2.0 * cw, a2 = 1.0 - alpha;
      break;
    case kTanHighShelf: {
      // Pre-warped bilinear form: DC gain is 4k^2/4k^2 = 1 and Nyquist gain is 4*top/4 = top, with
      // mid shaping the region in between.
      const double k = std::tan(kPi * s.frequency / rate);
      const double top = std::pow(10.0, gainDb / 20.0);
      const double mid = std::pow(top, kTanShelfMidExponent);
      b0 = top + mid * k / q + k * k, b1 = 2.0 * (k * k - top), b2 = top - mid * k / q + k * k;
      a0 = 1.0 + k / q + k * k, a1 = 2.0 * (k * k - 1.0), a2 = 1.0 - k / q + k * k;
      break;
    }
    case kTanHighPass: {
      const double k = std::tan(kPi * s.frequency / rate);
      a0 = 1.0 + k / q + k * k, a1 = 2.0 * (k * k - 1.0), a2 = 1.0 - k / q + k * k;
      // The numerator stays 1, -2, 1 after normalisation, as in the K-weighting.
      b0 = a0, b1 = -2.0 * a0, b2 = a0;
      break;
    }
    case kPeaking:
      b0 = 1.0 + alpha * a, b1 = -2.0 * cw, b2 = 1.0 - alpha * a;
      a0 = 1.0 + alpha / a, a1 = -2.0 * cw, a2 = 1.0 - alpha / a;
      break;
    case kLowShelf:
      b0 = a * ((a + 1.0) - (a - 1.0) * cw + sqrtA2Alpha);
      b1 = 2.0 * a * ((a - 1.0) - (a + 1.0) * cw);
      b2 = a * ((a + 1.0) - (a - 1.0) * cw - sqrtA2Alpha);
      a0 = (a + 1.0) + (a - 1.0) * cw + sqrtA2Alpha;
      a1 = -2.0 * ((a - 1.0) + (a + 1.0) * cw);
      a2 = (a + 1.0) + (a - 1.0) * cw - sqrtA2Alpha;
      break;
    case kHighShelf:
      b0 = a * ((a + 1.0) + (a - 1.0) * cw + sqrtA2Alpha);
      b1 = -2.0 * a * ((a - 1.0) + (a + 1.0) * cw);
      b2 = a * ((a + 1.0) + (a - 1.0) * cw - sqrtA2Alpha);
      a0 = (a + 1.0) - (a - 1.0) * cw + sqrtA2Alpha;
      a1 = 2.0 * ((a - 1.0) - (a + 1.0) * cw);
      a2 = (a + 1.0) - (a - 1.0) * cw - sqrtA2Alpha;
      break;
    default:
      // Unknown kinds get all-one coefficients, which cancel to an identity.
      known = false;
      break;
  }
  // Normalising by a0 lets Biquad assume a leading denominator coefficient of 1.
  s.b0 = b0 / a0;
  s.b1 = b1 / a0;
  s.b2 = b2 / a0;
  s.a1 = a1 / a0;
  s.a2 = a2 / a0;
  if (!(std::isfinite(s.b0) && std::isfinite(s.b1) && std::isfinite(s.b2) && std::isfinite(s.a1) &&
        std::isfinite(s.a2))) {
    // A zero Q or a NaN input: better a transparent filter than a broken one.
    MakeIdentity(s);
    return;
  }
  s.process = &Biquad;
  // Unknown kinds still run through Biquad, but their cancelling coefficients make unit magnitude
  // exact.
  s.magnitude = known ? &BiquadMagnitude : &Kest_Filter::UnitMagnitude;
}

// Returns false without touching anything when every input matches within tolerance and
// bandwidthMode_ is off, and true after a redesign.
bool Kest_Filter::Design(int order, int kind, double frequency, double rate, double q, double gainDb) {
  order = std::clamp(order, 1, kMaxOrder);
  const double f = std::min(std::max(frequency, 0.1), rate * 0.5);
  if (kind == kind_ && order == order_ && !bandwidthMode_ && Same(rate, rate_) && Same(f, frequency_) &&
      Same(q, q_) && Same(gainDb, gainDb_)) {
    return false;
  }
  rate_ = rate;
  kind_ = kind;
  q_ = q;
  gainDb_ = gainDb;
  frequency_ = f;

  // The two one-pole kinds force order 1 whatever order was requested; the listed codes are folded
  // onto first-order forms, and the rest keep their code and may fall to pass-through in
  // DesignFirstOrder.
  if (kind == kOnePoleLowPass || kind == kOnePoleHighPass || order == 1) {
    switch (kind) {
      case 17:
      case 22:
        kind_ = kLowPass;
        break;
      case 18:
      case 23:
        kind_ = kHighPass;
        break;
      case 19:
      case 28:
      case 30:
        kind_ = kLowShelf;
        break;
      case 20:
      case 29:
      case 31:
        kind_ = kHighShelf;
        break;
      case 32:
        kind_ = 7;
        break;
      default:
        break;
    }
    order = 1;
  }

  oddOrder_ = (order & 1) != 0;
  // Sections are resized and cleared only on an order change, so a redesign at the same order
  // keeps the filter state running.
  if (order != order_) {
    sections_.resize(static_cast<std::size_t>((order + 1) / 2));
    for (Section& s : sections_) s = Section{};
  }
  order_ = order;

  if (order == 1) {
    DesignFirstOrder(sections_[0], kind_, f, rate, gainDb);
  } else if (order == 2) {
    DesignBiquad(sections_[0], kind_, f, rate, q, gainDb);
  } else {
    // Cascades: Butterworth pole angles spread the Q over the sections and
    // the gain is shared so that the whole filter reaches the requested gain.
    const int count = static_cast<int>(sections_.size());
    // Gain is split evenly over every section, the first-order one included: order 4 at 12 dB
    // gives two 6 dB biquads. The requested q is not used here.
    const double sectionGain = gainDb / count;
    int first = 0;
    if (oddOrder_) {
      DesignFirstOrder(sections_[0], kind_, f, rate, sectionGain);
      first = 1;
    }
    for (int i = first; i < count; ++i) {
      const int k = i - first;
      // Order 4 gives angles pi/8 and 3pi/8, so Q = 0.541 and 1.307; order 3 gives pi/3 for its
      // one biquad, so Q = 1.
      const double angle = oddOrder_ ? kPi * (k + 1) / order : kPi * (2 * k + 1) / (2.0 * order);
      DesignBiquad(sections_[static_cast<std::size_t>(i)], kind_, f, rate, 1.0 / (2.0 * std::cos(angle)),
                   sectionGain);
    }
  }

  // Mode 1 runs only the front section, which is the only one for orders 1 and 2. The loop gives
  // the same result for a single section.
  processMode_ = (order == 1 || (order == 2 && kind_ < 21)) ? 1 : 0;
  return true;
}

void Kest_Filter::Reset() noexcept {
  // Clears only the delay state; the coefficients and function pointers stay.
  for (Section& s : sections_) s.s1 = s.s2 = 0.0;
}

double Kest_Filter::Response(double frequencyHz) const noexcept {
  // A disabled filter reports a flat 1.0, matching Process returning its input.
  if (!enabled_) return 1.0;
  double magnitude = 1.0;
  for (const Section& s : sections_) magnitude *= s.magnitude(s, frequencyHz);
  return magnitude;
}

double Kest_Filter::Process(double x) noexcept {
  if (!enabled_ || sections_.empty()) return x;
  double y;
  if (processMode_ == 1) {
    Section& s = sections_.front();
    y = s.process(s, x);
  } else {
    y = x;
    for (Section& s : sections_) y = s.process(s, y);
  }
  // Clearing every section stops a NaN or infinity from circulating in the feedback; the
  // non-finite sample itself is still returned.
  if (!std::isfinite(y)) [[unlikely]]
    Reset();
  return y;
}

void OnePolePair::Load(const Kest_Filter& left, const Kest_Filter& right) noexcept {
  double p[2] = {0.0, 0.0}, oneMinusP[2] = {1.0, 1.0};
  bool high[2] = {false, false};
  const Kest_Filter* filters[2] = {&left, &right};
  for (int c = 0; c < 2; ++c) {
    const Kest_Filter& f = *filters[c];
    // Only an enabled single-section one-pole low- or high-pass is copied; any other lane keeps p
    // = 0 and 1 - p = 1, with which the low-pass recurrence returns its input.
    if (!f.Enabled() || f.NumSections() != 1) continue;
    const Kest_Filter::Section& s = f.GetSection(0);
    if (s.process != &OnePoleLow && s.process != &OnePoleHigh) continue;
    p[c] = s.p;
    oneMinusP[c] = s.oneMinusP;
    high[c] = s.process == &OnePoleHigh;
  }
  p_ = MakePair(p[0], p[1]);
  oneMinusP_ = MakePair(oneMinusP[0], oneMinusP[1]);
  // _mm_set_epi64x takes the upper lane first, so the right channel's all-ones mask sits in lane
  // 1.
  highPass_ = _mm_castsi128_pd(_mm_set_epi64x(high[1] ? -1 : 0, high[0] ? -1 : 0));
}

void BiquadPair::Load(const Kest_Filter& left, const Kest_Filter& right) noexcept {
  Kest_Filter::Section lanes[2];  // pass-through coefficients
  const Kest_Filter* filters[2] = {&left, &right};
  for (int c = 0; c < 2; ++c) {
    const Kest_Filter& f = *filters[c];
    // Only an enabled filter whose one section runs Biquad is copied; otherwise the lane keeps its
    // pass-through coefficients.
    if (f.Enabled() && f.NumSections() == 1 && f.GetSection(0).process == &Biquad) lanes[c] = f.GetSection(0);
  }
  b0_ = MakePair(lanes[0].b0, lanes[1].b0);
  b1_ = MakePair(lanes[0].b1, lanes[1].b1);
  b2_ = MakePair(lanes[0].b2, lanes[1].b2);
  a1_ = MakePair(lanes[0].a1, lanes[1].a1);
  a2_ = MakePair(lanes[0].a2, lanes[1].a2);
}

}  // namespace tessaro
