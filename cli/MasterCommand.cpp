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
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "cli/Command.h"
#include "cli/LoudnessReport.h"
#include "cli/MasterPlot.h"
#include "cli/PluginSettings.h"
#include "cli/RenderCommand.h"
#include "cli/RenderParts.h"

namespace tessaro::cli {
namespace {

using namespace render;

constexpr std::string_view kMasterUsage =
    "usage: tessaro master --target-lufs L [options] IN OUT\n"
    "       tessaro master --target-lufs L [options] --out-dir DIR IN...\n"
    "\n"
    "Masters the audio file IN to an integrated loudness of L LUFS under a\n"
    "true-peak ceiling through Tessaro, writes OUT and prints the loudness\n"
    "report of 'tessaro render'.\n"
    "\n"
    "  - \"ISP Protect\" is switched on and \"Margin Level\" set to the ceiling.\n"
    "    The knob goes down to -1.5 dB; a lower ceiling is \"Margin Level\" -1.5\n"
    "    and a plain gain after the plug-in, which the search takes into account.\n"
    "  - The drive is searched: \"Amount\" from 0 to 12, then \"Input Trim\" up\n"
    "    to +24 dB on top of it (beyond 12, Amount adds little loudness, as the\n"
    "    plug-in takes back much of its gain, and trim on top of a high Amount\n"
    "    adds none); for a target below IN's own loudness the trim down to -12 dB,\n"
    "    then a plain gain on IN before the plug-in. Each pass renders IN in\n"
    "    memory and measures it as OUT will hold it (after the reduction to OUT's\n"
    "    depth; Ogg Vorbis as its decoder gives it back, encoder overshoots\n"
    "    included); loudness rises with the drive, so a few passes bracket the\n"
    "    target and close in on it. OUT lands within 0.1 LU of L with its true\n"
    "    peak at or under the ceiling; the drive found, the passes and the time\n"
    "    are shown.\n"
    "  - A target the drive cannot reach is refused with the nearest loudness\n"
    "    that can be reached and why; nothing is written (exit code 12).\n"
    "  - IN without integrated loudness (silence, or under the -70 LUFS gate\n"
    "    throughout) is refused; nothing is written (exit code 13).\n"
    "  - Everything else is as 'tessaro render' does it (see its --help): latency\n"
    "    compensation, OUT's type from its extension and depth from IN or --bits,\n"
    "    OUT written under a temporary name and renamed when all worked. MP3 and\n"
    "    other IN whose length is only estimated are read to their end.\n"
    "\n"
    "With --out-dir, every IN is mastered into DIR under its own name (the type\n"
    "from --format, else IN's own, else FLAC for an MP3). By default as an album:\n"
    "one setting for all tracks, chosen so that the album's integrated loudness\n"
    "(all tracks gated together) lands on L. The limiter takes more from loud\n"
    "tracks than from quiet ones, so each track also gets a plain gain (0 dB or\n"
    "less) that keeps its loudness against the others as it was. --per-track\n"
    "masters every track to L on its own instead; a track that cannot reach it\n"
    "is reported and not written, the others are. All INs must share one sample\n"
    "rate and channel count. A table per track and for the album follows.\n"
    "\n"
    "options:\n"
    "  --target-lufs L       the integrated loudness of OUT, -40 to -5 LUFS\n"
    "  --ceiling DB          the true-peak ceiling, -6 to 0 dBTP (default -1.0)\n"
    "  --out-dir DIR         several INs (or one) into the folder DIR\n"
    "  --per-track           with --out-dir: each track to the target on its own\n"
    "  --format EXT          with --out-dir: wav, flac, aiff or ogg\n"
    "  --plot FILE.png       draw IN's and OUT's waveform envelopes, the reduction\n"
    "                        the limiter applied, the short-term loudness of both\n"
    "                        against the target and where OUT's true peak is\n"
    "                        highest (1600 x 900). With --out-dir also one per\n"
    "                        track, FILE-NAME.png; FILE.png is then the album\n"
    "                        (the tracks one after the other)\n"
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
// Amount's knob goes to 36, but the plug-in's compensation takes back more
// of its gain the higher it goes: past 12 each dB adds under 0.15 LU, and
// Input Trim on top of a high Amount adds nothing. The drive hands over to
// the trim here, on which loudness keeps rising to the brickwall.
constexpr double kAmountHandOver = 12.0;
constexpr double kTrimMin = -12.0, kTrimMax = 24.0;
// The search stops inside this and promises kPromisedLu: the margin covers
// what writing the file may still move (dither, rounding).
constexpr double kAimLu = 0.05;
constexpr double kPromisedLu = 0.1;
constexpr int kMostPasses = 24;

struct MasterOptions {
  std::optional<double> target;
  double ceiling = -1.0;
  // Album mode: every IN into this folder.
  std::string outDir;
  std::vector<std::string> inputs;
  bool perTrack = false;
  std::string format;  // OUT's extension in album mode; empty: IN's own where we write it
  std::string plot;    // --plot FILE.png
};

namespace fs = std::filesystem;

// A number and nothing else, or nullopt.
std::optional<double> Number(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string JsonEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    } else {
      out += c;
    }
  }
  return out;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::optional<Failure> ParseMasterOptions(std::span<const std::string> args, MasterOptions* master,
                                          Options* options) {
  auto usage = [](std::string message) { return Failure{kExitUsage, std::move(message)}; };
  std::vector<std::string> rest, positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--target-lufs" || arg == "--ceiling" || arg == "--out-dir" || arg == "--format" ||
        arg == "--plot") {
      if (i + 1 >= args.size()) return usage(arg + " needs a value");
      const std::string& text = args[++i];
      const std::optional<double> value = Number(text);
      if (arg == "--target-lufs") {
        if (!value || *value < kLowestTarget || *value > kHighestTarget)
          return usage(fmt::format("--target-lufs wants a loudness from {} to {} LUFS, got '{}'",
                                   kLowestTarget, kHighestTarget, text));
        master->target = *value;
      } else if (arg == "--ceiling") {
        if (!value || *value < kLowestCeiling || *value > kHighestCeiling)
          return usage(fmt::format("--ceiling wants a true peak from {} to {} dBTP, got '{}'", kLowestCeiling,
                                   kHighestCeiling, text));
        master->ceiling = *value;
      } else if (arg == "--plot") {
        if (Lower(fs::path(text).extension().string()) != ".png")
          return usage("--plot wants a file name ending in .png, got '" + text + "'");
        master->plot = text;
      } else if (arg == "--out-dir") {
        if (text.empty()) return usage("--out-dir needs a folder");
        master->outDir = text;
      } else {
        master->format = Lower(text);
        if (!master->format.empty() && master->format[0] == '.') master->format.erase(0, 1);
        const std::string f = master->format;
        if (f != "wav" && f != "flac" && f != "aif" && f != "aiff" && f != "ogg")
          return usage("--format wants wav, flac, aiff or ogg, got '" + text + "'");
      }
    } else if (arg == "--per-track") {
      master->perTrack = true;
    } else if (arg == "--demo") {
      return usage("--demo is for 'tessaro render'; master takes IN and OUT");
    } else if (arg == "--plugin" || arg == "--block" || arg == "--bits" || arg == "--program" ||
               arg == "--preset" || arg == "--state" || arg == "--set") {
      rest.push_back(arg);
      if (i + 1 < args.size()) rest.push_back(args[++i]);
    } else if (arg.size() > 1 && arg[0] == '-') {
      rest.push_back(arg);
    } else {
      positional.push_back(arg);
    }
  }
  if (master->outDir.empty()) {
    if (master->perTrack) return usage("--per-track is for several INs with --out-dir");
    if (!master->format.empty()) return usage("--format is for --out-dir; OUT's extension tells the type");
    rest.insert(rest.end(), positional.begin(), positional.end());
  } else {
    // Every positional is an IN; render's parser sees the first with a
    // stand-in OUT, and each track gets its own later.
    master->inputs = positional;
    rest.push_back(positional.empty() ? "" : positional.front());
    rest.push_back(master->outDir);
  }
  const bool wantsHelp = std::find_if(args.begin(), args.end(), [](const std::string& a) {
                           return a == "-h" || a == "--help";
                         }) != args.end();
  if (wantsHelp) {
    options->help = true;
    return std::nullopt;
  }
  if (!master->outDir.empty() && master->inputs.empty()) return usage("--out-dir wants one or more INs");
  if (std::optional<Failure> f = ParseOptions(rest, options)) return f;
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
    if (got > 0)
      song->samples.insert(song->samples.end(), chunk.begin(), chunk.begin() + got * info.channels);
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

