// Linear-phase half-band filters and resamplers: windows and taps against
// values worked out by hand (python) from the design formulas, the kernels
// against an exact reference, and delays and gains measured on the cascades.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "dsp/FIRHalfband.h"
#include "dsp/FIRKernels.h"
#include "dsp/TruePeak.h"
#include "tests/common/AllocationCounter.h"
#include "tests/dsp/ResamplerChecks.h"

namespace tessaro {
namespace {

// A single-precision grade with the Hann window, which no product table uses
// (the true-peak detector had it once); it covers that combination.
constexpr FIRCascadeGrade kSingleHannUp{64, FIRWindow::kHann, 0.1, 1.0, FIRPrecision::kSingle};

// One full turn, used for the phases of the test tones, pulses and DFT bins.
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Names a kernel family in failure messages; "?" covers any value outside the three enumerators.
std::string Isa(FIRKernelIsa isa) {
  switch (isa) {
    case FIRKernelIsa::kScalar:
      return "scalar";
    case FIRKernelIsa::kSSE2:
      return "SSE2";
    case FIRKernelIsa::kAVX2:
      return "AVX2";
  }
  return "?";
}

// Kernel families this processor runs, in the order scalar, SSE2, AVX2. Scalar is asserted
// supported elsewhere, so it comes first, and comparisons against index 0 are comparisons against
// the scalar kernel.
std::vector<FIRKernelIsa> SupportedKernels() {
  std::vector<FIRKernelIsa> out;
  for (FIRKernelIsa isa : {FIRKernelIsa::kScalar, FIRKernelIsa::kSSE2, FIRKernelIsa::kAVX2})
    if (FIRKernelSupported(isa)) out.push_back(isa);
  return out;
}

// ---------------------------------------------------------------------------
// Windows and taps

TEST(FIRDesign, BesselSeriesMatchesHandValues) {
  // 1 + sum_{m=1..9} ((x/2)^m/m!)^2 in python.
  EXPECT_NEAR(FIRBesselI0(0.0), 1.0, 1e-15);
  // The tolerance loosens to 1e-14 at x = 3 because the value there is near 4.9, so the same
  // relative error is larger in absolute terms.
  EXPECT_NEAR(FIRBesselI0(0.5), 1.0634833707413236, 1e-15);
  EXPECT_NEAR(FIRBesselI0(1.0), 1.2660658777520082, 1e-15);
  EXPECT_NEAR(FIRBesselI0(3.0), 4.8807925856077325, 1e-14);
}

// One window to check: its type, its length n, the shape parameter beta, and n values worked out
// by hand.
struct WindowCase {
  FIRWindow window;
  int n;
  double beta;
  std::vector<double> expected;
};

TEST(FIRDesign, WindowsMatchHandValues) {
  const std::vector<WindowCase> cases = {
      {FIRWindow::kHann,
       9,
       0.0,
       {0.0, 0.1464466094067262, 0.5, 0.8535533905932737, 1.0, 0.8535533905932738, 0.5, 0.14644660940672632,
        0.0}},
      {FIRWindow::kKaiser,
       9,
       3.0,
       {0.20488475641205411, 0.4619773380972976, 0.7269255303230018, 0.9260586155935175, 1.0,
        0.9260586155935175, 0.7269255303230018, 0.4619773380972976, 0.20488475641205411}},
      {FIRWindow::kKaiser,
       7,
       1.0,
       {0.7898483148251121, 0.9034178325552761, 0.9753655209842454, 1.0, 0.9753655209842454,
        0.9034178325552761, 0.7898483148251121}},
  };
  for (const WindowCase& c : cases) {
    for (int i = 0; i < c.n; ++i)
      EXPECT_NEAR(FIRWindowValue(c.window, i, c.n, c.beta), c.expected[static_cast<std::size_t>(i)], 1e-15)
          << static_cast<int>(c.window) << " n=" << c.n << " i=" << i;
  }
}

// One tap design: cutoff, requested count, window, direction, and the expected odd-length tap
// vector.
struct TapCase {
  const char* name;
  double cutoff;
  int request;
  FIRWindow window;
  bool up;
  std::vector<double> expected;
};

// Requests of 8 and 16 give 9 and 17 taps. The upsampling Hann design has zero end taps, and its
// taps sum to about 2 rather than 1 because zero-stuffing halves the level.
TEST(FIRDesign, TapsMatchHandComputation) {
  const std::vector<TapCase> cases = {
      {"up Hann 0.245, 8 taps",
       0.245,
       8,
       FIRWindow::kHann,
       true,
       {0.0, -0.03056655063413066, 0.009873114075424802, 0.5365823840061844, 0.9682021051050435,
        0.5365823840061845, 0.009873114075424808, -0.03056655063413068, 0.0}},
      {"down Kaiser 0.28175, 16 taps",
       0.28175,
       16,
       FIRWindow::kKaiser,
       false,
       {0.008119153495890789, -0.002578055862403862, -0.02273076048939636, 0.020576780232871416,
        0.04126032954508907, -0.07328101973306059, -0.05704351101414007, 0.30497230840752143,
        0.5613995508352563, 0.30497230840752143, -0.05704351101414007, -0.07328101973306059,
        0.04126032954508907, 0.020576780232871416, -0.02273076048939636, -0.002578055862403862,
        0.008119153495890789}},
      // An odd request rounds up to even, a cutoff beyond a quarter is clamped for upsampling.
      {"up Kaiser 0.4 (clamped), 7 taps (rounded up)",
       0.4,
       7,
       FIRWindow::kKaiser,
       true,
       {0.0, -0.0988728299257124, 0.0, 0.594587840896654, 1.0085499780581169, 0.594587840896654, 0.0,
        -0.0988728299257124, 0.0}},
  };
  for (const TapCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Kaiser beta is 3 in every case.
    const std::vector<double> got = DesignFIRHalfbandTaps(c.cutoff, c.request, c.window, 3.0, c.up);
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-15) << "tap " << i;
  }
}

// A request is raised to even and then one tap is added, within 3..255: 3 becomes 4 and then 5;
// 253 becomes 255; 1000 stops at 255; -5, 0 and 2 all give 3.
TEST(FIRDesign, TapCountsAreClampedAndOdd) {
  const std::vector<std::pair<int, int>> cases = {{-5, 3},  {0, 3},     {2, 3},     {3, 5},
                                                  {80, 81}, {253, 255}, {254, 255}, {1000, 255}};
  for (const auto& [request, count] : cases)
    EXPECT_EQ(DesignFIRHalfbandTaps(0.245, request, FIRWindow::kHann, 3.0, true).size(),
              static_cast<std::size_t>(count))
        << request;
}

struct ShapeCase {
  double cutoff;
  int request;
  FIRWindow window;
  double beta;
  bool up;
};

// The cases include cutoffs of 0 and -1, which must still give finite, symmetric taps with the
// same total gain.
TEST(FIRDesign, SymmetricWithTheGainOfItsSide) {
  const std::vector<ShapeCase> cases = {
      {0.245, 80, FIRWindow::kHann, 3.0, true},   {0.245, 128, FIRWindow::kHann, 3.0, false},
      {0.245, 48, FIRWindow::kKaiser, 3.0, true}, {0.245, 64, FIRWindow::kKaiser, 3.0, false},
      {0.245, 64, FIRWindow::kHann, 1.0, true},   {0.3240125, 16, FIRWindow::kHann, 3.0, false},
      {0.25, 254, FIRWindow::kKaiser, 3.0, true}, {0.0, 16, FIRWindow::kHann, 3.0, true},
      {-1.0, 16, FIRWindow::kHann, 3.0, false},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.cutoff) + (c.up ? " up " : " down ") + std::to_string(c.request));
    const std::vector<double> h = DesignFIRHalfbandTaps(c.cutoff, c.request, c.window, c.beta, c.up);
    // The tap sum is the DC gain of the whole filter: 0.99999 when downsampling, twice that when
    // upsampling.
    double sum = 0.0;
    for (std::size_t i = 0; i < h.size(); ++i) {
      ASSERT_TRUE(std::isfinite(h[i]));
      EXPECT_NEAR(h[i], h[h.size() - 1 - i], 1e-15) << "tap " << i;
      sum += h[i];
    }
    // Unit gain after the zero-stuffing halves the level; a hair under it.
    EXPECT_NEAR(sum, c.up ? 2.0 * 0.99999 : 0.99999, 1e-14);
  }
}

