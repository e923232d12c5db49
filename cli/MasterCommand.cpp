// tessaro master: a finished master at a loudness target. Searches the drive
// of the limiter ("Amount", and "Input Trim" beyond its reach) until OUT, as
// written, has the integrated loudness asked for under a true-peak ceiling,
// then writes it the way tessaro render does.
#include "cli/MasterCommand.h"

#include <ebur128.h>
#include <fmt/core.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "cli/Command.h"
#include "cli/LoudnessReport.h"
#include "cli/PluginSettings.h"
#include "cli/RenderCommand.h"
#include "cli/RenderParts.h"

namespace tessaro::cli {
namespace {

using namespace render;

constexpr std::string_view kMasterUsage =
    "usage: tessaro master --target-lufs L [options] IN OUT\n"
    "\n"
    "Masters the audio file IN to an integrated loudness of L LUFS under a\n"
    "true-peak ceiling through Tessaro, writes OUT and prints the loudness\n"
    "report of 'tessaro render'.\n"
    "\n"
    "  - \"ISP Protect\" is switched on and \"Margin Level\" set to the ceiling.\n"
    "    The knob goes down to -1.5 dB; a lower ceiling is \"Margin Level\" -1.5\n"
    "    and a plain gain after the plug-in, which the search takes into account.\n"
    "  - The drive is searched: \"Amount\" (0 to 36), and \"Input Trim\" where\n"
    "    Amount cannot reach (down to -12 dB for a target below IN's own loudness,\n"
    "    up to +24 dB beyond Amount 36). Each pass renders IN in memory and\n"
    "    measures it as OUT will hold it (after the reduction to OUT's depth);\n"
    "    loudness rises with the drive, so a few passes bracket the target and\n"
    "    close in on it. OUT lands within 0.1 LU of L with its true peak at or\n"
    "    under the ceiling; the drive found, the passes and the time are shown.\n"
    "  - A target the drive cannot reach is refused with the nearest loudness\n"
    "    that can be reached and why; nothing is written (exit code 12).\n"
    "  - IN without integrated loudness (silence, or under the -70 LUFS gate\n"
    "    throughout) is refused; nothing is written (exit code 13).\n"
    "  - Everything else is as 'tessaro render' does it (see its --help): latency\n"
    "    compensation, OUT's type from its extension and depth from IN or --bits,\n"
    "    OUT written under a temporary name and renamed when all worked. MP3 and\n"
    "    other IN whose length is only estimated are read to their end.\n"
    "\n"
    "options:\n"
    "  --target-lufs L       the integrated loudness of OUT, -40 to -5 LUFS\n"
    "  --ceiling DB          the true-peak ceiling, -6 to 0 dBTP (default -1.0)\n"
    "  --plugin, --block, --float, --bits, --allow-short, --program, --preset,\n"
    "  --state, --set, --json\n"
    "                        as for 'tessaro render'; --set may not name the\n"
    "                        parameters the search sets (\"Amount\", \"Input Trim\",\n"
    "                        \"Margin Level\", \"ISP Protect\")\n"
    "  -h, --help            show this help\n"
    "\n"
    "exit codes: those of 'tessaro render', and\n"
    "  12 the target cannot be reached under the ceiling (nothing written)\n"
    "  13 IN has no integrated loudness: silent or under the gate (nothing written)\n";

enum MasterExitCode : int {
  kExitUnreachable = 12,
  kExitNoLoudness = 13,
};

constexpr double kLowestTarget = -40.0, kHighestTarget = -5.0;
constexpr double kLowestCeiling = -6.0, kHighestCeiling = 0.0;
// The ranges of the plug-in's knobs the search turns.
constexpr double kLowestMargin = -1.5;
constexpr double kAmountMax = 36.0;
constexpr double kTrimMin = -12.0, kTrimMax = 24.0;
// The search stops inside this and promises kPromisedLu: the margin covers
// what writing the file may still move (dither, rounding).
constexpr double kAimLu = 0.05;
constexpr double kPromisedLu = 0.1;
constexpr int kMostPasses = 24;

struct MasterOptions {
  std::optional<double> target;
  double ceiling = -1.0;
};

// A number and nothing else, or nullopt.
std::optional<double> Number(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::optional<Failure> ParseMasterOptions(std::span<const std::string> args, MasterOptions* master,
                                          Options* options) {
  auto usage = [](std::string message) { return Failure{kExitUsage, std::move(message)}; };
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--target-lufs" || arg == "--ceiling") {
      if (i + 1 >= args.size()) return usage(arg + " needs a value");
      const std::string& text = args[++i];
      const std::optional<double> value = Number(text);
      if (arg == "--target-lufs") {
        if (!value || *value < kLowestTarget || *value > kHighestTarget)
          return usage(fmt::format("--target-lufs wants a loudness from {} to {} LUFS, got '{}'", kLowestTarget,
                                   kHighestTarget, text));
        master->target = *value;
      } else {
        if (!value || *value < kLowestCeiling || *value > kHighestCeiling)
          return usage(fmt::format("--ceiling wants a true peak from {} to {} dBTP, got '{}'", kLowestCeiling,
                                   kHighestCeiling, text));
        master->ceiling = *value;
      }
    } else if (arg == "--demo") {
      return usage("--demo is for 'tessaro render'; master takes IN and OUT");
    } else {
      rest.push_back(arg);
    }
  }
  if (std::optional<Failure> f = ParseOptions(rest, options)) return f;
  if (options->help) return std::nullopt;
  if (!master->target) return usage("no --target-lufs given");
  for (const std::string& assignment : options->sets) {
    const std::string name = Lower(assignment.substr(0, assignment.find('=')));
    for (const char* taken : {"amount", "input trim", "margin level", "isp protect"}) {
      if (name == taken)
        return usage("--set \"" + assignment + "\": master sets this parameter itself; leave it out");
    }
  }
  return std::nullopt;
}

// ---- IN in memory -----------------------------------------------------------

struct Song {
  int channels = 0, rate = 0;
  std::int64_t frames = 0;
  std::vector<double> samples;  // interleaved
};

// Reads IN to its end. A count the type states exactly and the file falls
// short of is a cut-off file; an estimated one (MP3) is not.
std::optional<Failure> ReadSong(SNDFILE* in, const SF_INFO& info, const Options& options, Song* song) {
  song->channels = info.channels;
  song->rate = info.samplerate;
  constexpr sf_count_t kChunk = 65536;
  std::vector<double> chunk(static_cast<std::size_t>(kChunk * info.channels));
  if (!FrameCountIsEstimate(info) && info.frames > 0)
    song->samples.reserve(static_cast<std::size_t>(info.frames * info.channels));
  for (;;) {
    const sf_count_t got = sf_readf_double(in, chunk.data(), kChunk);
    if (got > 0) song->samples.insert(song->samples.end(), chunk.begin(), chunk.begin() + got * info.channels);
    if (got < kChunk) break;
  }
  if (sf_error(in) != SF_ERR_NO_ERROR)
    return Failure{kExitInput, std::string("reading IN failed: ") + sf_strerror(in)};
  song->frames = static_cast<std::int64_t>(song->samples.size()) / info.channels;
  if (!FrameCountIsEstimate(info)) {
    if (std::optional<Failure> f =
            CheckLength(options.input, info, info.frames, song->frames, options.allowShort, "master"))
      return f;
  }
  return std::nullopt;
}

// ---- One pass ----------------------------------------------------------------

struct Loudness {
  double integrated = 0.0, truePeak = 0.0;  // LUFS, dBTP
};

Loudness Measure(const std::vector<double>& samples, int channels, int rate) {
  ebur128_state* meter = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate),
                                      EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  Loudness result{-HUGE_VAL, -HUGE_VAL};
  if (meter == nullptr) return {std::nan(""), std::nan("")};
  ebur128_add_frames_double(meter, samples.data(), samples.size() / static_cast<std::size_t>(channels));
  ebur128_loudness_global(meter, &result.integrated);
  double peak = 0.0;
  for (int c = 0; c < channels; ++c) {
    double value = 0.0;
    if (ebur128_true_peak(meter, static_cast<unsigned>(c), &value) == EBUR128_SUCCESS) peak = std::max(peak, value);
  }
  result.truePeak = peak > 0.0 ? 20.0 * std::log10(peak) : -HUGE_VAL;
  ebur128_destroy(&meter);
  return result;
}