struct MeterCloser {
  void operator()(ebur128_state* state) const { ebur128_destroy(&state); }
};
using MeterPtr = std::unique_ptr<ebur128_state, MeterCloser>;

// A track's meter is kept, so an album's loudness can gate all tracks at once.
struct Measured {
  Loudness loudness;
  MeterPtr meter;
};

Measured Measure(const std::vector<double>& samples, int channels, int rate) {
  Measured result{{-HUGE_VAL, -HUGE_VAL},
                  MeterPtr(ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate),
                                        EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK))};
  ebur128_state* meter = result.meter.get();
  if (meter == nullptr) return {{std::nan(""), std::nan("")}, nullptr};
  ebur128_add_frames_double(meter, samples.data(), samples.size() / static_cast<std::size_t>(channels));
  ebur128_loudness_global(meter, &result.loudness.integrated);
  double peak = 0.0;
  for (int c = 0; c < channels; ++c) {
    double value = 0.0;
    if (ebur128_true_peak(meter, static_cast<unsigned>(c), &value) == EBUR128_SUCCESS)
      peak = std::max(peak, value);
  }
  result.loudness.truePeak = peak > 0.0 ? 20.0 * std::log10(peak) : -HUGE_VAL;
  return result;
}

// The integrated loudness of several tracks played one after the other, as
// BS.1770 gates them together (not an average of their figures).
double Together(const std::vector<Measured>& tracks) {
  std::vector<ebur128_state*> meters;
  for (const Measured& m : tracks) {
    if (m.meter) meters.push_back(m.meter.get());
  }
  double loudness = std::nan("");
  if (meters.empty() ||
      ebur128_loudness_global_multiple(meters.data(), meters.size(), &loudness) != EBUR128_SUCCESS)
    return std::nan("");
  return loudness;
}

// The knob settings for one figure of drive in dB: Amount first, Input Trim
// below 0 and above the hand-over, each rounded to its knob's step. Below the
// trim's -12 dB a plain gain on IN before the plug-in turns it down further:
// a loud song mastered to a quiet target (-23 LUFS from -6) needs more.
struct Drive {
  double amount = 0.0, trim = 0.0, gainBefore = 0.0;
  double Total() const { return amount + trim + gainBefore; }
  bool operator==(const Drive&) const = default;
};

// Down to here the gain before the plug-in goes: a full-scale square wave
// (+3 LUFS) to the lowest target (-40 LUFS) with room to spare.
constexpr double kLeastDrive = -60.0;
constexpr double kMostDrive = kAmountHandOver + kTrimMax;

Drive DriveFor(double db) {
  db = std::clamp(db, kLeastDrive, kMostDrive);
  // + 0.0 turns a rounded -0.0 into 0.
  if (db < kTrimMin) return {0.0, kTrimMin, std::round((db - kTrimMin) * 100.0) / 100.0 + 0.0};
  if (db < 0.0) return {0.0, std::round(db * 10.0) / 10.0 + 0.0, 0.0};
  if (db <= kAmountHandOver) return {std::round(db * 100.0) / 100.0, 0.0, 0.0};
  return {kAmountHandOver, std::min(kTrimMax, std::round((db - kAmountHandOver) * 10.0) / 10.0), 0.0};
}

std::string DriveText(const Drive& d) {
  std::string text = fmt::format("Amount {:.2f}, Input Trim {:+.1f} dB", d.amount, d.trim);
  if (d.gainBefore != 0.0) text += fmt::format(" after {:+.2f} dB of plain gain on IN", d.gainBefore);
  return text;
}

