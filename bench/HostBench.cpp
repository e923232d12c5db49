// Tessaro beside the limiter a Linux user would pick instead, in one process,
// through the host library as a DAW drives them: 44.1 kHz, 512-frame blocks,
// the same generated programme (steady tones, transients, a loud section, a
// near-silent stretch, bright material). Tessaro at OFF, MINIMAL LQ 2X,
// LINEAR LQ 4X, LINEAR HQ 8X and LINEAR HQ 16X, "ISP Protect" off and on,
// editor closed and open (its display feed attached; the window lives on a
// private X display); LSP Limiter Stereo (Debian lsp-plugins-vst) at its
// defaults and at 8x oversampling. The counter is the real-time factor; the
// table after the run gives each Tessaro row's ratio to the two LSP rows.
//
// TESSARO_BENCH_BASELINE=/path/to/an/older/Tessaro_v2.so adds that build's
// editor-closed rows, for before and after figures from the same run.
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/RealTimeFactor.h"
#include "host/VirtualDisplay.h"
#include "host/VstHost.h"
#include "plugin/Parameters.h"
#include "tests/plugin/ReferenceProgramme.h"

namespace {

constexpr double kRate = 44100.0;
constexpr std::int32_t kBlock = 512;
constexpr double kSeconds = 4.8;  // two rounds of the programme's sections
constexpr const char* kLspPath = "/usr/lib/vst/lsp-plugins/limiter-stereo.so";
constexpr std::int32_t kLspOversampling = 14;  // "ovs"

const char* const kModeText[] = {"OFF", "MINIMAL LQ", "MINIMAL HQ", "LINEAR LQ", "LINEAR HQ"};
const char* const kRateText[] = {"2X", "4X", "8X", "16X"};

const tessaro::testing::ReferenceProgramme& Programme() {
  static const auto programme = tessaro::testing::MakeReferenceProgramme(kRate, kSeconds);
  return programme;
}

// A parent window for the editor on a display of our own (Xvfb when none is set).
class EditorParent {
 public:
  static EditorParent* Get() {
    static EditorParent parent;
    return parent.window_ ? &parent : nullptr;
  }
  unsigned long Window() const { return window_; }
  ~EditorParent() {
    if (display_) {
      if (window_) XDestroyWindow(display_, window_);
      XCloseDisplay(display_);
    }
  }

 private:
  EditorParent() {
    std::string error;
    virtual_ = tessaro::host::VirtualDisplay::Ensure(&error);
    if (!virtual_) return;
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1280, 720, 0, 0, 0);
    XMapWindow(display_, window_);
    XSync(display_, False);
  }
  std::unique_ptr<tessaro::host::VirtualDisplay> virtual_;
  Display* display_ = nullptr;
  unsigned long window_ = 0;
};

std::unique_ptr<tessaro::host::Plugin> Load(const std::string& path) {
  tessaro::host::HostOptions options;
  options.sampleRate = kRate;
  options.blockSize = kBlock;
  std::string error;
  auto plugin = tessaro::host::Plugin::Load(path, options, &error);
  if (plugin) plugin->Start();
  return plugin;
}

