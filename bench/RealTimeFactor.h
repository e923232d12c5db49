// Real-time factors printed as what they are: a plain ratio, "x_realtime".
// A benchmark computes one as a rate counter named "rtf" (seconds of audio
// per second of CPU); Google Benchmark prints every rate with a "/s" unit,
// which reads as "per second" here, so the console shows it renamed and
// without the unit. Machine-readable formats get the library's own reporter.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace tessaro::bench {

class RealTimeFactorReporter : public benchmark::ConsoleReporter {
 public:
  using benchmark::ConsoleReporter::ConsoleReporter;
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown = runs;
    for (Run& run : shown) {
      const auto rate = run.counters.find("rtf");
      if (rate == run.counters.end()) continue;
      run.counters["x_realtime"] = benchmark::Counter(rate->second.value);
      run.counters.erase(rate);
    }
    benchmark::ConsoleReporter::ReportRuns(shown);
  }
};

inline int RunBenchmarks(int argc, char** argv) {
  // Read before Initialize, which takes the library's flags out of argv.
  bool console = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--benchmark_format=", 19) == 0 && std::strcmp(argv[i] + 19, "console") != 0)
      console = false;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (console) {
    RealTimeFactorReporter reporter(isatty(STDOUT_FILENO) == 1 ? benchmark::ConsoleReporter::OO_Color
                                                                : benchmark::ConsoleReporter::OO_None);
    benchmark::RunSpecifiedBenchmarks(&reporter);
  } else {
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace tessaro::bench

// In place of BENCHMARK_MAIN().
#define TESSARO_BENCHMARK_MAIN() \
  int main(int argc, char** argv) { return tessaro::bench::RunBenchmarks(argc, argv); }
