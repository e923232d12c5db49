// Up-then-down cascades, one channel, per base-rate sample as the processing
// loop calls them. "rtf" is seconds of audio at 44.1 kHz per second of CPU.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/RealTimeFactor.h"
#include "dsp/FIRHalfband.h"
#include "dsp/IIRHalfband.h"
#include "dsp/TruePeak.h"

namespace {

constexpr double kRate = 44100.0;
constexpr int kBlock = 512;

std::vector<double> TestBlock() {
  std::vector<double> in(kBlock);
  for (int n = 0; n < kBlock; ++n) in[static_cast<std::size_t>(n)] = 0.8 * std::sin(0.031 * n);
  return in;
}

void ReportRealTime(benchmark::State& state) {
  state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock / kRate,
                                             benchmark::Counter::kIsRate);
}

template <typename Up, typename Down>
void RunRoundTrip(benchmark::State& state, Up& up, Down& down) {
  const std::vector<double> in = TestBlock();
  for (auto _ : state) {
    double sum = 0.0;
    for (double x : in) {
      const double* sub = up.Upsample(x);
      for (int j = 0; j < up.Factor(); ++j) down.Write(sub[j]);
      sum += down.Downsample();
    }
    benchmark::DoNotOptimize(sum);
  }
  ReportRealTime(state);
}

void BM_FIRRoundTrip(benchmark::State& state) {
  const bool hq = state.range(0) != 0;
  const int factor = static_cast<int>(state.range(1));
  tessaro::FIRUpsampler up;
  up.Design(hq ? tessaro::kFIRLinearHqUp : tessaro::kFIRLinearLqUp, factor);
  tessaro::FIRDownsampler down;
  down.Design(hq ? tessaro::kFIRLinearHqDown : tessaro::kFIRLinearLqDown, factor);
  if (state.range(2) != 0) {
    up.UseKernel(tessaro::FIRKernelIsa::kSSE2);
    down.UseKernel(tessaro::FIRKernelIsa::kSSE2);
  }
  RunRoundTrip(state, up, down);
}

// Left and right through the LINEAR cascades as the processing loop runs
// them, upsampling and downsampling measured apart. Downsampling argument
// "pair": 0 runs each channel's downsampler alone, 1 the stereo pair call.
struct StereoFIR {
  StereoFIR(bool hq, int factor) {
    up[0].Design(hq ? tessaro::kFIRLinearHqUp : tessaro::kFIRLinearLqUp, factor);
    up[1].ShareDesign(up[0]);
    down[0].Design(hq ? tessaro::kFIRLinearHqDown : tessaro::kFIRLinearLqDown, factor);
    down[1].ShareDesign(down[0]);
  }
  tessaro::FIRUpsampler up[2];
  tessaro::FIRDownsampler down[2];
};

void BM_FIRStereoUp(benchmark::State& state) {
  StereoFIR fir(state.range(0) != 0, static_cast<int>(state.range(1)));
  const int factor = fir.up[0].Factor();
  const std::vector<double> in = TestBlock();
  for (auto _ : state) {
    double sum = 0.0;
    for (double x : in) {
      const double* a = fir.up[0].Upsample(x);
      const double* b = fir.up[1].Upsample(0.5 * x);
      sum += a[factor - 1] + b[factor - 1];
    }
    benchmark::DoNotOptimize(sum);
  }
  ReportRealTime(state);
}

void BM_FIRStereoDown(benchmark::State& state) {
  StereoFIR fir(state.range(0) != 0, static_cast<int>(state.range(1)));
  const int factor = fir.down[0].Factor();
  const bool pair = state.range(2) != 0;
  std::vector<double> sub0(static_cast<std::size_t>(kBlock * factor)), sub1(sub0.size());
  for (std::size_t i = 0; i < sub0.size(); ++i) {
    sub0[i] = 0.8 * std::sin(0.031 * static_cast<double>(i) / factor);
    sub1[i] = 0.6 * std::cos(0.017 * static_cast<double>(i) / factor);
  }
  for (auto _ : state) {
    double sum = 0.0;
    for (int n = 0; n < kBlock; ++n) {
      const double* s0 = sub0.data() + n * factor;
      const double* s1 = sub1.data() + n * factor;
      double y0 = 0.0, y1 = 0.0;
      if (pair) {
        tessaro::FIRDownsampler::DownsamplePair(fir.down[0], fir.down[1], s0, s1, y0, y1);
      } else {
        for (int j = 0; j < factor; ++j) {
          fir.down[0].Write(s0[j]);
          fir.down[1].Write(s1[j]);
        }
        y0 = fir.down[0].Downsample();
        y1 = fir.down[1].Downsample();
      }
      sum += y0 + y1;
    }
    benchmark::DoNotOptimize(sum);
  }
  ReportRealTime(state);
}

void BM_IIRRoundTrip(benchmark::State& state) {
  const bool hq = state.range(0) != 0;
  const int factor = static_cast<int>(state.range(1));
  tessaro::IIRUpsampler up;
  up.Design(hq ? tessaro::kIIRMinimalHqUp : tessaro::kIIRMinimalLqUp, factor);
  tessaro::IIRDownsampler down;
  down.Design(hq ? tessaro::kIIRMinimalHqDown : tessaro::kIIRMinimalLqDown, factor);
  RunRoundTrip(state, up, down);
}

// The true-peak detector at a rate (argument: Hz), against the one it
// replaced (a 4x cascade of single-precision Hann half-bands, 65 and 17
// taps) as the baseline in the same run.
void BM_TruePeakDetector(benchmark::State& state) {
  tessaro::TruePeakDetector detector;
  detector.Design(static_cast<double>(state.range(0)));
  const std::vector<double> in = TestBlock();
  for (auto _ : state) {
    double peak = 0.0;
    for (double x : in) peak = std::max(peak, detector.Process(x));
    benchmark::DoNotOptimize(peak);
  }
  ReportRealTime(state);
}

void BM_FormerTruePeakDetector(benchmark::State& state) {
  constexpr tessaro::FIRCascadeGrade kFormer{64, tessaro::FIRWindow::kHann, 0.1, 1.0,
                                             tessaro::FIRPrecision::kSingle};
  tessaro::FIRUpsampler up;
  up.Design(kFormer, 4);
  const std::vector<double> in = TestBlock();
  for (auto _ : state) {
    double peak = 0.0;
    for (double x : in) peak = std::max(peak, up.UpsamplePeak(x));
    benchmark::DoNotOptimize(peak);
  }
  ReportRealTime(state);
}

// Arguments: HQ (1) or LQ (0), factor, and for FIR whether to force the SSE2
// kernels (1) instead of the best ones (0), as the baseline in the same run.
BENCHMARK(BM_FIRRoundTrip)->ArgNames({"hq", "factor", "sse2"})->ArgsProduct({{0, 1}, {2, 16}, {0, 1}});
BENCHMARK(BM_FIRStereoUp)->ArgNames({"hq", "factor"})->ArgsProduct({{0, 1}, {2, 16}});
BENCHMARK(BM_FIRStereoDown)->ArgNames({"hq", "factor", "pair"})->ArgsProduct({{0, 1}, {2, 16}, {0, 1}});
BENCHMARK(BM_IIRRoundTrip)->ArgNames({"hq", "factor"})->ArgsProduct({{0, 1}, {2, 16}});
BENCHMARK(BM_TruePeakDetector)->ArgNames({"fs"})->Arg(44100)->Arg(96000);
BENCHMARK(BM_FormerTruePeakDetector);

}  // namespace

TESSARO_BENCHMARK_MAIN();
