// The two-lane versions of the dB conversions, the stage, the shapers and
// the link upsampler give bit for bit what their one-channel counterparts
// give, lane by lane: the engine's output depends on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "dsp/IIRHalfband.h"
#include "dsp/Kest_Filter.h"
#include "dsp/LimiterStage.h"
#include "dsp/StereoMath.h"

namespace tessaro {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Equal bits, or both NaN.
::testing::AssertionResult Same(double lane, double scalar) {
  // Comparing bit patterns rather than with == makes 0.0 and -0.0 count as different, so a lane
  // that loses the sign of zero fails; any two NaNs pass whatever their payloads.
  if (std::bit_cast<std::uint64_t>(lane) == std::bit_cast<std::uint64_t>(scalar) ||
      (std::isnan(lane) && std::isnan(scalar)))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << lane << " against " << scalar;
}

// Values from every region the conversions branch on, each paired with its
// neighbour in the list so the two lanes differ.
std::vector<double> Probes() {
  // Hand-picked edge values: both zeros, a subnormal, tiny and unit-size levels, values near ±300
  // and ±700, 709 and 710 either side of where a double exp overflows, 3.5e38 and 3.5e39 either
  // side of float's largest finite value, both infinities and NaN.
  std::vector<double> v = {0.0,   -0.0,  1e-320, 1e-45,  1e-30,  3e-5,   0.25,  0.999,  1.0,   -1.0,
                           1.5,   60.0,  299.9,  300.0,  -300.0, -301.0, 699.0, -699.0, 705.0, -705.0,
                           709.0, 710.0, -709.0, -800.0, 3.5e38, 3.5e39, kInf,  -kInf,  kNaN};
  // A fixed seed keeps the probe list, and so any failure, the same on every run.
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> level(-400.0, 400.0);
  // 2000 random levels in [-400, 400) follow the 29 fixed ones, for 2029 probes in all.
  for (int i = 0; i < 2000; ++i) v.push_back(level(rng));
  return v;
}

TEST(StereoLanes, DbConversionsMatchTheScalarOnesBitForBit) {
  const std::vector<double> p = Probes();
  // Adjacent pairs, so 2028 comparisons; the last probe only ever lands in the right lane.
  for (std::size_t i = 0; i + 1 < p.size(); ++i) {
    const double a = p[i], b = p[i + 1];
    const Pair lin = LinToDb(MakePair(a, b));
    EXPECT_TRUE(Same(Left(lin), LinToDb(a))) << "LinToDb " << a;
    EXPECT_TRUE(Same(Right(lin), LinToDb(b))) << "LinToDb " << b;
    const Pair e = FastExp(MakePair(a, b));
    EXPECT_TRUE(Same(Left(e), FastExp(a))) << "FastExp " << a;
    EXPECT_TRUE(Same(Right(e), FastExp(b))) << "FastExp " << b;
    const Pair g = DbToLin(MakePair(a, b));
    EXPECT_TRUE(Same(Left(g), DbToLin(a))) << "DbToLin " << a;
    EXPECT_TRUE(Same(Right(g), DbToLin(b))) << "DbToLin " << b;
  }
}

#if defined(__x86_64__)
// The four-lane conversions of the AVX2 builds, into out[0..4) and out[4..8).
__attribute__((target("avx2"))) void QuadConversions(const double* x, double* out) {
  // An unaligned load of four consecutive probes.
  const Quad v = _mm256_loadu_pd(x);
  _mm256_storeu_pd(out, FastExp(v));
  _mm256_storeu_pd(out + 4, DbToLin(v));
}

TEST(StereoLanes, FourLaneConversionsMatchTheScalarOnesBitForBit) {
  // QuadConversions is compiled for AVX2 through its target attribute, so it may only be called
  // when the processor reports the feature.
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this processor";
  const std::vector<double> p = Probes();
  // Overlapping windows of four, so most probes pass through each of the four lanes in turn.
  for (std::size_t i = 0; i + 3 < p.size(); ++i) {
    double out[8];
    // Pre-filling with NaN means a lane the stores never wrote passes only if the scalar result is
    // NaN too.
    std::fill(out, out + 8, kNaN);
    QuadConversions(&p[i], out);
    for (std::size_t k = 0; k < 4; ++k) {
      EXPECT_TRUE(Same(out[k], FastExp(p[i + k]))) << "FastExp " << p[i + k] << " in lane " << k;
      EXPECT_TRUE(Same(out[4 + k], DbToLin(p[i + k]))) << "DbToLin " << p[i + k] << " in lane " << k;
    }
  }
}
#endif

TEST(StereoLanes, ShapersMatchTheScalarOnesBitForBit) {
  const std::vector<double> p = Probes();
  for (std::size_t i = 0; i + 1 < p.size(); ++i) {
    // Dividing by 100 brings the random levels into [-4, 4) around the shapers' working range;
    // infinities and NaN stay as they are.
    const double a = p[i] / 100.0, b = p[i + 1] / 100.0;
    const Pair s = sat(MakePair(a, b));
    EXPECT_TRUE(Same(Left(s), sat(a))) << a;
    EXPECT_TRUE(Same(Right(s), sat(b))) << b;
    // Splat puts the same ceiling in both lanes, matching the scalar call's single ceiling.
    for (double ceiling : {1.0, 0.891}) {
      const Pair c = SoftClip(MakePair(a, b), Splat(ceiling));
      EXPECT_TRUE(Same(Left(c), SoftClip(a, ceiling))) << a;
      EXPECT_TRUE(Same(Right(c), SoftClip(b, ceiling))) << b;
    }
  }
}

// A stage set up as the core's are, in a given detector mode.
LimiterStage MakeStage(int mode, double threshold, double ratio, double knee, double attackMs,
                       double releaseMs) {
  LimiterStage s;
  s.setThreshold(threshold);
  s.setRatio(ratio);
  s.setKnee(knee);
  // Attack and release are both given 88200.0 as the rate, the same rate the hold and slow
  // coefficients use below.
  s.setAttack(attackMs, 88200.0);
  s.setRelease(releaseMs, 88200.0);
  s.setHoldCoef(StageCoef(140.0, 88200.0));
  s.setSlowCoef(StageCoef(4000.0, 88200.0));
  s.setDetectorMode(mode);
  // reset comes after every setter, so each stage starts from its reset state under its final
  // settings.
  s.reset();
  return s;
}

struct StageCase {
  const char* what;
  // Held by value: the tests copy these stages for the lane version and advance the originals as
  // the one-channel reference.
  LimiterStage left, right;
};

std::vector<StageCase> StageCases() {
  return {
      {"plain, soft knee", MakeStage(0, 0.9, 30.0, 6.0, 5.0, 70.0), MakeStage(0, 0.9, 30.0, 6.0, 5.0, 70.0)},
      {"dual release", MakeStage(1, 0.7, 1500.0, 3.0, 1.0, 150.0),
       MakeStage(1, 0.7, 1500.0, 3.0, 1.0, 150.0)},
      {"mixed modes, hard knee", MakeStage(0, 0.5, 9000.0, 0.0, 2.5, 12.5),
       MakeStage(1, 0.8, 4.0, 0.0, 10.0, 300.0)},
      {"ratio below 1 on the right", MakeStage(0, 0.5, 2.0, 2.0, 5.0, 70.0),
       MakeStage(0, 0.5, 1.0, 2.0, 5.0, 70.0)},
  };
}

// The detector signal and audio of sample n: bursts far over the threshold,
// quiet stretches, and now and then garbage.
void StageInput(std::mt19937_64& rng, int n, double& sl, double& sr, double& xl, double& xr) {
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  // Loudness alternates in blocks of 1500 samples: n from 0 to 1499 gives 4.0, 1500 to 4499 gives
  // 0.2, and from 4500 it is 4.0 again.
  const double loud = (n / 1500) % 3 == 0 ? 4.0 : 0.2;
  sl = loud * noise(rng);
  sr = loud * noise(rng) * 0.7;
  // One NaN on the left detector and one infinity on the right, at different samples, check that
  // garbage propagates the same way in each lane.
  if (n == 7777) sl = kNaN;
  if (n == 9999) sr = kInf;
  // The draw order is fixed (detector left, detector right, audio left, audio right), so with the
  // same seed both stage tests feed the same stream.
  xl = noise(rng);
  xr = noise(rng);
}

TEST(StereoLanes, StagePairFollowsTwoSingleStagesExactly) {
  std::vector<StageCase> cases = StageCases();
  for (StageCase& c : cases) {
    SCOPED_TRACE(c.what);
    LimiterStage pairLeft = c.left, pairRight = c.right;
    std::mt19937_64 rng(3);
    for (int n = 0; n < 20000; ++n) {
      double sl, sr, xl, xr;
      StageInput(rng, n, sl, sr, xl, xr);
      // processPair advances both stages passed by reference; they must then hold exactly what two
      // process calls leave behind.
      const Pair out = LimiterStage::processPair(pairLeft, pairRight, MakePair(xl, xr), MakePair(sl, sr));
      ASSERT_TRUE(Same(Left(out), c.left.process(xl, sl))) << "sample " << n;
      ASSERT_TRUE(Same(Right(out), c.right.process(xr, sr))) << "sample " << n;
      ASSERT_TRUE(Same(pairLeft.env(), c.left.env()));
      ASSERT_TRUE(Same(pairRight.env(), c.right.env()));
      ASSERT_TRUE(Same(pairLeft.gain(), c.left.gain()));
      ASSERT_TRUE(Same(pairRight.gain(), c.right.gain()));
    }
  }
}

TEST(StereoLanes, RegisterPairFollowsTwoSingleStagesExactly) {
  // The pair held in registers over runs of 1 to 16 samples, each run's
  // detector first and its gains after (as the core runs it), or step by
  // step; the stages hold the singles' state after every run.
  for (StageCase& c : StageCases()) {
    SCOPED_TRACE(c.what);
    LimiterStage pairLeft = c.left, pairRight = c.right;
    std::mt19937_64 rng(3);
    // n advances by each run's length at the bottom; run lengths cycle 1 to 16, so the last run
    // may end past sample 20000.
    for (int n = 0, run = 0; n < 20000; ++run) {
      const int length = 1 + run % 16;
      double sl[16], sr[16], xl[16], xr[16];
      Pair env[16], out[16];
      for (int j = 0; j < length; ++j) StageInput(rng, n + j, sl[j], sr[j], xl[j], xr[j]);
      // A fresh StagePair is built from the stages for every run, so without Store the next run
      // would start again from the state before this one.
      StagePair pair(pairLeft, pairRight);
      // Even runs detect all samples first and then apply their gains; odd runs use Step sample by
      // sample; both must match the singles.
      if (run % 2 == 0) {
        for (int j = 0; j < length; ++j) env[j] = pair.Detect(MakePair(sl[j], sr[j]));
        for (int j = 0; j < length; ++j) out[j] = pair.ApplyGain(MakePair(xl[j], xr[j]), pair.GainOf(env[j]));
      } else {
        for (int j = 0; j < length; ++j) out[j] = pair.Step(MakePair(xl[j], xr[j]), MakePair(sl[j], sr[j]));
      }
      pair.Store();
      for (int j = 0; j < length; ++j) {
        ASSERT_TRUE(Same(Left(out[j]), c.left.process(xl[j], sl[j]))) << "sample " << n + j;
        ASSERT_TRUE(Same(Right(out[j]), c.right.process(xr[j], sr[j]))) << "sample " << n + j;
      }
      ASSERT_TRUE(Same(pairLeft.env(), c.left.env())) << "after sample " << n;
      ASSERT_TRUE(Same(pairRight.env(), c.right.env())) << "after sample " << n;
      ASSERT_TRUE(Same(pairLeft.env1(), c.left.env1())) << "after sample " << n;
      ASSERT_TRUE(Same(pairRight.gain(), c.right.gain())) << "after sample " << n;
      ASSERT_TRUE(Same(pairLeft.gain(), c.left.gain())) << "after sample " << n;
      n += length;
    }
  }
}

TEST(StereoLanes, LinkUpsamplerPairFollowsTwoSingleUpsamplersExactly) {
  for (int factor : {2, 4, 8}) {  // the link's two factors, and one beyond them
    SCOPED_TRACE(factor);
    IIRUpsampler left, right;
    for (IIRUpsampler* u : {&left, &right}) {
      // Both upsamplers are designed at 8 and then narrowed to the tested factor, so factor 8
      // keeps the whole design.
      u->Design(kIIRLinkDetectUp, 8);
      u->SelectFactor(factor);
    }
    StereoIIRUpsampler pair;
    // Only the left upsampler is loaded; the right was designed and narrowed identically, so its
    // design is the same.
    pair.Load(left);
    ASSERT_EQ(pair.Factor(), factor);
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    for (int n = 0; n < 5000; ++n) {
      // For the second 100 of every 200 samples the right lane gets zeros while the left keeps
      // getting noise.
      const double a = noise(rng), b = n % 200 < 100 ? noise(rng) : 0.0;
      const Pair peaks = pair.UpsamplePeak(MakePair(a, b));
      ASSERT_TRUE(Same(Left(peaks), left.UpsamplePeak(a))) << "sample " << n;
      ASSERT_TRUE(Same(Right(peaks), right.UpsamplePeak(b))) << "sample " << n;
    }
  }
}

// Runs noise with an infinity and a NaN through a filter pair and through two
// single filters of the same designs, redesigned halfway (the states stay).
template <class FilterPair>
void ExpectPairFollowsSingles(int order, int leftKind, int rightKind) {
  Kest_Filter left, right;
  // The redesign multiplies the third and sixth arguments by the scale: with 1.5 the left goes
  // from 500 and 4 to 750 and 6, the right from 1250 and -3 to 1875 and -4.5.
  auto design = [&](double scale) {
    left.Design(order, leftKind, 500.0 * scale, 88200.0, 0.7, 4.0 * scale);
    right.Design(order, rightKind, 1250.0 * scale, 88200.0, 0.7, -3.0 * scale);
  };
  design(1.0);
  FilterPair pair;
  pair.Load(left, right);
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> noise(-2.0, 2.0);
  for (int n = 0; n < 5000; ++n) {
    // The pair is reloaded with the new coefficients; the samples after it show whether it carried
    // its state across the redesign as the singles did.
    if (n == 2500) {
      design(1.5);
      pair.Load(left, right);
    }
    // An infinity on the left at 1234 and a NaN on the right at 2345; the samples after them check
    // that both lanes carry them on as their single filters do.
    const double a = n == 1234 ? kInf : noise(rng), b = n == 2345 ? kNaN : noise(rng);
    const Pair y = pair.Process(MakePair(a, b));
    ASSERT_TRUE(Same(Left(y), left.Process(a))) << "sample " << n;
    ASSERT_TRUE(Same(Right(y), right.Process(b))) << "sample " << n;
  }
}

TEST(StereoLanes, FilterPairsFollowTwoSingleFiltersExactly) {
  struct Case {
    const char* what;
    // A template instantiation is stored here, so one table can drive both the one-pole and the
    // biquad pair types.
    void (*check)(int order, int leftKind, int rightKind);
    int order, leftKind, rightKind;
  };
  const Case cases[] = {
      {"one-pole low-pass pair", &ExpectPairFollowsSingles<OnePolePair>, 1, Kest_Filter::kOnePoleLowPass,
       Kest_Filter::kOnePoleLowPass},
      {"one-pole high-pass pair", &ExpectPairFollowsSingles<OnePolePair>, 1, Kest_Filter::kOnePoleHighPass,
       Kest_Filter::kOnePoleHighPass},
      {"one-pole low-pass left, high-pass right", &ExpectPairFollowsSingles<OnePolePair>, 1,
       Kest_Filter::kOnePoleLowPass, Kest_Filter::kOnePoleHighPass},
      {"peaking biquads", &ExpectPairFollowsSingles<BiquadPair>, 2, Kest_Filter::kPeaking,
       Kest_Filter::kPeaking},
      {"high shelf left, peaking right", &ExpectPairFollowsSingles<BiquadPair>, 2, Kest_Filter::kHighShelf,
       Kest_Filter::kPeaking},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.check(c.order, c.leftKind, c.rightKind);
  }
}

}  // namespace
}  // namespace tessaro