// A file in memory for libsndfile's virtual I/O.
struct MemoryFile {
  std::vector<unsigned char> bytes;
  sf_count_t at = 0;

  static MemoryFile& Of(void* user) { return *static_cast<MemoryFile*>(user); }
  static sf_count_t Length(void* user) { return static_cast<sf_count_t>(Of(user).bytes.size()); }
  static sf_count_t Seek(sf_count_t offset, int whence, void* user) {
    MemoryFile& f = Of(user);
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f.at : Length(user);
    f.at = std::max<sf_count_t>(0, base + offset);
    return f.at;
  }
  static sf_count_t Read(void* to, sf_count_t count, void* user) {
    MemoryFile& f = Of(user);
    const sf_count_t n = std::clamp<sf_count_t>(Length(user) - f.at, 0, count);
    if (n > 0) std::memcpy(to, f.bytes.data() + f.at, static_cast<std::size_t>(n));
    f.at += n;
    return n;
  }
  static sf_count_t Write(const void* from, sf_count_t count, void* user) {
    MemoryFile& f = Of(user);
    if (f.at + count > Length(user)) f.bytes.resize(static_cast<std::size_t>(f.at + count));
    std::memcpy(f.bytes.data() + f.at, from, static_cast<std::size_t>(count));
    f.at += count;
    return count;
  }
  static sf_count_t Tell(void* user) { return Of(user).at; }
};

// A lossy OUT (Ogg Vorbis) is measured as its decoder will give it back: the
// encoder moves the loudness a little and the peaks a lot.
void EncodeAndDecode(std::vector<double>* samples, int format, int channels, int rate) {
  SF_VIRTUAL_IO io{&MemoryFile::Length, &MemoryFile::Seek, &MemoryFile::Read, &MemoryFile::Write,
                   &MemoryFile::Tell};
  MemoryFile memory;
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  const auto frames = static_cast<sf_count_t>(samples->size() / static_cast<std::size_t>(channels));
  {
    SndfilePtr writer(sf_open_virtual(&io, SFM_WRITE, &info, &memory));
    if (!writer) return;
    sf_writef_double(writer.get(), samples->data(), frames);
  }
  memory.at = 0;
  SF_INFO readInfo{};
  SndfilePtr reader(sf_open_virtual(&io, SFM_READ, &readInfo, &memory));
  if (!reader) return;
  std::vector<double> decoded(samples->size(), 0.0);
  sf_readf_double(reader.get(), decoded.data(), frames);
  *samples = std::move(decoded);
}

bool Lossy(int format) { return (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG; }

// Where OUT's samples end up when libsndfile writes them: rounded to its
// integer depth and clipped; float stays as it is.
void ReduceToDepth(std::vector<double>* samples, int format) {
  if (Lossy(format)) return;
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
      return;  // double
  }
  for (double& x : *samples) x = std::clamp(std::nearbyint(x * scale), -scale, scale - 1.0) / scale;
}

struct Pass {
  Drive drive;
  double margin = 0.0, gainAfter = 0.0;  // dB
  Loudness out;                          // of the whole: the album's loudness, the highest true peak
  std::vector<Loudness> tracks;
  // Album: each track's plain gain on top of gainAfter, which keeps it where
  // it was against the others (dB, never above 0).
  std::vector<double> trackGains;
};

// Renders songs through the plug-in with one setting and measures them as
// they will be written; the last pass's renders are kept for writing.
//
// With several songs one setting turns the loud ones down more than the
// quiet ones (the limiter works harder on them), which would move the
// tracks closer together. Each track is then also turned down by a plain
// gain, so that every track changes by as much as the one the limiter took
// most from: the places stay, and the ceiling still holds.
class Mastering {
 public:
  Mastering(host::AnyPlugin& plugin, std::vector<const Song*> songs, std::vector<double> inputLufs,
            std::int32_t block, bool useFloat, std::vector<int> outFormats)
      : plugin_(plugin),
        songs_(std::move(songs)),
        inputLufs_(std::move(inputLufs)),
        block_(block),
        useFloat_(useFloat),
        outFormats_(std::move(outFormats)),
        outs_(songs_.size()) {}

  std::optional<Failure> Run(Pass* pass) {
    const std::size_t n = songs_.size();
    for (std::size_t i = 0; i < n; ++i) {
      if (std::optional<Failure> f = Render(i, *pass)) return f;
    }
    pass->trackGains.assign(n, 0.0);
    if (n > 1) {
      std::vector<double> change(n, HUGE_VAL);
      double least = HUGE_VAL;
      for (std::size_t i = 0; i < n; ++i) {
        change[i] = LoudnessOf(outs_[i], *songs_[i]) - inputLufs_[i];
        if (std::isfinite(change[i])) least = std::min(least, change[i]);
      }
      for (std::size_t i = 0; i < n; ++i) {
        if (std::isfinite(change[i]) && std::isfinite(least)) pass->trackGains[i] = least - change[i];
      }
    }
    std::vector<Measured> measured;
    pass->tracks.clear();
    double peak = -HUGE_VAL;
    for (std::size_t i = 0; i < n; ++i) {
      const double gain = std::pow(10.0, (pass->gainAfter + pass->trackGains[i]) / 20.0);
      if (gain != 1.0) {
        for (double& x : outs_[i]) x *= gain;
      }
      ReduceToDepth(&outs_[i], outFormats_[i]);
      if (Lossy(outFormats_[i])) {
        // What is written stays as it is; what a listener gets is measured.
        std::vector<double> heard = outs_[i];
        EncodeAndDecode(&heard, outFormats_[i], songs_[i]->channels, songs_[i]->rate);
        measured.push_back(Measure(heard, songs_[i]->channels, songs_[i]->rate));
      } else {
        measured.push_back(Measure(outs_[i], songs_[i]->channels, songs_[i]->rate));
      }
      pass->tracks.push_back(measured.back().loudness);
      peak = std::max(peak, measured.back().loudness.truePeak);
    }
    pass->out = {n == 1 ? measured.front().loudness.integrated : Together(measured), peak};
    last_ = *pass;
    ++passes_;
    return std::nullopt;
  }