// The knob settings for one figure of drive in dB: Amount first, Input Trim
// below 0 and above 36, each rounded to its knob's step.
struct Drive {
  double amount = 0.0, trim = 0.0;
  double Total() const { return amount + trim; }
  bool operator==(const Drive&) const = default;
};

Drive DriveFor(double db) {
  if (db < 0.0) return {0.0, std::max(kTrimMin, std::round(db * 10.0) / 10.0)};
  if (db <= kAmountMax) return {std::round(db * 100.0) / 100.0, 0.0};
  return {kAmountMax, std::min(kTrimMax, std::round((db - kAmountMax) * 10.0) / 10.0)};
}
constexpr double kLeastDrive = kTrimMin;
constexpr double kMostDrive = kAmountMax + kTrimMax;

// Where OUT's samples end up when libsndfile writes them: rounded to its
// integer depth and clipped; float stays as it is.
void ReduceToDepth(std::vector<double>* samples, int format) {
  double scale = 0.0;
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      scale = 128.0;
      break;
    case SF_FORMAT_PCM_16:
      scale = 32768.0;
      break;
    case SF_FORMAT_PCM_24:
      scale = 8388608.0;
      break;
    case SF_FORMAT_PCM_32:
      scale = 2147483648.0;
      break;
    case SF_FORMAT_FLOAT:
      for (double& x : *samples) x = static_cast<float>(x);
      return;
    default:
      return;  // double, and Vorbis, whose encoder decides
  }
  for (double& x : *samples) x = std::clamp(std::nearbyint(x * scale), -scale, scale - 1.0) / scale;
}

