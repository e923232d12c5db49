/*
 * Runs a stereo limiter over blocks of sub-samples. Each sample pair passes through inter-sample
 * peak detection for a stereo-linked side chain, a look-ahead delay and character detectors. It
 * then goes through an optional stage 1, a clip and stage 2 on a saturation blend, a linked stage
 * 3, the ceiling and a soft clip, each section finishing the block before the next starts. The
 * setters store values and re-derive the stage settings, filters and compensation gains that the
 * step reads. CoreFrame carries thresholds and trim in, and excess, reduction and distortion
 * figures out.
 */
#include "plugin/LimiterCore.h"

#include <algorithm>
#include <cmath>

#include "dsp/DbMath.h"

namespace tessaro {

namespace {

constexpr double kTwoPi = 6.283185307179586;
// Keeps 0.75/(a_ + kEps) finite if a_ is ever 0.
constexpr double kEps = 2.22045e-15;
// "Amount" range in dB, for the post-gain's level term.
constexpr double kAmountMinDb = 0.0;
// At the top of this range the level term in UpdateCompensationGains falls from 1 to 0.7.
constexpr double kAmountMaxDb = 36.0;

// Clamp to 0..1 that turns NaN into 0.
inline double Clamp01(double x) noexcept { return x > 0.0 ? (x < 1.0 ? x : 1.0) : 0.0; }

// Only finite samples enter the core, so no filter or delay keeps a NaN for good.
inline double Finite(double x) noexcept { return std::fabs(x) <= 1.0e300 ? x : 0.0; }

// A stage pair's gains for n detector results; the AVX2 builds take two
// sub-samples at a time.
template <bool Wide>
inline void StageGains(const StagePair& stage, const Pair* env, int n, Pair* gains) noexcept {
#if defined(__x86_64__)
  if constexpr (Wide) {
    // The wide path handles runs longer than one; a single result goes through the scalar loop.
    if (n > 1) return StagePair::GainsWide(env, n, gains);
  }
#endif
  for (int j = 0; j < n; ++j) gains[j] = stage.GainOf(env[j]);
}

inline void StepPeak(VU_Envelope* e, double x) noexcept {
  // Any envelope may be unbound (null), and such meters are skipped.
  if (e != nullptr) e->StepPeak(x);
}

}  // namespace

LimiterCore::LimiterCore(double fs) : fs_(fs) {
  SelectWide(true);
  for (int c = 0; c < 2; ++c) {
    LimiterStage& s1 = stage1_[Ch(c)];
    s1.setRatio(2.0);
    s1.setKnee(2.0);
    s1.setThreshold(ceil_);
    stage2_[Ch(c)].setRatio(9000.0);
    stage4_[Ch(c)].setRatio(100000.0);
    stage4_[Ch(c)].setKnee(0.1);
    linkTracker_[Ch(c)].setValue(ceil_);
  }
  // Designed once for the largest detection factor; Configure picks 2x or 4x.
  for (IIRUpsampler& up : linkUp_) up.Design(kIIRLinkDetectUp, LinkDetectionFactor(0.0));
  // Prepare reserves buffers for the longest look-ahead before ApplyLimiterType and Configure size
  // them.
  Prepare(fs);
  ApplyLimiterType(false, true);
  Configure(fs, 1);
}

void LimiterCore::Prepare(double fs) {
  constexpr double kLargestFactor = 16.0;
  double longestMs = 0.0;
  for (const LimiterType& type : kLimiterTypes) longestMs = std::max(longestMs, type.c0);
  // Example: a 5 ms row at 48 kHz gives 240 samples, so each line reserves 240·16 + 1 = 3841 slots
  // for the largest factor.
  const auto longest = static_cast<std::size_t>(fs * 0.001 * longestMs + 0.5);
  for (DelayLine& line : lookAhead_) line.Reserve(longest * static_cast<std::size_t>(kLargestFactor) + 1);
  // At 48 kHz this reserves 48000·16·0.001 + 1 = 769 slots, enough for the 1 ms window at any
  // factor up to 16, so the later assign does not reallocate.
  ring_.reserve(static_cast<std::size_t>(fs * kLargestFactor * 0.001 + 1.0));
}

void LimiterCore::SelectWide(bool on) noexcept {
#if defined(__x86_64__)
  // Checked at run time, so the AVX2 path is used only on processors that support it.
  wide_ = on && __builtin_cpu_supports("avx2");
#else
  wide_ = false;
  (void)on;
#endif
}

// Only stores the clamped index; the row's values reach the stages on the next ApplyLimiterType.
void LimiterCore::SetTypeIndex(int index) noexcept { type_ = std::clamp(index, 0, kLimiterTypeCount - 1); }

CharacterDefaults LimiterCore::DefaultsFor(bool loadCharacterDefaults, bool loadingFlag) const noexcept {
  CharacterDefaults result;
  // Suggests character values only when asked and not while loading; otherwise load stays at its
  // default.
  if (loadCharacterDefaults && !loadingFlag) {
    result.load = true;
    result.limitCharacter = std::clamp(Type().c1, 0.0, 100.0);
    result.transientCharacter = std::clamp(Type().D, 0.0, 100.0);
  }
  return result;
}

CharacterDefaults LimiterCore::ApplyLimiterType(bool loadCharacterDefaults, bool loadingFlag) {
  const LimiterType& p = Type();
  attackMs_ = p.a1;
  releaseMs_ = p.b0;
  u_ = p.a0 / 100.0;
  for (int c = 0; c < 2; ++c) {
    LimiterStage& s2 = stage2_[Ch(c)];
    LimiterStage& s3 = stage3_[Ch(c)];
    s2.setOutputGain(1.0);
    s3.setOutputGain(1.0);
    // Example: u_ = 1 gives a ratio of 1500, and u_ = 0 gives 30 + 1470·e^(−2π) ≈ 32.7.
    s3.setRatio(30.0 + 1470.0 * std::exp(-kTwoPi * (1.0 - u_)));
    s3.setKnee(10.0 - 10.0 * u_);
    s3.setThreshold(ceil_);
    s2.setThreshold(ceil_);
    s2.setKnee(6.0 - 6.0 * u_);
    // Rows with u_ below 0.5 switch stage 3 to detector mode 1.
    s3.setDetectorMode(u_ < 0.5 ? 1 : 0);
  }
  link_ = p.b1 / 100.0;
  la_ = p.c0;
  followTC_ = p.followTC != 0;
  followLC_ = p.followLC != 0;
  clipFirst_ = p.clipFirst != 0;
  stage1Mode_ = p.I;
  lowAmount_ = p.e0 / 100.0;
  highAmount_ = p.e1 / 100.0;
  lowFreq_ = p.f0;
  highFreq_ = p.f1;
  lowCutChoice_ = p.G;
  // The updates run after every field is copied: they read lowCutChoice_, the times, la_ and u_.
  // UpdateCompensationGains must come after stage 3's ratio, knee and threshold, because it reads
  // stage 3's curve gain.
  UpdateLowCut();
  for (LimiterStage& s4 : stage4_) s4.setThreshold(0.9998 * ceil_);
  UpdateTimeConstants();
  UpdateColourFilters();
  UpdateCompensationGains();
  return DefaultsFor(loadCharacterDefaults, loadingFlag);
}

void LimiterCore::Configure(double fs, int factor) {
  fs_ = fs;
  // A factor below 1 is treated as 1, so r is never below fs_.
  factor_ = factor < 1 ? 1 : factor;
  const double r = fs_ * factor_;
  for (int c = 0; c < 2; ++c) {
    linkUp_[Ch(c)].SelectFactor(LinkDetectionFactor(r));
    LimiterStage& s4 = stage4_[Ch(c)];
    // Stage 4 runs at the base rate fs_, while the detector filters below are designed at the
    // oversampled rate r.
    s4.setAttack(1e-9, fs_);
    s4.setRelease(75.0, fs_);
    s4.setRatio(100000.0);
    s4.setKnee(0.1);
    f1250_[Ch(c)].Design(1, Kest_Filter::kOnePoleHighPass, 1250.0, r, 0.7, 0.0);
    f500_[Ch(c)].Design(1, Kest_Filter::kOnePoleLowPass, 500.0, r, 0.7, 0.0);
  }
  // The paired filters take their coefficients from the channel filters just designed; both link
  // upsamplers share one design.
  linkPair_.Load(linkUp_[0]);
  f500Pair_.Load(f500_[0], f500_[1]);
  f1250Pair_.Load(f1250_[0], f1250_[1]);
  // The low cut, time constants and colour filters depend on the rate, so they are re-derived
  // here.
  UpdateLowCut();
  UpdateTimeConstants();
  UpdateColourFilters();
}

void LimiterCore::UpdateTimeConstants() {
  const double r = fs_ * factor_;
  const double b0 = releaseMs_;
  for (LimiterStage& s2 : stage2_) {
    s2.setAttack(la_ / 2.0, r);
    s2.setRelease(5.0 * la_, r);
  }
  limitEnv_.Configure(this, la_ / 2.0, la_, r, kCurveMeter);
  transientEnv_.Configure(this, 1.0, 1.0, r, kCurveMeter);
  // The look-ahead is counted at the base rate, and latencyChanged_ is raised on every call.
  l_ = LookAheadSamplesFor(fs_, la_);
  latencyChanged_ = true;
  // A line or window of the length it had keeps what it holds: a new type
  // row with the same look-ahead is no break in the sound.
  const std::size_t length = static_cast<std::size_t>(l_) * static_cast<std::size_t>(factor_) + 1;
  for (DelayLine& line : lookAhead_) line.Resize(length);
  // The detector window is 1 ms at r; 192 kHz gives 193 slots. It is cleared only when its size
  // changes.
  const auto window = static_cast<std::size_t>(r * 0.001 + 1.0);
  if (window != ring_.size()) {
    ring_.assign(window, 0.0);
    inverseRingSize_ = 1.0 / static_cast<double>(ring_.size());
    ringSum_ = 0.0;
    ringPos_ = 0;
  }
  for (LimiterStage& s3 : stage3_) {
    s3.setHoldCoef(StageCoef(2.0 * b0, r));
    // At u_ = 0.5 the slow argument equals the hold one, 2·b0; at u_ = 0 it is 10000.
    s3.setSlowCoef(StageCoef(2.0 * b0 + (0.5 - u_) * 2.0 * (10000.0 - 2.0 * b0), r));
    s3.setAttack(attackMs_, r);
    s3.setRelease(b0, r);
  }
  for (LimiterStage& s1 : stage1_) {
    s1.setAttack(attackMs_, r);
    s1.setRelease(b0, r);
  }
}

void LimiterCore::UpdateColourFilters() {
  // highQ runs from 0.4 at 1000 Hz to 0.8 at 14000 Hz. Each gain is 8·amount dB, so 0 gives 0 dB
  // and 1 gives +8 dB. Both filters are designed at fs_, not at r.
  const double highQ = (highFreq_ - 1000.0) * 0.4 / 13000.0 + 0.4;
  const double highGain = (highAmount_ * 100.0 + 100.0) * 16.0 / 200.0 - 8.0;
  const double lowGain = (lowAmount_ * 100.0 + 100.0) * 16.0 / 200.0 - 8.0;
  for (int c = 0; c < 2; ++c) {
    highColour_[Ch(c)].Design(2, Kest_Filter::kHighShelf, highFreq_, fs_, highQ, highGain);
    lowColour_[Ch(c)].Design(2, Kest_Filter::kPeaking, lowFreq_, fs_, 0.5, lowGain);
  }
  lowColourPair_.Load(lowColour_[0], lowColour_[1]);
  highColourPair_.Load(highColour_[0], highColour_[1]);
}

void LimiterCore::UpdateLowCut() noexcept {
  // Choices 1, 2 and 3 divide 25, 56.25 or 112.5 by fs_; any other value gives 0. At 48 kHz,
  // choice 1 is about 0.00052.
  if (lowCutChoice_ == 1.0) {
    lowCutCoef_ = 25.0 / fs_;
  } else if (lowCutChoice_ == 2.0) {
    lowCutCoef_ = 56.25 / fs_;
  } else if (lowCutChoice_ == 3.0) {
    lowCutCoef_ = 112.5 / fs_;
  } else {
    lowCutCoef_ = 0.0;
  }
}

void LimiterCore::UpdateCompensationGains() noexcept {
  // lcp_ is the complement of the character percentage, so lc is that percentage over 100.
  const double lc = 1.0 - lcp_;
  const double m = std::max(stage3_[1].curveGain(a_), stage3_[0].curveGain(a_));
  p_ = std::pow(a_, 1.0 / 6.0) * (1.0 - lc) + lc;
  const double g = (std::pow(a_, 1.0 / 7.0) * (1.0 - lc) + std::pow(a_, 0.25) * lc) *
                   (0.25 * std::sqrt(m) + 0.75 / (a_ + kEps));
  // Example: with Amount at 0 dB, a_ is 1, the level term is 1 and q_ = min(1, g). At 36 dB the
  // term drops to 0.7.
  q_ = std::min(
      1.0, (1.0 - (LinToDb(a_) - kAmountMinDb) * 0.30000000000000004 / (kAmountMaxDb - kAmountMinDb)) * g);
}

void LimiterCore::SetAmount(double db, double stage1Ceiling) noexcept {
  // The inverse and root are precomputed because the step multiplies by them on every sample.
  a_ = DbToLin(db);
  inverseA_ = 1.0 / a_;
  rootA_ = std::sqrt(a_);
  UpdateCompensationGains();
  const double root = rootA_;
  const double c = stage1Ceiling;
  // Example: at 0 dB the root is 1, giving a threshold of −8·c dB, ratio 1 and knee 3. When the
  // root reaches 4 (about 24 dB), the threshold is −30·c dB and the knee 10.
  const double t1Db = -8.0 * c + (root - 1.0) * (-30.0 * c + 8.0 * c) / 3.0;
  for (LimiterStage& s1 : stage1_) {
    s1.setThreshold(DbToLin(t1Db));
    s1.setRatio(root);
    s1.setKnee(3.0 + 7.0 * (root - 1.0) / 3.0);
  }
  // Stage 1's gain at unity, taken from channel 0; series mode scales its output by it.
  g1_ = stage1_[0].curveGain(1.0);
}

void LimiterCore::SetCeilingLevel(double linear) noexcept {
  ceil_ = linear;
  for (int c = 0; c < 2; ++c) {
    stage2_[Ch(c)].setThreshold(ceil_);
    stage3_[Ch(c)].setThreshold(ceil_);
    // Stage 4 sits just below the ceiling. Stage 3's threshold feeds its curve gain, so the
    // compensation is recomputed.
    stage4_[Ch(c)].setThreshold(0.9998 * ceil_);
  }
  UpdateCompensationGains();
}

void LimiterCore::SetLimitCharacter(double percent) noexcept {
  // 100% gives lcp_ = 0, so the step outputs the processed signal. 0% gives lcp_ = 1, and with
  // followLC_ off the output is the delayed input alone.
  lcp_ = 1.0 - percent / 100.0;
  UpdateCompensationGains();
}

void LimiterCore::BindDistortionEnvelopes(VU_Envelope* a0, VU_Envelope* a1, VU_Envelope* b0,
                                          VU_Envelope* b1) noexcept {
  // A non-null distA_[0] is what turns metering on in StepBlockOf.
  distA_ = {a0, a1};
  distB_ = {b0, b1};
}

void LimiterCore::Reset() noexcept {
  for (int c = 0; c < 2; ++c) {
    stage1_[Ch(c)].reset();
    stage2_[Ch(c)].reset();
    stage3_[Ch(c)].reset();
    lookAhead_[Ch(c)].Clear();
    linkUp_[Ch(c)].Reset();
    // Where a fresh core starts them: followers that settle on a value can
    // sit a rounding step either side of it, depending on what came before.
    linkTracker_[Ch(c)].setValue(1.0);
  }
  linkPair_.Reset();
  f500Pair_.Reset();
  f1250Pair_.Reset();
  lowColourPair_.Reset();
  highColourPair_.Reset();
  std::fill(ring_.begin(), ring_.end(), 0.0);
  ringSum_ = 0.0;
  ringPos_ = 0;
  limitEnv_.Clear();
  transientEnv_.Clear();
}

void LimiterCore::ClearSignal() noexcept {
  // Unlike Reset, this keeps the stage states, the link trackers, the detector window and the
  // character envelopes. Only the delay lines and filter memories are cleared.
  for (int c = 0; c < 2; ++c) {
    lookAhead_[Ch(c)].Clear();
    linkUp_[Ch(c)].Reset();
  }
  linkPair_.Reset();
  f500Pair_.Reset();
  f1250Pair_.Reset();
  lowColourPair_.Reset();
  highColourPair_.Reset();
}

void LimiterCore::ConfigureLinkTrackers() noexcept {
  // The trackers' upper value is the larger of 0.95·a_ and the ceiling.
  const double high = std::max(0.95 * a_, ceil_);
  for (LinkTracker& t : linkTracker_) t.configure(high, ceil_, attackMs_, releaseMs_, fs_);
}

void LimiterCore::UpdateLinkedThresholds(double level0, double level1, double& t0,
                                         double& t1) const noexcept {
  // k runs from 1 with no link to 0.5 at full link, where each threshold becomes the average of
  // both trackers.
  const double k = 1.0 - 0.5 * link_;
  const double l0 = linkTracker_[0].value();
  const double l1 = linkTracker_[1].value();
  // A channel at or above 0.8 of the ceiling keeps the threshold the caller passed in.
  if (0.8 * ceil_ > level0) t0 = (1.0 - k) * l1 + k * l0;
  if (0.8 * ceil_ > level1) t1 = (1.0 - k) * l0 + k * l1;
}

void LimiterCore::BeginFrame(CoreFrame& frame, double t0, double t1, double trim) const noexcept {
  frame.threshold[0] = t0;
  frame.threshold[1] = t1;
  // The reductions stage 3 held before this frame; stage 1's blend mode reads them throughout the
  // frame.
  frame.prevReduction3[0] = stage3_[0].reduction();
  frame.prevReduction3[1] = stage3_[1].reduction();
  frame.trim = trim;
  for (int c = 0; c < 2; ++c) {
    frame.maxExcess[c] = 0.0;
    frame.grMax[c] = 0.0;
    frame.dist[c] = 0.0;
  }
}

void LimiterCore::Step(double x0, double x1, CoreFrame& frame, double& y0, double& y1) noexcept {
  StepBlock(&x0, &x1, 1, frame, &y0, &y1);
}

void LimiterCore::StepBlock(const double* x0, const double* x1, int n, CoreFrame& frame, double* y0,
                            double* y1) noexcept {
  // Longer runs go in pieces of what the work arrays hold.
  while (n > kStepBlock) {
    StepBlockOf<kStepBlock, false>(x0, x1, kStepBlock, frame, y0, y1);
    x0 += kStepBlock;
    x1 += kStepBlock;
    y0 += kStepBlock;
    y1 += kStepBlock;
    n -= kStepBlock;
  }
  // The factors the loop runs at get a step of their own length, whose
  // sections the compiler lays out without loops; one sub-sample (no
  // oversampling) then keeps its values in registers.
#if defined(__x86_64__)
  if (wide_) {
    switch (n) {
      case 1:
        return StepWide<1>(x0, x1, n, frame, y0, y1);
      case 2:
        return StepWide<2>(x0, x1, n, frame, y0, y1);
      case 4:
        return StepWide<4>(x0, x1, n, frame, y0, y1);
      case 8:
        return StepWide<8>(x0, x1, n, frame, y0, y1);
      case 16:
        return StepWide<16>(x0, x1, n, frame, y0, y1);
      default:
        // Any other count runs the version that takes its length at run time.
        return StepWide<0>(x0, x1, n, frame, y0, y1);
    }
  }
#endif
  switch (n) {
    case 1:
      return StepNarrow<1>(x0, x1, n, frame, y0, y1);
    case 2:
      return StepNarrow<2>(x0, x1, n, frame, y0, y1);
    case 4:
      return StepNarrow<4>(x0, x1, n, frame, y0, y1);
    case 8:
      return StepNarrow<8>(x0, x1, n, frame, y0, y1);
    case 16:
      return StepNarrow<16>(x0, x1, n, frame, y0, y1);
    default:
      return StepNarrow<0>(x0, x1, n, frame, y0, y1);
  }
}

template <int N>
void LimiterCore::StepNarrow(const double* x0, const double* x1, int count, CoreFrame& frame, double* y0,
                             double* y1) noexcept {
  StepBlockOf<N, false>(x0, x1, count, frame, y0, y1);
}

#if defined(__x86_64__)
// The same operations in the AVX encoding: three operands save the copies
// two-operand SSE needs, and no instruction fuses a multiply into an add, so
// every result is the same.
template <int N>
__attribute__((target("avx2"))) void LimiterCore::StepWide(const double* x0, const double* x1, int count,
                                                           CoreFrame& frame, double* y0,
                                                           double* y1) noexcept {
  StepBlockOf<N, true>(x0, x1, count, frame, y0, y1);
}
#endif

template <int N, bool Wide>
__attribute__((always_inline)) inline void LimiterCore::StepBlockOf(const double* x0, const double* x1,
                                                                    int count, CoreFrame& frame, double* y0,
                                                                    double* y1) noexcept {
  const int n = N > 0 ? N : count;
  // The sub-samples go through the core one section at a time, each section
  // over all of them: every unit still sees its inputs in order, but a
  // section's sub-samples overlap in the processor instead of waiting for
  // the whole chain of the previous one.
  const Pair zero = _mm_setzero_pd();
  const Pair one = Splat(1.0);
  // With no link each side chain uses its own channel only; at full link both channels weigh 0.5.
  const Pair kOwn = Splat(1.0 - 0.5 * link_);
  const Pair kOther = Splat(0.5 * link_);
  Pair sc[kStepBlock], d[kStepBlock], level[kStepBlock], y[kStepBlock];
  Pair r1[kStepBlock], r2[kStepBlock], r3[kStepBlock];
  double tcv[kStepBlock], lcv[kStepBlock], mixA[kStepBlock];

  // Inter-sample peaks for the stereo link, the look-ahead, and the level
  // before "Amount" for the character detectors.
  for (int j = 0; j < n; ++j) {
    const double x[2] = {Finite(x0[j]), Finite(x1[j])};
    const Pair xPair = MakePair(x[0], x[1]);
    const Pair peaks = linkPair_.UpsamplePeak(xPair);
    // The shuffle swaps the two channels, so each side chain mixes in the other channel's peak.
    sc[j] = _mm_add_pd(_mm_mul_pd(kOwn, peaks), _mm_mul_pd(kOther, _mm_shuffle_pd(peaks, peaks, 1)));
    d[j] = MakePair(lookAhead_[0].Push(x[0]), lookAhead_[1].Push(x[1]));
    // Dividing by a_ measures the input before Amount.
    level[j] = _mm_mul_pd(Abs(xPair), Splat(inverseA_));
  }

  // Character detectors.
  const double tc2 = tc_ * tc_;
  for (int j = 0; j < n; ++j) {
    // Capped so one huge sample cannot swamp the running window sum.
    const double amax = std::min(std::max(Left(level[j]), Right(level[j])), 1.0e6);
    limitEnv_.StepPeak(amax < lcp_ * lcp_ ? 1.0 : 0.0);
    ringSum_ += amax - ring_[ringPos_];
    ring_[ringPos_] = amax;
    if (++ringPos_ == ring_.size()) {
      // Re-add once per window so the running sum never drifts.
      ringPos_ = 0;
      ringSum_ = 0.0;
      for (double v : ring_) ringSum_ += v;
    }
    const double avg = ringSum_ * inverseRingSize_;
    // A loud 1 ms average drives the transient envelope to 1. A single loud sample under a quiet
    // average pulls it down with three zero steps. Otherwise it steps towards |1 − tc_|.
    if (avg >= tc2) {
      transientEnv_.StepPeak(1.0);
    } else if (amax >= tc2) {
      transientEnv_.StepPeak(0.0);
      transientEnv_.StepPeak(0.0);
      transientEnv_.StepPeak(0.0);
    } else {
      transientEnv_.StepPeak(std::fabs(1.0 - tc_));
    }
    // PublishPeak applies the floor, clamps to 0..1 and keeps that as the published value.
    const double lcEnv = limitEnv_.PublishPeak();
    const double tcEnv = transientEnv_.PublishPeak();
    // With both envelopes in 0..1, mixA stays within 0..0.75.
    mixA[j] = ((1.0 - lcEnv) + tcEnv) * 0.5 * 0.75;
    tcv[j] = followTC_ ? tcEnv : tc_;
    lcv[j] = followLC_ ? lcEnv : lcp_;
  }

  // Stage 1: in series, or blended in by how much stage 3 reduced last frame.
  const Pair gain1 = MakePair(stage1_[0].outputGain(), stage1_[1].outputGain());
  if (stage1Mode_ != 0) {
    StagePair stage1(stage1_[0], stage1_[1]);
    for (int j = 0; j < n; ++j) {
      const Pair p = stage1.Step(d[j], sc[j]);
      // Mode 2 runs stage 1 in series. Any other nonzero mode blends its output in by w; for
      // example, w = 0.3 takes 30% processed and 70% dry.
      if (stage1Mode_ == 2) {
        d[j] = _mm_mul_pd(_mm_mul_pd(p, gain1), Splat(g1_));
      } else {
        const Pair w = Splat(Clamp01(std::max(frame.prevReduction3[0], frame.prevReduction3[1])));
        d[j] = _mm_add_pd(_mm_mul_pd(w, _mm_mul_pd(p, gain1)), _mm_mul_pd(_mm_sub_pd(one, w), d[j]));
      }
      if (distA_[0] != nullptr) r1[j] = stage1.Reduction();
    }
    stage1.Store();
  }

  // Linked clip and stage 2, on a blend of the signal and its saturated form,
  // more saturated the louder the input.
  const Pair t = MakePair(frame.threshold[0], frame.threshold[1]);
  const Pair gain2 = MakePair(stage2_[0].outputGain(), stage2_[1].outputGain());
  Pair maxExcess = MakePair(frame.maxExcess[0], frame.maxExcess[1]);
  const Pair inverseTrim = Splat(1.0 / frame.trim);
  Pair q[kStepBlock];
  StagePair stage2(stage2_[0], stage2_[1]);
  for (int j = 0; j < n; ++j) {
    // Example: tc = 0 gives w2 = 0.15, so q = 0.425·low + 0.15·high; tc = 1 gives 0.075·low +
    // 0.85·high.
    const double w2 = 0.15 + 0.7 * tcv[j];
    const Pair low = f500Pair_.Process(sc[j]);
    const Pair high = f1250Pair_.Process(sc[j]);
    q[j] = _mm_add_pd(_mm_mul_pd(Splat((1.0 - w2) * 0.5), low), _mm_mul_pd(Splat(w2), high));
  }
  Pair clips[kStepBlock], in2s[kStepBlock], env2[kStepBlock];
  for (int j = 0; j < n; ++j) {
    const Pair magnitude = Abs(d[j]);
    const Pair passes = _mm_cmpgt_pd(t, magnitude);
    // Values under t pass; the rest become ±t by sign. The XOR with −0.0 flips t's sign.
    const Pair clip = Select(passes, d[j], Select(_mm_cmplt_pd(d[j], zero), _mm_xor_pd(t, Splat(-0.0)), t));
    // Records how far the largest sample went past t; lanes that pass add 0.
    maxExcess = Max(maxExcess, _mm_andnot_pd(passes, _mm_sub_pd(magnitude, t)));

    const Pair s = clipFirst_ ? clip : d[j];
    const Pair ratio = _mm_mul_pd(level[j], inverseTrim);
    // Clamps ratio to 0..1, with NaN going to 0 because the comparisons fail. A quiet input stays
    // close to s; one at or above the trim is fully saturated.
    const Pair v = Select(_mm_cmpgt_pd(ratio, zero), Select(_mm_cmplt_pd(ratio, one), ratio, one), zero);
    in2s[j] = _mm_add_pd(_mm_mul_pd(_mm_sub_pd(one, v), s), _mm_mul_pd(v, sat(s)));
    clips[j] = clip;
    // Stage 2 detects on the filtered side chain q, not on the signal it reduces.
    env2[j] = stage2.Detect(q[j]);
  }
  Pair gains[kStepBlock];
  // Gains for the whole run are computed apart from detection, so the wide path can take pairs.
  StageGains<Wide>(stage2, env2, n, gains);
  for (int j = 0; j < n; ++j) {
    const Pair clip = clips[j];
    const Pair p2 = stage2.ApplyGain(in2s[j], gains[j]);
    if (distA_[0] != nullptr) r2[j] = stage2.Reduction();
    const Pair g2 = _mm_mul_pd(_mm_mul_pd(p2, gain2), Splat(rootA_));
    const Pair tc = Splat(tcv[j]), lc = Splat(lcv[j]);
    const Pair m = _mm_add_pd(_mm_mul_pd(tc, clip), _mm_mul_pd(_mm_sub_pd(one, tc), g2));
    // Example: tc = 0.5 and lc = 0.2 give y = 0.2·d + 0.8·(0.5·clip + 0.5·g2).
    y[j] = _mm_add_pd(_mm_mul_pd(lc, d[j]), _mm_mul_pd(_mm_sub_pd(one, lc), m));
  }
  stage2.Store();
  frame.maxExcess[0] = Left(maxExcess);
  frame.maxExcess[1] = Right(maxExcess);

  // Stage 3 on the stereo-linked detector, the distortion meters, the
  // ceiling and the soft clip. The reductions and distortion figures have
  // no reader but the meters, which are bound only while an editor is open.
  const bool metering = distA_[0] != nullptr;
  const Pair gain3 = MakePair(stage3_[0].outputGain(), stage3_[1].outputGain());
  Pair zs[kStepBlock];
  StagePair stage3(stage3_[0], stage3_[1]);
  Pair env3[kStepBlock];
  for (int j = 0; j < n; ++j)
    env3[j] =
        stage3.Detect(_mm_add_pd(_mm_mul_pd(kOwn, y[j]), _mm_mul_pd(kOther, _mm_shuffle_pd(y[j], y[j], 1))));
  StageGains<Wide>(stage3, env3, n, gains);
  for (int j = 0; j < n; ++j) {
    const Pair p3 = stage3.ApplyGain(y[j], gains[j]);
    zs[j] = _mm_mul_pd(_mm_mul_pd(p3, gain3), Splat(q_));
    if (metering) r3[j] = stage3.Reduction();
  }
  stage3.Store();
  // The meters see zs before the ceiling and the soft clip act on it.
  if (metering) FeedDistortionMeters(n, y, zs, r1, r2, r3, tcv, lcv, mixA, frame);
  const Pair ceiling = Splat(ceil_);
  const Pair floor = _mm_xor_pd(ceiling, Splat(-0.0));
  // A ceiling at or above unity skips the hard clamp and relies on the soft clip alone.
  const bool ceilingBelowUnity = ceil_ <= 0.9999;
  for (int j = 0; j < n; ++j) {
    Pair z = zs[j];
    if (ceilingBelowUnity)
      z = Select(_mm_cmplt_pd(z, floor), floor, Select(_mm_cmplt_pd(ceiling, z), ceiling, z));
    const Pair out = SoftClip(z, ceiling);
    y0[j] = Left(out);
    y1[j] = Right(out);
  }
}

void LimiterCore::FeedDistortionMeters(int n, const Pair* y, const Pair* zs, const Pair* r1s, const Pair* r2s,
                                       const Pair* r3s, const double* tcv, const double* lcv,
                                       const double* mixA, CoreFrame& frame) noexcept {
  const bool ceilingBelowUnity = ceil_ <= 0.9999;
  for (int j = 0; j < n; ++j) {
    const double yv[2] = {Left(y[j]), Right(y[j])};
    const double z[2] = {Left(zs[j]), Right(zs[j])};
    const double r3v[2] = {Left(r3s[j]), Right(r3s[j])};
    const double r1v[2] = {Left(r1s[j]), Right(r1s[j])};
    const double r2v[2] = {Left(r2s[j]), Right(r2s[j])};
    for (int c = 0; c < 2; ++c) {
      const std::size_t i = Ch(c);
      const double ay = std::fabs(yv[c]);
      const double th = frame.threshold[c];
      // dist holds the last excess over the threshold and is only replaced when a sample exceeds
      // it again.
      if (ay > th) frame.dist[c] = (ay - th) * (1.0 - tcv[j]) * (1.0 - lcv[j]);
      const double dist = frame.dist[c];
      const double qv = tcv[j] * mixA[j];
      StepPeak(distA_[i], dist);
      StepPeak(distB_[i], dist);
      StepPeak(distA_[i], qv * ay * (1.0 - lcv[j]));
      StepPeak(distB_[i], qv * ay * (1.0 - lcv[j]));

      double r3 = r3v[c];
      // With stage 1 active, the reported reduction is the mean of stages 1 and 3.
      if (stage1Mode_ != 0) r3 = (r3 + r1v[c]) / 2.0;

      double over = 0.0;
      const double az = std::fabs(z[c]);
      if (ceilingBelowUnity) {
        if (az >= ceil_) over = az - ceil_;
        // Overs at or below 2.22045e-12 count as 0, so rounding noise at the ceiling does not
        // register.
        if (!(over > 2.22045e-12)) over = 0.0;
      } else if (az >= 1.0) {
        over = az - 1.0;
      }
      StepPeak(distA_[i], over);
      StepPeak(distB_[i], over);

      // grMax keeps the largest reduction or excess seen in the frame.
      frame.grMax[c] = std::max({frame.grMax[c], r3, r2v[c], dist});
    }
  }
}

}  // namespace tessaro