// Runs the programme through the plug-in once per iteration; double or
// single precision as the plug-in's native format.
template <typename Sample>
void Run(benchmark::State& state, tessaro::host::Plugin& plugin) {
  const auto& programme = Programme();
  const std::size_t frames = programme.left.size();
  std::vector<Sample> left(programme.left.begin(), programme.left.end());
  std::vector<Sample> right(programme.right.begin(), programme.right.end());
  std::vector<Sample> outLeft(kBlock), outRight(kBlock);
  for (auto _ : state) {
    for (std::size_t at = 0; at + kBlock <= frames; at += kBlock) {
      Sample* in[] = {left.data() + at, right.data() + at};
      Sample* out[] = {outLeft.data(), outRight.data()};
      if constexpr (sizeof(Sample) == sizeof(double)) {
        plugin.ProcessDouble(in, out, kBlock);
      } else {
        plugin.ProcessFloat(in, out, kBlock);
      }
    }
    benchmark::DoNotOptimize(outLeft.data());
  }
  const double seconds = static_cast<double>(frames / kBlock * kBlock) / kRate;
  state.counters["rtf"] =
      benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

struct TessaroRow {
  int mode;
  int rate;
  bool isp;
  bool editor;
};

std::string TessaroName(const char* build, const TessaroRow& row) {
  std::string name = std::string(build) + " " + kModeText[row.mode];
  if (row.mode != 0) name += std::string(" ") + kRateText[row.rate];
  name += row.isp ? " ISP" : "";
  name += row.editor ? ", editor open" : "";
  return name;
}

void RegisterTessaro(const char* build, const std::string& path, const TessaroRow& row) {
  benchmark::RegisterBenchmark(TessaroName(build, row).c_str(), [path, row](benchmark::State& state) {
    auto plugin = Load(path);
    if (!plugin) {
      state.SkipWithError("cannot load the plug-in");
      return;
    }
    plugin->String2Parameter(tessaro::kOversampleRate, kRateText[row.rate]);
    plugin->String2Parameter(tessaro::kOversampleMode, kModeText[row.mode]);
    plugin->SetParameter(tessaro::kIspProtect, row.isp ? 1.0f : 0.0f);
    plugin->SetParameter(tessaro::kAmount, 0.25f);  // +9 dB
    if (row.editor) {
      EditorParent* parent = EditorParent::Get();
      if (!parent || !plugin->OpenEditor(parent->Window())) {
        state.SkipWithError("no X display for the editor");
        return;
      }
    }
    Run<double>(state, *plugin);
    if (row.editor) plugin->CloseEditor();
  })->Unit(benchmark::kMillisecond);
}

// LSP's "ovs" list holds several 8x entries; the first one it offers.
bool SelectLspOversampling(tessaro::host::Plugin& plugin, std::string* chosen) {
  for (int step = 0; step <= 64; ++step) {
    plugin.SetParameter(kLspOversampling, static_cast<float>(step) / 64.0f);
    const std::string text = plugin.ParamDisplay(kLspOversampling);
    if (text.find("x8") != std::string::npos || text.find("8x") != std::string::npos) {
      *chosen = text;
      return true;
    }
  }
  return false;
}

void RegisterLsp(bool oversampled) {
  benchmark::RegisterBenchmark(oversampled ? "LSP 8x" : "LSP default", [oversampled](benchmark::State& state) {
    auto plugin = Load(kLspPath);
    if (!plugin) {
      state.SkipWithError("cannot load LSP Limiter Stereo");
      return;
    }
    std::string chosen;
    if (oversampled && !SelectLspOversampling(*plugin, &chosen)) {
      state.SkipWithError("LSP offers no 8x oversampling");
      return;
    }
    Run<float>(state, *plugin);
    state.SetLabel(chosen);
  })->Unit(benchmark::kMillisecond);
}

// The console reporter with real-time factors, then the ratio table.
class RatioReporter : public tessaro::bench::RealTimeFactorReporter {
 public:
  using RealTimeFactorReporter::RealTimeFactorReporter;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto rate = run.counters.find("rtf");
      if (rate != run.counters.end() && !run.error_occurred)
        factors_.emplace_back(run.benchmark_name(), rate->second.value);
    }
    RealTimeFactorReporter::ReportRuns(runs);
  }
  void Finalize() override {
    RealTimeFactorReporter::Finalize();
    double lspDefault = 0.0, lsp8x = 0.0;
    for (const auto& [name, factor] : factors_) {
      if (name == "LSP default") lspDefault = factor;
      if (name == "LSP 8x") lsp8x = factor;
    }
    std::printf("\n%-44s %12s %14s %10s\n", "real-time factor", "x realtime", "/ LSP default", "/ LSP 8x");
    for (const auto& [name, factor] : factors_) {
      std::printf("%-44s %12.1f", name.c_str(), factor);
      // A missing LSP row leaves its column as a dash.
      if (lspDefault > 0.0) {
        std::printf(" %14.3f", factor / lspDefault);
      } else {
        std::printf(" %14s", "-");
      }
      if (lsp8x > 0.0) {
        std::printf(" %10.3f\n", factor / lsp8x);
      } else {
        std::printf(" %10s\n", "-");
      }
    }
    if (lspDefault <= 0.0 && !std::filesystem::exists(kLspPath))
      std::printf("LSP Limiter: %s is not installed (Debian lsp-plugins-vst); no LSP rows\n", kLspPath);
    std::fflush(stdout);
  }

 private:
  std::vector<std::pair<std::string, double>> factors_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<TessaroRow> rows = [] {
    std::vector<TessaroRow> r;
    const int modes[][2] = {{0, 0}, {1, 0}, {3, 1}, {4, 2}, {4, 3}};
    for (bool editor : {false, true})
      for (bool isp : {true, false})
        for (const auto& m : modes) r.push_back({m[0], m[1], isp, editor});
    return r;
  }();
  for (const TessaroRow& row : rows) RegisterTessaro("Tessaro", TESSARO_PLUGIN_PATH, row);
  if (const char* baseline = std::getenv("TESSARO_BENCH_BASELINE"); baseline && std::filesystem::exists(baseline)) {
    for (const TessaroRow& row : rows)
      if (!row.editor) RegisterTessaro("baseline", baseline, row);
  }
  if (std::filesystem::exists(kLspPath)) {
    RegisterLsp(false);
    RegisterLsp(true);
  } else {
    std::printf("LSP Limiter: %s is not installed (Debian lsp-plugins-vst); skipping its rows\n", kLspPath);
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(benchmark::ConsoleReporter::OO_None);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