struct Pass {
  Drive drive;
  double margin = 0.0, gainAfter = 0.0;  // dB
  Loudness out;
};

class Mastering {
 public:
  Mastering(host::Plugin& plugin, const Song& song, std::int32_t block, bool useFloat, int outFormat)
      : plugin_(plugin), song_(song), block_(block), useFloat_(useFloat), outFormat_(outFormat) {}

  // Renders IN with these settings into the output buffer and measures it.
  std::optional<Failure> Run(Pass* pass) {
    for (const std::string& assignment :
         {fmt::format("Amount={:.2f}", pass->drive.amount), fmt::format("Input Trim={:.1f}", pass->drive.trim),
          fmt::format("Margin Level={:.2f}", pass->margin)}) {
      const SettingResult r = SetParameterText(plugin_, assignment);
      if (!r) return Failure{r.exitCode, "setting \"" + assignment + "\" failed: " + r.message};
    }
    // Off and on again: every pass starts from a clean engine, as a render does.
    plugin_.Suspend();
    plugin_.Resume();
    latency_ = useFloat_ ? RenderSong<float>() : RenderSong<double>();
    const double gain = std::pow(10.0, pass->gainAfter / 20.0);
    if (gain != 1.0) {
      for (double& x : out_) x *= gain;
    }
    ReduceToDepth(&out_, outFormat_);
    pass->out = Measure(out_, song_.channels, song_.rate);
    last_ = *pass;
    ++passes_;
    return std::nullopt;
  }

  const std::vector<double>& Output() const { return out_; }
  const std::optional<Pass>& Last() const { return last_; }
  int Passes() const { return passes_; }
  std::int32_t Latency() const { return latency_; }

