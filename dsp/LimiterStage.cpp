/*
 * Implements the compressor stage's curve setters, its per-sample detector and gain, the clip
 * tracker's coefficient refresh, an AVX2 batch of paired gains, and the scalar saturator. Each
 * curve setter ends in deriveCurve, so the reciprocal, the knee coefficient and the quiet level
 * are ready before process() runs. process() turns the detector signal into dB, takes the
 * reduction the curve gives, smooths it in runDetector and turns the result into a linear gain.
 * StagePair::Detect in the header repeats this arithmetic and promises the same results, so a
 * change here must be made there as well.
 */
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

// Example: 50 ms at 44100 Hz spans 2205 samples, which gives exp(-2/2205), about 0.99909.
double StageCoef(double ms, double rate) noexcept { return std::exp(-2.0 / (ms * rate * 0.001)); }

// Example: r = 4 and W = 6 give (0.25 - 1) / 12 = -0.0625. At the knee's top, delta = 3 and k = 6,
// so the curve reads a - 2.25 = t + 0.75, which is t + delta/r, the straight part.
double KneeCoef(double r, double w) noexcept {
  return w > 0.0 ? (1.0 / (r + kRatioGuard) - 1.0) / (2.0 * w) : 0.0;
}

double StaticCurve(double a, double t, double r, double w) noexcept {
  return CurveAt(a, t, w, 1.0 / r, KneeCoef(r, w));
}

// The coefficients start from the default 50 and 250 ms at 44100 Hz, before any setAttack call.
// setKnee runs deriveCurve, so the derived fields match the default curve.
LimiterStage::LimiterStage()
    : attackCoef_(StageCoef(50.0, 44100.0)), releaseCoef_(StageCoef(250.0, 44100.0)) {
  setKnee(0.0);
}

double LimiterStage::curve(double levelDb) const noexcept {
  return CurveAt(levelDb, thresholdDb_, kneeDb_, inverseRatio_, kneeCoef_);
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
  inverseRatio_ = 1.0 / ratio_;
  kneeCoef_ = KneeCoef(ratio_, kneeDb_);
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
  // The choice compares against env_, not env1_, so in mode 1 it follows the held value.
  const double c = t >= env_ ? attackCoef_ : releaseCoef_;
  env1_ = (1.0 - c) * t + c * env1_;
  if (detectorMode_ != 1) {
    env_ = env1_;
    return;
  }
  // While env1_ stays at or above the slow value f, env_ keeps its previous value, so the
  // reduction reaches the gain only once the fast smoother drops below f. Then env_ takes their
  // mean, and slowState_ is decayed by slowCoef_.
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
    // With ratio <= 1 the meters read no reduction, and the output is scaled by unityGain_.
    multiplier = unityGain_;
  }
  return x * multiplier;
}

// The coefficient closes the gap to the target to 1% in the given time. Example: 10 ms at 48 kHz
// is 480 updates, which gives exp(-4.605/480), about 0.99045.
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

#if defined(__x86_64__)
// Packs two Pair entries into one 256-bit register and flips the sign with an XOR of -0.0. An odd
// last entry goes through the 128-bit loop.
__attribute__((target("avx2"))) void StagePair::GainsWide(const Pair* env, int n, Pair* gains) noexcept {
  int j = 0;
  for (; j + 1 < n; j += 2) {
    const Quad e = _mm256_set_m128d(env[j + 1], env[j]);
    const Quad reducing = _mm256_cmp_pd(e, _mm256_setzero_pd(), _CMP_GT_OQ);
    const Quad g =
        _mm256_blendv_pd(_mm256_set1_pd(1.0), DbToLin(_mm256_xor_pd(e, _mm256_set1_pd(-0.0))), reducing);
    gains[j] = _mm256_castpd256_pd128(g);
    gains[j + 1] = _mm256_extractf128_pd(g, 1);
  }
  for (; j < n; ++j) {
    const Pair reducing = _mm_cmpgt_pd(env[j], _mm_setzero_pd());
    gains[j] = Select(reducing, DbToLin(_mm_xor_pd(env[j], Splat(-0.0))), Splat(1.0));
  }
}
#endif

// The numerator is s times an even function, and the denominator is even because |0.8146·s·|s| +
// s| equals |s|·(0.8146|s| + 1). So sat(-s) equals -sat(s).
double sat(double s) noexcept {
  const double a = std::fabs(s);
  const double s2 = s * s;
  const double num =
      s * ((0.821006666969744 * a + 0.893229853513558) * s2 + 2.45570450702956 * a + 2.45570450702956);
  const double den = (s2 + 2.44494634652299) * std::fabs(0.814642734961073 * s * a + s) + 2.44494634652299;
  return num / den;
}

}  // namespace tessaro
