/*
 * Measures an input file and its rendered output with two libebur128 meters and turns the results
 * into a text or JSON report. MeasureFiles reads both files in lockstep, 100 ms at a time, and
 * feeds each meter. For every full 400 ms window whose input is above the -70 LUFS gate, it
 * records how much louder the output window is than the input one. After reading, it fills the
 * whole-file figures and derives the momentary reduction from those windows, relative to the
 * whole-file change. ReportText and ReportJson only read a filled Report, including its facts,
 * which MeasureFiles does not set.
 */
#include "cli/LoudnessReport.h"

#include <ebur128.h>
#include <fmt/core.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace tessaro::cli {
namespace {

// Marks a figure the meter could not compute; Number prints it as n/a and JsonNumber as null.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Below this a window counts as silence, the absolute gate of EBU R 128.
constexpr double kGateLufs = -70.0;
// A muted output would make the reduction infinite; this keeps it a number.
constexpr double kFloorLufs = -200.0;

// These deleters let unique_ptr close each sound file and free each meter on every return path of
// MeasureFiles.
struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

struct MeterCloser {
  // ebur128_destroy takes the address of the pointer, hence &state on the by-value copy.
  void operator()(ebur128_state* state) const { ebur128_destroy(&state); }
};
using MeterPtr = std::unique_ptr<ebur128_state, MeterCloser>;

double ToDb(double linear) { return linear > 0.0 ? 20.0 * std::log10(linear) : -HUGE_VAL; }

LoudnessFigures Figures(ebur128_state* meter, int channels) {
  LoudnessFigures figures;
  // Integrated loudness and loudness range fall back to NaN when the library reports failure, so
  // the reports show them as unmeasured.
  if (ebur128_loudness_global(meter, &figures.integratedLufs) != EBUR128_SUCCESS)
    figures.integratedLufs = kNaN;
  if (ebur128_loudness_range(meter, &figures.loudnessRangeLu) != EBUR128_SUCCESS)
    figures.loudnessRangeLu = kNaN;
  // Peaks start at 0, so a silent file, or a channel whose query fails, adds nothing. The reported
  // peaks are the maximum over all channels.
  double truePeak = 0.0, samplePeak = 0.0;
  for (int c = 0; c < channels; ++c) {
    double value = 0.0;
    if (ebur128_true_peak(meter, static_cast<unsigned>(c), &value) == EBUR128_SUCCESS)
      truePeak = std::max(truePeak, value);
    if (ebur128_sample_peak(meter, static_cast<unsigned>(c), &value) == EBUR128_SUCCESS)
      samplePeak = std::max(samplePeak, value);
  }
  figures.truePeakDbtp = ToDb(truePeak);
  figures.samplePeakDbfs = ToDb(samplePeak);
  return figures;
}

// The number as text; "-inf" for silence, "n/a" when unmeasured.
std::string Number(double value, const char* unit, bool sign = false) {
  if (std::isnan(value)) return "n/a";
  // Infinite values keep their unit. This is how silent peaks print, and how a difference between
  // a finite and an infinite figure shows.
  if (std::isinf(value)) return value < 0 ? fmt::format("-inf {}", unit) : fmt::format("+inf {}", unit);
  // sign forces a leading +, so 3.04 with "LU" gives "+3.0 LU".
  return sign ? fmt::format("{:+.1f} {}", value, unit) : fmt::format("{:.1f} {}", value, unit);
}

// JSON has no infinity or NaN; null says "no number".
std::string JsonNumber(double value, int decimals = 2) {
  // Infinities and NaN both become null.
  if (!std::isfinite(value)) return "null";
  return fmt::format("{:.{}f}", value, decimals);
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string JsonFigures(const LoudnessFigures& f, const std::string& name) {
  // Doubled braces are literal braces in fmt; the single pairs are the fields.
  return fmt::format(
      "{{\"file\": {}, \"integrated_lufs\": {}, \"loudness_range_lu\": {}, \"true_peak_dbtp\": {}, "
      "\"sample_peak_dbfs\": {}}}",
      JsonString(name), JsonNumber(f.integratedLufs), JsonNumber(f.loudnessRangeLu),
      JsonNumber(f.truePeakDbtp), JsonNumber(f.samplePeakDbfs));
}

}  // namespace

bool MeasureFiles(const std::string& inputPath, const std::string& outputPath, Report* report,
                  std::string* error) {
  SF_INFO inInfo{}, outInfo{};
  // Both files are opened before any meter exists, so a read error names the file.
  // sf_strerror(nullptr) gives the error from the last failed open.
  SndfilePtr in(sf_open(inputPath.c_str(), SFM_READ, &inInfo));
  if (!in) {
    *error = "cannot read '" + inputPath + "' for the report: " + sf_strerror(nullptr);
    return false;
  }
  SndfilePtr out(sf_open(outputPath.c_str(), SFM_READ, &outInfo));
  if (!out) {
    *error = "cannot read back '" + outputPath + "' for the report: " + sf_strerror(nullptr);
    return false;
  }
  // The meters are set up for integrated loudness, loudness range and both kinds of peak. The
  // momentary reading used for each window is part of the integrated mode.
  const int mode = EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_SAMPLE_PEAK;
  MeterPtr inMeter(ebur128_init(static_cast<unsigned>(inInfo.channels),
                                static_cast<unsigned long>(inInfo.samplerate), mode));
  MeterPtr outMeter(ebur128_init(static_cast<unsigned>(outInfo.channels),
                                 static_cast<unsigned long>(outInfo.samplerate), mode));
  if (!inMeter || !outMeter) {
    *error = "the loudness meter cannot measure this channel count or sample rate";
    return false;
  }

  // One hop of 100 ms at a time, so the meters' momentary loudness is a
  // 400 ms window that moves in 100 ms steps for both files alike.
  const auto hop = static_cast<sf_count_t>(std::max(1L, std::lround(inInfo.samplerate * 0.1)));
  std::vector<double> inBuffer(static_cast<std::size_t>(hop * inInfo.channels));
  std::vector<double> outBuffer(static_cast<std::size_t>(hop * outInfo.channels));
  struct Window {
    double seconds, gainDb;  // start, OUT - IN momentary loudness
  };
  std::vector<Window> windows;
  long hops = 0;
  for (;;) {
    // Both files advance by the same hop on each pass, so the nth window of one lines up with the
    // nth window of the other.
    const sf_count_t inFrames = sf_readf_double(in.get(), inBuffer.data(), hop);
    const sf_count_t outFrames = sf_readf_double(out.get(), outBuffer.data(), hop);
    if (inFrames > 0)
      ebur128_add_frames_double(inMeter.get(), inBuffer.data(), static_cast<std::size_t>(inFrames));
    if (outFrames > 0)
      ebur128_add_frames_double(outMeter.get(), outBuffer.data(), static_cast<std::size_t>(outFrames));
    // A short read from either file ends the loop. That partial hop still reaches the meters, so
    // the whole-file figures include it, but no window is recorded for it.
    if (inFrames < hop || outFrames < hop) break;
    // hops counts full hops read; windows are recorded from the fourth hop on.
    if (++hops < 4) continue;  // the first full window ends after four hops
    double inLoudness = 0.0, outLoudness = 0.0;
    ebur128_loudness_momentary(inMeter.get(), &inLoudness);
    ebur128_loudness_momentary(outMeter.get(), &outLoudness);
    // The negated test also skips a NaN or -inf reading, so silence in the input never yields a
    // window.
    if (!(inLoudness >= kGateLufs)) continue;
    // The window's start time is 0.0 s at hops 4 and one hop later, 0.1 s, at hops 5. The output
    // is floored at -200 LUFS, so a muted output window gives a finite gain: -200 - (-20) = -180
    // dB.
    windows.push_back({static_cast<double>((hops - 4) * hop) / inInfo.samplerate,
                       std::max(outLoudness, kFloorLufs) - inLoudness});
  }
  report->input = Figures(inMeter.get(), inInfo.channels);
  report->output = Figures(outMeter.get(), outInfo.channels);

  MomentaryReduction& reduction = report->reduction;
  // The reduction is cleared first, so a call that returns early leaves measured false and no
  // stale numbers.
  reduction = {};
  const double change = report->output.integratedLufs - report->input.integratedLufs;
  // With no gated window, or no measurable whole-file change, there is no reference. The reduction
  // then stays unmeasured, yet the call still succeeds.
  if (windows.empty() || !std::isfinite(change)) return true;
  reduction.measured = true;
  reduction.loudnessChangeLu = change;
  std::vector<double> reductions;
  for (const Window& w : windows) {
    // A window's reduction is how much less it gained than the whole file. A +3 LU overall change
    // and a window that gained -1 dB give 4 dB of reduction.
    const double r = change - w.gainDb;
    // The first window seeds the largest reduction. A later window replaces it only when strictly
    // larger, so ties keep the earliest time.
    if (reductions.empty() || r > reduction.largestDb) {
      reduction.largestDb = r;
      reduction.atSeconds = w.seconds;
    }
    reductions.push_back(r);
  }
  // nth_element places at middle the value that index size/2 would hold in sorted order. With four
  // windows that is the third smallest, the upper of the two middle values.
  const auto middle = reductions.begin() + static_cast<std::ptrdiff_t>(reductions.size() / 2);
  std::nth_element(reductions.begin(), middle, reductions.end());
  reduction.typicalDb = *middle;
  return true;
}

std::string ReportText(const Report& report) {
  const RenderFacts& f = report.facts;
  std::string text;
  // The header lines come from facts, which MeasureFiles does not fill.
  text += fmt::format("in:   {}\nout:  {}\n", f.inputName, f.outputName);
  text += fmt::format(
      "      {} Hz, {} channel{}, {} frames; latency {} samples compensated; block {}, {}\n\n", f.sampleRate,
      f.channels, f.channels == 1 ? "" : "s", f.frames, f.latency, f.blockSize, f.precision);
  const auto row = [&text](const char* name, const std::string& a, const std::string& b, const std::string& c) {
    // Column widths are fixed: 22 for the label, and 12, 12 and 11 for IN, OUT and change, each
    // value right-aligned.
    text += fmt::format("  {:<22}{:>12}{:>12}{:>11}\n", name, a, b, c);
  };
  const LoudnessFigures& in = report.input;
  const LoudnessFigures& out = report.output;
  row("", "IN", "OUT", "change");
  row("integrated loudness", Number(in.integratedLufs, "LUFS"), Number(out.integratedLufs, "LUFS"),
      Number(out.integratedLufs - in.integratedLufs, "LU", true));
  row("loudness range", Number(in.loudnessRangeLu, "LU"), Number(out.loudnessRangeLu, "LU"),
      Number(out.loudnessRangeLu - in.loudnessRangeLu, "LU", true));
  row("true peak", Number(in.truePeakDbtp, "dBTP", true), Number(out.truePeakDbtp, "dBTP", true),
      Number(out.truePeakDbtp - in.truePeakDbtp, "dB", true));
  row("sample peak", Number(in.samplePeakDbfs, "dBFS", true), Number(out.samplePeakDbfs, "dBFS", true),
      Number(out.samplePeakDbfs - in.samplePeakDbfs, "dB", true));
  const MomentaryReduction& r = report.reduction;
  if (r.measured) {
    // A positive reduction reads as down and a negative one as up: 4.0 gives "4.0 dB down", and
    // -1.5 gives "1.5 dB up".
    const auto amount = [](double db) {
      return db >= 0.0 ? fmt::format("{:.1f} dB down", db) : fmt::format("{:.1f} dB up", -db);
    };
    text += fmt::format(
        "\n  momentary loudness against the {:+.1f} LU change of the whole\n"
        "    largest reduction     {} at {:.1f} s\n"
        "    typical (median)      {}\n",
        r.loudnessChangeLu, amount(r.largestDb), r.atSeconds, amount(r.typicalDb));
  } else {
    text += "\n  momentary loudness      n/a (no 400 ms window above -70 LUFS)\n";
  }
  text += "  (400 ms windows every 100 ms; a window's reduction is how much less it\n"
          "   gained than the whole file did: the limiting, apart from make-up gain)\n";
  return text;
}

std::string ReportJson(const Report& report) {
  const RenderFacts& f = report.facts;
  const MomentaryReduction& r = report.reduction;
  const LoudnessFigures& in = report.input;
  const LoudnessFigures& out = report.output;
  std::string json = "{\n";
  json += "  \"input\": " + JsonFigures(in, f.inputName) + ",\n";
  json += "  \"output\": " + JsonFigures(out, f.outputName) + ",\n";
  json += fmt::format(
      "  \"change\": {{\"integrated_lu\": {}, \"loudness_range_lu\": {}, \"true_peak_db\": {}, "
      "\"sample_peak_db\": {}}},\n",
      JsonNumber(out.integratedLufs - in.integratedLufs), JsonNumber(out.loudnessRangeLu - in.loudnessRangeLu),
      JsonNumber(out.truePeakDbtp - in.truePeakDbtp), JsonNumber(out.samplePeakDbfs - in.samplePeakDbfs));
  // The reduction fields are null together when nothing was measured. window_ms and hop_ms are
  // fixed to match the 400 ms window and 100 ms hop of MeasureFiles.
  json += fmt::format(
      "  \"momentary_reduction\": {{\"largest_db\": {}, \"at_seconds\": {}, \"typical_db\": {}, "
      "\"relative_to_lu\": {}, \"window_ms\": 400, \"hop_ms\": 100}},\n",
      r.measured ? JsonNumber(r.largestDb) : "null", r.measured ? JsonNumber(r.atSeconds, 1) : "null",
      r.measured ? JsonNumber(r.typicalDb) : "null", r.measured ? JsonNumber(r.loudnessChangeLu) : "null");
  // The render block is the last member and ends without a comma, which keeps the object valid
  // JSON.
  json += fmt::format(
      "  \"render\": {{\"plugin\": {}, \"sample_rate\": {}, \"channels\": {}, \"frames\": {}, "
      "\"latency_samples\": {}, \"block_size\": {}, \"precision\": {}}}\n",
      JsonString(f.pluginPath), f.sampleRate, f.channels, f.frames, f.latency, f.blockSize,
      JsonString(f.precision));
  json += "}\n";
  return json;
}

}  // namespace tessaro::cli
