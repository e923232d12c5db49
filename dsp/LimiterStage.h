// The compressor unit the limiter core is built from, the adaptive clip
// threshold that follows clipping per channel, the table of limiter types,
// and the two waveshapers of the core (the tanh-like saturator and the
// polynomial soft clip).
#pragma once

#include <array>
#include <cstdint>

#include "dsp/StereoMath.h"

namespace tessaro {

// One-pole smoothing coefficient of a limiter stage: exp(-2 / (ms * rate * 0.001)).
double StageCoef(double ms, double rate) noexcept;

// Static curve, input level a dB, threshold T dB, ratio r, knee width W dB.
// A knee of 0 is a hard knee; a level exactly at the threshold passes.
double StaticCurve(double levelDb, double thresholdDb, double ratio, double kneeDb) noexcept;
// The knee's quadratic coefficient (1/r - 1) / 2W; 0 for a hard knee.
double KneeCoef(double ratio, double kneeDb) noexcept;

// The static curve from its reciprocals: the audio path multiplies rather
// than divides. Any thread.
inline double CurveAt(double a, double t, double w, double inverseRatio, double kneeCoef) noexcept {
  const double delta = a - t;
  if (2.0 * delta < -w) return a;
  if (2.0 * delta > w) return t + delta * inverseRatio;
  // Only a level exactly at the threshold reaches here with a hard knee.
  if (!(w > 0.0)) return a;
  const double k = delta + w * 0.5;
  return a + kneeCoef * k * k;
}

// Compressor stage: static curve, gain-reduction detector in two modes, gain.
//
// State:
// - thresholdLin_/thresholdDb_, ratio_, kneeLin_/kneeDb_: the static curve
//   (the curve reads kneeDb_; kneeLin_ is kept for display and comparison).
// - inverseRatio_ (1/ratio), kneeCoef_ (the knee's quadratic coefficient)
//   and quietLin_ (a detector magnitude at or below which the level is
//   certainly under the knee, with room for LinToDb's rounding): derived
//   from the curve, so the paired step skips what it need not compute.
// - unityGain_: the multiplier while ratio <= 1; outputGain_: what the core
//   multiplies the stage's output with (1 for every stage here).
// - attackMs_/releaseMs_ and attackCoef_/releaseCoef_: times of the first
//   smoother; the coefficient is chosen by comparing the new reduction with
//   env_, the working value.
// - holdCoef_/slowCoef_, slowState_/slowState2_: the slow smoother of
//   detector mode 1, which lets reduction through only once the fast
//   smoother has fallen below it, i.e. after a transient has passed.
// - env1_: fast smoother of the reduction in dB; env_: the reduction in dB
//   the gain is made from (starts at -120, which reads as "none").
// - gain_: linear gain 0..1 applied last; 1 - gain_ is the reduction amount
//   the meters and the core read.
// - detectorMode_: 0 plain, 1 dual release.
// The detector filters, saturation units, RMS window and feedback detection
// of the original unit stay switched off in this system and are not built.
class LimiterStage {
 public:
  LimiterStage();

  // Runs one sample: x is the audio, s the detector signal. Returns x times
  // the gain (or unityGain when ratio <= 1). Audio thread; never allocates.
  double process(double x, double s) noexcept;
  // process() on two stages at once, `left` in lane 0 and `right` in lane 1,
  // with the same results. Audio thread; never allocates.
  static Pair processPair(LimiterStage& left, LimiterStage& right, Pair x, Pair s) noexcept;
  // Curve output for a level in dB with this stage's settings. Any thread.
  double curve(double levelDb) const noexcept;
  // Makeup gain for an input of linear level x: brings x = 1 back to 1 after
  // the curve; x itself when threshold or ratio is (nearly) 1. Any thread.
  double curveGain(double x) const noexcept;

  // Set-up, under the plug-in lock; none of them allocates.
  void setThreshold(double linear) noexcept;
  void setRatio(double ratio) noexcept;
  void setKnee(double kneeDb) noexcept;
  void setAttack(double ms, double rate) noexcept;
  void setRelease(double ms, double rate) noexcept;
  void setHoldCoef(double c) noexcept { holdCoef_ = c; }
  void setSlowCoef(double c) noexcept { slowCoef_ = c; }
  void setDetectorMode(int mode) noexcept { detectorMode_ = mode; }
  void setOutputGain(double g) noexcept { outputGain_ = g; }
  // Back to no reduction: gain 1, env -120 dB, smoothers and levels 0.
  // Audio thread or set-up; never allocates.
  void reset() noexcept;

