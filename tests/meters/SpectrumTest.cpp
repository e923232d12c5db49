#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "meters/SpectrumAnalysis.h"
#include "meters/SpectrumFrames.h"
#include "tests/common/AllocationCounter.h"

namespace tessaro {
namespace {

TEST(SpectrumFrames, OnlyPowersOfTwoFrom16To32768AreSizes) {
  for (int size = 16; size <= 32768; size *= 2) EXPECT_TRUE(IsValidFftSize(size)) << size;
  SpectrumFrames frames;
  for (int size : {0, 8, 3000, 4095, 65536, -4096}) {
    EXPECT_FALSE(frames.SetSize(size)) << size;
    EXPECT_EQ(frames.Size(), kDefaultFftSize) << size;
  }
  EXPECT_TRUE(frames.SetSize(1024));
  EXPECT_EQ(frames.Bins(), 513);
}

TEST(SpectrumFrames, FramesAreStaggeredForTheWindow) {
  struct Case {
    int window, frames, frame, size, start;
  };
  const Case cases[] = {
      {0, 2, 1, 4096, 2048},                                        // Hann: half a frame apart
      {5, 2, 1, 4096, static_cast<int>(0.4039 * 4096 + 0.5)},       // Kaiser-Bessel
      {2, 4, 3, 1024, static_cast<int>(256 * (0.5 / 0.661) * 3 + 0.5)},
      {4, 3, 2, 4096, static_cast<int>(1365 * (0.5 / 0.655) * 2 + 0.5)},
      {8, 10, 0, 4096, 0},
  };
  for (const Case& c : cases) {
    SpectrumFrames frames;
    frames.SetSize(c.size);
    frames.SetWindow(c.window);
    frames.SetFrameCount(c.frames);
    EXPECT_EQ(frames.FramePosition(c.frame), c.start) << "window " << c.window << " frame " << c.frame;
  }
}

// With the rectangular window a sine on a bin reads N/2 before scaling and
// the alternating sequence N at Nyquist, so the scale and the packing show.
TEST(SpectrumFrames, TransformScalesAndPacksTheBins) {
  constexpr int kSize = 4096;
  const double scale = std::log2(kSize) / 11.0 / kSize;
  SpectrumFrames frames;
  frames.SetWindow(8);
  frames.SetFrameCount(2);
  constexpr int kBin = 93;
  std::vector<double> spectrum(static_cast<std::size_t>(frames.Bins()));
  for (int n = 0; n < 3 * kSize; ++n) frames.Push(std::sin(2.0 * std::numbers::pi * kBin * n / kSize));
  frames.Average(spectrum.data());
  EXPECT_EQ(spectrum[0], 0.0);
  EXPECT_NEAR(spectrum[kBin], kSize / 2 * scale, 1e-4);
  EXPECT_LT(spectrum[kBin + 3], 1e-4);
  EXPECT_LT(spectrum[kBin - 3], 1e-4);

  frames.Reinitialise();
  for (int n = 0; n < 3 * kSize; ++n) frames.Push(n % 2 ? -1.0 : 1.0);
  frames.Average(spectrum.data());
  EXPECT_NEAR(spectrum[kSize / 2], kSize * scale, 1e-4);
}

TEST(SpectrumFrames, AOneKilohertzToneShowsAtOneKilohertz) {
  constexpr double kFs = 44100.0;
  SpectrumFrames frames;  // 4096 points, two Kaiser-Bessel frames
  std::vector<double> spectrum(static_cast<std::size_t>(frames.Bins()));
  for (int n = 0; n < 3 * frames.Size(); ++n) frames.Push(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * n / kFs));
  frames.Average(spectrum.data());
  std::size_t peak = 1;
  for (std::size_t k = 1; k < spectrum.size(); ++k)
    if (spectrum[k] > spectrum[peak]) peak = k;
  EXPECT_NEAR(static_cast<double>(peak) * kFs / frames.Size(), 1000.0, kFs / frames.Size() / 2);
}

TEST(SpectrumFrames, FeedingNeverAllocates) {
  if (!alloccount::AllocationCounterIsLive()) GTEST_SKIP() << "allocation counting is off in this build";
  SpectrumFrames frames;
  frames.SetFrameCount(10);
  long count = 0;
  {
    alloccount::AllocationScope scope;
    for (int n = 0; n < 3 * frames.Size(); ++n) frames.Push(0.25 * (n % 7));  // every frame transforms
    count = scope.Count();
  }
  EXPECT_EQ(count, 0);
}

// Batches as the display feed hands them over (a ring's two runs, a tick's
// worth or a long backlog) leave the same spectra and frame positions as
// the samples pushed one by one, with at most one transform per frame.
TEST(SpectrumFrames, ABatchLeavesWhatSinglePushesLeave) {
  struct Case {
    int size, frames, window;
    std::vector<int> batches;  // consecutive batch lengths
    int split;                 // where each batch's first run ends (clamped)
  };
  const Case cases[] = {
      {4096, 2, 5, {100, 1000, 4000, 4096, 9000, 3}, 600},    // within a frame, across one, across two
      {1024, 10, 0, {1, 5000, 2047, 2048, 2049, 777}, 1500},  // the skip of replaced transforms
      {16, 3, 8, {15, 16, 17, 31, 32, 33, 65536}, 7},         // tiny frames, a whole ring at once
      {32768, 10, 5, {20000, 65536, 30000}, 40000},           // the largest analysis
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    SpectrumFrames batched, single;
    for (SpectrumFrames* f : {&batched, &single}) {
      f->SetSize(c.size);
      f->SetWindow(c.window);
      f->SetFrameCount(c.frames);
    }
    std::vector<double> one(static_cast<std::size_t>(batched.Bins())), other(one.size());
    long n = 0;
    for (int length : c.batches) {
      std::vector<double> x(static_cast<std::size_t>(length));
      for (double& v : x) v = 0.6 * std::sin(0.0123 * n) + 0.3 * std::sin(1.7 * n + 0.2 * (n % 13)), ++n;
      for (double v : x) single.Push(v);
      const int split = std::min(c.split, length);
      const std::uint64_t before = batched.Transforms();
      batched.Push(x.data(), split, x.data() + split, length - split);
      EXPECT_LE(batched.Transforms() - before, static_cast<std::uint64_t>(c.frames)) << length;
      for (int f = 0; f < c.frames; ++f)
        EXPECT_EQ(batched.FramePosition(f), single.FramePosition(f)) << length;
      batched.Average(one.data());
      single.Average(other.data());
      ASSERT_EQ(one, other) << "after a batch of " << length;
    }
    EXPECT_GT(batched.Transforms(), 0u);
  }
}

// A broken block's NaN or infinity never sticks in the spectra: once the
// frames have moved past it, they read as if the sample had been silence.
TEST(SpectrumFrames, NonFiniteSamplesCountAsSilence) {
  SpectrumFrames broken, silent;
  std::vector<double> one(static_cast<std::size_t>(broken.Bins())), other(one.size());
  for (int n = 0; n < 3 * broken.Size(); ++n) {
    const double x = 0.5 * std::sin(0.05 * n);
    const bool bad = n % 1000 == 7;
    broken.Push(
        bad ? (n % 2 ? std::numeric_limits<double>::quiet_NaN() : -std::numeric_limits<double>::infinity())
            : x);
    silent.Push(bad ? 0.0 : x);
  }
  broken.Average(one.data());
  silent.Average(other.data());
  EXPECT_EQ(one, other);
  // Finite samples too large for the transform's floats show as nothing.
  for (int n = 0; n < 2 * broken.Size(); ++n) broken.Push(n % 2 ? 1e300 : -1e300);
  broken.Average(one.data());
  for (double v : one) ASSERT_TRUE(std::isfinite(v));
}

TEST(SpectrumAnalysis, NotesAreNamedFromTheReferenceA) {
  struct Case {
    double f, reference;
    const char* text;
  };
  const Case cases[] = {
      {440.0, 440.0, "A4 (0 cents)"},    {263.0, 440.0, "C4 (9 cents)"},   {520.0, 440.0, "C5 (-10 cents)"},
      {1000.0, 440.0, "B5 (21 cents)"},  {27.5, 440.0, "A0 (0 cents)"},    {432.0, 432.0, "A4 (0 cents)"},
      {110.0, 440.0, "A2 (0 cents)"},    {16.35, 440.0, "C0 (0 cents)"},
  };
  for (const Case& c : cases) EXPECT_EQ(NoteText(c.f, c.reference), c.text) << c.f;
  EXPECT_EQ(ValidReferencePitch(470.0), 440.0);
  EXPECT_EQ(ValidReferencePitch(399.0), 440.0);
  EXPECT_EQ(ValidReferencePitch(432.0), 432.0);
}

TEST(SpectrumAnalysis, FrequenciesPrintToATenthBelow100Hz) {
  EXPECT_EQ(FrequencyText(45.56), "45.6");
  EXPECT_EQ(FrequencyText(1234.9), "1234");
  EXPECT_EQ(FrequencyText(99.94), "99.9");
  EXPECT_EQ(FrequencyText(20.0), "20");
}

TEST(SpectrumAnalysis, OctaveGainWeighsFromTenAt1024Hz) {
  for (double f : {50.0, 1024.0, 2048.0, 16000.0}) EXPECT_NEAR(OctaveGainWeight(f, 1.0), 10.0, 1e-12) << f;
  const double g3 = std::pow(10.0, 3.0 / 20.0);
  EXPECT_NEAR(OctaveGainWeight(1024.0, g3), 10.0, 1e-3);
  EXPECT_NEAR(OctaveGainWeight(2048.0, g3), 14.1, 0.05);
  EXPECT_NEAR(OctaveGainWeight(512.0, g3), 10.0 / g3, 1e-3);
}

TEST(SpectrumAnalysis, TheInstantCurveRisesFasterThanItFalls) {
  const double c = CurveCoefficient(30.0, 10.0, 4096);
  ASSERT_GT(c, 0.0);
  ASSERT_LT(c, 1.0);
  double instant[2] = {0.0, 1.0}, peak[2] = {0.0, 1.0};
  const double input[2] = {1.0, 0.0};
  StepCurve(instant, input, 2, c, true);
  StepCurve(peak, input, 2, c, false);
  EXPECT_NEAR(instant[0], 1.0 - c * c, 1e-12);  // rising
  EXPECT_NEAR(instant[1], c, 1e-12);            // falling
  EXPECT_NEAR(peak[0], 1.0 - c, 1e-12);
  EXPECT_NEAR(peak[1], c, 1e-12);
  // Longer decays hold longer; larger transforms come slower and hold longer.
  EXPECT_GT(CurveCoefficient(30.0, 1000.0, 4096), c);
  EXPECT_GT(CurveCoefficient(30.0, 10.0, 32768), c);
}

TEST(SpectrumAnalysis, OctaveSmoothingAveragesWithinTheWidth) {
  std::vector<double> octaves, values;
  for (int k = 0; k < 40; ++k) {
    octaves.push_back(k * 0.1);
    values.push_back(k == 20 ? 1.0 : 0.0);
  }
  std::vector<double> flat(40, 0.5);
  SmoothOctaves(flat.data(), octaves.data(), 40, 1.0);
  for (double v : flat) EXPECT_NEAR(v, 0.5, 1e-12);
  SmoothOctaves(values.data(), octaves.data(), 40, 0.5);
  EXPECT_EQ(values[14], 0.0) << "beyond a quarter octave below";
  EXPECT_GT(values[18], 0.0);
  EXPECT_GT(values[20], 0.0);
  EXPECT_LT(values[20], 1.0);
  EXPECT_GT(values[22], 0.0) << "the spike spreads upwards through the smoothed lower bins";
}

}  // namespace
}  // namespace tessaro