// At a cutoff of exactly 0.25 the taps follow the half-band pattern.
TEST(FIRDesign, QuarterCutoffIsHalfBand) {
  // At a quarter of the rate every other tap away from the centre is zero,
  // so phase 0 is nearly a pure delay and the input samples pass through.
  for (FIRWindow w : {FIRWindow::kHann, FIRWindow::kKaiser}) {
    for (int request : {16, 48, 80, 254}) {
      const std::vector<double> h = DesignFIRHalfbandTaps(0.25, request, w, 3.0, true);
      // The tap count is odd, so size / 2 is the exact centre.
      const int centre = static_cast<int>(h.size()) / 2;
      for (int i = 0; i < static_cast<int>(h.size()); ++i) {
        const int offset = i - centre;
        if (offset == 0) {
          EXPECT_GT(h[static_cast<std::size_t>(i)], 0.99);
        } else if (offset % 2 == 0) {
          // sin(pi * m) in floating point: zero up to rounding.
          EXPECT_LE(std::fabs(h[static_cast<std::size_t>(i)]), 1e-15) << "tap " << i << " of " << h.size();
        } else if (std::abs(offset) < centre) {
          // Odd offsets must carry weight, but the end taps are left out of this check.
          EXPECT_GT(std::fabs(h[static_cast<std::size_t>(i)]), 1e-6) << "tap " << i << " of " << h.size();
        }
      }
    }
  }
  // Just below a quarter (the base-rate stages) the even offsets are no longer zero.
  const std::vector<double> h = DesignFIRHalfbandTaps(0.245, 80, FIRWindow::kHann, 3.0, true);
  // 80 requested gives 81 taps, with the centre at index 40; index 42 is the first even offset.
  EXPECT_GT(std::fabs(h[40 + 2]), 1e-3);
}

// ---------------------------------------------------------------------------
// Cascade structure

struct StageRow {
  // Expected figures for one stage of a cascade, checked in CheckStages.
  double cutoff;
  int taps;
  double energy;  // sum of squared taps
  double centre;
  double next;  // the tap after the centre
};

// One cascade grade with its direction and the stages a factor-16 design should have, base rate
// first.
struct GradeCase {
  const char* name;
  FIRCascadeGrade grade;
  bool up;
  std::vector<StageRow> stages;  // from the base rate, for factor 16
};

// From the design formulas in python (cutoff 0.245, then x1.15; taps
// max(16, previous * reduction) rounded up to even).
const std::vector<GradeCase> kGrades = {
    {"HQ up",
     kFIRLinearHqUp,
     true,
     {{0.245, 81, 1.9191887540597876, 0.9799868615240371, 0.635316362423948},
      {0.28175, 17, 1.7907149892397598, 0.9984715387279909, 0.611453860817646},
      {0.3240125, 17, 1.7907149892397598, 0.9984715387279909, 0.611453860817646},
      {0.372614375, 17, 1.7907149892397598, 0.9984715387279909, 0.611453860817646}}},
    {"HQ down",
     kFIRLinearHqDown,
     false,
     {{0.245, 129, 0.4836230139117921, 0.48999581071367115, 0.31795848653806724},
      {0.28175, 17, 0.5123225298518704, 0.5633749142433861, 0.3000557196682154},
      {0.3240125, 17, 0.5978059352350832, 0.6484208101769655, 0.27384609684724026},
      {0.372614375, 17, 0.6937583683956035, 0.7449476696891182, 0.21965057129422508}}},
    {"LQ up",
     kFIRLinearLqUp,
     true,
     {{0.245, 49, 1.9255220073522141, 0.9833685600248293, 0.6371470154579272},
      {0.28175, 17, 1.883785683530857, 1.0071664590438583, 0.6290906022543292},
      {0.3240125, 17, 1.883785683530857, 1.0071664590438583, 0.6290906022543292},
      {0.372614375, 17, 1.883785683530857, 1.0071664590438583, 0.6290906022543292}}},
    {"LQ down",
     kFIRLinearLqDown,
     false,
     {{0.245, 65, 0.48350359840815654, 0.49123967207250635, 0.3185794414060647},
      {0.28175, 17, 0.5238639598264614, 0.5613995508352563, 0.30497230840752143},
      {0.3240125, 17, 0.610510201542394, 0.6470713251667642, 0.27873127849580126},
      {0.372614375, 17, 0.71484447769731, 0.7480270589869155, 0.2249613040885789}}},
    {"true peak",
     kSingleHannUp,
     true,
     {{0.245, 65, 1.9089651143551956, 0.9799781430823831, 0.6347594888120452},
      {0.28175, 17, 1.7907149892397598, 0.9984715387279909, 0.611453860817646},
      {0.3240125, 17, 1.7907149892397598, 0.9984715387279909, 0.611453860817646},
      {0.372614375, 17, 1.7907149892397598, 0.9984715387279909, 0.611453860817646}}},
};

// The stage count is the number of doublings that fit in factor: 3 gives one stage and factor 2, 1
// gives none, 16 gives four. So a factor that is not a power of two is rounded down.
void CheckStages(const FIRResamplerBase& r, const GradeCase& c, int factor) {
  int stages = 0;
  while ((2 << stages) <= factor) ++stages;
  ASSERT_EQ(r.Factor(), 1 << stages);
  ASSERT_EQ(r.NumStages(), stages);
  EXPECT_EQ(r.Precision(), c.grade.precision);
  for (int i = 0; i < stages; ++i) {
    const StageRow& row = c.stages[static_cast<std::size_t>(i)];
    const FIRHalfbandStage& s = r.Stage(i);
    EXPECT_NEAR(s.Cutoff(), row.cutoff, 1e-15) << "stage " << i;
    ASSERT_EQ(s.NumTaps(), row.taps) << "stage " << i;
    double energy = 0.0;
    for (double v : s.Taps()) energy += v * v;
    EXPECT_NEAR(energy, row.energy, 1e-13) << "stage " << i;
    // The centre tap sits at taps / 2 because the count is odd.
    EXPECT_NEAR(s.Taps()[static_cast<std::size_t>(row.taps / 2)], row.centre, 1e-14) << "stage " << i;
    EXPECT_NEAR(s.Taps()[static_cast<std::size_t>(row.taps / 2 + 1)], row.next, 1e-14) << "stage " << i;
    // The phases are the even and the odd taps.
    const std::vector<double> p0 = s.Phase(0), p1 = s.Phase(1);
    // Phase 0 holds the even-index taps and phase 1 the odd ones: 81 taps give 41 and 40.
    ASSERT_EQ(p0.size(), static_cast<std::size_t>(row.taps / 2 + 1));
    ASSERT_EQ(p1.size(), static_cast<std::size_t>(row.taps / 2));
    EXPECT_EQ(p0[1], s.Taps()[2]);
    EXPECT_EQ(p1[1], s.Taps()[3]);
  }
  // An index outside the cascade, below or above, yields an empty stage with no taps.
  EXPECT_EQ(r.Stage(-1).NumTaps(), 0);
  EXPECT_EQ(r.Stage(stages).NumTaps(), 0);
}