  double thresholdLin() const noexcept { return thresholdLin_; }
  double thresholdDb() const noexcept { return thresholdDb_; }
  double ratio() const noexcept { return ratio_; }
  double kneeDb() const noexcept { return kneeDb_; }
  double kneeLin() const noexcept { return kneeLin_; }
  double attackMs() const noexcept { return attackMs_; }
  double releaseMs() const noexcept { return releaseMs_; }
  double attackCoef() const noexcept { return attackCoef_; }
  double releaseCoef() const noexcept { return releaseCoef_; }
  double holdCoef() const noexcept { return holdCoef_; }
  double slowCoef() const noexcept { return slowCoef_; }
  int detectorMode() const noexcept { return detectorMode_; }
  double outputGain() const noexcept { return outputGain_; }
  double unityGain() const noexcept { return unityGain_; }
  double env() const noexcept { return env_; }
  double env1() const noexcept { return env1_; }
  double gain() const noexcept { return gain_; }
  // 1 - gain: the fraction of the signal this stage takes away.
  double reduction() const noexcept { return 1.0 - gain_; }

 private:
  friend class StagePair;
  void runDetector(double t) noexcept;
  void deriveCurve() noexcept;

  double thresholdLin_ = 1.0;
  double thresholdDb_ = 0.0;
  double ratio_ = 1.0;
  double kneeLin_ = 1.0;
  double inverseRatio_ = 1.0;
  double kneeCoef_ = 0.0;
  double quietLin_ = 0.0;
  double kneeDb_ = 0.0;
  double unityGain_ = 1.0;
  double outputGain_ = 1.0;
  double attackMs_ = 50.0;
  double releaseMs_ = 250.0;
  double slowCoef_ = 0.999;
  double attackCoef_;
  double releaseCoef_;
  double holdCoef_ = 0.995;
  double slowState_ = 0.0;
  double slowState2_ = 0.0;
  double env_ = -120.0;
  double env1_ = 0.0;
  double gain_ = 1.0;
  int detectorMode_ = 0;
};

// Per-channel clip threshold that sinks towards `low` (the ceiling) while the
// signal clips and recovers towards `high` otherwise.
// State: value_ (L), high_/low_ and the two times with their coefficients;
// coefMs*/coefRate_ remember what the coefficients were made from, so a
// per-block configure with unchanged times costs two comparisons.
class LinkTracker {
 public:
  explicit LinkTracker(double initial = 1.0) noexcept : value_(initial) {}

  // Once per block, audio thread; never allocates. Coefficients
  // exp(ln(0.01) / (ms * fs * 0.001)) are remade only when a time (or fs) changed.
  void configure(double high, double low, double attackMs, double releaseMs, double fs) noexcept;
  // Once per base-rate frame with the frame's largest clip excess. Audio thread.
  void update(double excess) noexcept {
    if (excess > 0.0) {
      value_ = (value_ - low_) * attackCoef_ + low_;
    } else {
      value_ = (value_ - high_) * releaseCoef_ + high_;
    }
  }
  // Set-up: puts L at v (the ceiling at construction).
  void setValue(double v) noexcept { value_ = v; }

  double value() const noexcept { return value_; }
  double high() const noexcept { return high_; }
  double low() const noexcept { return low_; }
  double attackCoef() const noexcept { return attackCoef_; }
  double releaseCoef() const noexcept { return releaseCoef_; }