  const std::vector<double>& Output(std::size_t i) const { return outs_[i]; }
  std::vector<double> TakeOutput(std::size_t i) { return std::move(outs_[i]); }
  const std::optional<Pass>& Last() const { return last_; }
  int Passes() const { return passes_; }
  std::int32_t Latency() const { return latency_; }

 private:
  static double LoudnessOf(const std::vector<double>& samples, const Song& song) {
    MeterPtr meter(ebur128_init(static_cast<unsigned>(song.channels), static_cast<unsigned long>(song.rate),
                                EBUR128_MODE_I));
    double loudness = std::nan("");
    if (!meter) return loudness;
    ebur128_add_frames_double(meter.get(), samples.data(),
                              samples.size() / static_cast<std::size_t>(song.channels));
    ebur128_loudness_global(meter.get(), &loudness);
    return loudness;
  }

  // Song i through the plug-in with the pass's knob settings, as it comes out.
  std::optional<Failure> Render(std::size_t i, const Pass& pass) {
    for (const std::string& assignment :
         {fmt::format("Amount={:.2f}", pass.drive.amount), fmt::format("Input Trim={:.1f}", pass.drive.trim),
          fmt::format("Margin Level={:.2f}", pass.margin)}) {
      const SettingResult r = SetParameterText(plugin_, assignment);
      if (!r) return Failure{r.exitCode, "setting \"" + assignment + "\" failed: " + r.message};
    }
    // Off and on again: every song starts from a clean engine, as a render does.
    plugin_.Suspend();
    plugin_.Resume();
    latency_ = useFloat_ ? RenderSong<float>(*songs_[i], pass.drive.gainBefore, &outs_[i])
                         : RenderSong<double>(*songs_[i], pass.drive.gainBefore, &outs_[i]);
    return std::nullopt;
  }

