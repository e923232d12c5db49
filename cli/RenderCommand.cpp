// tessaro render: an offline bounce. Reads IN, runs it through a plug-in
// effect the way a DAW renders a track (offline, in blocks, latency
// compensated), writes OUT and reports loudness before and after.
#include "cli/RenderCommand.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "cli/Command.h"
#include "cli/DemoProgramme.h"
#include "cli/HostFiles.h"
#include "cli/LoudnessReport.h"
#include "cli/PluginSettings.h"
#include "cli/Portable.h"
#include "cli/PresetLookup.h"
#include "cli/RenderParts.h"
#include "host/AnyPlugin.h"

namespace tessaro::cli {
namespace render {

namespace fs = std::filesystem;

// Printed as is by RunRender for -h or --help; it states the exit codes and the order in which
// settings are applied, which Render and ApplySettings carry out.
constexpr std::string_view kRenderUsage =
    "usage: tessaro render [options] IN OUT\n"
    "       tessaro render --demo [options] [OUT]\n"
    "\n"
    "Runs the audio file IN through an effect (VST 2.4, CLAP or VST3) the way a\n"
    "DAW bounces a track, writes OUT and prints a loudness report of both.\n"
    "\n"
    "  - The plug-in is started at IN's sample rate and fed in blocks, in 64-bit\n"
    "    floating point (--float: 32-bit), as an offline render.\n"
    "  - Its reported latency is compensated: that many leading output samples are\n"
    "    dropped and the tail is flushed with silence, so OUT lines up with IN\n"
    "    sample for sample and has the same length.\n"
    "  - OUT's type follows its extension: .wav, .flac, .aif/.aiff, .ogg (Vorbis).\n"
    "    Same sample rate as IN (8000 to 768000 Hz); the bit depth of IN unless\n"
    "    --bits is given (IN without one, such as Ogg Vorbis, gives 24-bit). When\n"
    "    OUT's type cannot hold IN's depth, the nearest it can is used and a note\n"
    "    says so (float into FLAC: 24-bit). Samples beyond full scale are clipped,\n"
    "    not wrapped. An existing OUT is replaced.\n"
    "  - IN shorter than its header says (a file cut off) is an error, and no OUT\n"
    "    is written, unless --allow-short is given: then what is there is rendered.\n"
    "  - Mono IN is processed as dual mono: the one channel goes into both inputs\n"
    "    and OUT is mono, taken from the left output. More than two channels are\n"
    "    refused.\n"
    "  - OUT appears only when everything worked: it is written under a temporary\n"
    "    name in OUT's folder and renamed at the end.\n"
    "\n"
    "Settings are applied in this order before processing starts: --program,\n"
    "--preset, --state, then every --set in the order given.\n"
    "\n"
    "options:\n"
    "  --plugin PATH         the effect: a VST 2.4 library (X.so), a CLAP plug-in\n"
    "                        (X.clap) or a VST3 bundle (X.vst3); default:\n"
    "                        Tessaro_v2.so next to tessaro, else in ~/.vst, else\n"
    "                        in a folder of VST_PATH\n"
    "  --block N             block size in frames, 1 to 65536 (default 512)\n"
    "  --float               use the 32-bit process call instead of the 64-bit one\n"
    "  --bits B              OUT's sample format: 8, 16, 24, 32 (integer), float\n"
    "                        or double; not for .ogg, which has no bit depth\n"
    "  --allow-short         render an IN that holds fewer frames than its header\n"
    "                        promises, instead of failing\n"
    "  --program N|NAME      choose a program by number or by name (\"Loud/Punch\")\n"
    "  --preset FILE.xml:NAME  load an entry of a preset library as a program\n"
    "                        chunk; NAME or CATEGORY/NAME\n"
    "  --state FILE          load a program state, as 'tessaro edit --save-state'\n"
    "                        writes it (the plug-in's program chunk)\n"
    "  --set \"NAME=VALUE\"    set parameter NAME (repeatable), any plug-in's; NAME\n"
    "                        as the plug-in lists it, or #INDEX. VALUE is one of\n"
    "                        the texts its display shows (\"ISP Protect=on\"), or\n"
    "                        a number in display units, with or without the unit\n"
    "                        (\"Margin Level=-1 dB\", \"Amount=6 dB\"). The number\n"
    "                        must read back within half a unit of the last decimal\n"
    "                        the display shows: one beyond the range, or between\n"
    "                        the values the parameter takes, is an error.\n"
    "  --json                print the report as JSON\n"
    "  --demo                render the built-in demo programme (8 s of drums, bass\n"
    "                        and a chord with inter-sample peaks) instead of IN,\n"
    "                        through program \"Loud/Punch\" with \"Amount\" 9 and\n"
    "                        \"ISP Protect\" on, before your own settings; OUT\n"
    "                        defaults to demo-out.wav\n"
    "  -h, --help            show this help\n"
    "\n"
    "report (libebur128, on the files as written): integrated loudness (LUFS),\n"
    "loudness range (LU), true peak (dBTP) and sample peak (dBFS) of IN and OUT,\n"
    "and the change of each. A host sees only the two signals, not the plug-in's\n"
    "gain, so the reduction is read from momentary loudness (400 ms windows every\n"
    "100 ms where IN is above -70 LUFS): a window's reduction is how much less it\n"
    "gained than the whole file did (the integrated loudness change), which takes\n"
    "make-up gain out. The largest and the typical (median) reduction are shown.\n"
    "A progress bar goes to stderr when stderr is a terminal.\n"
    "\n"
    "exit codes:\n"
    "  0 done              1 other failure         2 bad command line\n"
    "  3 IN missing, unreadable, cut short or at an unusable sample rate\n"
    "  4 unsupported file format or depth\n"
    "  5 unsupported channel count                 6 unknown parameter or program\n"
    "  7 value out of range or not a display text  8 plug-in failed to load\n"
    "  9 OUT is IN         10 OUT could not be written\n"
    "  11 preset library or entry, or the --state file, unusable\n";

// Printed by RunDemo for -h or --help; RunDemo parses the same options as render, with --demo
// appended.
constexpr std::string_view kDemoUsage =
    "usage: tessaro demo [options] [OUT]\n"
    "\n"
    "Same as 'tessaro render --demo [options] [OUT]': renders the built-in demo\n"
    "programme through program \"Loud/Punch\" with \"Amount\" 9 and \"ISP Protect\"\n"
    "on, writes OUT (default demo-out.wav) and prints the report. Takes the\n"
    "options of 'tessaro render' (see 'tessaro render --help').\n";

// Upper bound for --block; ParseOptions rejects anything above it, so Buffers never allocates more
// than this many frames per channel.
constexpr std::int32_t kMaxBlock = 65536;
// Sample rates a mastering limiter and the loudness meter can work at.
constexpr int kLowestRate = 8000;
// OpenInput refuses a rate outside kLowestRate to kHighestRate with kExitInput, before any plug-in
// is loaded.
constexpr int kHighestRate = 768000;
// WriteDemoProgramme writes the synthesised demo as 24-bit stereo WAV at this rate.
constexpr double kDemoRate = 44100.0;
constexpr const char* kDemoOutput = "demo-out.wav";

// ---- Failure and clean-up --------------------------------------------------

// Temporary files to remove if we are interrupted. Fixed buffers, so the
// signal handler touches nothing but unlink and _exit.
char gTempPaths[2][4096];

// Only async-signal-safe calls are made here: unlink on each non-empty slot, then _exit, which
// skips destructors and atexit handlers. The status 128 + signal follows the shell convention,
// e.g. 130 for SIGINT, which is 2.
void RemoveTempsOnSignal(int signal) {
  for (char* path : gTempPaths) {
    if (path[0] != '\0') unlink(path);
  }
  _exit(128 + signal);
}

// Walks args once, filling options; flags and valued options may appear anywhere among IN and OUT.
// It returns a usage Failure for a missing value, a bad --block, an unknown option or the wrong
// number of positional arguments. When help is set, the positional checks are skipped, so "--help"
// alone succeeds.
std::optional<Failure> ParseOptions(std::span<const std::string> args, Options* options) {
  std::vector<std::string> positional;
  auto usage = [](std::string message) { return Failure{kExitUsage, std::move(message)}; };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Consumes the next argument as the option's value by advancing i, so "--set --json" takes
    // "--json" as the value, not as a flag.
    auto value = [&](std::string* out) -> bool {
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    std::string text;
    if (arg == "-h" || arg == "--help") {
      options->help = true;
    } else if (arg == "--float") {
      options->useFloat = true;
    } else if (arg == "--json") {
      options->json = true;
    } else if (arg == "--allow-short") {
      options->allowShort = true;
    } else if (arg == "--demo") {
      options->demo = true;
    } else if (arg == "--plugin" || arg == "--block" || arg == "--bits" || arg == "--program" ||
               arg == "--preset" || arg == "--state" || arg == "--set") {
      if (!value(&text)) return usage(arg + " needs a value");
      if (arg == "--plugin") {
        options->pluginPath = text;
      } else if (arg == "--block") {
        char* end = nullptr;
        errno = 0;
        const long n = std::strtol(text.c_str(), &end, 10);
        // Rejects empty text, trailing characters ("12k"), overflow (errno set by strtol) and
        // values outside 1 to kMaxBlock; "0512" parses as 512 because the base is fixed at 10.
        if (text.empty() || *end != '\0' || errno != 0 || n < 1 || n > kMaxBlock) {
          return usage(
              fmt::format("--block wants a whole number of frames from 1 to {}, got '{}'", kMaxBlock, text));
        }
        options->block = static_cast<std::int32_t>(n);
      } else if (arg == "--bits") {
        options->bits = text;
      } else if (arg == "--program") {
        options->program = text;
      } else if (arg == "--preset") {
        options->preset = text;
      } else if (arg == "--state") {
        options->state = text;
      } else {
        // Every --set is kept in the order given, because ApplySettings applies them one after
        // another.
        options->sets.push_back(text);
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usage("unknown option '" + arg + "'");
    } else {
      positional.push_back(arg);
    }
  }
  if (options->help) return std::nullopt;
  if (options->demo) {
    if (positional.size() > 1) return usage("--demo takes at most one file, OUT");
    // With --demo the one positional argument is OUT, not IN; without one, OUT is demo-out.wav in
    // the current folder.
    options->output = positional.empty() ? kDemoOutput : positional.front();
  } else {
    if (positional.size() < 2) return usage(positional.empty() ? "no IN and OUT given" : "no OUT given");
    if (positional.size() > 2) return usage("one IN and one OUT, got '" + positional[2] + "' as well");
    options->input = positional[0];
    options->output = positional[1];
  }
  return std::nullopt;
}

// ---- Formats ----------------------------------------------------------------

struct OutputFormat {
  // A libsndfile major type, which ChooseOutputFormat combines with a subtype; name is used only
  // in messages.
  int major = 0;
  const char* name = "";
};

std::optional<OutputFormat> FormatForExtension(const std::string& path) {
  // The extension is lower-cased, so "Mix.WAV" and "mix.wav" choose the same type; a path without
  // an extension gives an empty string and no format.
  std::string extension = fs::path(path).extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".wav") return OutputFormat{SF_FORMAT_WAV, "WAV"};
  if (extension == ".flac") return OutputFormat{SF_FORMAT_FLAC, "FLAC"};
  if (extension == ".aif" || extension == ".aiff" || extension == ".aifc")
    return OutputFormat{SF_FORMAT_AIFF, "AIFF"};
  if (extension == ".ogg" || extension == ".oga") return OutputFormat{SF_FORMAT_OGG, "Ogg Vorbis"};
  return std::nullopt;
}

const char* DepthName(int subtype) {
  switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      return "8-bit";
    case SF_FORMAT_PCM_16:
      return "16-bit";
    case SF_FORMAT_PCM_24:
      return "24-bit";
    case SF_FORMAT_PCM_32:
      return "32-bit integer";
    case SF_FORMAT_FLOAT:
      return "32-bit float";
    case SF_FORMAT_DOUBLE:
      return "64-bit float";
    default:
      return "this";
  }
}

// The subtype for --bits, or IN's depth; 0 when the text means nothing.
int SubtypeFor(const std::string& bits, int inputSubtype) {
  if (bits == "8") return SF_FORMAT_PCM_S8;
  if (bits == "16") return SF_FORMAT_PCM_16;
  if (bits == "24") return SF_FORMAT_PCM_24;
  if (bits == "32") return SF_FORMAT_PCM_32;
  if (bits == "float" || bits == "32f") return SF_FORMAT_FLOAT;
  if (bits == "double" || bits == "64f") return SF_FORMAT_DOUBLE;
  // Any other non-empty --bits text gives 0, which ChooseOutputFormat turns into a usage error;
  // only an empty one falls through to IN's depth.
  if (!bits.empty()) return 0;
  switch (inputSubtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
      return inputSubtype;
    default:
      return SF_FORMAT_PCM_24;  // a codec without a bit depth of its own
  }
}

// The depths to try when OUT's type cannot hold the one asked for, nearest
// first: float formats fall back to 24-bit, wide integers to narrower ones.
std::vector<int> NearestSubtypes(int subtype) {
  switch (subtype) {
    case SF_FORMAT_DOUBLE:
      return {SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16};
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_PCM_32:
      return {SF_FORMAT_PCM_24, SF_FORMAT_PCM_16};
    case SF_FORMAT_PCM_24:
      return {SF_FORMAT_PCM_16};
    // 8-bit and 16-bit have no fallback: an empty list leaves ChooseOutputFormat to fail with
    // kExitFormat.
    default:
      return {};
  }
}

// OUT's type and depth. IN's depth, when OUT's type cannot hold it, becomes
// the nearest one it can, and *note says so; a depth asked for with --bits is
// never changed behind the user's back.
std::optional<Failure> ChooseOutputFormat(const Options& options, const SF_INFO& input, SF_INFO* output,
                                          std::string* note) {
  const std::optional<OutputFormat> format = FormatForExtension(options.output);
  if (!format) {
    return Failure{kExitFormat, "cannot tell the file type of '" + options.output +
                                    "' from its extension; use .wav, .flac, .aif, .aiff or .ogg"};
  }
  *output = SF_INFO{};
  // Rate and channel count are copied from IN; only format varies below, so libsndfile's check
  // judges just the type and depth pair.
  output->samplerate = input.samplerate;
  output->channels = input.channels;
  if (format->major == SF_FORMAT_OGG) {
    // Lossy: the encoder chooses its own resolution.
    if (!options.bits.empty()) {
      return Failure{kExitUsage, "--bits does not apply to " + std::string(format->name) +
                                     " (a lossy format has no bit depth); leave it out or write .wav or .flac"};
    }
    // Vorbis is the only subtype used for .ogg, so no depth note is ever produced for it.
    output->format = format->major | SF_FORMAT_VORBIS;
    return std::nullopt;
  }
  // SF_FORMAT_SUBMASK isolates IN's subtype; e.g. a 16-bit WAV gives SF_FORMAT_PCM_16, which is
  // kept when --bits is absent.
  const int subtype = SubtypeFor(options.bits, input.format & SF_FORMAT_SUBMASK);
  if (subtype == 0) {
    return Failure{kExitUsage, "--bits wants 8, 16, 24, 32, float or double, got '" + options.bits + "'"};
  }
  // Writes the candidate into output->format and asks libsndfile whether the pair is valid, so
  // after a true result output already holds the chosen format and the caller can return straight
  // away.
  auto fits = [&](int candidate) {
    // WAV keeps 8-bit samples unsigned, the others signed.
    if (candidate == SF_FORMAT_PCM_S8 || candidate == SF_FORMAT_PCM_U8)
      candidate = format->major == SF_FORMAT_WAV ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_S8;
    output->format = format->major | candidate;
    return sf_format_check(output) != 0;
  };
  if (fits(subtype)) return std::nullopt;
  // Fallbacks are tried only when --bits was empty: a 32-bit float IN written to .flac fails with
  // FLOAT, then tries PCM_24, which FLAC accepts, and the note names both depths.
  if (options.bits.empty()) {
    for (int nearer : NearestSubtypes(subtype)) {
      if (!fits(nearer)) continue;
      *note = fmt::format("{} cannot hold IN's {} samples; writing {} (choose another depth with --bits)",
                          format->name, DepthName(subtype), DepthName(nearer));
      return std::nullopt;
    }
  }
  const std::string from = options.bits.empty() ? " (IN's depth; choose another with --bits)"
                                                : " (choose another depth with --bits)";
  return Failure{kExitFormat, fmt::format("{} cannot hold {} samples{}", format->name, DepthName(subtype), from)};
}

// ---- Checks on IN and OUT ---------------------------------------------------

std::optional<Failure> CheckSameFile(const std::string& input, const std::string& output) {
  std::error_code error;
  // weakly_canonical resolves "..", symlinks and relative forms, so "./a.wav" and "a.wav" compare
  // equal; equivalent then catches hard links and other aliases, but it is asked only when OUT
  // exists, since it needs both paths to exist.
  const fs::path a = fs::weakly_canonical(input, error);
  if (error) return std::nullopt;  // IN's own check will say what is wrong
  const fs::path b = fs::weakly_canonical(output, error);
  bool same = !error && a == b;
  if (!same && fs::exists(output, error)) same = fs::equivalent(input, output, error) && !error;
  if (same) {
    return Failure{kExitSameFile, "OUT '" + output + "' is the same file as IN; rendering would destroy IN"};
  }
  return std::nullopt;
}

std::optional<Failure> OpenInput(const std::string& path, SndfilePtr* file, SF_INFO* info) {
  struct stat status {};
  // stat first, so a missing file or a folder gets its own message and exit code instead of
  // libsndfile's generic error.
  if (stat(path.c_str(), &status) != 0) {
    return Failure{kExitInput, "cannot read IN '" + path + "': " + std::strerror(errno)};
  }
  if (!S_ISREG(status.st_mode)) return Failure{kExitInput, "IN '" + path + "' is not a file"};
  // Opening and closing once reports a permission problem through strerror before sf_open could
  // report it as a format error.
  const int fd = open(path.c_str(), O_RDONLY | kBinaryMode);
  if (fd < 0) return Failure{kExitInput, "cannot read IN '" + path + "': " + std::strerror(errno)};
  close(fd);
  *info = SF_INFO{};
  file->reset(sf_open(path.c_str(), SFM_READ, info));
  if (!*file) {
    return Failure{kExitFormat,
                   "IN '" + path + "' is not an audio file libsndfile can read: " + sf_strerror(nullptr)};
  }
  // Channels are checked before the rate, so a 6-channel file at an unusable rate is reported as a
  // channel problem (kExitChannels).
  if (info->channels > 2) {
    return Failure{kExitChannels, fmt::format("IN '{}' has {} channels; only mono and stereo are rendered "
                                              "(a stereo limiter has two inputs)",
                                              path, info->channels)};
  }
  if (info->channels < 1) return Failure{kExitFormat, "IN '" + path + "' declares no channels"};
  if (info->samplerate < kLowestRate || info->samplerate > kHighestRate) {
    return Failure{kExitInput, fmt::format("IN '{}' has a sample rate of {} Hz; tessaro renders {} to {} Hz", path,
                                           info->samplerate, kLowestRate, kHighestRate)};
  }
  return std::nullopt;
}

// Assemble a 32-bit value from four header bytes whatever the host's byte order: WAV stores sizes
// little-endian, AIFF big-endian. The top byte is cast first, so the shift by 24 is done on an
// unsigned value rather than on a promoted int.
std::uint32_t LittleEndian32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint32_t BigEndian32(const unsigned char* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// The frames a WAV or AIFF header promises, or -1 when it does not say (other
// types, or a length left open by a streaming writer). libsndfile gives the
// frames the file really holds, so a file cut short shows only here.
std::int64_t PromisedFrames(const std::string& path) {
  // Reads the 12-byte RIFF or FORM header, then walks chunks of an 8-byte id and size, each padded
  // to an even length. AIFF's COMM holds the frame count itself; a WAV count is the data size
  // divided by fmt's block align, so fmt must come before data for an answer.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return -1;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, &std::fclose);
  unsigned char head[12];
  if (std::fread(head, 1, sizeof head, file) != sizeof head) return -1;
  const bool wav = std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
  const bool aiff = std::memcmp(head, "FORM", 4) == 0 &&
                    (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0);
  if (!wav && !aiff) return -1;
  std::uint32_t blockAlign = 0;
  unsigned char chunk[8];
  while (std::fread(chunk, 1, sizeof chunk, file) == sizeof chunk) {
    const std::uint32_t size = wav ? LittleEndian32(chunk + 4) : BigEndian32(chunk + 4);
    unsigned char body[14] = {};
    const bool fmt = wav && std::memcmp(chunk, "fmt ", 4) == 0;
    const bool comm = aiff && std::memcmp(chunk, "COMM", 4) == 0;
    if (fmt || comm) {
      // Only the first 14 bytes of fmt or 6 of COMM are read; a chunk too small for them makes the
      // answer unknown rather than wrong.
      if (size < (fmt ? 14u : 6u) || std::fread(body, 1, fmt ? 14 : 6, file) != (fmt ? 14u : 6u)) return -1;
      // COMM's body starts with a 2-byte channel count, so the 32-bit frame count sits at offset
      // 2.
      if (comm) return BigEndian32(body + 2);  // numSampleFrames
      // Block align is the little-endian 16-bit field at offset 12 of fmt, the bytes per frame: 6
      // for 24-bit stereo.
      blockAlign = body[12] | (body[13] << 8);
      // Skip the rest of fmt, plus a pad byte when size is odd, since 14 bytes have already been
      // read.
      if (std::fseek(file, static_cast<long>(size + (size & 1)) - 14, SEEK_CUR) != 0) return -1;
      continue;
    }
    if (wav && std::memcmp(chunk, "data", 4) == 0) {
      // A zero or all-ones size is a length left open, so nothing is promised; otherwise, e.g., a
      // size of 600000 with block align 6 promises 100000 frames.
      if (blockAlign == 0 || size == 0 || size == 0xFFFFFFFFu) return -1;
      return size / blockAlign;
    }
    if (std::fseek(file, static_cast<long>(size + (size & 1)), SEEK_CUR) != 0) return -1;
  }
  return -1;
}

// MPEG audio carries no frame count; libsndfile estimates one from the bit
// rate and the file size, so a file holding more or fewer frames than that is
// not cut off. The other types we read state theirs exactly.
bool FrameCountIsEstimate(const SF_INFO& info) {
  return (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
}

// A length no file reaches, for reading an estimated one to its end.
constexpr std::int64_t kUnknownLength = std::int64_t{1} << 60;

// One decimal, e.g. 132300 frames at 44100 Hz gives "3.0 s".
std::string Seconds(std::int64_t frames, int rate) { return fmt::format("{:.1f} s", static_cast<double>(frames) / rate); }

// IN cut short: the render fails before writing anything unless the user
// accepts what is there.
std::optional<Failure> CheckLength(const std::string& path, const SF_INFO& info, std::int64_t promised,
                                   std::int64_t holds, bool allowShort, const char* command) {
  // A header that promises nothing (-1) or no more than IN holds passes; only a real shortfall
  // goes further.
  if (promised <= holds) return std::nullopt;
  if (!allowShort) {
    return Failure{kExitInput,
                   fmt::format("IN '{}' is shorter than its header says: the header promises {} frames ({}), the "
                               "file holds {} ({}); nothing written. --allow-short renders what is there",
                               path, promised, Seconds(promised, info.samplerate), holds,
                               Seconds(holds, info.samplerate))};
  }
  // With --allow-short the shortfall is only noted on stderr, and the render goes on with the
  // frames there.
  fmt::print(stderr, "tessaro {}: note: IN '{}' holds {} of the {} frames its header promises ({} of {}); "
             "rendering those (--allow-short)\n",
             command, path, holds, promised, Seconds(holds, info.samplerate), Seconds(promised, info.samplerate));
  return std::nullopt;
}

// Catches, before rendering, the two OUT mistakes that would otherwise show only at the end: OUT
// naming a folder, or a parent folder that does not exist. A bare file name has an empty parent
// and is written in the current folder.
std::optional<Failure> CheckOutputPlace(const std::string& output) {
  std::error_code error;
  if (fs::is_directory(output, error)) return Failure{kExitOutput, "OUT '" + output + "' is a folder"};
  const fs::path folder = fs::path(output).parent_path();
  if (!folder.empty() && !fs::is_directory(folder, error)) {
    return Failure{kExitOutput,
                   "cannot write OUT '" + output + "': folder '" + folder.string() + "' does not exist"};
  }
  return std::nullopt;
}

// ---- The render -----------------------------------------------------------

class ProgressBar {
 public:
  explicit ProgressBar(std::int64_t total)
      : total_(total), enabled_(isatty(STDERR_FILENO) == 1 && total > 0) {}
  void Update(std::int64_t done) {
    if (!enabled_) return;
    // Capped at 100 because, with an estimated MPEG length, the frames written can exceed the
    // count the bar was made for.
    const int percent = static_cast<int>(std::min<std::int64_t>(100, done * 100 / total_));
    // Redraws only when the whole percentage changes, so there are at most 101 redraws per render.
    if (percent == shown_) return;
    shown_ = percent;
    constexpr int kWidth = 40;
    const int filled = percent * kWidth / 100;
    fmt::print(stderr, "\rrendering [{}{}] {:3}%", std::string(static_cast<std::size_t>(filled), '#'),
               std::string(static_cast<std::size_t>(kWidth - filled), '-'), percent);
    std::fflush(stderr);
  }
  void Finish() {
    // "\r" returns to the line start and ESC[2K erases the line, leaving stderr clean for the
    // report; nothing is erased if nothing was drawn.
    if (enabled_ && shown_ >= 0) fmt::print(stderr, "\r\033[2K");
  }

 private:
  std::int64_t total_;
  bool enabled_;
  int shown_ = -1;
};

// Channel buffers for one process call, in the plug-in's precision.
template <typename Sample>
struct Buffers {
  std::vector<std::vector<Sample>> in, out;
  std::vector<Sample*> inPointers, outPointers;
  // One vector per channel plus a matching array of raw pointers, the layout a process call takes;
  // the pointers stay valid because the vectors are never resized after construction.
  Buffers(int inputs, int outputs, std::int32_t frames) {
    const auto n = static_cast<std::size_t>(frames);
    in.assign(static_cast<std::size_t>(inputs), std::vector<Sample>(n, Sample(0)));
    out.assign(static_cast<std::size_t>(outputs), std::vector<Sample>(n, Sample(0)));
    for (auto& channel : in) inPointers.push_back(channel.data());
    for (auto& channel : out) outPointers.push_back(channel.data());
  }
  void Process(host::AnyPlugin& plugin, std::int32_t frames) {
    // Chosen at compile time: the double instantiation calls ProcessDouble, the float one
    // ProcessFloat, matching the precision LoadForRender set with SetDoublePrecision.
    if constexpr (std::is_same_v<Sample, double>) {
      plugin.ProcessDouble(inPointers.data(), outPointers.data(), frames);
    } else {
      plugin.ProcessFloat(inPointers.data(), outPointers.data(), frames);
    }
  }
};

// frames is what was written to OUT and latency what was compensated; Render puts both into the
// report.
struct RenderResult {
  std::int64_t frames = 0;
  std::int32_t latency = 0;
};

// Feeds IN through the plug-in and writes OUT. The plug-in has been resumed;
// one block of silence first lets a plug-in that settles its latency while
// processing report it before we read it. Output frame k + latency belongs to
// input frame k: the first `latency` output frames are dropped and `latency`
// frames of silence after the end flush the last input frames out.
template <typename Sample>
std::optional<Failure> RenderFrames(host::AnyPlugin& plugin, SNDFILE* in, const SF_INFO& inInfo, SNDFILE* out,
                                    const Options& options, const char* command, RenderResult* result) {
  const std::int32_t block = options.block;
  const int fileChannels = inInfo.channels;
  const int inputs = plugin.NumInputs();
  Buffers<Sample> buffers(inputs, plugin.NumOutputs(), block);
  // The warm-up block's output is ignored, and nothing resets the plug-in afterwards, so
  // processing runs straight on into IN.
  buffers.Process(plugin, block);
  // A negative reported latency is treated as none.
  const std::int32_t latency = std::max(0, plugin.Latency());
  result->latency = latency;

  const auto frames = static_cast<std::size_t>(block);
  // Interleaved scratch for one block of IN and one of OUT, in double, the type libsndfile reads
  // and writes here whatever the plug-in's precision.
  std::vector<double> interleavedIn(frames * static_cast<std::size_t>(fileChannels));
  std::vector<double> interleavedOut(frames * static_cast<std::size_t>(fileChannels));
  // An estimated count (MP3) says nothing about the file's end: read until
  // the decoder stops, in either direction of the estimate.
  const bool estimated = FrameCountIsEstimate(inInfo);
  std::int64_t total =
      estimated ? kUnknownLength : inInfo.frames;  // becomes what IN holds when it ends early
  // fed counts frames passed to the plug-in, including the silence after IN; written counts frames
  // stored in OUT, which trails fed by latency.
  std::int64_t fed = 0, written = 0;
  bool inputEnded = false;
  ProgressBar progress(inInfo.frames);

  // Block 512, latency 100, IN of 1000 frames: call 1 feeds 512, skips 100, keeps 412; call 2
  // feeds 488 IN frames plus 24 of silence and keeps 512 (written 924, fed 1024); call 3 feeds
  // 1100 - 1024 = 76 silent frames and keeps 76, so written reaches 1000.
  while (written < total) {
    // total + latency is how many frames must be fed in all; the last block shrinks to what is
    // still owed.
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(block, total + latency - fed));
    if (n <= 0) break;  // cannot happen while frames are owed; never spin if it did
    std::int64_t got = 0;
    if (!inputEnded && fed < total) {
      const sf_count_t want = std::min<std::int64_t>(n, total - fed);
      got = sf_readf_double(in, interleavedIn.data(), want);
      // A short read is either a decoder error, which fails at once, or the true end of IN,
      // handled below; sf_error tells them apart.
      if (got < want && sf_error(in) != SF_ERR_NO_ERROR) {
        progress.Finish();
        return Failure{kExitInput, std::string("reading IN failed: ") + sf_strerror(in)};
      }
      if (got < want) {
        // The header promised more than the data holds.
        inputEnded = true;
        if (got < 0) got = 0;
        const std::int64_t holds = fed + got;
        // For an estimated length the promise passed is holds itself, so the check always passes;
        // for a stated length a shortfall fails unless --allow-short.
        if (std::optional<Failure> f = CheckLength(options.input, inInfo, estimated ? holds : total, holds,
                                                   options.allowShort, command)) {
          progress.Finish();
          return f;
        }
        // From here total is what IN really held, so OUT gets exactly that many frames, while
        // latency frames of silence are still fed.
        total = holds;
      }
    }
    for (int c = 0; c < inputs; ++c) {
      // Dual mono: a mono file feeds both inputs; inputs beyond the file's
      // channels get silence.
      const int source = fileChannels == 1 && c < 2 ? 0 : c;
      Sample* channel = buffers.in[static_cast<std::size_t>(c)].data();
      for (std::int32_t i = 0; i < n; ++i) {
        // Frames past got, the flush after IN's end or the padding of the last block, are zero.
        channel[i] =
            source < fileChannels && i < got
                ? static_cast<Sample>(interleavedIn[static_cast<std::size_t>(i * fileChannels + source)])
                : Sample(0);
      }
    }
    buffers.Process(plugin, n);
    // Skip what is still latency, keep at most what IN had.
    const std::int64_t skip = std::clamp<std::int64_t>(latency - fed, 0, n);
    // keep also stops OUT at total, so flush frames beyond IN's length are never written.
    const std::int64_t keep = std::min<std::int64_t>(n - skip, total - written);
    // fed advances before the continue, so a block that is all latency still counts.
    fed += n;
    if (keep <= 0) continue;
    for (std::int64_t i = 0; i < keep; ++i) {
      // Only the first fileChannels outputs are written: the left output for mono IN, the first
      // two for stereo.
      for (int c = 0; c < fileChannels; ++c) {
        interleavedOut[static_cast<std::size_t>(i * fileChannels + c)] =
            static_cast<double>(buffers.out[static_cast<std::size_t>(c)][static_cast<std::size_t>(skip + i)]);
      }
    }
    if (sf_writef_double(out, interleavedOut.data(), keep) != keep) {
      progress.Finish();
      return Failure{kExitOutput, std::string("writing OUT failed: ") + sf_strerror(out)};
    }
    written += keep;
    progress.Update(written);
  }
  progress.Finish();
  result->frames = written;
  // Latency is read again after the render; a change can no longer be compensated, so it only
  // warns and OUT is still written.
  if (plugin.Latency() != latency) {
    fmt::print(
        stderr,
        "tessaro render: warning: the plug-in changed its latency from {} to {} samples while rendering; "
        "OUT may not line up with IN\n",
        latency, plugin.Latency());
  }
  return std::nullopt;
}

// Loads the plug-in for offline processing at IN's rate and the chosen block size, then checks
// that it can take IN's channels and a process call before anything is written. On success it
// hands out the plug-in and the precision actually used; on failure the plug-in is destroyed with
// the local pointer.
std::optional<Failure> LoadForRender(Options* options, const SF_INFO& inInfo, const char* command,
                                     std::unique_ptr<host::AnyPlugin>* loaded, bool* useFloatOut) {
  host::HostOptions hostOptions;
  hostOptions.sampleRate = inInfo.samplerate;
  hostOptions.blockSize = options->block;
  hostOptions.processLevel = vst2::kVstProcessLevelOffline;
  std::string error;
  // options->pluginPath goes to LoadPlugin by pointer, and the report later prints that same
  // field.
  std::unique_ptr<host::AnyPlugin> plugin = LoadPlugin(&options->pluginPath, hostOptions, &error);
  if (!plugin) return Failure{kExitPlugin, "the plug-in failed to load: " + error};
  const int needed = inInfo.channels;
  // More than this is no audio effect but a broken record; refuse it before
  // sizing buffers by it.
  constexpr int kMostChannels = 64;
  if (plugin->NumInputs() > kMostChannels || plugin->NumOutputs() > kMostChannels) {
    return Failure{kExitChannels, fmt::format("the plug-in claims {} inputs and {} outputs",
                                              plugin->NumInputs(), plugin->NumOutputs())};
  }
  // Mono IN needs one input and one output, stereo two of each; a plug-in with more inputs than
  // the file has channels is accepted, and RenderFrames feeds the extra ones silence.
  if (plugin->NumInputs() < 1 || plugin->NumOutputs() < needed || (needed == 2 && plugin->NumInputs() < 2)) {
    return Failure{kExitChannels,
                   fmt::format("the plug-in has {} inputs and {} outputs; a {} file needs {}",
                               plugin->NumInputs(), plugin->NumOutputs(), needed == 1 ? "mono" : "stereo",
                               needed == 1 ? "1 of each" : "2 of each")};
  }
  if (!plugin->CanProcessFloat()) {
    return Failure{kExitPlugin,
                   "the plug-in cannot process in replacing mode, the only mode a host may rely on"};
  }
  // --float is followed as given; without it, a plug-in lacking a 64-bit call drops to 32-bit with
  // a note instead of failing.
  bool useFloat = options->useFloat;
  if (!useFloat && !plugin->CanProcessDouble()) {
    fmt::print(stderr, "tessaro {}: note: the plug-in has no 64-bit process call; using the 32-bit one\n",
               command);
    useFloat = true;
  }
  if (inInfo.channels == 1) {
    fmt::print(stderr,
               "tessaro {}: note: IN is mono: processing it as dual mono (the channel into both inputs) and "
               "writing the left output as mono OUT\n",
               command);
  }

  // Must agree with the RenderFrames instantiation that Render picks from *useFloatOut.
  plugin->SetDoublePrecision(!useFloat);
  *useFloatOut = useFloat;
  *loaded = std::move(plugin);
  return std::nullopt;
}

std::optional<Failure> OpenOutputTemp(const std::string& output, SF_INFO* outInfo, TempFile* file,
                                      SndfilePtr* sound) {
  const fs::path outPath(output);
  // The temp file goes in OUT's own folder, so the final MoveTo stays within one file system and
  // replaces OUT only at the very end.
  const std::string folder = outPath.parent_path().empty() ? "." : outPath.parent_path().string();
  // A name part short enough that ".NAME.tessaro-XXXXXX" fits any file system.
  const std::string stem = outPath.filename().string().substr(0, 200);
  // OUT "mix/final.wav" gives "mix/.final.wav.tessaro-" plus six random characters; suffixLength 0
  // means the X's end the name.
  const int fd = file->Create(folder + "/." + stem + ".tessaro-XXXXXX", 0);
  if (fd < 0) return Failure{kExitOutput, "cannot write OUT '" + output + "': " + std::strerror(errno)};
  // SF_TRUE hands the descriptor to libsndfile, which closes it together with the sound file.
  sound->reset(sf_open_fd(fd, SFM_WRITE, outInfo, SF_TRUE));
  if (!*sound) return Failure{kExitOutput, "cannot write OUT '" + output + "': " + sf_strerror(nullptr)};
  // Samples beyond full scale are clipped, not wrapped.
  sf_command(sound->get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
  return std::nullopt;
}

std::optional<Failure> ApplySettings(host::AnyPlugin& plugin, const Options& options, const char* command) {
  // Stops at the first failing setting and returns its exit code with the option named; a note
  // from a successful --set goes to stderr without stopping anything.
  if (options.program) {
    const SettingResult r = SelectProgram(plugin, *options.program);
    if (!r) return Failure{r.exitCode, "--program: " + r.message};
  }
  if (options.preset) {
    const std::string& argument = *options.preset;
    // The last colon splits FILE from NAME, so a path such as C:\p\lib.xml keeps its drive colon;
    // NAME therefore cannot contain a colon.
    const auto colon = argument.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == argument.size()) {
      return Failure{kExitUsage, "--preset wants FILE.xml:NAME, got '" + argument + "'"};
    }
    const PresetLookup preset = FindPreset(argument.substr(0, colon), argument.substr(colon + 1));
    if (!preset.found) return Failure{kExitPreset, "--preset: " + preset.error};
    if (!plugin.HasState()) {
      return Failure{kExitPreset, "--preset: the plug-in does not take state chunks"};
    }
    // A preset holds a program state; without the chunk header the plug-in
    // reads it from the first byte.
    if (!plugin.SetState(preset.state)) {
      return Failure{kExitPreset, "--preset: the plug-in refused the state of preset '" + preset.name + "'"};
    }
  }
  if (options.state) {
    const SettingResult r = ApplyStateFile(plugin, *options.state);
    if (!r) return Failure{r.exitCode, "--state: " + r.message};
  }
  for (const std::string& assignment : options.sets) {
    const SettingResult r = SetParameterText(plugin, assignment);
    if (!r) return Failure{r.exitCode, "--set \"" + assignment + "\": " + r.message};
    if (!r.message.empty()) fmt::print(stderr, "tessaro {}: note: --set \"{}\": {}\n", command, assignment, r.message);
  }
  return std::nullopt;
}

// Prints the message under the command's name and returns the failure's code as the exit status;
// only usage errors add the pointer to --help.
int Fail(const Failure& failure, const char* command) {
  fmt::print(stderr, "tessaro {}: {}\n", command, failure.message);
  if (failure.code == kExitUsage) fmt::print(stderr, "Run 'tessaro {} --help' for the options.\n", command);
  return failure.code;
}

// Writes the demo as a 24-bit stereo WAV temp file, so it goes through the same OpenInput and
// length checks as a real IN. suffixLength 4 keeps ".wav" after the random part, and the
// synthesised samples are interleaved two per frame, hence size / 2.
std::optional<Failure> WriteDemoProgramme(TempFile* file) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
  const int fd = file->Create(folder + "/tessaro-demo-XXXXXX.wav", 4);
  if (fd < 0)
    return Failure{kExitFailure, std::string("cannot create the demo programme: ") + std::strerror(errno)};
  SF_INFO info{};
  info.samplerate = static_cast<int>(kDemoRate);
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
  SndfilePtr sound(sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE));
  if (!sound)
    return Failure{kExitFailure, std::string("cannot write the demo programme: ") + sf_strerror(nullptr)};
  const std::vector<double> programme = SynthesiseDemoProgramme(kDemoRate);
  const auto frames = static_cast<sf_count_t>(programme.size() / 2);
  if (sf_writef_double(sound.get(), programme.data(), frames) != frames) {
    return Failure{kExitFailure, std::string("cannot write the demo programme: ") + sf_strerror(sound.get())};
  }
  return std::nullopt;
}