 private:
  double value_;
  double high_ = 1.0;
  double low_ = 1.0;
  double attackMs_ = 0.0;
  double releaseMs_ = 0.0;
  double attackCoef_ = 0.9;
  double releaseCoef_ = 0.9;
  double coefAttackMs_ = 0.0;
  double coefReleaseMs_ = 0.0;
  double coefRate_ = 0.0;
};

// One row of the limiter-type table.
struct LimiterType {
  const char* name;
  double a0;               // character amount u = a0/100
  double a1;               // attack ms of stages 1, 3 and the link trackers
  double b0;               // release ms of the same
  double b1;               // stereo link in %
  double c0;               // look-ahead in ms
  double c1;               // default "Limit Character" in %
  double D;                // default "Transient Character" in %
  std::uint8_t followTC;   // transient character follows its envelope
  std::uint8_t followLC;   // limit character follows its envelope
  double e0, e1;           // low and high colour amounts in %
  double f0, f1;           // low and high colour frequencies in Hz
  double G;                // output low-cut choice
  std::uint8_t clipFirst;  // stage 2 hears the clipped signal
  int I;                   // stage 1 mode: 0 off, 1 blended, 2 in series
};

inline constexpr int kLimiterTypeCount = 9;

// The nine types, indexed by "Limiter Type".
inline constexpr std::array<LimiterType, kLimiterTypeCount> kLimiterTypes = {{
    {"KEST-BASIC", 55, 5, 70, 50, 7, 50, 50, 1, 1, 5, 10, 60, 6500, 1, 1, 0},
    {"TRADITIONAL", 29, 10, 150, 75, 5, 0, 60, 0, 0, -15, -10, 90, 3500, 1, 0, 0},
    {"DEEP", 80, 5, 75, 50, 5, 77, 21, 1, 1, 0, 0, 60, 6500, 1, 1, 1},
    {"AGGRESSIVE", 75, 25, 40, 45, 6.5, 60, 81, 1, 1, 15, 12, 70, 9500, 1, 1, 2},
    {"SMOOTH", 0, 15, 45, 60, 7.5, 24, 24, 0, 1, 12, -21, 70, 9500, 1, 0, 1},
    {"LOUD/PUNCH", 70, 10, 50, 30, 6, 78, 60, 1, 0, 10, 25, 80, 6500, 2, 1, 1},
    {"VINTAGE BUS", 30, 1, 575, 80, 0.1, 16, 45, 0, 0, -40, 32, 32, 2200, 1, 0, 0},
    {"TESSARO 2", 85, 3.5, 700, 35, 5, 55, 80, 1, 1, 40, 29, 85, 6000, 1, 1, 1},
    {"CLEAN", 100, 10, 750, 65, 5, 25, 45, 0, 1, 0, 0, 85, 6000, 1, 1, 0},
}};

// Tanh-like saturator of stage 2's input: about 1.0044·s near 0, levelling
// off near ±1.0078 for large |s|. Any thread.
double sat(double s) noexcept;
// sat() on both lanes, with the same results. Inline: the core runs it on
// every sub-sample.
inline Pair sat(Pair s) noexcept {
  const Pair a = Abs(s);
  const Pair s2 = _mm_mul_pd(s, s);
  const Pair c3 = Splat(2.45570450702956);
  const Pair c4 = Splat(2.44494634652299);
  const Pair inner = _mm_add_pd(
      _mm_add_pd(
          _mm_mul_pd(_mm_add_pd(_mm_mul_pd(Splat(0.821006666969744), a), Splat(0.893229853513558)), s2),
          _mm_mul_pd(c3, a)),
      c3);
  const Pair num = _mm_mul_pd(s, inner);
  const Pair den =
      _mm_add_pd(_mm_mul_pd(_mm_add_pd(s2, c4),
                            Abs(_mm_add_pd(_mm_mul_pd(_mm_mul_pd(Splat(0.814642734961073), s), a), s))),
                 c4);
  return _mm_div_pd(num, den);
}

// u^51 by repeated squaring (eight multiplications). Any thread.
inline double Pow51(double u) noexcept {
  const double u2 = u * u;
  const double u4 = u2 * u2;
  const double u8 = u4 * u4;
  const double u16 = u8 * u8;
  const double u32 = u16 * u16;
  return u32 * u16 * u2 * u;
}

// Polynomial soft clip against `ceiling`: z/ceiling inside ±1 becomes
// u - u^51/51 (so the ceiling itself maps to 50/51 of it), anything beyond
// is held at ±50/51 of the ceiling. A NaN gives 0. Any thread.
inline double SoftClip(double z, double ceiling) noexcept {
  constexpr double kTop = 50.0 / 51.0;
  double u = z * (1.0 / ceiling);
  if (u > 1.0) {
    u = kTop;
  } else if (u < -1.0) {
    u = -kTop;
  } else if (u == u) {
    u -= Pow51(u) * (1.0 / 51.0);
    u = u > 1.0 ? 1.0 : (u < -1.0 ? -1.0 : u);
  } else {
    u = 0.0;
  }
  return u * ceiling;
}

// SoftClip() on both lanes, with the same results. Any thread.
inline Pair SoftClip(Pair z, Pair ceiling) noexcept {
  const Pair one = Splat(1.0), minusOne = Splat(-1.0);
  const Pair u = _mm_mul_pd(z, _mm_div_pd(one, ceiling));
  const Pair u2 = _mm_mul_pd(u, u);
  const Pair u4 = _mm_mul_pd(u2, u2);
  const Pair u8 = _mm_mul_pd(u4, u4);
  const Pair u16 = _mm_mul_pd(u8, u8);
  const Pair u32 = _mm_mul_pd(u16, u16);
  const Pair pow51 = _mm_mul_pd(_mm_mul_pd(_mm_mul_pd(u32, u16), u2), u);
  Pair inside = _mm_sub_pd(u, _mm_mul_pd(pow51, Splat(1.0 / 51.0)));
  inside = Select(_mm_cmpgt_pd(inside, one), one, Select(_mm_cmplt_pd(inside, minusOne), minusOne, inside));
  inside = _mm_and_pd(_mm_cmpeq_pd(u, u), inside);  // NaN gives 0
  const Pair top = Splat(50.0 / 51.0);
  const Pair clipped = Select(_mm_cmpgt_pd(u, one), top,
                              Select(_mm_cmplt_pd(u, minusOne), _mm_xor_pd(top, Splat(-0.0)), inside));
  return _mm_mul_pd(clipped, ceiling);
}

// Two stages stepped together many times in a row: their settings and state
// in the lanes of registers (left in lane 0) from construction to Store, so
// that a loop reads and writes them once instead of on every step. Step
// gives process()'s results exactly, lane by lane. Nothing else may touch the two
// stages between construction and Store. Audio thread; never allocates.
class StagePair {
 public:
  StagePair(LimiterStage& left, LimiterStage& right) noexcept
      : left_(left),
        right_(right),
        quietLin_(MakePair(left.quietLin_, right.quietLin_)),
        thresholdDb_(MakePair(left.thresholdDb_, right.thresholdDb_)),
        kneeDb_(MakePair(left.kneeDb_, right.kneeDb_)),
        kneeCoef_(MakePair(left.kneeCoef_, right.kneeCoef_)),
        inverseRatio_(MakePair(left.inverseRatio_, right.inverseRatio_)),
        attackCoef_(MakePair(left.attackCoef_, right.attackCoef_)),
        releaseCoef_(MakePair(left.releaseCoef_, right.releaseCoef_)),
        slowCoef_(MakePair(left.slowCoef_, right.slowCoef_)),
        holdCoef_(MakePair(left.holdCoef_, right.holdCoef_)),
        compressing_(_mm_cmpgt_pd(MakePair(left.ratio_, right.ratio_), Splat(1.0))),
        unityGain_(MakePair(left.unityGain_, right.unityGain_)),
        dual_(_mm_castsi128_pd(
            _mm_set_epi64x(right.detectorMode_ == 1 ? -1 : 0, left.detectorMode_ == 1 ? -1 : 0))),
        anyDual_(left.detectorMode_ == 1 || right.detectorMode_ == 1),
        env_(MakePair(left.env_, right.env_)),
        env1_(MakePair(left.env1_, right.env1_)),
        slowState_(MakePair(left.slowState_, right.slowState_)),
        slowState2_(MakePair(left.slowState2_, right.slowState2_)),
        gain_(MakePair(left.gain_, right.gain_)) {}

