// The loudness report of tessaro render: EBU R 128 figures of the input and
// the output file (measured with libebur128 on the files as written), how
// each changed, and how much passages were turned down against the change of
// the whole.
#pragma once

#include <cstdint>
#include <string>

namespace tessaro::cli {

// Every figure in dB; minus infinity for silence (and NaN when it could not
// be measured, e.g. no 400 ms window in a very short file).
struct LoudnessFigures {
  double integratedLufs = 0.0;
  double loudnessRangeLu = 0.0;
  double truePeakDbtp = 0.0;
  double samplePeakDbfs = 0.0;
};

// How hard the plug-in turned passages down, as a host can see it: it knows
// neither the plug-in's make-up gain nor its gain computer, only the two
// signals. Momentary loudness (400 ms windows, every 100 ms) of IN and OUT,
// aligned sample for sample, is compared over the windows where IN is above
// -70 LUFS. A window's reduction is how much less it gained than the whole
// file did: (OUT - IN integrated loudness) - (OUT - IN momentary loudness).
// Positive: turned down more than the file on the whole (a peak the limiter
// caught); negative: turned up more (a quiet passage left alone while loud
// ones were held down).
struct MomentaryReduction {
  bool measured = false;        // false when no window qualified or the file has no loudness
  double largestDb = 0.0;
  double atSeconds = 0.0;       // start of the window with the largest reduction
  double typicalDb = 0.0;       // the median over the windows
  double loudnessChangeLu = 0.0;  // OUT - IN integrated loudness, the reference
};

struct RenderFacts {
  std::string inputName, outputName, pluginPath, precision;
  double sampleRate = 0.0;
  int channels = 0;
  std::int64_t frames = 0;
  std::int32_t latency = 0;
  std::int32_t blockSize = 0;
};

struct Report {
  RenderFacts facts;
  LoudnessFigures input, output;
  MomentaryReduction reduction;
};

// Reads both files to the end; false (and *error) when either cannot be read.
bool MeasureFiles(const std::string& inputPath, const std::string& outputPath, Report* report,
                  std::string* error);

std::string ReportText(const Report& report);
std::string ReportJson(const Report& report);

}  // namespace tessaro::cli