 private:
  // IN through the plug-in, latency compensated as render does it: a block
  // of silence first lets the plug-in settle its latency, whose first output
  // frames are dropped and made up by flushing silence after IN's end.
  template <typename Sample>
  std::int32_t RenderSong() {
    const int inputs = plugin_.NumInputs(), outputs = plugin_.NumOutputs();
    const auto block = static_cast<std::size_t>(block_);
    std::vector<std::vector<Sample>> in(static_cast<std::size_t>(inputs), std::vector<Sample>(block));
    std::vector<std::vector<Sample>> out(static_cast<std::size_t>(outputs), std::vector<Sample>(block));
    std::vector<Sample*> inPointers, outPointers;
    for (auto& c : in) inPointers.push_back(c.data());
    for (auto& c : out) outPointers.push_back(c.data());
    auto process = [&](std::int32_t frames) {
      if constexpr (std::is_same_v<Sample, double>) {
        plugin_.ProcessDouble(inPointers.data(), outPointers.data(), frames);
      } else {
        plugin_.ProcessFloat(inPointers.data(), outPointers.data(), frames);
      }
    };
    process(block_);
    const std::int32_t latency = std::max(0, plugin_.Latency());
    const int channels = song_.channels;
    const std::int64_t total = song_.frames;
    out_.assign(song_.samples.size(), 0.0);
    std::int64_t fed = 0, written = 0;
    while (written < total) {
      const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(block_, total + latency - fed));
      for (int c = 0; c < inputs; ++c) {
        // Dual mono: a mono file feeds both inputs.
        const int source = channels == 1 && c < 2 ? 0 : c;
        Sample* channel = in[static_cast<std::size_t>(c)].data();
        for (std::int32_t i = 0; i < n; ++i) {
          const std::int64_t frame = fed + i;
          channel[i] = source < channels && frame < total
                           ? static_cast<Sample>(song_.samples[static_cast<std::size_t>(frame * channels + source)])
                           : Sample(0);
        }
      }
      process(n);
      const std::int64_t skip = std::clamp<std::int64_t>(latency - fed, 0, n);
      const std::int64_t keep = std::min<std::int64_t>(n - skip, total - written);
      fed += n;
      for (std::int64_t i = 0; i < keep; ++i) {
        for (int c = 0; c < channels; ++c) {
          out_[static_cast<std::size_t>((written + i) * channels + c)] =
              static_cast<double>(out[static_cast<std::size_t>(c)][static_cast<std::size_t>(skip + i)]);
        }
      }
      written += std::max<std::int64_t>(keep, 0);
    }
    return latency;
  }

  host::Plugin& plugin_;
  const Song& song_;
  std::int32_t block_;
  bool useFloat_;
  int outFormat_;
  std::vector<double> out_;
  std::optional<Pass> last_;
  int passes_ = 0;
  std::int32_t latency_ = 0;
};

// ---- The search -------------------------------------------------------------

struct SearchResult {
  std::optional<Pass> found;
  std::optional<Failure> failure;
  std::optional<Pass> loudest;  // of all passes: where more drive stops making it louder
};