  __attribute__((always_inline)) Pair Step(Pair x, Pair s) noexcept { return Apply(x, Detect(s)); }
  // Step in two halves: the detector on s (the state moves on), and the
  // gain its result gives, applied to x. A loop may run the detector over
  // all its sub-samples first: the gains wait on nothing but their own
  // detector result, so the processor works on several at once.
  __attribute__((always_inline)) Pair Detect(Pair s) noexcept {
    const Pair zero = _mm_setzero_pd();
    Pair level = zero;
    if (_mm_movemask_pd(_mm_cmple_pd(Abs(s), quietLin_)) != 3) {
      const Pair a = LinToDb(s);
      const Pair t = thresholdDb_;
      const Pair w = kneeDb_;
      const Pair delta = _mm_sub_pd(a, t);
      const Pair twoDelta = _mm_mul_pd(Splat(2.0), delta);
      const Pair below = _mm_cmplt_pd(twoDelta, _mm_xor_pd(w, Splat(-0.0)));
      const Pair above = _mm_cmpgt_pd(twoDelta, w);
      Pair curve = a;
      if (_mm_movemask_pd(_mm_or_pd(below, above)) != 3) {
        const Pair k = _mm_add_pd(delta, _mm_mul_pd(w, Splat(0.5)));
        const Pair knee = _mm_add_pd(a, _mm_mul_pd(_mm_mul_pd(kneeCoef_, k), k));
        curve = Select(_mm_cmpgt_pd(w, zero), knee, a);
      }
      if (Any(above)) curve = Select(above, _mm_add_pd(t, _mm_mul_pd(delta, inverseRatio_)), curve);
      curve = Select(below, a, curve);
      level = _mm_sub_pd(a, curve);
    }
    const Pair c = Select(_mm_cmpge_pd(level, env_), attackCoef_, releaseCoef_);
    env1_ = _mm_add_pd(_mm_mul_pd(_mm_sub_pd(Splat(1.0), c), level), _mm_mul_pd(c, env1_));
    Pair newEnv = env1_;
    if (anyDual_) {
      const Pair c2 = Select(_mm_cmpge_pd(env1_, slowState2_), holdCoef_, slowCoef_);
      const Pair f = _mm_add_pd(_mm_mul_pd(_mm_sub_pd(Splat(1.0), c2), env1_), _mm_mul_pd(c2, slowState_));
      const Pair falling = _mm_cmplt_pd(env1_, f);
      const Pair fallingDual = _mm_and_pd(dual_, falling);
      slowState2_ = Select(dual_, f, slowState2_);
      slowState_ = Select(dual_, Select(falling, _mm_mul_pd(f, slowCoef_), f), slowState_);
      newEnv = Select(dual_, Select(fallingDual, _mm_mul_pd(_mm_add_pd(env1_, f), Splat(0.5)), env_), env1_);
    }
    env_ = newEnv;
    return newEnv;
  }
  __attribute__((always_inline)) Pair Apply(Pair x, Pair newEnv) noexcept {
    return ApplyGain(x, GainOf(newEnv));
  }
  // Apply in two halves again: the gain a detector result gives (where the
  // stage compresses), and that gain applied to x.
  __attribute__((always_inline)) Pair GainOf(Pair newEnv) const noexcept {
    const Pair reducing = _mm_cmpgt_pd(newEnv, _mm_setzero_pd());
    Pair gain = Splat(1.0);
    if (Any(_mm_and_pd(reducing, compressing_)))
      gain = Select(reducing, DbToLin(_mm_xor_pd(newEnv, Splat(-0.0))), gain);
    return gain;
  }
#if defined(__x86_64__)
  // GainOf over n detector results, two at a time on AVX2; the gains of
  // lanes that do not compress are not read. Only where the processor has AVX2.
  __attribute__((target("avx2"))) static void GainsWide(const Pair* env, int n, Pair* gains) noexcept;
#endif
  __attribute__((always_inline)) Pair ApplyGain(Pair x, Pair gain) noexcept {
    gain_ = Select(compressing_, gain, Splat(1.0));
    return _mm_mul_pd(x, Select(compressing_, gain, unityGain_));
  }
  // 1 - gain of each stage, as LimiterStage::reduction reads it after Store.
  Pair Reduction() const noexcept { return _mm_sub_pd(Splat(1.0), gain_); }
  // The state back into the two stages.
  void Store() noexcept {
    left_.env_ = Left(env_);
    right_.env_ = Right(env_);
    left_.env1_ = Left(env1_);
    right_.env1_ = Right(env1_);
    left_.slowState_ = Left(slowState_);
    right_.slowState_ = Right(slowState_);
    left_.slowState2_ = Left(slowState2_);
    right_.slowState2_ = Right(slowState2_);
    left_.gain_ = Left(gain_);
    right_.gain_ = Right(gain_);
  }

 private:
  LimiterStage& left_;
  LimiterStage& right_;
  const Pair quietLin_, thresholdDb_, kneeDb_, kneeCoef_, inverseRatio_, attackCoef_, releaseCoef_, slowCoef_,
      holdCoef_, compressing_, unityGain_, dual_;
  const bool anyDual_;
  Pair env_, env1_, slowState_, slowState2_, gain_;
};

// One step of a pair made for it: the same arithmetic the core's loops run.
inline Pair LimiterStage::processPair(LimiterStage& left, LimiterStage& right, Pair x, Pair s) noexcept {
  StagePair pair(left, right);
  const Pair out = pair.Step(x, s);
  pair.Store();
  return out;
}

}  // namespace tessaro
