// True-peak detection and the ISP latency part: readings of steady sines up
// to near Nyquist, delays measured on impulses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "dsp/FIRHalfband.h"
#include "dsp/FIRKernels.h"
#include "dsp/TruePeak.h"
#include "tests/common/AllocationCounter.h"

namespace tessaro {
namespace {

constexpr double kPi = std::numbers::pi;

TEST(TruePeak, DesignByRate) {
  // The same reach in time at every rate: 12 samples of 8 sub-samples below
  // 49 kHz, 24 samples of 4 above.
  struct Case {
    double fs;
    int factor, taps, delay;
  };
  for (const Case c : {Case{44100.0, 8, 12, 5}, Case{48000.0, 8, 12, 5}, Case{48999.0, 8, 12, 5},
                       Case{49000.0, 4, 24, 11}, Case{96000.0, 4, 24, 11}, Case{192000.0, 4, 24, 11}}) {
    TruePeakDetector d;
    d.Design(c.fs);
    EXPECT_EQ(d.Factor(), c.factor) << c.fs;
    EXPECT_EQ(TruePeakFactor(c.fs), c.factor) << c.fs;
    EXPECT_EQ(d.TapsPerPhase(), c.taps) << c.fs;
    EXPECT_EQ(d.DelaySamples(), c.delay) << c.fs;
    EXPECT_EQ(TruePeakDelaySamples(c.fs), c.delay) << c.fs;
  }
}

// Largest reading over the second half of `frames` samples of a sine at
// `cycles` per sample (amplitude 1) starting at `phase` radians.
double SineReading(TruePeakDetector& d, double cycles, double phase, int frames) {
  double reading = 0.0;
  for (int n = 0; n < frames; ++n) {
    const double r = d.Process(std::sin(2.0 * kPi * cycles * n + phase));
    if (n >= frames / 2) reading = std::max(reading, r);
  }
  return reading;
}

TEST(TruePeak, SteadySinesReadTheirPeakUpToNearNyquist) {
  // The interpolation reaches up to Nyquist: a steady sine reads its
  // amplitude at any frequency up to 0.48 fs and any phase, less only what
  // the sub-sample grid can miss, at most cos(pi f / F) when F sub-samples
  // per sample see a sine at f cycles per sample, and never more than a
  // few hundredths of a dB above it.
  for (double fs : {44100.0, 96000.0}) {
    for (double cycles : {0.05, 0.125, 0.25, 0.3, 0.4, 0.45, 0.48}) {
      double low = 1e9, high = 0.0;
      for (double phase : {0.0, 0.3, 0.77, 1.2, 2.9}) {
        TruePeakDetector d;
        d.Design(fs);
        const double r = SineReading(d, cycles, phase, 6000);
        low = std::min(low, r);
        high = std::max(high, r);
      }
      TruePeakDetector probe;
      probe.Design(fs);
      const double grid = std::cos(kPi * cycles / probe.Factor());
      EXPECT_GT(20.0 * std::log10(low / grid), -0.03) << fs << " Hz, " << cycles << " cycles per sample";
      EXPECT_LT(20.0 * std::log10(high), 0.03) << fs << " Hz, " << cycles << " cycles per sample";
    }
  }
}

TEST(TruePeak, QuarterRateSineOffTheGridReadsThreeDecibelsAboveItsSamples) {
  for (double fs : {44100.0, 96000.0}) {
    TruePeakDetector d;
    d.Design(fs);
    // Every sample sits at 0.707 of the peak.
    const double reading = SineReading(d, 0.25, kPi / 4.0, 400);
    EXPECT_NEAR(20.0 * std::log10(reading), 0.0, 0.02) << fs;
  }
}

TEST(TruePeak, ReadingContainsTheSampleItselfDelayed) {
  // The sub-sample on the centre tap is the input sample, DelaySamples()
  // back: the reading is never below the sample peak, and an impulse comes
  // out whole at exactly that delay, the other sub-samples symmetric about it.
  for (double fs : {44100.0, 96000.0}) {
    TruePeakDetector d;
    d.Design(fs);
    const int delay = d.DelaySamples();
    std::vector<double> x(3000), r(x.size());
    unsigned seed = 7;
    for (std::size_t n = 0; n < x.size(); ++n) {
      seed = seed * 1664525u + 1013904223u;
      x[n] = static_cast<float>(static_cast<double>(seed >> 8) / (1 << 24) - 0.5);
      r[n] = d.Process(x[n]);
    }
    for (std::size_t n = static_cast<std::size_t>(delay); n < x.size(); ++n)
      ASSERT_GE(r[n], std::fabs(x[n - static_cast<std::size_t>(delay)]) * (1.0 - 1e-6)) << fs << " at " << n;

    d.Reset();
    std::vector<double> response;
    for (int n = 0; n < 2 * delay + 4; ++n) response.push_back(d.Process(n == 0 ? 1.0 : 0.0));
    // The call at the delay ends on the impulse; the next one starts a
    // sub-sample after it (sinc(1/F) under the window); the rest are tails.
    EXPECT_NEAR(response[static_cast<std::size_t>(delay)], 1.0, 1e-6) << fs;
    const double next = std::sin(kPi / d.Factor()) / (kPi / d.Factor());
    EXPECT_NEAR(response[static_cast<std::size_t>(delay) + 1], next, 0.01) << fs;
    for (int k = 0; k < static_cast<int>(response.size()); ++k)
      if (k != delay && k != delay + 1) {
        EXPECT_LT(response[static_cast<std::size_t>(k)], 0.3) << fs << " " << k;
      }
  }
}

TEST(TruePeak, IspDelayLengthByRate) {
  struct Case {
    double fs;
    int length;  // Lisp; the latency part is one less
  };
  // One millisecond rounded, plus the detector's delay.
  for (const Case c : {Case{44100.0, 44 + 5}, Case{48000.0, 48 + 5}, Case{96000.0, 96 + 11},
                       Case{88200.0, 88 + 11}, Case{22050.0, 22 + 5}}) {
    EXPECT_EQ(IspDelayLength(c.fs), c.length) << c.fs;
  }
  EXPECT_EQ(IspDelayLength(44600.0, 5), 50);  // 44.6 rounds up
  EXPECT_EQ(IspDelayLength(44100.4, 5), 49);
}

TEST(TruePeak, DetectorsShareOneDesign) {
  TruePeakDetector a, b;
  a.Design(48000.0);
  b.Use(a.Kernel());
  EXPECT_EQ(a.Kernel().get(), b.Kernel().get());
  for (int n = 0; n < 500; ++n) {
    const double x = 0.9 * std::sin(0.31 * n) * std::cos(0.017 * n);
    ASSERT_EQ(a.Process(x), b.Process(x)) << n;
  }
}

TEST(TruePeak, NonFiniteInputAndReset) {
  TruePeakDetector d, fresh;
  d.Design(44100.0);
  fresh.Design(44100.0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int n = 0; n < 10; ++n) d.Process(n % 2 ? nan : std::numeric_limits<double>::infinity());
  d.Reset();
  for (int n = 0; n < 200; ++n) {
    const double x = 0.8 * std::sin(0.05 * n);
    ASSERT_EQ(d.Process(x), fresh.Process(x)) << n;
  }
}

// The vector sums against the plain one-sub-sample-at-a-time loop: every
// lane adds its products in the same order, so the readings are identical.
// Noise with NaN and infinity in it, at a rate with 8 sub-samples and one with 4.
TEST(TruePeak, EveryInstructionSetReadsTheSame) {
  for (double fs : {44100.0, 96000.0}) {
    for (FIRKernelIsa isa : {FIRKernelIsa::kSSE2, FIRKernelIsa::kAVX2}) {
      if (!FIRKernelSupported(isa)) continue;
      SCOPED_TRACE(std::to_string(fs) + " Hz, isa " + std::to_string(static_cast<int>(isa)));
      TruePeakDetector plain, vector;
      plain.Design(fs);
      vector.Design(fs);
      plain.SelectIsa(FIRKernelIsa::kScalar);
      vector.SelectIsa(isa);
      std::uint32_t noise = 777u;
      for (int n = 0; n < 3000; ++n) {
        noise = noise * 1664525u + 1013904223u;
        double x = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
        if (n == 1000) x = std::numeric_limits<double>::quiet_NaN();
        if (n == 2000) x = std::numeric_limits<double>::infinity();
        ASSERT_EQ(vector.Process(x), plain.Process(x)) << n;
      }
    }
  }
}

TEST(TruePeak, BlocksReadAsSingleInputsDo) {
  // Blocks of every length a loop hands over, from one input to several of
  // the pieces the block is worked in, between single calls: every reading
  // and the history left for the next call are those of the single calls.
  for (double fs : {44100.0, 96000.0}) {
    SCOPED_TRACE(std::to_string(fs) + " Hz");
    TruePeakDetector single, block;
    single.Design(fs);
    block.Use(single.Kernel());
    std::uint32_t noise = 4242u;
    int n = 0;
    for (int length : {1, 2, 11, 12, 23, 24, 25, 63, 64, 65, 130, 1, 300, 7}) {
      std::vector<double> x(static_cast<std::size_t>(length));
      for (double& v : x) {
        noise = noise * 1664525u + 1013904223u;
        v = (static_cast<double>(noise >> 8) / 8388608.0 - 1.0) * (1.0 + 0.01 * (n++ % 7));
      }
      std::vector<double> peaks(x.size(), std::numeric_limits<double>::quiet_NaN());
      block.ProcessBlock(x.data(), length, peaks.data());
      for (int i = 0; i < length; ++i)
        ASSERT_EQ(peaks[static_cast<std::size_t>(i)], single.Process(x[static_cast<std::size_t>(i)]))
            << "block of " << length << ", input " << i;
      const double next = 0.5 - 0.001 * length;
      ASSERT_EQ(block.Process(next), single.Process(next)) << "after a block of " << length;
    }
  }
}

TEST(TruePeak, ProcessingNeverAllocates) {
  if (!alloccount::AllocationCounterIsLive())
    GTEST_SKIP() << "allocation counter not available in this build";
  TruePeakDetector detectors[4];
  for (int i = 0; i < 4; ++i) detectors[i].Design(i < 2 ? 44100.0 : 96000.0);
  detectors[1].Use(detectors[0].Kernel());
  double sink = 0.0;
  long count = 0;
  {
    alloccount::AllocationScope scope;
    for (int n = 0; n < 4000; ++n)
      for (TruePeakDetector& d : detectors) sink += d.Process(std::sin(0.3 * n));
    double x[100], peaks[100];
    for (int i = 0; i < 100; ++i) x[i] = std::sin(0.2 * i);
    for (TruePeakDetector& d : detectors) d.ProcessBlock(x, 100, peaks);
    sink += peaks[99];
    for (TruePeakDetector& d : detectors) d.Reset();
    count = scope.Count();
  }
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(std::isfinite(sink));
}

}  // namespace
}  // namespace tessaro
