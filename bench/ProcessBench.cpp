// ProcessBlock on stereo material at 44.1 kHz in 512-frame blocks, for every
// oversampling mode at 2X and 16X, with "ISP Protect" off and on, and with
// the editor closed or open on the history or the spectrum (the audio
// thread's share of the displays; drawing is the editor thread's). The
// counter rtf is seconds of audio processed per second of CPU.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/RealTimeFactor.h"
#include "plugin/Tessaro_v2.h"

namespace {

using tessaro::Tessaro_v2;

constexpr double kRate = 44100.0;
constexpr int kBlock = 512;
constexpr int kBlocks = 86;  // about one second of audio per iteration

std::intptr_t SilentHost(AEffect*, std::int32_t, std::int32_t, std::intptr_t, void*, float) { return 0; }

std::intptr_t Send(Tessaro_v2& plug, std::int32_t opcode, std::intptr_t value = 0, float opt = 0.0f) {
  AEffect* e = plug.Effect();
  return e->dispatcher(e, opcode, 0, value, nullptr, opt);
}

void Set(Tessaro_v2& plug, int index, double value) {
  plug.GetParam(index)->SetClamped(value);
  plug.ParameterChanged(index, tessaro::kSourceHost);
}

// A started instance at kRate and kBlock with the oversampling and "ISP
// Protect" given, "Amount" +9 dB; its configuration file out of the user's folder.
std::unique_ptr<Tessaro_v2> StartedPlugin(int mode, int rate, bool isp) {
  const std::string folder = (std::filesystem::temp_directory_path() / "tessaro-bench").string();
  setenv("APPDATA", folder.c_str(), 1);
  auto plug = std::make_unique<Tessaro_v2>(&SilentHost);
  Send(*plug, vst2::effOpen);
  Send(*plug, vst2::effSetSampleRate, 0, static_cast<float>(kRate));
  Send(*plug, vst2::effSetBlockSize, kBlock);
  Send(*plug, vst2::effMainsChanged, 1);
  Set(*plug, tessaro::kOversampleRate, rate);
  Set(*plug, tessaro::kOversampleMode, mode);
  Set(*plug, tessaro::kIspProtect, isp ? 1.0 : 0.0);
  Set(*plug, tessaro::kAmount, 9.0);
  return plug;
}

void BM_ProcessBlock(benchmark::State& state) {
  auto plug = StartedPlugin(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), state.range(2) != 0);
  const int editor = static_cast<int>(state.range(3));
  if (editor > 0) {
    Set(*plug, tessaro::kMeterViewSpectrum, editor == 2 ? 1.0 : 0.0);
    plug->EditorOpened();
  }

  // A mix with transients, so every stage has work to do.
  std::vector<double> left(kBlock * kBlocks), right(kBlock * kBlocks);
  unsigned noise = 12345;
  for (std::size_t n = 0; n < left.size(); ++n) {
    noise = noise * 1664525u + 1013904223u;
    const double burst = (n % 11025) < 800 ? (static_cast<double>(noise >> 8) / (1 << 24) - 0.5) : 0.0;
    left[n] = 0.4 * std::sin(0.0627 * static_cast<double>(n)) + burst;
    right[n] = 0.4 * std::sin(0.0411 * static_cast<double>(n) + 0.5) + 0.8 * burst;
  }
  std::vector<double> outLeft(kBlock), outRight(kBlock);
  for (auto _ : state) {
    for (int b = 0; b < kBlocks; ++b) {
      double* in[] = {left.data() + b * kBlock, right.data() + b * kBlock};
      double* out[] = {outLeft.data(), outRight.data()};
      plug->ProcessBlock(in, out, kBlock);
    }
    benchmark::DoNotOptimize(outLeft.data());
  }
  const double seconds = static_cast<double>(kBlock * kBlocks) / kRate;
  state.counters["rtf"] = benchmark::Counter(seconds * static_cast<double>(state.iterations()),
                                             benchmark::Counter::kIsRate);
  static const char* kModes[] = {"OFF", "MINIMAL LQ", "MINIMAL HQ", "LINEAR LQ", "LINEAR HQ"};
  static const char* kRates[] = {" 2X", " 4X", " 8X", " 16X"};
  static const char* kEditor[] = {"", ", editor on history", ", editor on spectrum"};
  state.SetLabel(std::string(kModes[state.range(0)]) + (state.range(0) ? kRates[state.range(1)] : "") +
                 (state.range(2) ? " ISP" : "") + kEditor[editor]);
}