// Factor 3 is included to check rounding down to a power of two.
TEST(FIRResampler, StageDesignsPerGradeAndFactor) {
  for (const GradeCase& c : kGrades) {
    for (int factor : {1, 2, 3, 4, 8, 16}) {
      SCOPED_TRACE(std::string(c.name) + " x" + std::to_string(factor));
      if (c.up) {
        FIRUpsampler up;
        up.Design(c.grade, factor);
        CheckStages(up, c, factor);
      } else {
        FIRDownsampler down;
        down.Design(c.grade, factor);
        CheckStages(down, c, factor);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Latency

struct LatencyCase {
  // Grades for the two sides, the factor, and the expected total latency in base-rate samples.
  FIRCascadeGrade up, down;
  int factor;
  int latency;
};

// 2X: Cu = (40 - 1)/2 = 19 -> 20 and D = (64 - 1)/2 = 31 -> 32 for HQ; 11 -> 12
// and 15 -> 16 for LQ; then + 2 stages each side at 4X, 3 at 8X, 4 at 16X less 1.
const std::vector<LatencyCase> kLatencies = {
    {kFIRLinearHqUp, kFIRLinearHqDown, 2, 52}, {kFIRLinearHqUp, kFIRLinearHqDown, 4, 56},
    {kFIRLinearHqUp, kFIRLinearHqDown, 8, 58}, {kFIRLinearHqUp, kFIRLinearHqDown, 16, 59},
    {kFIRLinearLqUp, kFIRLinearLqDown, 2, 28}, {kFIRLinearLqUp, kFIRLinearLqDown, 4, 32},
    {kFIRLinearLqUp, kFIRLinearLqDown, 8, 34}, {kFIRLinearLqUp, kFIRLinearLqDown, 16, 35},
};

// The free function and the sum of the two sides' own figures must agree. With factor 1 there are
// no stages and no latency.
TEST(FIRResampler, LatencyPartByGradeAndRate) {
  for (const LatencyCase& c : kLatencies) {
    FIRUpsampler up;
    up.Design(c.up, c.factor);
    FIRDownsampler down;
    down.Design(c.down, c.factor);
    EXPECT_EQ(FIRLatencySamples(up, down), c.latency) << "x" << c.factor;
    EXPECT_EQ(up.LatencySamples() + down.LatencySamples(), c.latency) << "x" << c.factor;
  }
  FIRUpsampler up;
  up.Design(kFIRLinearHqUp, 1);
  FIRDownsampler down;
  down.Design(kFIRLinearHqDown, 1);
  EXPECT_EQ(FIRLatencySamples(up, down), 0);
  EXPECT_EQ(up.LatencySamples() + down.LatencySamples(), 0);
}

// Base-rate response of up-then-down to `input`.
std::vector<double> RoundTrip(FIRUpsampler& up, FIRDownsampler& down, const std::vector<double>& input) {
  std::vector<double> y;
  for (double x : input) {
    const double* sub = up.Upsample(x);
    for (int j = 0; j < up.Factor(); ++j) down.Write(sub[j]);
    y.push_back(down.Downsample());
  }
  return y;
}

// Runs an impulse and a smooth pulse through each pair of grades and each kernel, and checks that
// the delay seen matches the stated latency L.
TEST(FIRResampler, MeasuredDelayEqualsTheLatencyPart) {
  for (const LatencyCase& c : kLatencies) {
    for (FIRKernelIsa isa : SupportedKernels()) {
      SCOPED_TRACE(std::string(c.up.precision == FIRPrecision::kDouble ? "HQ" : "LQ") + " x" +
                   std::to_string(c.factor) + " " + Isa(isa));
      FIRUpsampler up;
      up.Design(c.up, c.factor);
      up.UseKernel(isa);
      FIRDownsampler down;
      down.Design(c.down, c.factor);
      down.UseKernel(isa);
      const int L = c.latency;
      std::vector<double> impulse(256, 0.0);
      impulse[0] = 1.0;
      const std::vector<double> h = RoundTrip(up, down, impulse);

      // Linear phase: the response is symmetric about its delay, and peaks there.
      const double tolerance = c.up.precision == FIRPrecision::kDouble ? 1e-15 : 1e-6;
      // A linear-phase response mirrors about L: h[L - k] equals h[L + k] for every k up to L.
      for (int k = 1; k <= L; ++k)
        EXPECT_NEAR(h[static_cast<std::size_t>(L - k)], h[static_cast<std::size_t>(L + k)], tolerance)
            << "lag " << k;
      // The strict greater-than keeps the first of equal magnitudes, so a tie cannot move the peak
      // past L.
      int peak = 0;
      for (int n = 0; n < static_cast<int>(h.size()); ++n)
        if (std::fabs(h[static_cast<std::size_t>(n)]) > std::fabs(h[static_cast<std::size_t>(peak)]))
          peak = n;
      EXPECT_EQ(peak, L);
      // The test expects the response to be exactly zero from 2L + 1 on, so the cascade spans at
      // most 2L + 1 base-rate samples.
      for (int n = 2 * L + 1; n < static_cast<int>(h.size()); ++n)
        EXPECT_EQ(h[static_cast<std::size_t>(n)], 0.0) << "beyond the filters, at " << n;

      // A band-limited pulse comes out with its centroid moved by exactly L.
      up.Reset();
      down.Reset();
      // A raised-cosine pulse 33 samples wide, centred on sample 40, smooth enough to pass the
      // passbands almost unchanged. Its centroid, the sum of n*y over the sum of y, should move by
      // exactly L.
      std::vector<double> pulse(400, 0.0);
      const double centre = 40.0;
      for (int n = 24; n <= 56; ++n)
        pulse[static_cast<std::size_t>(n)] = 0.5 + 0.5 * std::cos(kTwoPi * (n - centre) / 32.0);
      const std::vector<double> y = RoundTrip(up, down, pulse);
      double moment = 0.0, mass = 0.0;
      for (std::size_t n = 0; n < y.size(); ++n) {
        moment += static_cast<double>(n) * y[n];
        mass += y[n];
      }
      EXPECT_NEAR(moment / mass - centre, L, 1e-6);
    }
  }
}

// ---------------------------------------------------------------------------
// Gains

TEST(FIRResampler, DcGainIsUnityUpToThePhaseRipple) {
  // Steady-state outputs for a unit constant, from zero-stuffing and full
  // convolution in python. The sub-samples differ because the phases of a
  // stage do not sum to exactly 1 each: a little of the DC leaks into the
  // images at multiples of fs.
  struct Case {
    // A grade, a factor, and the steady-state gain of each sub-sample of a frame.
    FIRCascadeGrade grade;
    int factor;
    std::vector<double> expected;
  };
  const std::vector<Case> cases = {
      {kFIRLinearHqUp, 2, {0.9999858994398665, 0.9999941005601333}},
      {kFIRLinearHqUp, 4, {0.9984574597200174, 1.0014984461873968, 0.9984656483051895, 1.001498446187397}},
      {kFIRLinearHqUp,
       8,
       {0.9969313561610867, 1.0014855027960106, 0.999967694598422, 1.0014913596098596, 0.9969395322303235,
        1.0014913596098598, 0.9999676945984223, 1.001485502796011}},
      {kFIRLinearHqUp,
       16,
       {0.9954157487647746, 1.0003977916515783, 0.9999606188524444, 1.0025643969320366, 0.9984392827039683,
        1.0025612262567685, 0.9999547709905088, 1.0003902504341111, 0.995407585192343, 1.000390250434111,
        0.9999547709905083, 1.0025612262567682, 0.9984392827039681, 1.0025643969320361, 0.9999606188524441,
        1.0003977916515783}},
      {kFIRLinearLqUp, 2, {1.0004360906768524, 0.9995439093231473}},
      {kFIRLinearLqUp, 4, {1.0076056749466857, 0.9928036128207325, 1.0067070998118497, 0.9928036128207324}},
      {kFIRLinearLqUp,
       8,
       {1.0148266397485504, 0.9931089408199635, 0.9999184992506068, 0.9924784287492456, 1.0139216250118126,
        0.9924784287492457, 0.9999184992506067, 0.9931089408199635}},
      {kFIRLinearLqUp,
       16,
       {1.021187852811142, 0.9974300232652424, 0.99959098476079, 0.9875394868621091, 1.0070843742226825,
        0.9878848002686828, 1.0002260153704392, 0.9982807169949937, 1.0220993532989247, 0.9982807169949935,
        1.0002260153704392, 0.9878848002686828, 1.0070843742226825, 0.987539486862109, 0.9995909847607899,
        0.9974300232652422}},
      {kSingleHannUp, 2, {0.9999767746453841, 1.0000032253546167}},
      {kSingleHannUp, 4, {0.9984483488724301, 1.0014984461873975, 0.998474759152778, 1.0014984461873977}},
      {kSingleHannUp,
       8,
       {0.9969222592390771, 1.0014789863420446, 0.9999676945984227, 1.0014978760638271, 0.9969486291523343,
        1.0014978760638273, 0.9999676945984229, 1.0014789863420448}},
      {kSingleHannUp,
       16,
       {0.9954248317824924, 1.0004061822198551, 0.9999671253462644, 1.0025679247135173, 0.998439282703969,
        1.002557698475289, 0.99994826449669, 1.0003818598658358, 0.9953985021746263, 1.0003818598658356,
        0.9999482644966898, 1.0025576984752889, 0.9984392827039688, 1.0025679247135173, 0.9999671253462642,
        1.000406182219855}},
  };
  // After 200 constant inputs the output is taken as steady. The expected values are relative
  // gains, scaled here by the -0.6 level.
  const double level = -0.6;
  for (const Case& c : cases) {
    FIRUpsampler up;
    up.Design(c.grade, c.factor);
    const double* sub = nullptr;
    for (int n = 0; n < 200; ++n) sub = up.Upsample(level);
    // Single-precision grades get 2e-6; double grades 1e-12.
    const double tolerance = c.grade.precision == FIRPrecision::kDouble ? 1e-12 : 2e-6;
    double mean = 0.0;
    for (int j = 0; j < c.factor; ++j) {
      EXPECT_NEAR(sub[j], level * c.expected[static_cast<std::size_t>(j)], tolerance)
          << "x" << c.factor << " sub-sample " << j;
      // The mean over one frame averages out the phase ripple and leaves 0.99999 per stage.
      mean += sub[j] / c.factor;
    }
    // On average over a frame the gain is 0.99999 per stage.
    EXPECT_NEAR(mean, level * std::pow(0.99999, up.NumStages()), 10.0 * tolerance) << "x" << c.factor;
  }
  // Downsampling keeps the full tap sum, 0.99999 per stage.
  for (const FIRCascadeGrade& grade : {kFIRLinearHqDown, kFIRLinearLqDown}) {
    for (int factor : {2, 4, 8, 16}) {
      FIRDownsampler down;
      down.Design(grade, factor);
      const std::vector<double> flat(static_cast<std::size_t>(factor), level);
      double y = 0.0;
      // The array form of Downsample takes a whole frame of Factor sub-samples at once.
      for (int n = 0; n < 200; ++n) y = down.Downsample(flat.data());
      const double tolerance = grade.precision == FIRPrecision::kDouble ? 1e-12 : 2e-6;
      EXPECT_NEAR(y, level * std::pow(0.99999, down.NumStages()), tolerance) << "x" << factor;
    }
  }
}

// Amplitude of the component at `bin` of `y[start, start + length)`.
double BinAmplitude(const std::vector<double>& y, std::size_t start, long length, long bin) {
  // A single DFT bin over the window. Reducing bin * n modulo length keeps the phase argument
  // small and exact for whole periods, and the factor 2 / length makes a unit cosine read as 1.
  double re = 0.0, im = 0.0;
  for (long n = 0; n < length; ++n) {
    const double phase = kTwoPi * static_cast<double>((bin * n) % length) / static_cast<double>(length);
    re += y[start + static_cast<std::size_t>(n)] * std::cos(phase);
    im -= y[start + static_cast<std::size_t>(n)] * std::sin(phase);
  }
  return 2.0 * std::hypot(re, im) / static_cast<double>(length);
}

// Checks the gain of each side, and of the two in series, at one tone.
TEST(FIRResampler, ToneGainsMatchTheFrequencyResponse) {
  // A tone at fs/16, inside every passband. Expected gains: the product of the
  // stages' responses at the tone, |sum h[k] e^(-i 2 pi f k)| (halved for the
  // upsampler's zero-stuffing), in python. The image at fs - f0 must stay
  // below -40 dB: both windows reach about -44 dB in the stopband.
  struct Case {
    LatencyCase pair;
    double upGain, downGain;
  };
  const std::vector<Case> cases = {
      {kLatencies[0], 0.9999812494688542, 0.9999898426628668},
      {kLatencies[1], 0.9994856017971924, 1.0000569697858894},
      {kLatencies[2], 0.9993506774400734, 1.0000843581605172},
      {kLatencies[3], 0.9993092308103905, 1.0000666070357467},
      {kLatencies[4], 1.0029681582612926, 0.9999807215519995},
      {kLatencies[5], 1.0054223663107769, 0.9984718326295418},
      {kLatencies[6], 1.0060569684941951, 0.998369246960761},
      {kLatencies[7], 1.006209901372392, 0.9984400539100977},
  };
  // Bin 64 of 1024 is a period of 16 samples, so the tone is at fs/16. The first 256 outputs are
  // dropped while the filters fill.
  const long length = 1024, bin = 64, settle = 256;
  for (const Case& k : cases) {
    const LatencyCase& c = k.pair;
    SCOPED_TRACE(std::string(c.up.precision == FIRPrecision::kDouble ? "HQ" : "LQ") + " x" +
                 std::to_string(c.factor));
    const double tolerance = c.up.precision == FIRPrecision::kDouble ? 1e-9 : 2e-6;
    FIRUpsampler up;
    up.Design(c.up, c.factor);
    // downAlone is fed the same tone built directly at the sub-rate, so its gain is measured
    // without the upsampler.
    FIRDownsampler down, downAlone;
    down.Design(c.down, c.factor);
    downAlone.Design(c.down, c.factor);
    std::vector<double> y, alone, sub;
    std::vector<double> frame(static_cast<std::size_t>(c.factor));
    // With subLength = length * factor, the same bin index is the same frequency at the sub-rate:
    // 64 / (1024 * factor) cycles per sub-sample is 1/16 of the base rate.
    const long subLength = length * c.factor;
    for (long n = 0; n < settle + length; ++n) {
      const double x = std::cos(kTwoPi * static_cast<double>((bin * n) % length) / length);
      const double* s = up.Upsample(x);
      // Only sub-samples from after the settling period go into the analysis.
      if (n >= settle) sub.insert(sub.end(), s, s + c.factor);
      y.push_back(down.Downsample(s));
      for (int j = 0; j < c.factor; ++j) {
        // m counts sub-samples, so frame j of input n is sub-sample n * factor + j of the tone.
        const long m = n * c.factor + j;
        frame[static_cast<std::size_t>(j)] =
            std::cos(kTwoPi * static_cast<double>((bin * m) % subLength) / subLength);
      }
      alone.push_back(downAlone.Downsample(frame.data()));
    }
    EXPECT_NEAR(BinAmplitude(sub, 0, subLength, bin), k.upGain, tolerance);
    // In the sub-rate DFT, bin length is the base rate fs, so bin length - bin is the image at fs
    // - f0; 0.01 is the -40 dB limit.
    EXPECT_LT(BinAmplitude(sub, 0, subLength, length - bin), 0.01);
    EXPECT_NEAR(BinAmplitude(alone, static_cast<std::size_t>(settle), length, bin), k.downGain, tolerance);
    // The extra 1e-4, the product of two -40 dB factors, allows for the series measurement
    // drifting from the product of the two separate gains.
    EXPECT_NEAR(BinAmplitude(y, static_cast<std::size_t>(settle), length, bin), k.upGain * k.downGain,
                tolerance + 0.01 * 0.01);
  }
}

// ---------------------------------------------------------------------------
// Kernels

// n-term dot products in floating point with unit roundoff u stay within
// gamma_n * sum |a_i b_i| of the exact value, gamma_n = n u / (1 - n u), in any
// summation order and with or without fused multiply-adds. So every kernel is
// checked against a reference of higher precision with that bound, and any two
// kernels agree within twice it.
template <typename T>
double Gamma(int n) {
  // Unit roundoff is half of machine epsilon.
  const double u = std::numeric_limits<T>::epsilon() / 2.0;
  // For example, with float and n = 129, u is about 5.96e-8, so gamma is about 7.7e-6.
  return n * u / (1.0 - n * u);
}

// What a pair kernel gave; NaN until it writes.
template <typename T>
struct Pair {
  // A kernel that leaves an output unwritten leaves NaN, which fails every NEAR and EQ check
  // below.
  T y0 = std::numeric_limits<T>::quiet_NaN();
  T y1 = std::numeric_limits<T>::quiet_NaN();
};

// One random dot product in both precisions, with its exact value and bound.
struct DotCase {
  // Operands in double and float, the exact sum for each precision, and the rounding bound for
  // each.
  std::vector<double> a, b;
  std::vector<float> af, bf;
  double exact = 0.0, exactF = 0.0, boundD = 0.0, boundF = 0.0;

  DotCase(std::mt19937& rng, int n, double scale) {
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    // The double reference is summed in long double, a wider accumulator than any kernel uses.
    long double sum = 0.0L;
    double absSum = 0.0, absSumF = 0.0;
    for (int i = 0; i < n; ++i) {
      a.push_back(dist(rng));
      b.push_back(dist(rng) * scale);
      af.push_back(static_cast<float>(a.back()));
      bf.push_back(static_cast<float>(b.back()));
      sum += static_cast<long double>(a.back()) * b.back();
      absSum += std::fabs(a.back() * b.back());
      // float * float is exact in double; the sum of up to 255 of them rounds far below float's bound.
      exactF += static_cast<double>(af.back()) * bf.back();
      absSumF += std::fabs(static_cast<double>(af.back()) * bf.back());
    }
    // The exact double sum rounded back to double.
    exact = static_cast<double>(sum);
    // denorm_min keeps the bound above zero when n is 0 or every product is 0.
    boundD = Gamma<double>(n) * absSum + std::numeric_limits<double>::denorm_min();
    // The same guard for the float bound.
    boundF = Gamma<float>(n) * absSumF + 1e-300;
  }
};

TEST(FIRKernels, AgreeWithTheExactSumWithinTheRoundingBound) {
  // The pair kernels too: each of their sums within the bound, and equal bit
  // for bit to the single kernel of the family, which is what lets a stage
  // use them without changing a value.
  std::mt19937 rng(12345);
  const auto kernels = SupportedKernels();
  // SSE2 must always be available, so at least two families are compared with each other.
  ASSERT_TRUE(FIRKernelSupported(FIRKernelIsa::kSSE2));
  // The lengths cover empty input, lengths below and across the vector widths with every tail
  // length, and up to 255, the largest tap count.
  for (int n : {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 41, 49, 65, 81, 129, 255}) {
    for (int trial = 0; trial < 20; ++trial) {
      // c's second operand is scaled by 1e3 on odd trials, and d's by 1e-3 on every third trial,
      // so the pair's two sums often differ a lot in magnitude.
      const DotCase c(rng, n, trial % 2 ? 1e3 : 1.0);
      const DotCase d(rng, n, trial % 3 ? 1.0 : 1e-3);
      std::vector<double> gotD;
      std::vector<double> gotF;
      for (FIRKernelIsa isa : kernels) {
        const double x = FIRDotKernelDouble(isa)(c.a.data(), c.b.data(), n);
        const float xf = FIRDotKernelFloat(isa)(c.af.data(), c.bf.data(), n);
        EXPECT_LE(std::fabs(x - c.exact), c.boundD) << Isa(isa) << " n=" << n;
        EXPECT_LE(std::fabs(xf - c.exactF), c.boundF) << Isa(isa) << " n=" << n;
        gotD.push_back(x);
        gotF.push_back(xf);

        Pair<double> pd;
        Pair<float> pf;
        // A pair kernel takes two operand pairs of the same length and writes both sums through
        // the output pointers.
        FIRDotPairKernelDouble(isa)(c.a.data(), c.b.data(), d.a.data(), d.b.data(), n, &pd.y0, &pd.y1);
        FIRDotPairKernelFloat(isa)(c.af.data(), c.bf.data(), d.af.data(), d.bf.data(), n, &pf.y0, &pf.y1);
        EXPECT_LE(std::fabs(pd.y0 - c.exact), c.boundD) << "pair " << Isa(isa) << " n=" << n;
        EXPECT_LE(std::fabs(pd.y1 - d.exact), d.boundD) << "pair " << Isa(isa) << " n=" << n;
        EXPECT_LE(std::fabs(pf.y0 - c.exactF), c.boundF) << "pair " << Isa(isa) << " n=" << n;
        EXPECT_LE(std::fabs(pf.y1 - d.exactF), d.boundF) << "pair " << Isa(isa) << " n=" << n;
        // Bit-for-bit equality with the single kernel is what allows a stage to switch to the pair
        // form without changing any value.
        EXPECT_EQ(pd.y0, x) << "pair " << Isa(isa) << " n=" << n;
        EXPECT_EQ(pd.y1, FIRDotKernelDouble(isa)(d.a.data(), d.b.data(), n))
            << "pair " << Isa(isa) << " n=" << n;
        EXPECT_EQ(pf.y0, xf) << "pair " << Isa(isa) << " n=" << n;
        EXPECT_EQ(pf.y1, FIRDotKernelFloat(isa)(d.af.data(), d.bf.data(), n))
            << "pair " << Isa(isa) << " n=" << n;
      }
      // Any two families may differ by up to each one's bound added together, so twice the bound.
      for (std::size_t k = 1; k < gotD.size(); ++k) {
        EXPECT_LE(std::fabs(gotD[k] - gotD[0]), 2.0 * c.boundD) << Isa(kernels[k]) << " n=" << n;
        EXPECT_LE(std::fabs(gotF[k] - gotF[0]), 2.0 * c.boundF) << Isa(kernels[k]) << " n=" << n;
      }
    }
  }
}

TEST(FIRKernels, UnalignedWindowsAndExactSums) {
  // Small integers multiply and add exactly, so every kernel must give the exact
  // sum whatever the alignment of its pointers and the length of its tail.
  std::vector<double> a(300), b(300);
  std::vector<float> af(300), bf(300);
  for (int i = 0; i < 300; ++i) {
    // Operands are integers in -6..6 and -5..5, so each product is at most 36 in magnitude and 255
    // terms stay within 9180. That is well below 2^24, so float sums are exact too and must match
    // bit for bit.
    a[static_cast<std::size_t>(i)] = af[static_cast<std::size_t>(i)] = static_cast<float>((i * 7) % 13 - 6);
    b[static_cast<std::size_t>(i)] = bf[static_cast<std::size_t>(i)] = static_cast<float>((i * 5) % 11 - 5);
  }
  for (FIRKernelIsa isa : SupportedKernels()) {
    // Offsets 0 to 8 move the first pointer across every alignment of the vector loads; the second
    // always starts at index 3. The largest read, 8 + 255, stays inside the 300 elements.
    for (int offset = 0; offset < 9; ++offset) {
      for (int n : {0, 1, 6, 17, 65, 255}) {
        double expected = 0.0;
        for (int i = 0; i < n; ++i)
          expected += a[static_cast<std::size_t>(offset + i)] * b[static_cast<std::size_t>(i + 3)];
        EXPECT_EQ(FIRDotKernelDouble(isa)(a.data() + offset, b.data() + 3, n), expected) << Isa(isa);
        EXPECT_EQ(FIRDotKernelFloat(isa)(af.data() + offset, bf.data() + 3, n), static_cast<float>(expected))
            << Isa(isa);
        // The pair's second sum reads the first one's window, as an upsampling stage's phases do.
        double expected1 = 0.0;
        for (int i = 0; i < n; ++i)
          expected1 += b[static_cast<std::size_t>(offset + i)] * b[static_cast<std::size_t>(i + 3)];
        Pair<double> pd;
        Pair<float> pf;
        // Both sums use the same second operand, b + 3.
        FIRDotPairKernelDouble(isa)(a.data() + offset, b.data() + 3, b.data() + offset, b.data() + 3, n,
                                    &pd.y0, &pd.y1);
        FIRDotPairKernelFloat(isa)(af.data() + offset, bf.data() + 3, bf.data() + offset, bf.data() + 3, n,
                                   &pf.y0, &pf.y1);
        EXPECT_EQ(pd.y0, expected) << "pair " << Isa(isa) << " n=" << n << " offset " << offset;
        EXPECT_EQ(pd.y1, expected1) << "pair " << Isa(isa) << " n=" << n << " offset " << offset;
        EXPECT_EQ(pf.y0, static_cast<float>(expected)) << "pair " << Isa(isa) << " n=" << n;
        EXPECT_EQ(pf.y1, static_cast<float>(expected1)) << "pair " << Isa(isa) << " n=" << n;
      }
    }
  }
}

// Checks that kernel support follows the processor's features and that a fresh design picks the
// best kernel.
TEST(FIRKernels, SelectionFollowsTheProcessor) {
  EXPECT_TRUE(FIRKernelSupported(FIRKernelIsa::kScalar));
  EXPECT_TRUE(FIRKernelSupported(FIRKernelIsa::kSSE2));
  // The test expects AVX2 to be reported only when both AVX2 and FMA are present, and the best
  // choice to be AVX2 or else SSE2, never scalar.
  const bool avx = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  EXPECT_EQ(FIRKernelSupported(FIRKernelIsa::kAVX2), avx);
  EXPECT_EQ(FIRBestKernel(), avx ? FIRKernelIsa::kAVX2 : FIRKernelIsa::kSSE2);
  FIRUpsampler up;
  up.Design(kFIRLinearHqUp, 4);
  // Design puts the best kernel on every stage, and UseKernel then overrides it on each stage.
  for (int i = 0; i < up.NumStages(); ++i) EXPECT_EQ(up.Stage(i).Kernel(), FIRBestKernel());
  up.UseKernel(FIRKernelIsa::kScalar);
  for (int i = 0; i < up.NumStages(); ++i) EXPECT_EQ(up.Stage(i).Kernel(), FIRKernelIsa::kScalar);
}

// Runs the same input through each kernel family and compares the outputs.
TEST(FIRKernels, CascadesAgreeAcrossKernels) {
  // Whole cascades differ between kernels by rounding only: a few units of
  // the rounding bound of the longest stage per stage and sample.
  const std::vector<FIRKernelIsa> kernels = SupportedKernels();
  for (const LatencyCase& c : kLatencies) {
    std::vector<std::vector<double>> outs;
    for (FIRKernelIsa isa : kernels) {
      FIRUpsampler up;
      up.Design(c.up, c.factor);
      up.UseKernel(isa);
      FIRDownsampler down;
      down.Design(c.down, c.factor);
      down.UseKernel(isa);
      std::vector<double> in(300);
      for (std::size_t n = 0; n < in.size(); ++n) in[n] = 0.9 * std::sin(0.37 * n) * std::cos(0.011 * n);
      outs.push_back(RoundTrip(up, down, in));
    }
    const bool single = c.up.precision == FIRPrecision::kSingle;
    // 129 is the longest stage, the HQ downsampler's first. Sixteen times its gamma bounds the
    // drift per output sample.
    const double bound = 16.0 * (single ? Gamma<float>(129) : Gamma<double>(129));
    for (std::size_t k = 1; k < outs.size(); ++k)
      for (std::size_t n = 0; n < outs[0].size(); ++n)
        ASSERT_NEAR(outs[k][n], outs[0][n], bound) << Isa(kernels[k]) << " x" << c.factor << " at " << n;
  }
}

// ---------------------------------------------------------------------------
// Reset, non-finite input, write count

TEST(FIRResampler, ResetAndRedesignStartFromSilence) {
  // Checks that Reset, and a new Design, leave no trace of earlier input.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> probe(120, 0.0);
  probe[0] = 1.0;
  for (std::size_t n = 1; n < probe.size(); ++n) probe[n] = 0.5 * std::sin(0.3 * n);
  for (const LatencyCase& c : kLatencies) {
    // The poisons are an ordinary level, NaN, infinity, and the subnormal 1e-310. Reset has to
    // clear each of these from the state.
    for (double poison : {0.9, nan, inf, 1e-310}) {
      SCOPED_TRACE("x" + std::to_string(c.factor) + " poison " + std::to_string(poison));
      FIRUpsampler up, freshUp;
      FIRDownsampler down, freshDown;
      up.Design(c.up, c.factor);
      down.Design(c.down, c.factor);
      freshUp.Design(c.up, c.factor);
      freshDown.Design(c.down, c.factor);
      for (int n = 0; n < 50; ++n) {
        up.Upsample(poison);
        for (int j = 0; j < c.factor; ++j) down.Write(poison);
        down.Downsample();
      }
      // A single Write leaves a frame part-filled, so Reset must clear the write count as well as
      // the delay lines.
      down.Write(poison);  // left half-written on purpose
      up.Reset();
      down.Reset();
      // Whole outputs are compared exactly; any NaN or infinity left behind would break the
      // equality.
      EXPECT_EQ(RoundTrip(up, down, probe), RoundTrip(freshUp, freshDown, probe));
    }
  }
  FIRUpsampler up, fresh;
  up.Design(kFIRLinearLqUp, 4);
  for (int n = 0; n < 30; ++n) up.Upsample(0.7);
  // Designing again with another grade and factor must behave like a fresh object, not carry over
  // the old delay line.
  up.Design(kFIRLinearHqUp, 8);
  fresh.Design(kFIRLinearHqUp, 8);
  for (int n = 0; n < 100; ++n) {
    const double x = std::sin(0.2 * n);
    const double* a = up.Upsample(x);
    const double* b = fresh.Upsample(x);
    for (int j = 0; j < 8; ++j) ASSERT_EQ(a[j], b[j]);
  }
}

// Checks that selecting a factor on a 16x design gives the same result as designing for that
// factor directly.
TEST(FIRResampler, SelectedFactorOfALargerDesignIsExactlyItsOwnDesign) {
  // A parameter change selects a factor of the 16x design instead of
  // designing anew: the same filter and the same latency.
  for (const FIRCascadeGrade* grade : {&kFIRLinearHqUp, &kFIRLinearLqUp}) {
    const FIRCascadeGrade& down = grade == &kFIRLinearHqUp ? kFIRLinearHqDown : kFIRLinearLqDown;
    for (int factor : {1, 2, 4, 8, 16}) {
      SCOPED_TRACE(factor);
      testing::ExpectSelectedFactorRunsAsItsOwnDesign<FIRUpsampler, FIRDownsampler>(*grade, down, factor);
      FIRUpsampler ownUp, bigUp;
      FIRDownsampler ownDown, bigDown;
      ownUp.Design(*grade, factor);
      ownDown.Design(down, factor);
      bigUp.Design(*grade, 16);
      bigDown.Design(down, 16);
      bigUp.SelectFactor(factor);
      bigDown.SelectFactor(factor);
      // The latency must also match, since it is what gets reported to a host.
      EXPECT_EQ(FIRLatencySamples(bigUp, bigDown), FIRLatencySamples(ownUp, ownDown));
    }
  }
}

// Checks that a channel sharing another's coefficients produces the same output as its own design
// and keeps separate state.
TEST(FIRResampler, SharedDesignRunsLikeItsOwnWithItsOwnState) {
  // The second channel runs the first one's coefficients: the same output as
  // a design of its own, and no state passes between the two.
  FIRUpsampler left, right, own;
  FIRDownsampler leftDown, rightDown, ownDown;
  left.Design(kFIRLinearHqUp, 16);
  leftDown.Design(kFIRLinearHqDown, 16);
  right.ShareDesign(left);
  rightDown.ShareDesign(leftDown);
  own.Design(kFIRLinearHqUp, 16);
  ownDown.Design(kFIRLinearHqDown, 16);
  // Every stage of right must refer to left's coefficients, not a copy.
  for (int i = 0; i < right.NumStages(); ++i) EXPECT_TRUE(right.Stage(i).SharesDesignWith(left.Stage(i))) << i;
  // The sharing channel's reported memory must be below the owner's.
  EXPECT_LT(right.MemoryBytes(false), left.MemoryBytes(true));
  for (FIRResamplerBase* r : {static_cast<FIRResamplerBase*>(&left), static_cast<FIRResamplerBase*>(&right),
                              static_cast<FIRResamplerBase*>(&own), static_cast<FIRResamplerBase*>(&leftDown),
                              static_cast<FIRResamplerBase*>(&rightDown), static_cast<FIRResamplerBase*>(&ownDown)})
    r->SelectFactor(4);
  for (int n = 0; n < 300; ++n) {
    // left and leftDown process a different signal at the same time; if state leaked through the
    // shared design, right's output would change.
    leftDown.Downsample(left.Upsample(std::cos(1.3 * n)));  // busy with something else
    const double x = 0.7 * std::sin(0.21 * n);
    const double* a = own.Upsample(x);
    const double* b = right.Upsample(x);
    for (int j = 0; j < 4; ++j) ASSERT_EQ(a[j], b[j]) << n << "." << j;
    ASSERT_EQ(ownDown.Downsample(a), rightDown.Downsample(b)) << n;
  }
}

// Checks that DownsamplePair matches each channel run on its own, with shared designs, separate
// designs and different factors.
TEST(FIRResampler, DownsamplePairMatchesEachChannelAlone) {
  // The stereo call gives bit for bit what each channel's own downsampler
  // gives, for both grades, every factor and kernel family: sharing designs
  // (the pair-kernel path), and with separate designs or different factors
  // (each channel alone).
  enum class Pairing { kShared, kOwnDesigns, kOtherFactor };
  for (const FIRCascadeGrade& grade : {kFIRLinearHqDown, kFIRLinearLqDown}) {
    for (int factor : {2, 4, 8, 16}) {
      for (FIRKernelIsa isa : SupportedKernels()) {
        for (Pairing pairing : {Pairing::kShared, Pairing::kOwnDesigns, Pairing::kOtherFactor}) {
          SCOPED_TRACE(Isa(isa) + " x" + std::to_string(factor) + " pairing " +
                       std::to_string(static_cast<int>(pairing)) +
                       (grade.precision == FIRPrecision::kSingle ? " LQ" : " HQ"));
          // With kOtherFactor the right channel runs at twice the factor, or 8 when the left runs
          // at 16, so the two channels cannot share a frame size.
          const int rightFactor = pairing == Pairing::kOtherFactor ? (factor == 16 ? 8 : 2 * factor) : factor;
          FIRDownsampler left, right, aloneLeft, aloneRight;
          // Both channels are designed at 16 and then cut down with SelectFactor, while the
          // reference channels are designed for their own factor.
          left.Design(grade, 16);
          if (pairing == Pairing::kShared) {
            right.ShareDesign(left);
          } else {
            right.Design(grade, 16);
          }
          aloneLeft.Design(grade, factor);
          aloneRight.Design(grade, rightFactor);
          left.SelectFactor(factor);
          right.SelectFactor(rightFactor);
          for (FIRResamplerBase* r :
               {static_cast<FIRResamplerBase*>(&left), static_cast<FIRResamplerBase*>(&right),
                static_cast<FIRResamplerBase*>(&aloneLeft), static_cast<FIRResamplerBase*>(&aloneRight)})
            r->UseKernel(isa);
          std::vector<double> in0(16), in1(16);
          for (int n = 0; n < 300; ++n) {
            // Frames are 16 samples long, enough for the largest factor; a channel designed for a
            // smaller factor reads only the start.
            for (int j = 0; j < 16; ++j) {
              const double t = n * 16 + j;
              // A 0.5 step at one sub-sample adds an edge to the smooth sine.
              in0[static_cast<std::size_t>(j)] = 0.9 * std::sin(0.013 * t) + (n == 7 && j == 3 ? 0.5 : 0.0);
              in1[static_cast<std::size_t>(j)] = 0.7 * std::cos(0.029 * t) * std::sin(0.002 * t);
            }
            double y0 = 0.0, y1 = 0.0;
            FIRDownsampler::DownsamplePair(left, right, in0.data(), in1.data(), y0, y1);
            ASSERT_EQ(y0, aloneLeft.Downsample(in0.data())) << "left at " << n;
            ASSERT_EQ(y1, aloneRight.Downsample(in1.data())) << "right at " << n;
          }
        }
      }
    }
  }
  // One downsampler given as both channels runs the two frames in turn.
  FIRDownsampler both, alone;
  // When one downsampler is passed as both channels, the call must match two Downsample calls in a
  // row, in0 then in1.
  both.Design(kFIRLinearHqDown, 4);
  alone.Design(kFIRLinearHqDown, 4);
  for (int n = 0; n < 50; ++n) {
    const double in0[4] = {std::sin(0.3 * n), 0.1, -0.2, 0.05 * n};
    const double in1[4] = {0.4, std::cos(0.7 * n), 0.0, -0.3};
    double y0 = 0.0, y1 = 0.0;
    FIRDownsampler::DownsamplePair(both, both, in0, in1, y0, y1);
    ASSERT_EQ(y0, alone.Downsample(in0)) << n;
    ASSERT_EQ(y1, alone.Downsample(in1)) << n;
  }
}

// Checks that counting Write calls gives the same result as passing a whole frame.
TEST(FIRResampler, WriteCountingMatchesArrayInput) {
  FIRDownsampler counted, direct;
  counted.Design(kFIRLinearHqDown, 4);
  direct.Design(kFIRLinearHqDown, 4);
  // Extra writes beyond the factor are dropped; missing ones count as zero.
  const double frames[3][4] = {{0.1, -0.2, 0.3, 0.4}, {0.5, 0.0, 0.0, 0.0}, {-0.3, 0.2, 0.9, -0.8}};
  // Frame 1 writes only 0.5, and the three missing samples count as zero, which matches {0.5, 0,
  // 0, 0}. Frame 2 writes six values, and the 7.0 and -7.0 beyond the factor of 4 are dropped.
  const int writes[3] = {4, 1, 4};
  for (int n = 0; n < 40; ++n) {
    const int f = n % 3;
    for (int j = 0; j < writes[f]; ++j) counted.Write(frames[f][j]);
    if (f == 2) {
      counted.Write(7.0);
      counted.Write(-7.0);
    }
    EXPECT_EQ(counted.Downsample(), direct.Downsample(frames[f])) << "frame " << n;
  }
}

// Checks that factor 1 passes input through unchanged.
TEST(FIRResampler, FactorOnePassesThrough) {
  for (const FIRCascadeGrade& g : {kFIRLinearHqUp, kFIRLinearLqUp}) {
    FIRUpsampler up;
    up.Design(g, 1);
    // 0.1 has no exact float form, so exact equality shows the value never went through float.
    EXPECT_EQ(up.Upsample(0.1)[0], 0.1);  // not even rounded to single precision
  }
  for (const FIRCascadeGrade& g : {kFIRLinearHqDown, kFIRLinearLqDown}) {
    FIRDownsampler down;
    // A factor of 0 is given here, and the sample still passes through unchanged.
    down.Design(g, 0);
    down.Write(0.1);
    EXPECT_EQ(down.Downsample(), 0.1);
  }
}

// ---------------------------------------------------------------------------
// Real time

TEST(FIRResampler, ProcessingNeverAllocates) {
  // In builds where the counter sees no allocations, a count of 0 would prove nothing, so the test
  // is skipped.
  if (!alloccount::AllocationCounterIsLive())
    GTEST_SKIP() << "allocation counter not available in this build";
  FIRUpsampler ups[3];
  ups[0].Design(kFIRLinearHqUp, 16);
  ups[1].Design(kFIRLinearLqUp, 16);
  ups[2].Design(kSingleHannUp, 4);
  FIRDownsampler downs[2];
  downs[0].Design(kFIRLinearHqDown, 16);
  downs[1].Design(kFIRLinearLqDown, 16);
  FIRDownsampler partner;
  // partner shares downs[0]'s design, so the first pair call can take the pair-kernel path.
  partner.ShareDesign(downs[0]);
  double sink = 0.0;
  long count = 0;
  {
    // Counting covers only the processing below; the designs above are allowed to allocate.
    alloccount::AllocationScope scope;
    for (int n = 0; n < 2000; ++n) {
      const double x = std::sin(0.01 * n);
      // For the two factor-16 pairs, both the counted-write path and the array path of Downsample
      // are run.
      for (int u = 0; u < 2; ++u) {
        const double* sub = ups[u].Upsample(x);
        for (int j = 0; j < 16; ++j) downs[u].Write(sub[j]);
        sink += downs[u].Downsample();
        sink += downs[u].Downsample(sub);
      }
      // Paired (a shared design) and each alone (different grades).
      const double* sub = ups[0].Upsample(x);
      double y0 = 0.0, y1 = 0.0;
      // The first call pairs channels that share a design; the second pairs different grades,
      // which run one channel at a time.
      FIRDownsampler::DownsamplePair(downs[0], partner, sub, sub, y0, y1);
      sink += y0 + y1;
      FIRDownsampler::DownsamplePair(downs[0], downs[1], sub, sub, y0, y1);
      sink += y0 + y1;
      // The peak path of the single-precision Hann x4 upsampler.
      sink += ups[2].UpsamplePeak(x);
    }
    // Reset and UseKernel run inside the scope too, so they must not allocate either.
    for (auto& u : ups) u.Reset();
    for (auto& d : downs) d.Reset();
    for (auto& u : ups) u.UseKernel(FIRKernelIsa::kScalar);
    // The count is read while the scope is still open.
    count = scope.Count();
  }
  EXPECT_EQ(count, 0);
  // A finite sum shows that no NaN or infinity came out of any path.
  EXPECT_TRUE(std::isfinite(sink));
}

}  // namespace
}  // namespace tessaro
