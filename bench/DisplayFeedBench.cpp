// The display feed's two sides. BM_EditorTick: one editor timer tick's
// replay of what the audio thread wrote (history followers and columns,
// analyser frames and transforms), for a tick at 44.1 kHz and 30 fps, at
// 192 kHz and 20 fps, and a full ring after a stall; the time per iteration
// is the tick's cost. BM_AudioSide: what a sample costs the audio thread.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "meters/DisplaySettings.h"
#include "meters/ZeroObject.h"
#include "meters/controls/FFTWaveSwitcher.h"
#include "meters/controls/MeterFeed.h"
#include "meters/controls/rHx4.h"

namespace {

using namespace tessaro;

constexpr IRect kRect{5, 45, 993, 687};

// The layout's history display: three curves and three overlays, on the
// waveforms or on the analyser at the given size and frame count.
struct Setup {
  Setup(double fs, bool analyser, int fftSize, int frames)
      : display(nullptr, nullptr, kRect, -1, &registry, {201, 255, 165, 0}, ITextStyle{}) {
    display.AddCurve(new rHx4(nullptr, nullptr, kRect, &registry), "ISP", false);
    display.AddCurve(new rHx4(nullptr, nullptr, kRect, &registry), "Reduce", false);
    display.AddCurve(new rHx_OverDot(nullptr, nullptr, kRect, &registry), "ISP Over", true);
    display.SetSampleRate(fs);
    for (const auto& e : display.Curves()) e.curve->SetSpan(30.0);
    DisplaySettings s = display.Settings();
    s.fftSize = fftSize;
    s.frameCount = frames;
    s.fftMode = analyser;
    display.ApplySettings(s, false);
    feed.SetHistoryDisplay(&display);
    feed.SetShowsWaveforms(true);
  }
  // The signal comes from a table, so the audio side's figure is the feed's.
  void Write(long samples) {
    for (long i = 0; i < samples; ++i, ++n) {
      const double x = signal[static_cast<std::size_t>(n % kTable)];
      feed.SpectrumSample(x);
      feed.HistoryFrame(std::fabs(x), 0.3, std::fabs(x), 0.9, 0.1, std::fabs(x));
    }
  }
  static constexpr long kTable = 48000;
  std::vector<double> signal = [] {
    std::vector<double> v(kTable);
    for (long n = 0; n < kTable; ++n)
      v[static_cast<std::size_t>(n)] =
          0.5 * std::sin(0.013 * static_cast<double>(n)) + 0.1 * std::sin(0.31 * static_cast<double>(n));
    return v;
  }();
  ZeroRegistry registry;
  FFTWaveSwitcher display;
  MeterFeed feed;
  long n = 0;
};

// Arguments: samples per tick, analyser on, FFT size, frames.
void BM_EditorTick(benchmark::State& state) {
  const long samples = state.range(0);
  Setup s(samples > 5000 ? 192000.0 : 44100.0, state.range(1) != 0, static_cast<int>(state.range(2)),
          static_cast<int>(state.range(3)));
  s.Write(60000);  // every frame and column filled once
  s.feed.Drain();
  for (auto _ : state) {
    state.PauseTiming();
    s.Write(samples);
    state.ResumeTiming();
    s.feed.Drain();
  }
  if (s.feed.Dropped().history != 0 || s.feed.Dropped().spectrum != 0)
    state.SkipWithError("the rings dropped");
}
BENCHMARK(BM_EditorTick)
    ->ArgNames({"samples", "analyser", "size", "frames"})
    ->Args({1470, 0, 4096, 2})
    ->Args({1470, 1, 4096, 2})
    ->Args({1470, 1, 32768, 10})
    ->Args({9600, 0, 4096, 2})
    ->Args({9600, 1, 4096, 2})
    ->Args({9600, 1, 32768, 10})
    ->Args({65536, 0, 4096, 2})
    ->Args({65536, 1, 32768, 10})
    ->Unit(benchmark::kMillisecond);

// A second of 44.1 kHz samples into the feed, polled outside the timing.
void BM_AudioSide(benchmark::State& state) {
  Setup s(44100.0, state.range(0) != 0, 4096, 2);
  for (auto _ : state) {
    s.Write(44100);
    state.PauseTiming();
    s.feed.Drain();
    state.ResumeTiming();
  }
  state.counters["ns_per_sample"] =
      benchmark::Counter(44100.0 * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AudioSide)->ArgName("analyser")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