void Cases(benchmark::internal::Benchmark* b) {
  for (int isp : {0, 1}) {
    b->Args({0, 0, isp, 0});
    for (int mode = 1; mode <= 4; ++mode)
      for (int rate : {0, 3}) b->Args({mode, rate, isp, 0});
    b->Args({3, 1, isp, 0});  // LINEAR LQ 4X
    b->Args({4, 2, isp, 0});  // LINEAR HQ 8X, the setting compared with LSP's 8x
  }
  for (int editor : {1, 2}) {
    b->Args({0, 0, 0, editor});
    b->Args({3, 1, 1, editor});
  }
}

BENCHMARK(BM_ProcessBlock)->Apply(Cases)->Unit(benchmark::kMillisecond);

// What a change costs while it runs: each iteration makes one change and
// processes the 58 ms (5 blocks) after it, which hold the whole glide (20 ms),
// crossfade of two type rows (50 ms) or switch-over; the steady row makes no
// change. Beside BM_ProcessBlock's rows of the same setting, the steady row
// shows what the machinery costs when nothing is under way.
void BM_ChangeUnderWay(benchmark::State& state) {
  auto plug = StartedPlugin(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), true);
  Set(*plug, tessaro::kLimiter, 1.0);  // TRADITIONAL; DEEP has the same look-ahead
  constexpr int kChangeBlocks = 5;
  std::vector<double> left(kBlock * kChangeBlocks), right(kBlock * kChangeBlocks);
  for (std::size_t n = 0; n < left.size(); ++n) {
    left[n] = 0.8 * std::sin(0.0627 * static_cast<double>(n));
    right[n] = 0.8 * std::sin(0.0411 * static_cast<double>(n) + 0.5);
  }
  std::vector<double> outLeft(kBlock), outRight(kBlock);
  auto play = [&] {
    for (int b = 0; b < kChangeBlocks; ++b) {
      double* in[] = {left.data() + b * kBlock, right.data() + b * kBlock};
      double* out[] = {outLeft.data(), outRight.data()};
      plug->ProcessBlock(in, out, kBlock);
    }
  };
  play();
  const int change = static_cast<int>(state.range(2));
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    if (change == 1) Set(*plug, tessaro::kAmount, flip ? 12.0 : 9.0);
    if (change == 2) Set(*plug, tessaro::kLimiter, flip ? 2.0 : 1.0);
    if (change == 3) Set(*plug, tessaro::kBypass, flip ? 1.0 : 0.0);
    if (change == 4) Set(*plug, tessaro::kIspProtect, flip ? 0.0 : 1.0);
    play();
    benchmark::DoNotOptimize(outLeft.data());
  }
  const double seconds = static_cast<double>(kBlock * kChangeBlocks) / kRate;
  state.counters["rtf"] =
      benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  static const char* kModes[] = {"OFF", "MINIMAL LQ", "MINIMAL HQ", "LINEAR LQ", "LINEAR HQ"};
  static const char* kRates[] = {" 2X", " 4X", " 8X", " 16X"};
  static const char* kChanges[] = {"steady", "Amount glides", "type rows crossfade", "Bypass crossfades",
                                   "ISP switches over"};
  state.SetLabel(std::string(kModes[state.range(0)]) + (state.range(0) ? kRates[state.range(1)] : "") +
                 " ISP, " + kChanges[change]);
}

BENCHMARK(BM_ChangeUnderWay)
    ->ArgsProduct({{0}, {0}, {0, 1, 2, 3, 4}})
    ->ArgsProduct({{4}, {2}, {0, 1, 2, 3, 4}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

TESSARO_BENCHMARK_MAIN();