  // IN through the plug-in, latency compensated as render does it: a block
  // of silence first lets the plug-in settle its latency, whose first output
  // frames are dropped and made up by flushing silence after IN's end.
  template <typename Sample>
  std::int32_t RenderSong(const Song& song, double gainDb, std::vector<double>* result) {
    const double gain = std::pow(10.0, gainDb / 20.0);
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
    const int channels = song.channels;
    const std::int64_t total = song.frames;
    std::vector<double>& rendered = *result;
    rendered.assign(song.samples.size(), 0.0);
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
                           ? static_cast<Sample>(
                                 gain * song.samples[static_cast<std::size_t>(frame * channels + source)])
                           : Sample(0);
        }
      }
      process(n);
      const std::int64_t skip = std::clamp<std::int64_t>(latency - fed, 0, n);
      const std::int64_t keep = std::min<std::int64_t>(n - skip, total - written);
      fed += n;
      for (std::int64_t i = 0; i < keep; ++i) {
        for (int c = 0; c < channels; ++c) {
          rendered[static_cast<std::size_t>((written + i) * channels + c)] =
              static_cast<double>(out[static_cast<std::size_t>(c)][static_cast<std::size_t>(skip + i)]);
        }
      }
      written += std::max<std::int64_t>(keep, 0);
    }
    return latency;
  }

  host::AnyPlugin& plugin_;
  std::vector<const Song*> songs_;
  std::vector<double> inputLufs_;
  std::int32_t block_;
  bool useFloat_;
  std::vector<int> outFormats_;
  std::vector<std::vector<double>> outs_;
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
SearchResult Search(Mastering& mastering, double target, double margin, double gainAfter, double startDrive,
                    const char* command) {
  const bool terminal = isatty(STDERR_FILENO) == 1;
  std::optional<Pass> low, high;  // loudest under, quietest over the target
  std::vector<Pass> seen;
  auto measure = [&](double db, Pass* pass) -> std::optional<Failure> {
    *pass = Pass{DriveFor(db), margin, gainAfter, {}, {}, {}};
    if (std::optional<Failure> f = mastering.Run(pass)) return f;
    if (terminal) {
      fmt::print(stderr, "\rtessaro {}: pass {}: {} -> {:.2f} LUFS, {:.2f} dBTP\033[K", command,
                 mastering.Passes(), DriveText(pass->drive), pass->out.integrated, pass->out.truePeak);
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
    if (error < 0.0 && d >= kMostDrive) return done(p, std::nullopt);  // the caller says it is out of reach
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

// IN read into memory and measured, OUT's format chosen and its place checked.
struct Track {
  std::string input, output;
  SF_INFO inInfo{}, outInfo{};
  Song song;
  Measured in;
};

std::optional<Failure> OpenTrack(const Options& options, Track* track, const char* command) {
  track->input = options.input;
  track->output = options.output;
  if (std::optional<Failure> f = CheckSameFile(options.input, options.output)) return f;
  SndfilePtr in;
  if (std::optional<Failure> f = OpenInput(options.input, &in, &track->inInfo)) return f;
  if (std::optional<Failure> f = CheckLength(options.input, track->inInfo, PromisedFrames(options.input),
                                             track->inInfo.frames, options.allowShort, command))
    return f;
  std::string depthNote;
  if (std::optional<Failure> f = ChooseOutputFormat(options, track->inInfo, &track->outInfo, &depthNote))
    return f;
  if (std::optional<Failure> f = CheckOutputPlace(options.output)) return f;
  if (!depthNote.empty())
    fmt::print(stderr, "tessaro {}: note: {}: {}\n", command, options.output, depthNote);
  if (std::optional<Failure> f = ReadSong(in.get(), track->inInfo, options, &track->song)) return f;
  track->in = Measure(track->song.samples, track->song.channels, track->song.rate);
  return std::nullopt;
}

Failure Silent(const std::string& input) {
  return {kExitNoLoudness,
          fmt::format("IN '{}' has no integrated loudness: it is silent or stays under the -70 "
                      "LUFS gate throughout; there is nothing to master, nothing written",
                      input)};
}

std::optional<Failure> SetUpPlugin(Options* options, const SF_INFO& inInfo, const char* command,
                                   std::unique_ptr<host::AnyPlugin>* plugin, bool* useFloat) {
  if (std::optional<Failure> f = LoadForRender(options, inInfo, command, plugin, useFloat)) return f;
  (*plugin)->Open();
  (*plugin)->SetSampleRate(inInfo.samplerate);
  (*plugin)->SetBlockSize(options->block);
  if (std::optional<Failure> f = ApplySettings(**plugin, *options, command)) return f;
  if (const SettingResult r = SetParameterText(**plugin, "ISP Protect=on"); !r)
    return Failure{r.exitCode, "the plug-in has no \"ISP Protect\" switch: " + r.message};
  return std::nullopt;
}

// The setting that puts the whole (one song, or an album) on the target under
// the ceiling. inputLufs is IN's loudness, for the first guess and messages.
std::optional<Failure> FindSetting(Mastering& mastering, double target, double ceilingAsked, double inputLufs,
                                   const char* command, Pass* found) {
  // The ceiling the knobs are set for; lowered when the true peak measured
  // on OUT still goes over the one asked for.
  double ceiling = ceilingAsked;
  double start = target - inputLufs - std::min(0.0, ceiling - kLowestMargin);
  for (int attempt = 0; attempt < 4; ++attempt) {
    const double margin = std::max(kLowestMargin, std::round(ceiling * 100.0) / 100.0);
    const double gainAfter = ceiling - margin;
    SearchResult result = Search(mastering, target, margin, gainAfter, start, command);
    if (result.failure) return result.failure;
    const Pass& p = *result.found;
    const double error = p.out.integrated - target;
    if (std::fabs(error) > kPromisedLu) {
      if (error < 0.0 && p.drive.Total() >= kMostDrive) {
        // Once the limiter holds every peak at the ceiling, more drive adds
        // little loudness (a brickwall at the ceiling is as loud as it gets):
        // the loudest pass, wherever it was, is the nearest reachable.
        const Pass& loudest = *result.loudest;
        return Failure{
            kExitUnreachable,
            fmt::format("the target {:.1f} LUFS is out of reach under the {:.1f} dBTP ceiling: the "
                        "loudest OUT the drive reaches is {:.1f} LUFS ({}); beyond that the limiter "
                        "holds every peak at the ceiling and more drive adds no loudness. Nothing "
                        "written",
                        target, ceilingAsked, loudest.out.integrated, DriveText(loudest.drive))};
      }
      if (error > 0.0 && p.drive.Total() <= kLeastDrive) {
        return Failure{
            kExitUnreachable,
            fmt::format("the target {:.1f} LUFS is out of reach: IN is {:.1f} LUFS and with the least "
                        "drive ({}) OUT is still {:.1f} LUFS; turn IN down by {:.1f} dB more first. "
                        "Nothing written",
                        target, inputLufs, DriveText(p.drive), p.out.integrated, error)};
      }
      return Failure{kExitUnreachable,
                     fmt::format("the target {:.1f} LUFS cannot be met within {} LU: the nearest the drive's "
                                 "steps reach is {:.2f} LUFS ({}). Nothing written",
                                 target, kPromisedLu, p.out.integrated, DriveText(p.drive))};
    }
    if (p.out.truePeak <= ceilingAsked) {
      *found = p;
      return std::nullopt;
    }
    // The plug-in's own true-peak detector and the meter's differ a little:
    // take the overshoot off the ceiling and search again from here.
    // On the knob's 0.01 dB steps, so no sliver of plain gain is left over.
    ceiling = std::floor((ceiling - (p.out.truePeak - ceilingAsked) - 0.02) * 100.0) / 100.0;
    start = p.drive.Total();
  }
  return Failure{
      kExitFailure,
      fmt::format("the true peak stays over the {:.1f} dBTP ceiling; nothing written", ceilingAsked)};
}

// Writes samples to a temporary file beside OUT; *file is moved into place
// by the caller once all is well.
std::optional<Failure> WriteOut(const Track& track, const std::vector<double>& samples, TempFile* file) {
  SF_INFO outInfo = track.outInfo;
  SndfilePtr out;
  if (std::optional<Failure> f = OpenOutputTemp(track.output, &outInfo, file, &out)) return f;
  const auto frames = static_cast<sf_count_t>(track.song.frames);
  if (sf_writef_double(out.get(), samples.data(), frames) != frames)
    return Failure{kExitOutput, "writing OUT '" + track.output + "' failed: " + sf_strerror(out.get())};
  // On disk before the rename, so a crash of the machine cannot leave an
  // empty OUT in place of the old one.
  sf_write_sync(out.get());
  if (sf_close(out.release()) != 0)
    return Failure{kExitOutput, "writing OUT '" + track.output + "' failed when closing it"};
  return std::nullopt;
}

std::optional<Failure> MoveOut(TempFile* file, const std::string& output) {
  if (file->MoveTo(output)) return std::nullopt;
  return Failure{kExitOutput, "cannot move the finished master to '" + output + "': " + std::strerror(errno)};
}

std::string MasterJson(double target, double ceiling, const Pass& p, int passes, double seconds) {
  return fmt::format(
      "\"target_lufs\": {:.2f}, \"ceiling_dbtp\": {:.2f}, \"amount\": {:.2f}, \"input_trim_db\": "
      "{:.1f}, \"gain_before_db\": {:.2f}, \"margin_level_db\": {:.2f}, \"gain_after_db\": {:.2f}, "
      "\"passes\": {}, \"seconds\": {:.2f}",
      target, ceiling, p.drive.amount, p.drive.trim, p.drive.gainBefore, p.margin, p.gainAfter, passes,
      seconds);
}

std::string SettingText(const Pass& p) {
  std::string text =
      fmt::format("drive {}; ISP Protect on, Margin Level {:.2f} dB", DriveText(p.drive), p.margin);
  if (p.gainAfter != 0.0) text += fmt::format(", then {:+.2f} dB of plain gain", p.gainAfter);
  return text;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int Master(Options options, const MasterOptions& master) {
  const char* command = "master";
  const double target = *master.target;
  InstallCleanupHandlers();
  Track track;
  if (std::optional<Failure> f = OpenTrack(options, &track, command)) return Fail(*f, command);
  if (!std::isfinite(track.in.loudness.integrated)) return Fail(Silent(options.input), command);

  std::unique_ptr<host::AnyPlugin> plugin;
  bool useFloat = false;
  if (std::optional<Failure> f = SetUpPlugin(&options, track.inInfo, command, &plugin, &useFloat))
    return Fail(*f, command);

  const auto started = std::chrono::steady_clock::now();
  Mastering mastering(*plugin, {&track.song}, {track.in.loudness.integrated}, options.block, useFloat,
                      {track.outInfo.format});
  Pass found;
  if (std::optional<Failure> f =
          FindSetting(mastering, target, master.ceiling, track.in.loudness.integrated, command, &found))
    return Fail(*f, command);
  if (!(mastering.Last()->drive == found.drive && mastering.Last()->margin == found.margin)) {
    if (std::optional<Failure> f = mastering.Run(&found)) return Fail(*f, command);
  }
  const double seconds = SecondsSince(started);

  TempFile outFile(1);
  if (std::optional<Failure> f = WriteOut(track, mastering.Output(0), &outFile)) return Fail(*f, command);
  const std::int32_t latency = mastering.Latency();
  plugin->Suspend();
  plugin.reset();

  Report report;
  report.facts = {options.input,
                  options.output,
                  options.pluginPath,
                  useFloat ? "32-bit float" : "64-bit float",
                  static_cast<double>(track.inInfo.samplerate),
                  track.inInfo.channels,
                  track.song.frames,
                  latency,
                  options.block};
  std::string error;
  if (!MeasureFiles(options.input, outFile.path(), &report, &error))
    return Fail({kExitOutput, error}, command);
  if (!master.plot.empty()) {
    const PlotInput picture{fs::path(options.input).filename().string(),
                            track.song.channels,
                            track.song.rate,
                            {&track.song.samples},
                            {&mastering.Output(0)},
                            target,
                            master.ceiling,
                            {}};
    if (!WriteMasterPlot(picture, master.plot, &error))
      return Fail({kExitOutput, "--plot: " + error}, command);
  }
  if (std::optional<Failure> f = MoveOut(&outFile, options.output)) return Fail(*f, command);
  if (options.json) {
    std::string json = ReportJson(report);
    json.insert(
        json.find('{') + 1,
        "\n  \"master\": {" + MasterJson(target, master.ceiling, found, mastering.Passes(), seconds) + "},");
    fmt::print("{}", json);
  } else {
    fmt::print("master: {:.1f} LUFS under {:.1f} dBTP\n      {}\n", target, master.ceiling,
               SettingText(found));
    fmt::print("      found in {} pass{}, {:.1f} s\n\n", mastering.Passes(),
               mastering.Passes() == 1 ? "" : "es", seconds);
    fmt::print("{}", ReportText(report));
  }
  std::fflush(stdout);
  return kExitOk;
}

// ---- Albums -----------------------------------------------------------------

// What the summary shows of one track.
struct TrackResult {
  std::optional<Pass> setting;  // per track only
  int passes = 0;
  std::optional<Failure> failure;
  Measured out;       // of the file as written
  double gain = 0.0;  // album: the plain gain that kept its place
};

// OUT's file name in the folder: IN's name with the extension asked for, or
// IN's own when we write that type, else FLAC.
std::string OutName(const std::string& input, const std::string& extension) {
  const fs::path in(input);
  std::string ext = extension;
  if (ext.empty()) {
    ext = Lower(in.extension().string());
    if (ext != ".wav" && ext != ".flac" && ext != ".aif" && ext != ".aiff" && ext != ".aifc" &&
        ext != ".ogg" && ext != ".oga")
      ext = ".flac";
  } else if (ext[0] != '.') {
    ext = "." + ext;
  }
  return in.stem().string() + ext;
}

// Reads a written file back and meters it.
Measured MeasureWritten(const std::string& path) {
  SF_INFO info{};
  SndfilePtr file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file) return {{std::nan(""), std::nan("")}, nullptr};
  std::vector<double> samples;
  std::vector<double> chunk(65536 * static_cast<std::size_t>(info.channels));
  for (sf_count_t got; (got = sf_readf_double(file.get(), chunk.data(), 65536)) > 0;)
    samples.insert(samples.end(), chunk.begin(), chunk.begin() + got * info.channels);
  return Measure(samples, info.channels, info.samplerate);
}

std::string Figure(double value) { return std::isfinite(value) ? fmt::format("{:.1f}", value) : "-inf"; }
std::string Relative(double value) { return std::isfinite(value) ? fmt::format("{:+.1f}", value) : "n/a"; }

// FILE.png -> FILE-NAME.png, the picture of one track of an album.
std::string TrackPlotPath(const std::string& plot, const std::string& input) {
  const fs::path path(plot);
  return (path.parent_path() / (path.stem().string() + "-" + fs::path(input).stem().string() + ".png"))
      .string();
}

// The picture of one track, or of an album: its tracks' INs and OUTs as
// parts played one after the other, and where each starts.
std::optional<Failure> Plot(const std::string& title, int channels, int rate,
                            std::vector<const std::vector<double>*> in,
                            std::vector<const std::vector<double>*> out, const MasterOptions& master,
                            const std::string& path,
                            std::vector<std::pair<std::int64_t, std::string>> tracks = {}) {
  std::string error;
  const PlotInput picture{title,          channels,       rate,           std::move(in),
                          std::move(out), *master.target, master.ceiling, std::move(tracks)};
  if (!WriteMasterPlot(picture, path, &error)) return Failure{kExitOutput, "--plot: " + error};
  return std::nullopt;
}

int MasterAlbum(Options options, const MasterOptions& master) {
  const char* command = "master";
  const double target = *master.target;
  InstallCleanupHandlers();
  std::error_code ignored;
  if (!fs::is_directory(master.outDir, ignored))
    return Fail({kExitOutput, "--out-dir '" + master.outDir + "' is not a folder"}, command);

  // Every IN read and checked before anything is mastered.
  std::vector<Track> tracks(master.inputs.size());
  std::vector<std::string> names;
  for (std::size_t i = 0; i < master.inputs.size(); ++i) {
    Options one = options;
    one.input = master.inputs[i];
    one.output = (fs::path(master.outDir) / OutName(one.input, master.format)).string();
    const std::string name = fs::path(one.output).filename().string();
    if (std::find(names.begin(), names.end(), name) != names.end()) {
      return Fail({kExitUsage, fmt::format("IN '{}' would be written as '{}' like an earlier IN; rename one",
                                           one.input, name)},
                  command);
    }
    names.push_back(name);
    if (std::optional<Failure> f = OpenTrack(one, &tracks[i], command)) return Fail(*f, command);
    const Track& first = tracks.front();
    if (tracks[i].inInfo.samplerate != first.inInfo.samplerate ||
        tracks[i].inInfo.channels != first.inInfo.channels) {
      return Fail(
          {kExitUsage,
           fmt::format("IN '{}' is {} Hz with {} channel(s), '{}' {} Hz with {}: an album is mastered with "
                       "one setting at one rate; convert it first",
                       one.input, tracks[i].inInfo.samplerate, tracks[i].inInfo.channels, first.input,
                       first.inInfo.samplerate, first.inInfo.channels)},
          command);
    }
  }
  std::vector<Measured> inputs;
  for (Track& t : tracks) inputs.push_back({t.in.loudness, std::move(t.in.meter)});
  const double albumIn = Together(inputs);
  if (!master.perTrack && !std::isfinite(albumIn)) {
    return Fail({kExitNoLoudness,
                 "the album has no integrated loudness: every IN is silent or under the -70 LUFS "
                 "gate; nothing written"},
                command);
  }

  std::unique_ptr<host::AnyPlugin> plugin;
  bool useFloat = false;
  if (std::optional<Failure> f = SetUpPlugin(&options, tracks.front().inInfo, command, &plugin, &useFloat))
    return Fail(*f, command);

  const auto started = std::chrono::steady_clock::now();
  std::vector<TrackResult> results(tracks.size());
  std::optional<Pass> albumSetting;
  int albumPasses = 0;
  // The album's picture: every track one after the other, drawn from where
  // the tracks are held. With --per-track each track's OUT is kept for it.
  std::vector<const std::vector<double>*> albumIns, albumOuts;
  std::vector<std::pair<std::int64_t, std::string>> albumTracks;
  std::int64_t albumFrames = 0;
  std::vector<std::vector<double>> keptOuts;
  keptOuts.reserve(tracks.size());  // never moves: albumOuts points into it
  auto addToAlbumPicture = [&](const Song& song, const std::vector<double>* out, const std::string& input) {
    albumTracks.emplace_back(albumFrames, fs::path(input).stem().string());
    albumIns.push_back(&song.samples);
    albumOuts.push_back(out);
    albumFrames += song.frames;
  };
  auto plotAlbum = [&]() -> std::optional<Failure> {
    if (master.plot.empty() || albumIns.empty()) return std::nullopt;
    const Song& first = tracks.front().song;
    return Plot("album", first.channels, first.rate, albumIns, albumOuts, master, master.plot,
                std::move(albumTracks));
  };
  if (!master.perTrack) {
    std::vector<const Song*> songs;
    std::vector<double> loudness;
    std::vector<int> formats;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      songs.push_back(&tracks[i].song);
      loudness.push_back(inputs[i].loudness.integrated);
      formats.push_back(tracks[i].outInfo.format);
    }
    Mastering mastering(*plugin, songs, loudness, options.block, useFloat, formats);
    Pass found;
    if (std::optional<Failure> f = FindSetting(mastering, target, master.ceiling, albumIn, command, &found))
      return Fail(*f, command);
    if (!(mastering.Last()->drive == found.drive && mastering.Last()->margin == found.margin)) {
      if (std::optional<Failure> f = mastering.Run(&found)) return Fail(*f, command);
    }
    albumSetting = found;
    albumPasses = mastering.Passes();
    // Each OUT appears whole or not at all; an interruption leaves the
    // tracks before it finished and no temporary file.
    std::vector<std::unique_ptr<TempFile>> files;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      files.push_back(std::make_unique<TempFile>(1));
      if (std::optional<Failure> f = WriteOut(tracks[i], mastering.Output(i), files.back().get()))
        return Fail(*f, command);
      results[i].out = MeasureWritten(files.back()->path());
      results[i].gain = found.trackGains[i];
      if (std::optional<Failure> f = MoveOut(files.back().get(), tracks[i].output)) return Fail(*f, command);
      if (!master.plot.empty()) {
        const std::string title = fs::path(tracks[i].input).filename().string();
        const Song& song = tracks[i].song;
        if (std::optional<Failure> f =
                Plot(title, song.channels, song.rate, {&song.samples}, {&mastering.Output(i)}, master,
                     TrackPlotPath(master.plot, tracks[i].input)))
          return Fail(*f, command);
        addToAlbumPicture(song, &mastering.Output(i), tracks[i].input);
      }
    }
    if (std::optional<Failure> f = plotAlbum()) return Fail(*f, command);
  } else {
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      TrackResult& r = results[i];
      if (!std::isfinite(inputs[i].loudness.integrated)) {
        r.failure = Silent(tracks[i].input);
        continue;
      }
      Mastering mastering(*plugin, {&tracks[i].song}, {inputs[i].loudness.integrated}, options.block,
                          useFloat, {tracks[i].outInfo.format});
      Pass found;
      r.failure =
          FindSetting(mastering, target, master.ceiling, inputs[i].loudness.integrated, command, &found);
      r.passes = mastering.Passes();
      if (r.failure) continue;
      r.setting = found;
      if (!(mastering.Last()->drive == found.drive && mastering.Last()->margin == found.margin)) {
        if (std::optional<Failure> f = mastering.Run(&found)) return Fail(*f, command);
      }
      TempFile file(1);
      if (std::optional<Failure> f = WriteOut(tracks[i], mastering.Output(0), &file))
        return Fail(*f, command);
      r.out = MeasureWritten(file.path());
      if (std::optional<Failure> f = MoveOut(&file, tracks[i].output)) return Fail(*f, command);
      if (!master.plot.empty()) {
        const Song& song = tracks[i].song;
        if (std::optional<Failure> f =
                Plot(fs::path(tracks[i].input).filename().string(), song.channels, song.rate, {&song.samples},
                     {&mastering.Output(0)}, master, TrackPlotPath(master.plot, tracks[i].input)))
          return Fail(*f, command);
        keptOuts.push_back(mastering.TakeOutput(0));
        addToAlbumPicture(song, &keptOuts.back(), tracks[i].input);
      }
    }
    if (std::optional<Failure> f = plotAlbum()) return Fail(*f, command);
  }
  const double seconds = SecondsSince(started);
  plugin->Suspend();
  plugin.reset();

  std::vector<Measured> written;
  for (TrackResult& r : results) {
    if (r.out.meter) written.push_back({r.out.loudness, std::move(r.out.meter)});
  }
  const double albumOut = Together(written);
  double albumPeak = -HUGE_VAL;
  for (const TrackResult& r : results) {
    if (!r.failure) albumPeak = std::max(albumPeak, r.out.loudness.truePeak);
  }
  int exitCode = kExitOk;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (!results[i].failure) continue;
    fmt::print(stderr, "tessaro {}: {}: {}\n", command, tracks[i].input, results[i].failure->message);
    if (exitCode == kExitOk) exitCode = results[i].failure->code;
  }

  if (options.json) {
    std::string json =
        "{\n  \"master\": {" + fmt::format("\"mode\": \"{}\", ", master.perTrack ? "per-track" : "album");
    if (albumSetting) {
      json += MasterJson(target, master.ceiling, *albumSetting, albumPasses, seconds);
    } else {
      json += fmt::format("\"target_lufs\": {:.2f}, \"ceiling_dbtp\": {:.2f}, \"seconds\": {:.2f}", target,
                          master.ceiling, seconds);
    }
    auto number = [](double v) { return std::isfinite(v) ? fmt::format("{:.2f}", v) : std::string("null"); };
    json += fmt::format(
        "}},\n  \"album\": {{\"input_lufs\": {}, \"output_lufs\": {}, \"true_peak_dbtp\": {}}},\n",
        number(albumIn), number(albumOut), number(albumPeak));
    json += "  \"tracks\": [";
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      const TrackResult& r = results[i];
      json += i == 0 ? "\n    {" : ",\n    {";
      json +=
          fmt::format("\"input\": \"{}\", \"output\": {}, \"input_lufs\": {}", JsonEscape(tracks[i].input),
                      r.failure ? "null" : "\"" + JsonEscape(tracks[i].output) + "\"",
                      number(inputs[i].loudness.integrated));
      if (r.failure) {
        json += fmt::format(", \"error\": \"{}\", \"exit_code\": {}", JsonEscape(r.failure->message),
                            r.failure->code);
      } else {
        json += fmt::format(", \"output_lufs\": {}, \"true_peak_dbtp\": {}",
                            number(r.out.loudness.integrated), number(r.out.loudness.truePeak));
      }
      if (albumSetting) json += fmt::format(", \"gain_db\": {:.2f}", r.gain);
      if (r.setting) {
        json += fmt::format(
            ", \"amount\": {:.2f}, \"input_trim_db\": {:.1f}, \"gain_before_db\": {:.2f}, "
            "\"passes\": {}",
            r.setting->drive.amount, r.setting->drive.trim, r.setting->drive.gainBefore, r.passes);
      }
      json += "}";
    }
    json += "\n  ]\n}\n";
    fmt::print("{}", json);
  } else {
    if (albumSetting) {
      fmt::print(
          "master: album at {:.1f} LUFS under {:.1f} dBTP, one setting for all tracks\n      {}\n      found "
          "in {} pass{} over the album, {:.1f} s\n\n",
          target, master.ceiling, SettingText(*albumSetting), albumPasses, albumPasses == 1 ? "" : "es",
          seconds);
    } else {
      fmt::print("master: every track at {:.1f} LUFS under {:.1f} dBTP, {:.1f} s\n\n", target, master.ceiling,
                 seconds);
    }
    // Each track's place against the album: its loudness minus the album's.
    fmt::print("  {:<28}{:>9}{:>9}{:>9}{:>9}{:>9}", "track", "IN LUFS", "OUT LUFS", "OUT dBTP", "IN rel",
               "OUT rel");
    fmt::print("{}\n", master.perTrack ? "  drive (passes)" : "     gain");
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      const TrackResult& r = results[i];
      const double in = inputs[i].loudness.integrated, out = r.out.loudness.integrated;
      const std::string name = fs::path(tracks[i].input).filename().string().substr(0, 27);
      if (r.failure) {
        fmt::print("  {:<28}{:>9}  not written: exit code {}\n", name, Figure(in), r.failure->code);
        continue;
      }
      fmt::print("  {:<28}{:>9}{:>9}{:>9}{:>9}{:>9}", name, Figure(in), Figure(out),
                 Figure(r.out.loudness.truePeak), Relative(in - albumIn), Relative(out - albumOut));
      if (r.setting) fmt::print("  {} ({})", DriveText(r.setting->drive), r.passes);
      if (albumSetting) fmt::print("{:>9}", fmt::format("{:+.2f}", r.gain));
      fmt::print("\n");
    }
    fmt::print("  {:<28}{:>9}{:>9}{:>9}\n", "album", Figure(albumIn), Figure(albumOut), Figure(albumPeak));
  }
  std::fflush(stdout);
  return exitCode;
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
  if (!master.outDir.empty()) return MasterAlbum(std::move(options), master);
  return Master(std::move(options), master);
}

}  // namespace tessaro::cli