// Loudness rises with the drive. The first pass guesses from IN's loudness;
// until the target is bracketed the next step follows the slope seen so far;
// once it is, secant steps inside the bracket, halving it when a step would
// leave it. The drive has a finest step (0.01 in Amount, 0.1 dB in Input
// Trim); two neighbours on it that bracket the target end the search too.
SearchResult Search(Mastering& mastering, double target, double margin, double gainAfter,
                    double startDrive, const char* command) {
  const bool terminal = isatty(STDERR_FILENO) == 1;
  std::optional<Pass> low, high;  // loudest under, quietest over the target
  std::vector<Pass> seen;
  auto measure = [&](double db, Pass* pass) -> std::optional<Failure> {
    *pass = Pass{DriveFor(db), margin, gainAfter, {}};
    if (std::optional<Failure> f = mastering.Run(pass)) return f;
    if (terminal) {
      fmt::print(stderr, "\rtessaro {}: pass {}: Amount {:.2f}, Input Trim {:+.1f} dB -> {:.2f} LUFS, {:.2f} dBTP\033[K",
                 command, mastering.Passes(), pass->drive.amount, pass->drive.trim, pass->out.integrated,
                 pass->out.truePeak);
      std::fflush(stderr);
    }
    return std::nullopt;
  };
  auto done = [&](std::optional<Pass> found, std::optional<Failure> failure) {
    SearchResult result{std::move(found), std::move(failure), std::nullopt};
    if (terminal) fmt::print(stderr, "\r\033[2K");
    for (const Pass& p : seen) {
      if (!result.loudest || p.out.integrated > result.loudest->out.integrated) result.loudest = p;
    }
    return result;
  };
  double next = std::clamp(startDrive, kLeastDrive, kMostDrive);
  for (int pass = 0; pass < kMostPasses; ++pass) {
    Pass p;
    if (std::optional<Failure> f = measure(next, &p)) return done(std::nullopt, f);
    const double error = p.out.integrated - target;
    if (!std::isfinite(error)) {
      return done(std::nullopt, Failure{kExitFailure, "OUT measured without loudness at drive " +
                                                           fmt::format("{:.2f} dB", p.drive.Total())});
    }
    seen.push_back(p);
    if (std::fabs(error) <= kAimLu) return done(p, std::nullopt);
    if (error < 0.0 && (!low || p.drive.Total() > low->drive.Total())) low = p;
    if (error > 0.0 && (!high || p.drive.Total() < high->drive.Total())) high = p;
    const double d = p.drive.Total();
    if (error < 0.0 && d >= kMostDrive) return done(p, std::nullopt);   // the caller says it is out of reach
    if (error > 0.0 && d <= kLeastDrive) return done(p, std::nullopt);
    if (low && high) {
      const double a = low->drive.Total(), b = high->drive.Total();
      const double fa = low->out.integrated - target, fb = high->out.integrated - target;
      double guess = a - fa * (b - a) / (fb - fa);
      // A step that barely moves off an end of the bracket gains little;
      // halving then shrinks it for sure.
      const double width = b - a;
      if (!(guess > a + 0.1 * width && guess < b - 0.1 * width)) guess = 0.5 * (a + b);
      Drive g = DriveFor(guess);
      if (g == low->drive || g == high->drive) {
        g = DriveFor(0.5 * (a + b));
        if (g == low->drive || g == high->drive) {
          // Neighbours on the knobs' grid: the nearer of the two.
          const Pass& best = std::fabs(fa) <= std::fabs(fb) ? *low : *high;
          return done(best, std::nullopt);
        }
      }
      next = g.Total();
      continue;
    }
    // One side only: step along the slope seen so far (1 LU per dB where the
    // limiter is idle, less where it works), and at least a little further.
    double slope = 1.0;
    if (seen.size() >= 2) {
      const Pass& q = seen[seen.size() - 2];
      const double dd = d - q.drive.Total();
      if (dd != 0.0) slope = std::clamp((p.out.integrated - q.out.integrated) / dd, 0.05, 1.5);
    }
    double step = -error / slope;
    step = error < 0.0 ? std::max(step, 0.05) : std::min(step, -0.05);
    next = std::clamp(d + step, kLeastDrive, kMostDrive);
  }
  return done(std::nullopt, Failure{kExitFailure, fmt::format("the search did not settle in {} passes; the "
                                                               "loudness does not follow the drive on this IN",
                                                               kMostPasses)});
}

std::string DriveText(const Drive& d) {
  return fmt::format("Amount {:.2f}, Input Trim {:+.1f} dB", d.amount, d.trim);
}