// From the first temp file on, an interruption or a crash (a plug-in can
// crash the whole process) removes the temp files before the process ends.
void InstallCleanupHandlers() { OnFatalSignals(&RemoveTempsOnSignal); }

// Orders the steps so OUT is touched only when everything has worked: checks on IN and OUT, the
// format, plug-in loading and settings, the render into a temp file, sync and close, measuring
// both files, then the rename. options is taken by value because the demo path rewrites input,
// program and sets.
int Render(Options options, const char* command) {
  InstallCleanupHandlers();
  TempFile demoInput(0);
  std::string inputName = options.input;
  if (options.demo) {
    if (std::optional<Failure> f = WriteDemoProgramme(&demoInput)) return Fail(*f, command);
    options.input = demoInput.path();
    inputName = fmt::format("demo programme ({:.0f} s, synthesised)", kDemoSeconds);
    // The demo's settings first, so the user's own can refine them.
    if (!options.program) options.program = "Loud/Punch";
    // Inserted at the front, so the user's own --set values, applied later, come after the demo's
    // on the same parameter.
    options.sets.insert(options.sets.begin(), {"Amount=9", "ISP Protect=on"});
  }

  // The demo input is a fresh temp file and cannot be OUT, so the check is skipped.
  if (!options.demo) {
    if (std::optional<Failure> f = CheckSameFile(options.input, options.output)) return Fail(*f, command);
  }
  SndfilePtr in;
  SF_INFO inInfo{};
  if (std::optional<Failure> f = OpenInput(options.input, &in, &inInfo)) return Fail(*f, command);
  // Checked before any plug-in is loaded, so a cut-off WAV or AIFF fails early; PromisedFrames
  // gives -1 for other types, which always passes.
  if (std::optional<Failure> f = CheckLength(options.input, inInfo, PromisedFrames(options.input), inInfo.frames,
                                             options.allowShort, command))
    return Fail(*f, command);
  SF_INFO outInfo{};
  std::string depthNote;
  if (std::optional<Failure> f = ChooseOutputFormat(options, inInfo, &outInfo, &depthNote))
    return Fail(*f, command);
  if (std::optional<Failure> f = CheckOutputPlace(options.output)) return Fail(*f, command);
  // The depth note is printed only after OUT's place has checked out, so a run that fails earlier
  // does not show it.
  if (!depthNote.empty()) fmt::print(stderr, "tessaro {}: note: {}\n", command, depthNote);

  std::unique_ptr<host::AnyPlugin> plugin;
  bool useFloat = false;
  if (std::optional<Failure> f = LoadForRender(&options, inInfo, command, &plugin, &useFloat))
    return Fail(*f, command);
  std::string error;

  // Configure before playback, as a DAW does when it loads a project; then
  // switch off and on, which resets the processing state (fades a program
  // change starts, filter memories), so the render starts clean.
  plugin->Open();
  plugin->SetSampleRate(inInfo.samplerate);
  plugin->SetBlockSize(options.block);
  if (std::optional<Failure> f = ApplySettings(*plugin, options, command)) return Fail(*f, command);
  plugin->Suspend();
  plugin->Resume();

  TempFile outFile(1);
  SndfilePtr out;
  if (std::optional<Failure> f = OpenOutputTemp(options.output, &outInfo, &outFile, &out))
    return Fail(*f, command);

  RenderResult rendered;
  std::optional<Failure> failure =
      useFloat ? RenderFrames<float>(*plugin, in.get(), inInfo, out.get(), options, command, &rendered)
               : RenderFrames<double>(*plugin, in.get(), inInfo, out.get(), options, command, &rendered);
  if (failure) return Fail(*failure, command);
  // On disk before the rename, so a crash of the machine cannot leave an
  // empty OUT in place of the old one.
  sf_write_sync(out.get());
  // release hands the handle to sf_close, so SndfilePtr will not close it a second time; a close
  // error still fails before the rename.
  if (sf_close(out.release()) != 0) {
    return Fail({kExitOutput, "writing OUT '" + options.output + "' failed when closing it"}, command);
  }
  // The plug-in and IN are released before measuring, which reads both files again from disk.
  plugin->Suspend();
  plugin.reset();
  in.reset();

  Report report;
  report.facts = {inputName,
                  options.output,
                  options.pluginPath,
                  useFloat ? "32-bit float" : "64-bit float",
                  static_cast<double>(inInfo.samplerate),
                  inInfo.channels,
                  rendered.frames,
                  rendered.latency,
                  options.block};
  // Measured on the temp file, so a failure here leaves any existing OUT untouched.
  if (!MeasureFiles(options.input, outFile.path(), &report, &error))
    return Fail({kExitOutput, error}, command);
  if (!outFile.MoveTo(options.output)) {
    return Fail(
        {kExitOutput, "cannot move the finished render to '" + options.output + "': " + std::strerror(errno)},
        command);
  }
  // The report is printed only after the rename succeeded.
  fmt::print("{}", options.json ? ReportJson(report) : ReportText(report));
  std::fflush(stdout);
  return kExitOk;
}

}  // namespace render

using namespace render;

int RunRender(std::span<const std::string> args) {
  Options options;
  // An unknown option or a missing value fails even alongside --help, since ParseOptions returns
  // those while scanning; a missing IN or OUT does not.
  if (std::optional<Failure> f = ParseOptions(args, &options)) return Fail(*f, "render");
  if (options.help) {
    fmt::print("{}", kRenderUsage);
    return kExitOk;
  }
  return Render(std::move(options), "render");
}

int RunDemo(std::span<const std::string> args) {
  Options options;
  std::vector<std::string> withDemo(args.begin(), args.end());
  // Appending --demo makes the single optional positional argument OUT; a user's own --demo only
  // sets the same flag again.
  withDemo.push_back("--demo");
  if (std::optional<Failure> f = ParseOptions(withDemo, &options)) return Fail(*f, "demo");
  if (options.help) {
    fmt::print("{}", kDemoUsage);
    return kExitOk;
  }
  return Render(std::move(options), "demo");
}

}  // namespace tessaro::cli
