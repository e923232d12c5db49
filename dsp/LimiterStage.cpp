#include "dsp/LimiterStage.h"

#include <cmath>

#include "dsp/DbMath.h"

namespace tessaro {

namespace {

// Keeps a 1/ratio from dividing by zero for a ratio of exactly 0.
constexpr double kRatioGuard = 2.22045e-15;
// Threshold or ratio this close to 1 means the stage does nothing.
constexpr double kUnityTolerance = 2.22045e-13;

}  // namespace

double StageCoef(double ms, double rate) noexcept { return std::exp(-2.0 / (ms * rate * 0.001)); }

double StaticCurve(double a, double t, double r, double w) noexcept {
  const double delta = a - t;
  if (2.0 * delta < -w) return a;
  if (2.0 * delta > w) return t + delta / r;
  // Only a level exactly at the threshold reaches here with a hard knee.
  if (!(w > 0.0)) return a;
  const double k = delta + w * 0.5;
  return a + (1.0 / (r + kRatioGuard) - 1.0) * k * k / (2.0 * w);
}

LimiterStage::LimiterStage()
    : attackCoef_(StageCoef(50.0, 44100.0)), releaseCoef_(StageCoef(250.0, 44100.0)) {
  setKnee(0.0);
}

double LimiterStage::curve(double levelDb) const noexcept {
  return StaticCurve(levelDb, thresholdDb_, ratio_, kneeDb_);
}

double LimiterStage::curveGain(double x) const noexcept {
  if (std::fabs(thresholdLin_ - 1.0) <= kUnityTolerance || std::fabs(ratio_ - 1.0) <= kUnityTolerance)
    return x;
  return DbToLin(-curve(LinToDb(x)));
}

void LimiterStage::setThreshold(double linear) noexcept {
  thresholdLin_ = linear;
  thresholdDb_ = LinToDb(linear);
  deriveCurve();
}

void LimiterStage::setRatio(double ratio) noexcept {
  ratio_ = ratio;
  deriveCurve();
}

void LimiterStage::setKnee(double kneeDb) noexcept {
  kneeDb_ = kneeDb;
  kneeLin_ = DbToLin(kneeDb + 2.22045e-15);
  deriveCurve();
}

void LimiterStage::deriveCurve() noexcept {
  kneeSlope_ = 1.0 / (ratio_ + kRatioGuard) - 1.0;
  kneeSpan_ = 2.0 * kneeDb_;
  // LinToDb reads within 2e-6 dB; 1e-4 below the knee's start is 8.7e-4 dB.
  quietLin_ = DbToLin(thresholdDb_ - 0.5 * kneeDb_) * 0.9999;
}

void LimiterStage::setAttack(double ms, double rate) noexcept {
  attackMs_ = ms;
  attackCoef_ = StageCoef(ms, rate);
}

void LimiterStage::setRelease(double ms, double rate) noexcept {
  releaseMs_ = ms;
  releaseCoef_ = StageCoef(ms, rate);
}

void LimiterStage::reset() noexcept {
  gain_ = 1.0;
  unityGain_ = 1.0;
  env_ = -120.0;
  env1_ = 0.0;
  slowState_ = 0.0;
  slowState2_ = 0.0;
}

void LimiterStage::runDetector(double t) noexcept {
  const double c = t >= env_ ? attackCoef_ : releaseCoef_;
  env1_ = (1.0 - c) * t + c * env1_;
  if (detectorMode_ != 1) {
    env_ = env1_;
    return;
  }
  const double c2 = env1_ >= slowState2_ ? holdCoef_ : slowCoef_;
  const double f = (1.0 - c2) * env1_ + c2 * slowState_;
  slowState_ = f;
  slowState2_ = f;
  if (env1_ < f) {
    env_ = (env1_ + f) * 0.5;
    slowState_ = f * slowCoef_;
  }
}

double LimiterStage::process(double x, double s) noexcept {
  const double levelDb = LinToDb(s);
  runDetector(levelDb - curve(levelDb));
  double multiplier;
  if (ratio_ > 1.0) {
    // env starts at -120 dB and mode 1 leaves it there until a transient has
    // passed; a negative reduction is no reduction, not a boost.
    // No reduction is a gain of exactly 1 (what the exponential gives at 0),
    // without the exponential.
    gain_ = env_ > 0.0 ? DbToLin(-env_) : 1.0;
    multiplier = gain_;
  } else {
    gain_ = 1.0;
    multiplier = unityGain_;
  }
  return x * multiplier;
}

Pair LimiterStage::processPair(LimiterStage& left, LimiterStage& right, Pair x, Pair s) noexcept {
  auto load = [&](double LimiterStage::*field) { return MakePair(left.*field, right.*field); };
  auto store = [&](double LimiterStage::*field, Pair v) {
    left.*field = Left(v);
    right.*field = Right(v);
  };
  const Pair zero = _mm_setzero_pd();

  // The static curve (StaticCurve), lane by lane. Under the knee the level
  // comes out as exactly 0 (a - a); no need to take the logarithm there.
  Pair level = zero;
  if (_mm_movemask_pd(_mm_cmple_pd(Abs(s), load(&LimiterStage::quietLin_))) != 3) {
    const Pair a = LinToDb(s);
    const Pair t = load(&LimiterStage::thresholdDb_);
    const Pair w = load(&LimiterStage::kneeDb_);
    const Pair delta = _mm_sub_pd(a, t);
    const Pair twoDelta = _mm_mul_pd(Splat(2.0), delta);
    const Pair below = _mm_cmplt_pd(twoDelta, _mm_xor_pd(w, Splat(-0.0)));
    const Pair above = _mm_cmpgt_pd(twoDelta, w);
    Pair curve = a;
    if (_mm_movemask_pd(_mm_or_pd(below, above)) != 3) {
      const Pair k = _mm_add_pd(delta, _mm_mul_pd(w, Splat(0.5)));
      const Pair knee = _mm_add_pd(
          a, _mm_div_pd(_mm_mul_pd(_mm_mul_pd(load(&LimiterStage::kneeSlope_), k), k), load(&LimiterStage::kneeSpan_)));
      curve = Select(_mm_cmpgt_pd(w, zero), knee, a);
    }
    if (Any(above)) curve = Select(above, _mm_add_pd(t, _mm_div_pd(delta, load(&LimiterStage::ratio_))), curve);
    curve = Select(below, a, curve);
    level = _mm_sub_pd(a, curve);
  }

  // The detector (runDetector).
  const Pair env = load(&LimiterStage::env_);
  const Pair c = Select(_mm_cmpge_pd(level, env), load(&LimiterStage::attackCoef_), load(&LimiterStage::releaseCoef_));
  const Pair env1 = _mm_add_pd(_mm_mul_pd(_mm_sub_pd(Splat(1.0), c), level), _mm_mul_pd(c, load(&LimiterStage::env1_)));
  store(&LimiterStage::env1_, env1);
  Pair newEnv = env1;
  const bool dual0 = left.detectorMode_ == 1, dual1 = right.detectorMode_ == 1;
  if (dual0 || dual1) {
    const Pair dual = _mm_castsi128_pd(_mm_set_epi64x(dual1 ? -1 : 0, dual0 ? -1 : 0));
    const Pair slowCoef = load(&LimiterStage::slowCoef_);
    const Pair slowState = load(&LimiterStage::slowState_);
    const Pair c2 = Select(_mm_cmpge_pd(env1, load(&LimiterStage::slowState2_)), load(&LimiterStage::holdCoef_), slowCoef);
    const Pair f = _mm_add_pd(_mm_mul_pd(_mm_sub_pd(Splat(1.0), c2), env1), _mm_mul_pd(c2, slowState));
    const Pair falling = _mm_cmplt_pd(env1, f);
    const Pair fallingDual = _mm_and_pd(dual, falling);
    store(&LimiterStage::slowState2_, Select(dual, f, load(&LimiterStage::slowState2_)));
    store(&LimiterStage::slowState_,
          Select(dual, Select(falling, _mm_mul_pd(f, slowCoef), f), slowState));
    newEnv = Select(dual, Select(fallingDual, _mm_mul_pd(_mm_add_pd(env1, f), Splat(0.5)), env), env1);
  }
  store(&LimiterStage::env_, newEnv);

  // The gain: no reduction is exactly 1; ratios up to 1 apply unityGain.
  const Pair compressing = _mm_cmpgt_pd(load(&LimiterStage::ratio_), Splat(1.0));
  const Pair reducing = _mm_cmpgt_pd(newEnv, zero);
  Pair gain = Splat(1.0);
  if (Any(_mm_and_pd(reducing, compressing)))
    gain = Select(reducing, DbToLin(_mm_xor_pd(newEnv, Splat(-0.0))), gain);
  store(&LimiterStage::gain_, Select(compressing, gain, Splat(1.0)));
  return _mm_mul_pd(x, Select(compressing, gain, load(&LimiterStage::unityGain_)));
}

void LinkTracker::configure(double high, double low, double attackMs, double releaseMs, double fs) noexcept {
  high_ = high;
  low_ = low;
  attackMs_ = attackMs;
  releaseMs_ = releaseMs;
  constexpr double kSame = 2.22045e-12;
  constexpr double kLnOnePercent = -4.605170185988091;  // ln(0.01)
  // A new rate invalidates both coefficients, not only a new time.
  const bool rateChanged = fs != coefRate_;
  if (rateChanged || std::fabs(attackMs - coefAttackMs_) > kSame) {
    coefAttackMs_ = attackMs;
    attackCoef_ = std::exp(kLnOnePercent / (attackMs * fs * 0.001));
  }
  if (rateChanged || std::fabs(releaseMs - coefReleaseMs_) > kSame) {
    coefReleaseMs_ = releaseMs;
    releaseCoef_ = std::exp(kLnOnePercent / (releaseMs * fs * 0.001));
  }
  coefRate_ = fs;
}

double sat(double s) noexcept {
  const double a = std::fabs(s);
  const double s2 = s * s;
  const double num =
      s * ((0.821006666969744 * a + 0.893229853513558) * s2 + 2.45570450702956 * a + 2.45570450702956);
  const double den = (s2 + 2.44494634652299) * std::fabs(0.814642734961073 * s * a + s) + 2.44494634652299;
  return num / den;
}

Pair sat(Pair s) noexcept {
  const Pair a = Abs(s);
  const Pair s2 = _mm_mul_pd(s, s);
  const Pair c3 = Splat(2.45570450702956);
  const Pair c4 = Splat(2.44494634652299);
  const Pair inner = _mm_add_pd(
      _mm_add_pd(_mm_mul_pd(_mm_add_pd(_mm_mul_pd(Splat(0.821006666969744), a), Splat(0.893229853513558)), s2),
                 _mm_mul_pd(c3, a)),
      c3);
  const Pair num = _mm_mul_pd(s, inner);
  const Pair den = _mm_add_pd(
      _mm_mul_pd(_mm_add_pd(s2, c4), Abs(_mm_add_pd(_mm_mul_pd(_mm_mul_pd(Splat(0.814642734961073), s), a), s))), c4);
  return _mm_div_pd(num, den);
}

}  // namespace tessaro