int Master(Options options, const MasterOptions& master) {
  const char* command = "master";
  const double target = *master.target;
  InstallCleanupHandlers();
  if (std::optional<Failure> f = CheckSameFile(options.input, options.output)) return Fail(*f, command);
  SndfilePtr in;
  SF_INFO inInfo{};
  if (std::optional<Failure> f = OpenInput(options.input, &in, &inInfo)) return Fail(*f, command);
  if (std::optional<Failure> f = CheckLength(options.input, inInfo, PromisedFrames(options.input), inInfo.frames,
                                             options.allowShort, command))
    return Fail(*f, command);
  SF_INFO outInfo{};
  std::string depthNote;
  if (std::optional<Failure> f = ChooseOutputFormat(options, inInfo, &outInfo, &depthNote)) return Fail(*f, command);
  if (std::optional<Failure> f = CheckOutputPlace(options.output)) return Fail(*f, command);
  if (!depthNote.empty()) fmt::print(stderr, "tessaro {}: note: {}\n", command, depthNote);

  Song song;
  if (std::optional<Failure> f = ReadSong(in.get(), inInfo, options, &song)) return Fail(*f, command);
  in.reset();
  const Loudness input = Measure(song.samples, song.channels, song.rate);
  if (!std::isfinite(input.integrated)) {
    return Fail({kExitNoLoudness,
                 fmt::format("IN '{}' has no integrated loudness: it is silent or stays under the -70 LUFS gate "
                             "throughout; there is nothing to master, nothing written",
                             options.input)},
                command);
  }

  std::unique_ptr<host::Plugin> plugin;
  bool useFloat = false;
  if (std::optional<Failure> f = LoadForRender(&options, inInfo, command, &plugin, &useFloat))
    return Fail(*f, command);
  plugin->Open();
  plugin->SetSampleRate(inInfo.samplerate);
  plugin->SetBlockSize(options.block);
  if (std::optional<Failure> f = ApplySettings(*plugin, options, command)) return Fail(*f, command);
  if (const SettingResult r = SetParameterText(*plugin, "ISP Protect=on"); !r)
    return Fail({r.exitCode, "the plug-in has no \"ISP Protect\" switch: " + r.message}, command);

  const auto started = std::chrono::steady_clock::now();
  Mastering mastering(*plugin, song, options.block, useFloat, outInfo.format);
  // The ceiling the knobs are set for; lowered when the true peak measured
  // on OUT still goes over the one asked for.
  double ceiling = master.ceiling;
  double start = target - input.integrated - std::min(0.0, ceiling - kLowestMargin);
  std::optional<Pass> found;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const double margin = std::max(kLowestMargin, std::round(ceiling * 100.0) / 100.0);
    const double gainAfter = ceiling - margin;
    SearchResult result = Search(mastering, target, margin, gainAfter, start, command);
    if (result.failure) return Fail(*result.failure, command);
    const Pass& p = *result.found;
    const double error = p.out.integrated - target;
    if (std::fabs(error) > kPromisedLu) {
      if (error < 0.0 && p.drive.Total() >= kMostDrive) {
        // Once the limiter holds every peak at the ceiling, more drive adds
        // little loudness (the plug-in's compensation even takes some back):
        // the loudest pass, wherever it was, is the nearest reachable.
        const Pass& loudest = *result.loudest;
        return Fail({kExitUnreachable,
                     fmt::format("the target {:.1f} LUFS is out of reach under the {:.1f} dBTP ceiling: the "
                                 "loudest OUT the drive reaches is {:.1f} LUFS ({}); beyond that the limiter "
                                 "holds every peak at the ceiling and more drive adds no loudness. Nothing written",
                                 target, master.ceiling, loudest.out.integrated, DriveText(loudest.drive))},
                    command);
      }
      if (error > 0.0 && p.drive.Total() <= kLeastDrive) {
        return Fail({kExitUnreachable,
                     fmt::format("the target {:.1f} LUFS is out of reach: IN is {:.1f} LUFS and with the least "
                                 "drive ({}) OUT is still {:.1f} LUFS; turn IN down by {:.1f} dB more first. "
                                 "Nothing written",
                                 target, input.integrated, DriveText(p.drive), p.out.integrated, error)},
                    command);
      }
      return Fail({kExitUnreachable,
                   fmt::format("the target {:.1f} LUFS cannot be met within {} LU: the nearest the drive's "
                               "steps reach is {:.2f} LUFS ({}). Nothing written",
                               target, kPromisedLu, p.out.integrated, DriveText(p.drive))},
                  command);
    }
    if (p.out.truePeak <= master.ceiling) {
      found = p;
      break;
    }
    // The plug-in's own true-peak detector and the meter's differ a little:
    // take the overshoot off the ceiling and search again from here.
    ceiling -= p.out.truePeak - master.ceiling + 0.02;
    start = p.drive.Total();
  }
  if (!found) {
    return Fail({kExitFailure, fmt::format("the true peak stays over the {:.1f} dBTP ceiling; nothing written",
                                           master.ceiling)},
                command);
  }
  if (!(mastering.Last()->drive == found->drive && mastering.Last()->margin == found->margin)) {
    Pass again = *found;
    if (std::optional<Failure> f = mastering.Run(&again)) return Fail(*f, command);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  TempFile outFile(1);
  SndfilePtr out;
  if (std::optional<Failure> f = OpenOutputTemp(options.output, &outInfo, &outFile, &out)) return Fail(*f, command);
  const std::vector<double>& samples = mastering.Output();
  const auto frames = static_cast<sf_count_t>(song.frames);
  if (sf_writef_double(out.get(), samples.data(), frames) != frames)
    return Fail({kExitOutput, std::string("writing OUT failed: ") + sf_strerror(out.get())}, command);
  sf_write_sync(out.get());
  if (sf_close(out.release()) != 0)
    return Fail({kExitOutput, "writing OUT '" + options.output + "' failed when closing it"}, command);
  const std::int32_t latency = mastering.Latency();
  plugin->Suspend();
  plugin.reset();

  Report report;
  report.facts = {options.input,
                  options.output,
                  options.pluginPath,
                  useFloat ? "32-bit float" : "64-bit float",
                  static_cast<double>(inInfo.samplerate),
                  inInfo.channels,
                  song.frames,
                  latency,
                  options.block};
  std::string error;
  if (!MeasureFiles(options.input, outFile.path(), &report, &error)) return Fail({kExitOutput, error}, command);
  if (!outFile.MoveTo(options.output)) {
    return Fail(
        {kExitOutput, "cannot move the finished master to '" + options.output + "': " + std::strerror(errno)},
        command);
  }
  const double gainAfter = found->gainAfter;
  if (options.json) {
    std::string json = ReportJson(report);
    json.insert(json.find('{') + 1,
                fmt::format("\n  \"master\": {{\"target_lufs\": {:.2f}, \"ceiling_dbtp\": {:.2f}, \"amount\": {:.2f}, "
                            "\"input_trim_db\": {:.1f}, \"margin_level_db\": {:.2f}, \"gain_after_db\": {:.2f}, "
                            "\"passes\": {}, \"seconds\": {:.2f}}},",
                            target, master.ceiling, found->drive.amount, found->drive.trim, found->margin,
                            gainAfter, mastering.Passes(), seconds));
    fmt::print("{}", json);
  } else {
    fmt::print("master: {:.1f} LUFS under {:.1f} dBTP\n", target, master.ceiling);
    fmt::print("      drive {}; ISP Protect on, Margin Level {:.2f} dB", DriveText(found->drive), found->margin);
    if (gainAfter != 0.0) fmt::print(", then {:+.2f} dB of plain gain", gainAfter);
    fmt::print("\n      found in {} pass{}, {:.1f} s\n\n", mastering.Passes(), mastering.Passes() == 1 ? "" : "es",
               seconds);
    fmt::print("{}", ReportText(report));
  }
  std::fflush(stdout);
  return kExitOk;
}

}  // namespace

int RunMaster(std::span<const std::string> args) {
  Options options;
  MasterOptions master;
  if (std::optional<Failure> f = ParseMasterOptions(args, &master, &options)) return Fail(*f, "master");
  if (options.help) {
    fmt::print("{}", kMasterUsage);
    return kExitOk;
  }
  return Master(std::move(options), master);
}

}  // namespace tessaro::cli
