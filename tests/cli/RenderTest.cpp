// tessaro render and tessaro demo, run as a child process on files written
// here, with the built Tessaro_v2 plug-in. Levels are checked with our own
// libebur128 and libsndfile calls on the files, never with the report alone.
#include <ebur128.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "cli/MiniJson.h"
#include "cli/ReadPng.h"
#include "dsp/TruePeak.h"
#include "host/RunCommand.h"
#include "host/VstHost.h"

namespace tessaro::testing {
namespace {

namespace fs = std::filesystem;

constexpr double kRate = 44100.0;

struct Audio {
  int channels = 0;
  int rate = 0;
  int format = 0;
  std::vector<double> samples;  // interleaved
  std::int64_t Frames() const {
    return channels > 0 ? static_cast<std::int64_t>(samples.size()) / channels : 0;
  }
  double At(std::int64_t frame, int channel) const {
    return samples[static_cast<std::size_t>(frame * channels + channel)];
  }
};

void WriteAudio(const std::string& path, const Audio& audio) {
  SF_INFO info{};
  info.samplerate = audio.rate;
  info.channels = audio.channels;
  info.format = audio.format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
  EXPECT_EQ(sf_writef_double(file, audio.samples.data(), audio.Frames()), audio.Frames());
  sf_close(file);
}

Audio ReadAudio(const std::string& path) {
  Audio audio;
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return audio;
  audio.channels = info.channels;
  audio.rate = info.samplerate;
  audio.format = info.format;
  audio.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
  audio.samples.resize(
      static_cast<std::size_t>(sf_readf_double(file, audio.samples.data(), info.frames) * info.channels));
  sf_close(file);
  return audio;
}

// Sines on every channel, each channel a little detuned so they are not equal.
Audio Tone(double seconds, int channels, double frequency, double amplitude,
           int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT, double rate = kRate) {
  Audio audio{channels, static_cast<int>(rate), format, {}};
  const auto frames = static_cast<std::size_t>(seconds * rate);
  for (std::size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      audio.samples.push_back(amplitude * std::sin(2.0 * std::numbers::pi * frequency * (1.0 + 0.01 * c) *
                                                   static_cast<double>(i) / rate));
    }
  }
  return audio;
}

// Something like music for the meters: a chord whose level swells and falls.
Audio Swell(double seconds) {
  Audio audio{2, static_cast<int>(kRate), SF_FORMAT_WAV | SF_FORMAT_FLOAT, {}};
  const auto frames = static_cast<std::size_t>(seconds * kRate);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double level = 0.15 + 0.35 * (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * t / seconds * 2.0));
    const double a =
        std::sin(2.0 * std::numbers::pi * 110.0 * t) + 0.6 * std::sin(2.0 * std::numbers::pi * 277.2 * t);
    const double b =
        std::sin(2.0 * std::numbers::pi * 164.8 * t) + 0.5 * std::sin(2.0 * std::numbers::pi * 880.0 * t);
    audio.samples.push_back(level * (0.8 * a + 0.2 * b));
    audio.samples.push_back(level * (0.3 * a + 0.7 * b));
  }
  return audio;
}

struct Meter {
  double integrated = 0.0, truePeakDb = 0.0, samplePeakDb = 0.0;
};

// The independent measurement: libebur128 straight on the file.
Meter Measure(const std::string& path) {
  const Audio audio = ReadAudio(path);
  Meter meter;
  ebur128_state* state =
      ebur128_init(static_cast<unsigned>(audio.channels), static_cast<unsigned long>(audio.rate),
                   EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  ebur128_add_frames_double(state, audio.samples.data(), static_cast<std::size_t>(audio.Frames()));
  ebur128_loudness_global(state, &meter.integrated);
  double tp = 0.0, sp = 0.0;
  for (int c = 0; c < audio.channels; ++c) {
    double v = 0.0;
    ebur128_true_peak(state, static_cast<unsigned>(c), &v);
    tp = std::max(tp, v);
    ebur128_sample_peak(state, static_cast<unsigned>(c), &v);
    sp = std::max(sp, v);
  }
  meter.truePeakDb = 20.0 * std::log10(tp);
  meter.samplePeakDb = 20.0 * std::log10(sp);
  ebur128_destroy(&state);
  return meter;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// A WAV header's sample rate, as libsndfile writes it: bytes 24 to 27.
void SetWavSampleRate(const std::string& path, std::uint32_t rate) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(24);
  const char bytes[4] = {static_cast<char>(rate & 0xff), static_cast<char>((rate >> 8) & 0xff),
                         static_cast<char>((rate >> 16) & 0xff), static_cast<char>(rate >> 24)};
  file.write(bytes, 4);
}

// A file cut off as a failed copy leaves it: the header still promises it all.
void CutOff(const std::string& path, std::uintmax_t bytes) {
  fs::resize_file(path, fs::file_size(path) - bytes);
}

// Largest sample difference of two files; infinity when their shapes differ.
// Renders are compared this way, not byte for byte: the plug-in dithers its
// float output at the level of the last bit, differently on every run.
double MaxDifference(const std::string& a, const std::string& b) {
  const Audio x = ReadAudio(a), y = ReadAudio(b);
  if (x.channels != y.channels || x.samples.size() != y.samples.size() || x.samples.empty()) return HUGE_VAL;
  double most = 0.0;
  for (std::size_t i = 0; i < x.samples.size(); ++i)
    most = std::max(most, std::fabs(x.samples[i] - y.samples[i]));
  return most;
}

// Far below anything a setting changes, far above the dither.
constexpr double kSame = 1e-5;
constexpr double kDifferent = 1e-3;

std::string Base64(const std::vector<std::uint8_t>& data) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < data.size(); i += 3) {
    const std::uint32_t b0 = data[i], b1 = i + 1 < data.size() ? data[i + 1] : 0,
                        b2 = i + 2 < data.size() ? data[i + 2] : 0;
    const std::uint32_t bits = (b0 << 16) | (b1 << 8) | b2;
    text += kAlphabet[(bits >> 18) & 63];
    text += kAlphabet[(bits >> 12) & 63];
    text += i + 1 < data.size() ? kAlphabet[(bits >> 6) & 63] : '=';
    text += i + 2 < data.size() ? kAlphabet[bits & 63] : '=';
  }
  return text;
}

std::int64_t ArgMaxAbs(const Audio& audio, int channel) {
  std::int64_t best = 0;
  for (std::int64_t i = 1; i < audio.Frames(); ++i) {
    if (std::fabs(audio.At(i, channel)) > std::fabs(audio.At(best, channel))) best = i;
  }
  return best;
}

class Render : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tessaro-render-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    appdata_ = dir_ + "/appdata";
    fs::create_directories(appdata_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // The plug-in writes its configuration under APPDATA; keep it in our folder.
  CommandResult Run(const std::vector<std::string>& args, const std::string& workingDir = "") const {
    std::string prefix = "APPDATA=" + ShellQuote(appdata_) + " ";
    if (!workingDir.empty()) prefix = "cd " + ShellQuote(workingDir) + " && " + prefix;
    return RunTessaro(args, prefix);
  }

  // Renders and parses the JSON report; fails the test when either fails.
  Json RenderJson(std::vector<std::string> args) const {
    args.insert(args.begin(), "render");
    args.push_back("--json");
    const CommandResult r = Run(args);
    Json json;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(ParseJson(r.out, &json)) << r.out;
    return json;
  }

  std::string dir_, appdata_;
};

// ---- Errors -----------------------------------------------------------------

struct ErrorCase {
  const char* label;
  std::vector<std::string> args;  // "{dir}" is the test folder, "{out}" this case's OUT
  int exitCode;
  std::string mention;  // expected on stderr
};

TEST_F(Render, EveryErrorHasItsMessageAndCodeAndLeavesNoOut) {
  WriteAudio(Path("in.wav"), Tone(0.3, 2, 1000.0, 0.5, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
  WriteAudio(Path("float.wav"), Tone(0.3, 2, 1000.0, 0.5, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
  WriteAudio(Path("three.wav"), Tone(0.3, 3, 1000.0, 0.5, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
  std::ofstream(Path("text.wav")) << "this is not a RIFF file\n";
  WriteAudio(Path("rate1.wav"), Tone(0.3, 2, 1000.0, 0.5, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
  SetWavSampleRate(Path("rate1.wav"), 1);
  WriteAudio(Path("short.wav"), Tone(0.3, 2, 1000.0, 0.5, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
  CutOff(Path("short.wav"), 6615 * 4);
  std::ofstream(Path("other.xml"))
      << "<?xml version=\"1.0\"?><Other><preset preset=\"A\">AAAA</preset></Other>\n";
  std::ofstream(Path("lib.xml")) << "<?xml version=\"1.0\"?><Presets>"
                                    "<preset category=\"\" preset=\"Broken\">@@not base64@@</preset>"
                                    "<preset category=\"A\" preset=\"Twice\">AAAA</preset>"
                                    "<preset category=\"B\" preset=\"Twice\">AAAA</preset>"
                                    "</Presets>\n";
  std::ofstream(Path("bad.xml")) << "<Presets><preset>\n";
  fs::create_directories(Path("folder.wav"));
  std::ofstream(Path("garbage.state")) << "not a state at all, only words";
  std::ofstream(Path("empty.state")).flush();
  fs::create_directories(Path("folder.state"));
  const std::string in = "{dir}/in.wav";

  const ErrorCase cases[] = {
      {"no OUT", {"render", in}, 2, "no OUT given"},
      {"bad block", {"render", "--block", "0", in, "{out}"}, 2, "--block wants a whole number"},
      {"bad bits", {"render", "--bits", "12", in, "{out}"}, 2, "--bits wants 8, 16, 24, 32, float or double"},
      {"set without =", {"render", "--set", "Amount", in, "{out}"}, 2, "--set wants \"NAME=VALUE\""},
      {"preset without name",
       {"render", "--preset", "{dir}/lib.xml", in, "{out}"},
       2,
       "--preset wants FILE.xml:NAME"},
      {"unknown option", {"render", "--loud", in, "{out}"}, 2, "unknown option '--loud'"},
      {"missing IN",
       {"render", "{dir}/absent.wav", "{out}"},
       3,
       "cannot read IN '{dir}/absent.wav': No such file"},
      {"IN is a folder", {"render", "{dir}/folder.wav", "{out}"}, 3, "is not a file"},
      {"IN not audio", {"render", "{dir}/text.wav", "{out}"}, 4, "is not an audio file libsndfile can read"},
      {"OUT type unknown", {"render", in, "{dir}/case/out.mp3"}, 4, "cannot tell the file type of"},
      {"FLAC cannot hold float asked for",
       {"render", "--bits", "float", "{dir}/float.wav", "{dir}/case/out.flac"},
       4,
       "FLAC cannot hold 32-bit float samples (choose another depth"},
      {"bits for Ogg Vorbis",
       {"render", "--bits", "16", in, "{dir}/case/out.ogg"},
       2,
       "--bits does not apply to Ogg Vorbis"},
      {"sample rate of 1 Hz", {"render", "{dir}/rate1.wav", "{out}"}, 3, "has a sample rate of 1 Hz"},
      {"IN cut short",
       {"render", "{dir}/short.wav", "{out}"},
       3,
       "IN '{dir}/short.wav' is shorter than its header says: the header promises 13230 frames (0.3 s), the "
       "file holds 6615 (0.1 s)"},
      {"three channels", {"render", "{dir}/three.wav", "{out}"}, 5, "has 3 channels; only mono and stereo"},
      {"unknown parameter",
       {"render", in, "{out}", "--set", "Loudness=3"},
       6,
       "unknown parameter 'Loudness'"},
      {"ambiguous parameter",
       {"render", in, "{out}", "--set", "Meter View=0"},
       6,
       "2 parameters are called 'Meter View'; name the one you mean by its number: '#5' or '#12'"},
      {"parameter number too big", {"render", in, "{out}", "--set", "#18=1"}, 6, "no parameter #18"},
      {"unknown program",
       {"render", in, "{out}", "--program", "Brickwall"},
       6,
       "unknown program 'Brickwall'"},
      {"program number too big",
       {"render", in, "{out}", "--program", "20"},
       6,
       "no program 20: the plug-in has 20"},
      {"above range",
       {"render", in, "{out}", "--set", "Amount=36.5"},
       7,
       "'36.5' is out of range: 'Amount' goes from 0.00 to 36.00"},
      {"below range with unit",
       {"render", in, "{out}", "--set", "Margin Level=-1.6 dB"},
       7,
       "'-1.6 dB' is out of range: 'Margin Level' goes from -1.50 dB to 0.00 dB"},
      {"between steps", {"render", in, "{out}", "--set", "Limiter=2.5"}, 7, "'Limiter' cannot take 2.5"},
      {"not a number",
       {"render", in, "{out}", "--set", "Amount=loud"},
       7,
       "'loud' is not a display text of 'Amount'"},
      {"wrong unit",
       {"render", in, "{out}", "--set", "Margin Level=-1 %"},
       7,
       "not a display text of 'Margin Level'"},
      {"not a display text",
       {"render", in, "{out}", "--set", "Oversample Mode=LINEAR"},
       7,
       "'LINEAR' is not a display text of 'Oversample Mode'; it takes 'OFF', 'MINIMAL LQ', 'MINIMAL HQ', "
       "'LINEAR LQ', 'LINEAR HQ'"},
      {"texts are exact", {"render", in, "{out}", "--set", "ISP Protect=On"}, 7, "it takes 'off', 'on'"},
      {"plug-in missing",
       {"render", "--plugin", "{dir}/none.so", in, "{out}"},
       8,
       "the plug-in failed to load"},
      {"plug-in not a library",
       {"render", "--plugin", "{dir}/in.wav", in, "{out}"},
       8,
       "the plug-in failed to load"},
      {"OUT is IN", {"render", in, in}, 9, "is the same file as IN"},
      {"OUT is IN by another path",
       {"render", in, "{dir}/folder.wav/../in.wav"},
       9,
       "is the same file as IN"},
      {"OUT folder missing",
       {"render", in, "{dir}/nowhere/out.wav"},
       10,
       "folder '{dir}/nowhere' does not exist"},
      {"OUT is a folder", {"render", in, "{dir}/folder.wav"}, 10, "is a folder"},
      {"preset library missing",
       {"render", in, "{out}", "--preset", "{dir}/none.xml:A"},
       11,
       "cannot read preset library"},
      {"preset library not XML",
       {"render", in, "{out}", "--preset", "{dir}/bad.xml:A"},
       11,
       "is not valid XML"},
      {"preset library other root",
       {"render", in, "{out}", "--preset", "{dir}/other.xml:A"},
       11,
       "its root element is <Other>, not <Presets>"},
      {"preset absent", {"render", in, "{out}", "--preset", "{dir}/lib.xml:Gone"}, 11, "has no entry 'Gone'"},
      {"preset not base64",
       {"render", in, "{out}", "--preset", "{dir}/lib.xml:Broken"},
       11,
       "holds no valid base64 state"},
      {"preset in two categories",
       {"render", in, "{out}", "--preset", "{dir}/lib.xml:Twice"},
       11,
       "is in more than one category"},
      {"state without a file", {"render", in, "{out}", "--state"}, 2, "--state needs a value"},
      {"state missing",
       {"render", in, "{out}", "--state", "{dir}/none.state"},
       11,
       "--state: cannot read state file '{dir}/none.state'"},
      {"state empty", {"render", in, "{out}", "--state", "{dir}/empty.state"}, 11, "is empty"},
      {"state a folder", {"render", in, "{out}", "--state", "{dir}/folder.state"}, 11, "is not a file"},
      {"state the plug-in refuses",
       {"render", in, "{out}", "--state", "{dir}/garbage.state"},
       11,
       "the plug-in refused the state in '{dir}/garbage.state'"},
  };
  const std::string inBytes = ReadBytes(Path("in.wav"));
  auto expand = [this](std::string text, const std::string& out) {
    for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir_);
    for (std::size_t at; (at = text.find("{out}")) != std::string::npos;) text.replace(at, 5, out);
    return text;
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.label);
    fs::create_directories(Path("case"));
    const std::string out = Path("case/out.wav");
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(expand(arg, out));
    const CommandResult r = Run(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(expand(c.mention, out)), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    // Nothing at all in OUT's folder: no OUT, no temporary file.
    EXPECT_TRUE(fs::is_empty(Path("case"))) << fs::directory_iterator(Path("case"))->path();
    fs::remove_all(Path("case"));
    EXPECT_EQ(ReadBytes(Path("in.wav")), inBytes);
  }
}

TEST_F(Render, UnreadableInIsAnInputError) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  WriteAudio(Path("in.wav"), Tone(0.1, 2, 1000.0, 0.5));
  chmod(Path("in.wav").c_str(), 0);
  const CommandResult r = Run({"render", Path("in.wav"), Path("out.wav")});
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(Path("out.wav")));
}

TEST_F(Render, FailureLeavesAnExistingOutUntouched) {
  WriteAudio(Path("in.wav"), Tone(0.2, 2, 1000.0, 0.5));
  std::ofstream(Path("out.wav")) << "previous render";
  const CommandResult r = Run({"render", Path("in.wav"), Path("out.wav"), "--set", "Amount=99"});
  EXPECT_EQ(r.exitCode, 7) << r.err;
  EXPECT_EQ(ReadBytes(Path("out.wav")), "previous render");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);  // appdata, in, out
}

// ---- Alignment --------------------------------------------------------------

// Impulses near both ends, on different channels: the first checks that the
// latency was dropped, the last that the tail was flushed. Small enough that
// the limiter leaves them alone (Amount 0), so their peaks stay where they are.
TEST_F(Render, OutputLinesUpWithInputSampleForSample) {
  constexpr std::int64_t kFrames = 30000;
  constexpr std::int64_t kFirst = 1000, kLast = kFrames - 40;
  Audio impulses{2, static_cast<int>(kRate), SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                 std::vector<double>(static_cast<std::size_t>(kFrames * 2), 0.0)};
  impulses.samples[static_cast<std::size_t>(kFirst * 2)] = 0.25;
  impulses.samples[static_cast<std::size_t>(kLast * 2 + 1)] = -0.25;
  WriteAudio(Path("in.wav"), impulses);

  const Json base = RenderJson({Path("in.wav"), Path("base.wav")});
  const double baseLatency = base["render"]["latency_samples"].number;
  ASSERT_GT(baseLatency, 0.0) << "without latency this test shows nothing";

  struct Case {
    const char* label;
    std::vector<std::string> options;
    // Over the default setting, from the oversampling and ISP formulas; a
    // negative value only asks for more latency than that much.
    double extraLatency;
  };
  const Case cases[] = {
      {"default", {}, 0},
      {"block 1", {"--block", "1"}, 0},
      {"block 7", {"--block", "7"}, 0},
      {"block longer than the latency", {"--block", "4096"}, 0},
      {"32-bit", {"--float"}, 0},
      {"linear HQ 2X", {"--set", "Oversample Mode=LINEAR HQ"}, 52},
      {"ISP at base rate", {"--set", "ISP Protect=on"}, static_cast<double>(IspDelayLength(kRate) - 1)},
      {"linear LQ 16X with ISP",
       {"--set", "Oversample Mode=LINEAR LQ", "--set", "Oversample Rate=16X", "--set", "ISP Protect=on"},
       -35},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args = {Path("in.wav"), Path("out.wav")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Json report = RenderJson(args);
    if (c.extraLatency >= 0) {
      EXPECT_EQ(report["render"]["latency_samples"].number, baseLatency + c.extraLatency);
    } else {
      EXPECT_GT(report["render"]["latency_samples"].number, baseLatency - c.extraLatency);
    }
    const Audio out = ReadAudio(Path("out.wav"));
    ASSERT_EQ(out.channels, 2);
    ASSERT_EQ(out.Frames(), kFrames);
    EXPECT_EQ(ArgMaxAbs(out, 0), kFirst);
    EXPECT_EQ(ArgMaxAbs(out, 1), kLast);
    EXPECT_GT(std::fabs(out.At(kFirst, 0)), 0.2);
    EXPECT_LT(out.At(kLast, 1), -0.2);
  }
}

TEST_F(Render, MonoIsProcessedAsDualMono) {
  const Audio stereo = Swell(1.0);
  Audio mono{1, stereo.rate, stereo.format, {}}, twin{2, stereo.rate, stereo.format, {}};
  for (std::int64_t i = 0; i < stereo.Frames(); ++i) {
    mono.samples.push_back(stereo.At(i, 0));
    twin.samples.push_back(stereo.At(i, 0));
    twin.samples.push_back(stereo.At(i, 0));
  }
  WriteAudio(Path("mono.wav"), mono);
  WriteAudio(Path("twin.wav"), twin);
  const CommandResult r = Run({"render", Path("mono.wav"), Path("mono-out.wav"), "--set", "Amount=12"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("processing it as dual mono"), std::string::npos) << r.err;
  ASSERT_EQ(Run({"render", Path("twin.wav"), Path("twin-out.wav"), "--set", "Amount=12"}).exitCode, 0);

  const Audio monoOut = ReadAudio(Path("mono-out.wav")), twinOut = ReadAudio(Path("twin-out.wav"));
  ASSERT_EQ(monoOut.channels, 1);
  ASSERT_EQ(monoOut.Frames(), mono.Frames());
  ASSERT_EQ(twinOut.Frames(), mono.Frames());
  double most = 0.0;
  for (std::int64_t i = 0; i < monoOut.Frames(); ++i)
    most = std::max(most, std::fabs(monoOut.At(i, 0) - twinOut.At(i, 0)));
  EXPECT_LT(most, kSame);
}

// ---- Report -----------------------------------------------------------------

TEST_F(Render, ReportAgreesWithAnIndependentMeter) {
  WriteAudio(Path("in.wav"), Swell(6.0));
  const Json report = RenderJson({Path("in.wav"), Path("out.wav"), "--set", "Amount=8"});
  const Meter in = Measure(Path("in.wav")), out = Measure(Path("out.wav"));
  EXPECT_NEAR(report["input"]["integrated_lufs"].number, in.integrated, 0.1);
  EXPECT_NEAR(report["output"]["integrated_lufs"].number, out.integrated, 0.1);
  EXPECT_NEAR(report["input"]["true_peak_dbtp"].number, in.truePeakDb, 0.1);
  EXPECT_NEAR(report["output"]["true_peak_dbtp"].number, out.truePeakDb, 0.1);
  EXPECT_NEAR(report["input"]["sample_peak_dbfs"].number, in.samplePeakDb, 0.1);
  EXPECT_NEAR(report["output"]["sample_peak_dbfs"].number, out.samplePeakDb, 0.1);
  // Not the input measured twice: 8 dB of gain into a limiter is louder.
  EXPECT_GT(out.integrated, in.integrated + 2.0);
}

// Momentary loudness (400 ms windows every 100 ms, gated at -70 LUFS) of a
// file, straight from libebur128: the start of each window and its loudness.
std::vector<std::pair<double, double>> MomentaryLoudness(const std::string& path) {
  const Audio audio = ReadAudio(path);
  ebur128_state* state = ebur128_init(static_cast<unsigned>(audio.channels),
                                      static_cast<unsigned long>(audio.rate), EBUR128_MODE_M);
  const std::int64_t hop = audio.rate / 10;
  std::vector<std::pair<double, double>> windows;
  for (std::int64_t start = 0; start + hop <= audio.Frames(); start += hop) {
    ebur128_add_frames_double(state, audio.samples.data() + start * audio.channels,
                              static_cast<std::size_t>(hop));
    if (start < 3 * hop) continue;
    double loudness = 0.0;
    ebur128_loudness_momentary(state, &loudness);
    windows.emplace_back(static_cast<double>(start - 3 * hop) / audio.rate, loudness);
  }
  ebur128_destroy(&state);
  return windows;
}

// Two programmes 12 dB into the limiter. A steady quiet tone only gains: the
// make-up gain, which made the old "largest gain reduction" read as nothing
// (or as a negative reduction), is no reduction at all. A loud tone with
// three 50 ms bursts 12 dB above it: the bursts are held at the ceiling, so
// they gain less than the whole, and the tone, which the bursts pull the
// whole below, gains more. Every figure is checked against our own meter.
TEST_F(Render, ReportsChangesAndTheMomentaryReductionAgainstTheLoudnessChange) {
  const double bursts[] = {1.0, 2.8, 4.6};
  struct Case {
    const char* label;
    double toneDb, burstDb;
  };
  for (const Case& c : {Case{"steady tone", -30.0, 0.0}, Case{"tone with bursts", -12.0, 12.0}}) {
    SCOPED_TRACE(c.label);
    Audio in = Tone(6.0, 2, 500.0, std::pow(10.0, c.toneDb / 20.0));
    for (std::int64_t i = 0; i < in.Frames(); ++i) {
      const double t = static_cast<double>(i) / kRate;
      for (double b : bursts) {
        if (t < b || t >= b + 0.05) continue;
        for (int ch = 0; ch < 2; ++ch)
          in.samples[static_cast<std::size_t>(2 * i + ch)] *= std::pow(10.0, c.burstDb / 20.0);
      }
    }
    WriteAudio(Path("in.wav"), in);
    const Json report = RenderJson({Path("in.wav"), Path("out.wav"), "--set", "Amount=12 dB"});
    const Meter before = Measure(Path("in.wav")), after = Measure(Path("out.wav"));
    const double change = after.integrated - before.integrated;
    EXPECT_NEAR(report["change"]["integrated_lu"].number, change, 0.05);
    EXPECT_NEAR(report["change"]["true_peak_db"].number, after.truePeakDb - before.truePeakDb, 0.05);
    EXPECT_NEAR(report["change"]["sample_peak_db"].number, after.samplePeakDb - before.samplePeakDb, 0.05);

    // Each window's gain against the change, from our own meter.
    const auto inWindows = MomentaryLoudness(Path("in.wav")), outWindows = MomentaryLoudness(Path("out.wav"));
    ASSERT_EQ(inWindows.size(), outWindows.size());
    std::vector<double> reductions;
    double largest = -HUGE_VAL, at = 0.0;
    for (std::size_t w = 0; w < inWindows.size(); ++w) {
      const double r = change - (outWindows[w].second - inWindows[w].second);
      if (r > largest) std::tie(largest, at) = std::make_pair(r, inWindows[w].first);
      reductions.push_back(r);
    }
    std::nth_element(reductions.begin(), reductions.begin() + reductions.size() / 2, reductions.end());
    const Json& m = report["momentary_reduction"];
    EXPECT_NEAR(m["relative_to_lu"].number, change, 0.05);
    EXPECT_NEAR(m["largest_db"].number, largest, 0.05);
    EXPECT_NEAR(m["at_seconds"].number, at, 0.05);
    EXPECT_NEAR(m["typical_db"].number, reductions[reductions.size() / 2], 0.05);
    EXPECT_EQ(m["window_ms"].number, 400.0);

    // And what the figures mean.
    EXPECT_GT(change, 4.0);
    if (c.burstDb == 0.0) {
      EXPECT_LT(std::fabs(m["largest_db"].number), 0.2);
      EXPECT_LT(std::fabs(m["typical_db"].number), 0.2);
    } else {
      EXPECT_GT(m["largest_db"].number, 2.0);
      EXPECT_TRUE(std::any_of(std::begin(bursts), std::end(bursts), [&](double b) {
        return m["at_seconds"].number > b - 0.45 && m["at_seconds"].number < b + 0.1;
      })) << m["at_seconds"].number;
      EXPECT_LT(m["typical_db"].number, -0.5);
    }
  }

  // The text report names what it measured.
  const CommandResult text = Run({"render", Path("in.wav"), Path("text.wav"), "--set", "Amount=12 dB"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  for (const char* words : {"change", "momentary loudness against the +", " LU change of the whole",
                            "largest reduction", "dB down at", "typical (median)", "dB up"}) {
    EXPECT_NE(text.out.find(words), std::string::npos) << words << "\n" << text.out;
  }
}

TEST_F(Render, JsonReportHasTheFiguresOfBothFiles) {
  WriteAudio(Path("in.wav"), Tone(1.5, 2, 440.0, 0.3, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000.0));
  const Json report = RenderJson({Path("in.wav"), Path("out.wav"), "--block", "300"});
  ASSERT_EQ(report.type, Json::Type::Object);
  for (const char* side : {"input", "output"}) {
    SCOPED_TRACE(side);
    ASSERT_TRUE(report.Has(side));
    for (const char* key : {"integrated_lufs", "loudness_range_lu", "true_peak_dbtp", "sample_peak_dbfs"}) {
      ASSERT_TRUE(report[side].Has(key)) << key;
      EXPECT_EQ(report[side][key].type, Json::Type::Number) << key;
    }
  }
  EXPECT_EQ(report["input"]["file"].text, Path("in.wav"));
  EXPECT_EQ(report["output"]["file"].text, Path("out.wav"));
  // A 0.3 sine: sample peak 20·log10(0.3) = -10.46 dBFS.
  EXPECT_NEAR(report["input"]["sample_peak_dbfs"].number, -10.46, 0.02);
  EXPECT_EQ(report["render"]["sample_rate"].number, 48000.0);
  EXPECT_EQ(report["render"]["frames"].number, 72000.0);
  EXPECT_EQ(report["render"]["block_size"].number, 300.0);
  EXPECT_EQ(report["render"]["precision"].text, "64-bit float");
  EXPECT_EQ(ReadAudio(Path("out.wav")).rate, 48000);
}

TEST_F(Render, SilenceReportsNullLoudnessAndStillParses) {
  Audio silence{2, static_cast<int>(kRate), SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                std::vector<double>(88200, 0.0)};
  WriteAudio(Path("in.wav"), silence);
  const Json report = RenderJson({Path("in.wav"), Path("out.wav")});
  EXPECT_EQ(report["input"]["integrated_lufs"].type, Json::Type::Null);
  EXPECT_EQ(report["input"]["sample_peak_dbfs"].type, Json::Type::Null);
  EXPECT_EQ(report["momentary_reduction"]["largest_db"].type, Json::Type::Null);
  EXPECT_EQ(report["change"]["integrated_lu"].type, Json::Type::Null);
}

// ---- Settings ---------------------------------------------------------------

// A loud tone pushed into the ceiling: the output's sample peak is the
// ceiling, so it shows which "Margin Level" the plug-in really got.
TEST_F(Render, SetTakesNumbersWithOrWithoutUnitAndDisplayTexts) {
  WriteAudio(Path("in.wav"), Tone(1.0, 2, 997.0, 0.9));
  const std::vector<std::string> loud = {"--set", "Amount=12", "--bits", "float"};
  auto render = [&](const std::string& out, std::vector<std::string> sets) {
    std::vector<std::string> args = {"render", Path("in.wav"), Path(out)};
    args.insert(args.end(), loud.begin(), loud.end());
    args.insert(args.end(), sets.begin(), sets.end());
    const CommandResult r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return Path(out);
  };
  const std::string plain = render("plain.wav", {"--set", "Margin Level=-1.2"});
  EXPECT_LT(MaxDifference(render("unit.wav", {"--set", "Margin Level=-1.2 dB"}), plain), kSame);
  EXPECT_LT(MaxDifference(render("unit-tight.wav", {"--set", "Margin Level=-1.2dB"}), plain), kSame);
  EXPECT_LT(MaxDifference(render("folded.wav", {"--set", "margin level=-1.20"}), plain), kSame);
  EXPECT_LT(MaxDifference(render("number.wav", {"--set", "#2=-1.2"}), plain), kSame);
  EXPECT_GT(MaxDifference(render("default.wav", {}), plain), kDifferent);

  const double ceiling = std::pow(10.0, -1.2 / 20.0);
  const Meter set = Measure(Path("plain.wav")), standard = Measure(Path("default.wav"));
  EXPECT_LE(set.samplePeakDb, -1.2 + 0.01);
  EXPECT_GT(set.samplePeakDb, -1.2 - 0.3) << "the limiter should reach its ceiling " << ceiling;
  EXPECT_GT(standard.samplePeakDb, -1.2 + 0.3);  // default -0.5 dB

  // "Amount" names no unit: the one people call it by is taken, and said.
  const CommandResult withUnit = Run({"render", Path("in.wav"), Path("amount-db.wav"), "--bits", "float",
                                      "--set", "Amount=12 dB", "--set", "Margin Level=-1.2"});
  EXPECT_EQ(withUnit.exitCode, 0) << withUnit.err;
  EXPECT_NE(withUnit.err.find("the parameter names no unit; '12 dB' is taken as 12"), std::string::npos)
      << withUnit.err;
  EXPECT_LT(MaxDifference(Path("amount-db.wav"), plain), kSame);

  // Display texts: the margin choice by its text sets the level it names.
  render("setting.wav", {"--set", "Margin Setting=-1.0dB", "--set", "Margin Level=-1.0"});
  EXPECT_LE(Measure(Path("setting.wav")).samplePeakDb, -1.0 + 0.01);
}

// --set on a plug-in of other people's making, by what a host sees of it:
// LSP Limiter parses no typed text, so its switches, lists and numbers are
// found on its display. Its threshold "th" sets the output's peak while
// "boost" is off; "boost" on lifts the output back to full scale; its
// oversampling "ovs" shows in the latency the report compensated.
TEST_F(Render, SetWorksOnAThirdPartyPluginForSwitchesListsAndNumbers) {
  constexpr const char* kLsp = "/usr/lib/vst/lsp-plugins/limiter-stereo.so";
  if (!fs::exists(kLsp)) GTEST_SKIP() << kLsp << " is not installed (Debian package lsp-plugins-vst)";
  WriteAudio(Path("in.wav"), Tone(1.0, 2, 997.0, 0.9));
  // LSP's wrapper unloads its core with heap blocks still held, which
  // LeakSanitizer would blame on us.
  const std::string env =
      "APPDATA=" + ShellQuote(appdata_) + " ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 ";
  auto render = [&](const std::string& out, const std::vector<std::string>& sets, int exitCode = 0) {
    std::vector<std::string> args = {"render", "--plugin", kLsp,           "--json",
                                     "--bits", "float",    Path("in.wav"), Path(out)};
    for (const std::string& set : sets) args.insert(args.end(), {"--set", set});
    const CommandResult r = RunTessaro(args, env);
    EXPECT_EQ(r.exitCode, exitCode) << r.err;
    return r;
  };
  render("held.wav", {"boost=off", "th=-6 dB"});
  EXPECT_NEAR(Measure(Path("held.wav")).samplePeakDb, -6.0, 0.3);
  render("plain.wav", {"boost=off", "th=-6"});
  EXPECT_LT(MaxDifference(Path("plain.wav"), Path("held.wav")), kSame);
  render("lifted.wav", {"boost=on", "th=-6 dB"});
  EXPECT_GT(Measure(Path("lifted.wav")).samplePeakDb, -1.5);

  Json none, oversampled;
  ASSERT_TRUE(ParseJson(render("none.wav", {"ovs=None"}).out, &none));
  ASSERT_TRUE(ParseJson(render("oversampled.wav", {"ovs=Full x4"}).out, &oversampled));
  EXPECT_GT(oversampled["render"]["latency_samples"].number, none["render"]["latency_samples"].number);

  struct Refused {
    std::string set;
    std::string mention;
  };
  const Refused refused[] = {
      {"th=-70 dB", "'-70 dB' is out of range: 'th' goes from"},
      {"ovs=Many", "'Many' is not a display text of 'ovs'; it takes 'None', "},
      {"boost=Off", "it takes 'off', 'on'"},
      {"th=-6 %", "not a display text of 'th' nor a number in dB"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.set);
    const CommandResult result = render("refused.wav", {r.set}, 7);
    EXPECT_NE(result.err.find(r.mention), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(Path("refused.wav")));
  }
}

TEST_F(Render, ProgramByNumberOrName) {
  WriteAudio(Path("in.wav"), Swell(1.5));
  auto render = [&](const std::string& out, const std::string& program) {
    const CommandResult r = Run(
        {"render", Path("in.wav"), Path(out), "--bits", "float", "--program", program, "--set", "Amount=10"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return Path(out);
  };
  const std::string byNumber = render("6.wav", "6");
  EXPECT_LT(MaxDifference(render("name.wav", "Loud/Punch"), byNumber), kSame);
  EXPECT_LT(MaxDifference(render("folded.wav", "loud/punch"), byNumber), kSame);
  EXPECT_GT(MaxDifference(render("default.wav", "0"), byNumber), kDifferent);
  EXPECT_GT(MaxDifference(render("clean.wav", "Clean"), byNumber), kDifferent);
}

// The preset file holds program 6's state, as the plug-in hands it to a host;
// loading it must sound exactly like choosing the program.
TEST_F(Render, PresetIsLoadedAsAProgramChunk) {
  setenv("APPDATA", appdata_.c_str(), 1);
  std::string error;
  std::unique_ptr<host::Plugin> plugin = host::Plugin::Load(TESSARO_PLUGIN_PATH, host::HostOptions{}, &error);
  ASSERT_NE(plugin, nullptr) << error;
  plugin->Open();
  plugin->SetProgram(6);
  std::vector<std::uint8_t> chunk = plugin->GetChunk(true);
  plugin.reset();
  ASSERT_GT(chunk.size(), 8u);
  // A preset stores the state alone, without the chunk's 'pfft' header.
  if (std::equal(chunk.begin(), chunk.begin() + 4, "pfft")) chunk.erase(chunk.begin(), chunk.begin() + 8);
  std::ofstream(Path("lib.xml")) << "<?xml version=\"1.0\"?>\n<Presets>\n"
                                 << "  <preset category=\"\" preset=\"Other\">AAAAAAAA</preset>\n"
                                 << "  <preset category=\"Factory\" preset=\"Punchy\">" << Base64(chunk)
                                 << "</preset>\n</Presets>\n";

  WriteAudio(Path("in.wav"), Swell(1.5));
  auto render = [&](const std::string& out, const std::vector<std::string>& how) {
    std::vector<std::string> args = {"render", Path("in.wav"), Path(out),  "--bits",
                                     "float",  "--set",        "Amount=10"};
    args.insert(args.end(), how.begin(), how.end());
    const CommandResult r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return Path(out);
  };
  const std::string program = render("program.wav", {"--program", "6"});
  EXPECT_LT(MaxDifference(render("preset.wav", {"--preset", Path("lib.xml") + ":Punchy"}), program), kSame);
  EXPECT_LT(MaxDifference(render("category.wav", {"--preset", Path("lib.xml") + ":Factory/Punchy"}), program),
            kSame);
  EXPECT_GT(MaxDifference(render("plain.wav", {}), program), kDifferent);
}

// A state file holds the program chunk as the plug-in hands it out. It is
// applied after --program (so it wins) and before --set (so they refine it).
TEST_F(Render, StateFileIsAProgramChunkBetweenProgramAndSet) {
  setenv("APPDATA", appdata_.c_str(), 1);
  std::string error;
  std::unique_ptr<host::Plugin> plugin = host::Plugin::Load(TESSARO_PLUGIN_PATH, host::HostOptions{}, &error);
  ASSERT_NE(plugin, nullptr) << error;
  plugin->Open();
  plugin->SetProgram(6);
  const std::vector<std::uint8_t> chunk = plugin->GetChunk(true);
  plugin.reset();
  ASSERT_GT(chunk.size(), 8u);
  std::ofstream(Path("punch.state"), std::ios::binary)
      .write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));

  WriteAudio(Path("in.wav"), Swell(1.5));
  auto render = [&](const std::string& out, const std::vector<std::string>& how) {
    std::vector<std::string> args = {"render", Path("in.wav"), Path(out), "--bits", "float"};
    args.insert(args.end(), how.begin(), how.end());
    const CommandResult r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return Path(out);
  };
  const std::string program = render("program.wav", {"--program", "6", "--set", "Amount=10"});
  const std::string state = Path("punch.state");
  EXPECT_LT(MaxDifference(render("state.wav", {"--state", state, "--set", "Amount=10"}), program), kSame);
  EXPECT_LT(MaxDifference(render("after.wav", {"--program", "Clean", "--state", state, "--set", "Amount=10"}),
                          program),
            kSame);
  EXPECT_GT(MaxDifference(render("unset.wav", {"--state", state}), program), kDifferent);
  EXPECT_GT(MaxDifference(render("plain.wav", {"--set", "Amount=10"}), program), kDifferent);
}

// The state `tessaro edit` saves on its way out is what render then loads:
// a session's program survives into the bounce, and loading and saving it
// again in the editor keeps it.
TEST_F(Render, StateSavedByEditLoadsInRenderAndBackInEdit) {
  auto edit = [&](const std::vector<std::string>& how) {
    std::vector<std::string> args = {"edit", "--seconds", "0.5", "--no-audio", "--virtual-display"};
    args.insert(args.end(), how.begin(), how.end());
    const CommandResult r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
  };
  edit({"--program", "Loud/Punch", "--set", "Amount=10", "--save-state", Path("session.state")});
  ASSERT_TRUE(fs::exists(Path("session.state")));
  edit({"--state", Path("session.state"), "--save-state", Path("again.state")});

  WriteAudio(Path("in.wav"), Swell(1.5));
  auto render = [&](const std::string& out, const std::vector<std::string>& how) {
    std::vector<std::string> args = {"render", Path("in.wav"), Path(out), "--bits", "float"};
    args.insert(args.end(), how.begin(), how.end());
    const CommandResult r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return Path(out);
  };
  const std::string program = render("program.wav", {"--program", "Loud/Punch", "--set", "Amount=10"});
  EXPECT_LT(MaxDifference(render("session.wav", {"--state", Path("session.state")}), program), kSame);
  EXPECT_LT(MaxDifference(render("again.wav", {"--state", Path("again.state")}), program), kSame);
  EXPECT_GT(MaxDifference(render("default.wav", {}), program), kDifferent);
}

// ---- Formats ----------------------------------------------------------------

TEST_F(Render, OutFormatFollowsExtensionAndDepthFollowsIn) {
  struct Case {
    int inFormat;
    const char* out;
    std::vector<std::string> options;
    int outFormat;
    std::string note;  // on stderr when IN's depth does not fit OUT's type
  };
  const Case cases[] = {
      {SF_FORMAT_WAV | SF_FORMAT_PCM_24, "a.wav", {}, SF_FORMAT_WAV | SF_FORMAT_PCM_24, ""},
      {SF_FORMAT_WAV | SF_FORMAT_PCM_16, "b.flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, ""},
      {SF_FORMAT_WAV | SF_FORMAT_FLOAT, "c.aiff", {}, SF_FORMAT_AIFF | SF_FORMAT_FLOAT, ""},
      {SF_FORMAT_WAV | SF_FORMAT_FLOAT, "d.flac", {"--bits", "24"}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, ""},
      {SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "e.WAV", {"--bits", "16"}, SF_FORMAT_WAV | SF_FORMAT_PCM_16, ""},
      {SF_FORMAT_WAV | SF_FORMAT_PCM_16, "f.ogg", {}, SF_FORMAT_OGG | SF_FORMAT_VORBIS, ""},
      {SF_FORMAT_OGG | SF_FORMAT_VORBIS, "g.wav", {}, SF_FORMAT_WAV | SF_FORMAT_PCM_24, ""},
      // A DAW's float bounce into FLAC: the nearest depth FLAC holds.
      {SF_FORMAT_WAV | SF_FORMAT_FLOAT,
       "h.flac",
       {},
       SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
       "FLAC cannot hold IN's 32-bit float samples; writing 24-bit"},
      {SF_FORMAT_WAV | SF_FORMAT_DOUBLE,
       "i.flac",
       {},
       SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
       "FLAC cannot hold IN's 64-bit float samples; writing 24-bit"},
      {SF_FORMAT_WAV | SF_FORMAT_PCM_32,
       "j.flac",
       {},
       SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
       "FLAC cannot hold IN's 32-bit integer samples; writing 24-bit"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    const std::string in = Path("in" + std::to_string(n++) +
                                ((c.inFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC  ? ".flac"
                                 : (c.inFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG ? ".ogg"
                                                                                      : ".wav"));
    WriteAudio(in, Tone(0.5, 2, 440.0, 0.3, c.inFormat));
    std::vector<std::string> args = {"render", in, Path(c.out)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CommandResult r = Run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Audio out = ReadAudio(Path(c.out));
    EXPECT_EQ(out.format, c.outFormat);
    EXPECT_EQ(out.Frames(), static_cast<std::int64_t>(0.5 * kRate));
    if (c.note.empty()) {
      EXPECT_EQ(r.err.find("cannot hold"), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
    }
  }
}

// A file cut off (a failed copy, a full disk) still has a header promising
// all of it. The render fails before writing anything, unless the user
// accepts what is there, which then renders in full and is said.
TEST_F(Render, ShortInFailsUnlessAllowedAndThenRendersWhatIsThere) {
  struct Case {
    const char* file;
    int format;
    std::uintmax_t cut;  // bytes from the end
  };
  const Case cases[] = {
      {"wav16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050 * 4},
      {"wavfloat.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 22050 * 8},
      {"aiff24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 22050 * 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Audio whole = Tone(1.0, 2, 440.0, 0.3, c.format);
    WriteAudio(Path(c.file), whole);
    CutOff(Path(c.file), c.cut);
    const std::int64_t holds = ReadAudio(Path(c.file)).Frames();
    ASSERT_LT(holds, whole.Frames()) << "the cut left the file whole";

    const CommandResult refused = Run({"render", Path(c.file), Path("out.wav")});
    EXPECT_EQ(refused.exitCode, 3) << refused.err;
    EXPECT_NE(
        refused.err.find(fmt::format("the header promises {} frames (1.0 s), the file holds {} ({:.1f} s)",
                                     whole.Frames(), holds, holds / kRate)),
        std::string::npos)
        << refused.err;
    EXPECT_FALSE(fs::exists(Path("out.wav")));

    const CommandResult allowed = Run({"render", "--allow-short", Path(c.file), Path("out.wav")});
    ASSERT_EQ(allowed.exitCode, 0) << allowed.err;
    EXPECT_NE(
        allowed.err.find(fmt::format("holds {} of the {} frames its header promises", holds, whole.Frames())),
        std::string::npos)
        << allowed.err;
    EXPECT_EQ(ReadAudio(Path("out.wav")).Frames(), holds);
    fs::remove(Path("out.wav"));
  }
}

// MP3 has no frame count, only the decoder's estimate from the bit rate and
// the size, which a cut-off or padded file misses: it is no sign of a cut-off
// file. Such an IN is rendered to the end the decoder reaches, without
// --allow-short; OUT holds exactly what IN decodes to.
TEST_F(Render, Mp3IsReadToItsEndWhateverItsEstimatedLengthSays) {
  WriteAudio(Path("whole.mp3"), Tone(2.0, 2, 440.0, 0.3, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III));
  ASSERT_TRUE(fs::exists(Path("whole.mp3"))) << "this libsndfile cannot write MP3";
  fs::copy_file(Path("whole.mp3"), Path("cut.mp3"));
  CutOff(Path("cut.mp3"), fs::file_size(Path("cut.mp3")) / 3);
  for (const char* name : {"whole.mp3", "cut.mp3"}) {
    SCOPED_TRACE(name);
    // What the decoder gives when read until it stops.
    SF_INFO info{};
    SNDFILE* file = sf_open(Path(name).c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<double> decoded;
    std::vector<double> chunk(4096 * static_cast<std::size_t>(info.channels));
    for (sf_count_t got; (got = sf_readf_double(file, chunk.data(), 4096)) > 0;)
      decoded.insert(decoded.end(), chunk.begin(), chunk.begin() + got * info.channels);
    sf_close(file);
    const auto holds = static_cast<std::int64_t>(decoded.size()) / info.channels;
    if (std::string(name) == "cut.mp3") {
      ASSERT_LT(holds, info.frames) << "the estimate no longer overshoots";
    }

    const CommandResult r = Run({"render", Path(name), Path("out.wav"), "--bits", "float"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("allow-short"), std::string::npos) << r.err;
    const Audio out = ReadAudio(Path("out.wav"));
    ASSERT_EQ(out.Frames(), holds);
    // The last frames are IN's own, not silence or a truncation.
    double tail = 0.0;
    for (std::int64_t i = holds - 1000; i < holds; ++i) tail = std::max(tail, std::fabs(out.At(i, 0)));
    EXPECT_GT(tail, 0.1);
    fs::remove(Path("out.wav"));
  }
}

// ---- Master -----------------------------------------------------------------

// Something a limiter is used on: kick, snare and hi-hat, a bass line and a
// chord, with a quiet first half and a loud second half, peaks well above
// the body of the mix. Fixed seed: the same every run.
Audio Music(double seconds, double level, int format = SF_FORMAT_WAV | SF_FORMAT_PCM_24) {
  Audio audio{2, static_cast<int>(kRate), format, {}};
  const auto frames = static_cast<std::size_t>(seconds * kRate);
  std::uint32_t noise = 12345;
  auto random = [&noise] {
    noise = noise * 1664525u + 1013904223u;
    return static_cast<double>(noise) / 2147483648.0 - 1.0;
  };
  const double beat = 0.25;  // 120 bpm, in eighths
  const double bass[] = {55.0, 55.0, 65.4, 73.4};
  double hat = 0.0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double inBeat = std::fmod(t, beat);
    const int step = static_cast<int>(t / beat);
    const double section = t < seconds / 2 ? 0.35 : 1.0;
    const double kick =
        step % 4 == 0
            ? std::sin(2.0 * std::numbers::pi * (50.0 + 120.0 * std::exp(-inBeat * 30.0)) * inBeat) *
                  std::exp(-inBeat * 9.0)
            : 0.0;
    const double snare = step % 4 == 2 ? random() * std::exp(-inBeat * 18.0) : 0.0;
    hat = 0.6 * hat + 0.4 * random();
    const double hats = (random() - hat) * std::exp(-inBeat * 60.0) * 0.3;
    const double f = bass[(step / 8) % 4];
    const double b = std::tanh(3.0 * std::sin(2.0 * std::numbers::pi * f * t)) * 0.5;
    double chord = 0.0;
    for (double ratio : {2.0, 2.52, 3.0, 3.78})
      chord += std::sin(2.0 * std::numbers::pi * f * ratio * t) * 0.12;
    const double swell = 0.6 + 0.4 * std::sin(2.0 * std::numbers::pi * t / 1.7);
    const double left = section * (0.9 * kick + 0.5 * snare + hats + 0.6 * b + swell * chord);
    const double right = section * (0.9 * kick + 0.45 * snare - hats + 0.6 * b + swell * 0.8 * chord);
    audio.samples.push_back(level * left);
    audio.samples.push_back(level * right);
  }
  return audio;
}

// OUT at the target within 0.1 LU and at or under the ceiling by our own
// meter, for targets that need the limiter hard at work, barely, and not at
// all (the trim turns IN down; further down than the trim reaches, a plain
// gain before the plug-in goes on), a ceiling below the knob's range, 16-bit
// output, Ogg Vorbis (whose encoder overshoots the peaks), and an MP3 IN cut
// short, which is read to its end.
TEST_F(Render, MasterLandsOnTheTargetUnderTheCeiling) {
  WriteAudio(Path("music.wav"), Music(6.0, 0.5));
  WriteAudio(Path("music.mp3"), Music(6.0, 0.5, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III));
  CutOff(Path("music.mp3"), fs::file_size(Path("music.mp3")) / 5);
  struct Case {
    const char* in;
    const char* out;
    double target, ceiling;
  };
  const Case cases[] = {
      {"music.wav", "m14.wav", -14.0, -1.0}, {"music.wav", "m10.wav", -10.0, -1.0},
      {"music.wav", "m23.wav", -23.0, -1.0}, {"music.wav", "m14c2.flac", -14.0, -2.0},
      {"music.wav", "m14.ogg", -14.0, -1.0}, {"music.mp3", "mp3.wav", -14.0, -1.0},
      {"music.wav", "m40.wav", -40.0, -1.0}, {"music.wav", "m8.wav", -8.5, -1.0},
  };
  const double inputLufs = Measure(Path("music.wav")).integrated;
  ASSERT_GT(inputLufs, -22.0) << "IN must be louder than -23 LUFS for the trim case";
  ASSERT_LT(inputLufs, -15.0) << "IN must be quieter than -14 LUFS for the drive cases";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    std::vector<std::string> args = {"master",
                                     "--target-lufs",
                                     fmt::format("{}", c.target),
                                     "--ceiling",
                                     fmt::format("{}", c.ceiling),
                                     Path(c.in),
                                     Path(c.out),
                                     "--json"};
    if (std::string(c.out) == "m14c2.flac") args.push_back("--bits"), args.push_back("16");
    if (std::string(c.out) == "m10.wav") args.push_back("--plot"), args.push_back(Path("m10.png"));
    const CommandResult r = Run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Json json;
    ASSERT_TRUE(ParseJson(r.out, &json)) << r.out;
    const Meter out = Measure(Path(c.out));
    EXPECT_NEAR(out.integrated, c.target, 0.1);
    EXPECT_LE(out.truePeakDb, c.ceiling);
    EXPECT_NEAR(json["output"]["integrated_lufs"].number, out.integrated, 0.01);
    const double passes = json["master"]["passes"].number;
    EXPECT_GE(passes, 1);
    EXPECT_LE(passes, 10) << "the search does not use the monotone loudness";
    if (c.target == -23.0) {
      EXPECT_LT(json["master"]["input_trim_db"].number, 0.0);
    }
    if (c.target == -40.0) {
      EXPECT_DOUBLE_EQ(json["master"]["input_trim_db"].number, -12.0);
      EXPECT_LT(json["master"]["gain_before_db"].number, 0.0);
    }
    if (c.ceiling < -1.5) {
      EXPECT_DOUBLE_EQ(json["master"]["margin_level_db"].number, -1.5);
      EXPECT_NEAR(json["master"]["gain_after_db"].number, c.ceiling + 1.5, 0.05);
    }
    EXPECT_EQ(ReadAudio(Path(c.out)).Frames(), ReadAudio(Path(c.in)).Frames());
  }
  // The picture: a PNG of 1600 x 900 (width and height in its header).
  const std::string png = ReadBytes(Path("m10.png"));
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  auto be32 = [&png](std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(png[at])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 2])) << 8) |
           static_cast<unsigned char>(png[at + 3]);
  };
  EXPECT_EQ(be32(16), 1600u);
  EXPECT_EQ(be32(20), 900u);
  // OUT's true-peak maxima are marked by red triangles: the few highest, not
  // every column the limiter holds at the ceiling. A mark is a cluster of
  // columns holding a vertical run of its red; the ceiling's dashes and the
  // legend's strokes are too thin to count.
  const std::optional<Png> picture = ReadPng(Path("m10.png"));
  ASSERT_TRUE(picture.has_value());
  auto red = [&](int x, int y) {
    const std::uint8_t* p = &picture->rgb[static_cast<std::size_t>((y * picture->width + x) * 3)];
    return std::abs(p[0] - 242) <= 3 && std::abs(p[1] - 77) <= 3 && std::abs(p[2] - 64) <= 3;
  };
  // Columns of one mark lie within its width of each other.
  int marks = 0, last = -100;
  for (int x = 0; x < picture->width; ++x) {
    int run = 0, longest = 0;
    for (int y = 0; y < picture->height; ++y) {
      run = red(x, y) ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    if (longest < 5) continue;
    if (x - last > 18) ++marks;
    last = x;
  }
  EXPECT_GE(marks, 1);
  EXPECT_LE(marks, 8);
  // Nothing is drawn into the margin of the axis labels but the labels, in
  // grey: no curve or envelope strays out of its panel.
  int coloured = 0;
  for (int y = 0; y < picture->height; ++y) {
    for (int x = 0; x < 90; ++x) {
      const std::uint8_t* p = &picture->rgb[static_cast<std::size_t>((y * picture->width + x) * 3)];
      if (std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 30) ++coloured;
    }
  }
  EXPECT_EQ(coloured, 0);
}

TEST_F(Render, MasterRefusesWhatItCannotDoAndWritesNothing) {
  WriteAudio(Path("music.wav"), Music(4.0, 0.9));
  WriteAudio(Path("silence.wav"), Tone(2.0, 2, 440.0, 0.0));
  WriteAudio(Path("whisper.wav"), Tone(2.0, 2, 440.0, 1e-4));  // about -83 LUFS, under the gate
  const std::string out = Path("out.wav");
  const ErrorCase cases[] = {
      {"target louder than the ceiling allows: every peak is held there",
       {"--target-lufs", "-5", "--ceiling", "-6", "--plot", "{dir}/plot.png", "{dir}/music.wav", "{out}"},
       12,
       "out of reach"},
      {"silence", {"--target-lufs", "-14", "{dir}/silence.wav", "{out}"}, 13, "no integrated loudness"},
      {"under the gate",
       {"--target-lufs", "-14", "{dir}/whisper.wav", "{out}"},
       13,
       "no integrated loudness"},
      {"target too low", {"--target-lufs", "-41", "{dir}/music.wav", "{out}"}, 2, "--target-lufs wants"},
      {"target too high", {"--target-lufs", "-4.9", "{dir}/music.wav", "{out}"}, 2, "--target-lufs wants"},
      {"target no number", {"--target-lufs", "loud", "{dir}/music.wav", "{out}"}, 2, "--target-lufs wants"},
      {"no target", {"{dir}/music.wav", "{out}"}, 2, "no --target-lufs"},
      {"ceiling too high",
       {"--target-lufs", "-14", "--ceiling", "0.5", "{dir}/music.wav", "{out}"},
       2,
       "--ceiling wants"},
      {"ceiling too low",
       {"--target-lufs", "-14", "--ceiling", "-6.1", "{dir}/music.wav", "{out}"},
       2,
       "--ceiling wants"},
      {"plot not a PNG",
       {"--target-lufs", "-14", "--plot", "{dir}/plot.jpg", "{dir}/music.wav", "{out}"},
       2,
       "--plot wants"},
      {"a setting the search owns",
       {"--target-lufs", "-14", "--set", "Amount=3", "{dir}/music.wav", "{out}"},
       2,
       "master sets this parameter itself"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args = {"master"};
    for (std::string a : c.args) {
      if (a.starts_with("{dir}")) a = dir_ + a.substr(5);
      if (a == "{out}") a = out;
      args.push_back(a);
    }
    const CommandResult r = Run(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.mention), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(Path("plot.png")));
    for (const auto& entry : fs::directory_iterator(dir_))
      EXPECT_EQ(entry.path().filename().string().find(".tessaro-"), std::string::npos) << entry.path();
  }
  // The nearest reachable loudness is named: the loudest the drive gave,
  // short of the target.
  const CommandResult r = Run({"master", "--target-lufs", "-5", "--ceiling", "-6", Path("music.wav"), out});
  const std::size_t at = r.err.find("the loudest OUT the drive reaches is ");
  ASSERT_NE(at, std::string::npos) << r.err;
  const double loudest = std::strtod(r.err.c_str() + at + 37, nullptr);
  EXPECT_LT(loudest, -5.1) << r.err;
  EXPECT_GT(loudest, -14.0) << r.err;
}

// The loudness of files played one after the other, gated together.
double AlbumLoudness(const std::vector<std::string>& paths) {
  std::vector<ebur128_state*> states;
  for (const std::string& path : paths) {
    const Audio audio = ReadAudio(path);
    ebur128_state* state = ebur128_init(static_cast<unsigned>(audio.channels),
                                        static_cast<unsigned long>(audio.rate), EBUR128_MODE_I);
    ebur128_add_frames_double(state, audio.samples.data(), static_cast<std::size_t>(audio.Frames()));
    states.push_back(state);
  }
  double loudness = NAN;
  ebur128_loudness_global_multiple(states.data(), states.size(), &loudness);
  for (ebur128_state* state : states) ebur128_destroy(&state);
  return loudness;
}

// One setting for the album: the album on the target, every track where it
// was against the others; --per-track: each on the target. Names kept, type
// from --format (an MP3 IN becomes FLAC without it).
TEST_F(Render, MasterAlbumPutsTheAlbumOnTheTargetAndKeepsTheTracksPlaces) {
  fs::create_directories(Path("album"));
  fs::create_directories(Path("each"));
  const std::vector<std::pair<std::string, double>> songs = {
      {"quiet.wav", 0.2}, {"middle.wav", 0.45}, {"loud.mp3", 0.9}};
  std::vector<std::string> ins;
  for (const auto& [name, level] : songs) {
    WriteAudio(Path(name), Music(3.0, level,
                                 name.ends_with(".mp3") ? SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III
                                                        : SF_FORMAT_WAV | SF_FORMAT_PCM_24));
    ins.push_back(Path(name));
  }
  const std::vector<std::string> albumOuts = {Path("album/quiet.wav"), Path("album/middle.wav"),
                                              Path("album/loud.flac")};
  std::vector<std::string> args = {"master",      "--target-lufs", "-14",    "--out-dir",
                                   Path("album"), "--json",        "--plot", Path("album/plot.png")};
  args.insert(args.end(), ins.begin(), ins.end());
  CommandResult r = Run(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // A picture of the album and one of each track.
  for (const char* picture : {"plot.png", "plot-quiet.png", "plot-middle.png", "plot-loud.png"})
    EXPECT_EQ(ReadBytes(Path(std::string("album/") + picture)).substr(0, 4), "\x89PNG") << picture;
  Json json;
  ASSERT_TRUE(ParseJson(r.out, &json)) << r.out;
  EXPECT_NEAR(AlbumLoudness(albumOuts), -14.0, 0.1);
  EXPECT_NEAR(json["album"]["output_lufs"].number, AlbumLoudness(albumOuts), 0.01);
  const double albumIn = AlbumLoudness(ins);
  for (std::size_t i = 0; i < ins.size(); ++i) {
    SCOPED_TRACE(albumOuts[i]);
    const Meter in = Measure(ins[i]), out = Measure(albumOuts[i]);
    EXPECT_LE(out.truePeakDb, -1.0);
    EXPECT_NEAR(out.integrated - AlbumLoudness(albumOuts), in.integrated - albumIn, 0.2);
  }

  args = {"master", "--target-lufs", "-14", "--out-dir", Path("each"), "--per-track", "--format", "wav"};
  args.insert(args.end(), ins.begin(), ins.end());
  r = Run(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("album"), std::string::npos) << r.out;
  for (const char* name : {"quiet.wav", "middle.wav", "loud.wav"}) {
    SCOPED_TRACE(name);
    const Meter out = Measure(Path(std::string("each/") + name));
    EXPECT_NEAR(out.integrated, -14.0, 0.1);
    EXPECT_LE(out.truePeakDb, -1.0);
  }

  // --per-track with a track that cannot be mastered: it is reported and
  // left out, the others are written, and the exit code says so.
  WriteAudio(Path("silence.wav"), Tone(2.0, 2, 440.0, 0.0));
  fs::create_directories(Path("some"));
  r = Run({"master", "--target-lufs", "-14", "--out-dir", Path("some"), "--per-track", Path("quiet.wav"),
           Path("silence.wav"), "--json"});
  EXPECT_EQ(r.exitCode, 13) << r.err;
  EXPECT_NE(r.err.find("silence.wav"), std::string::npos) << r.err;
  Json some;
  ASSERT_TRUE(ParseJson(r.out, &some)) << r.out;
  EXPECT_EQ(some["tracks"].items.size(), 2u);
  EXPECT_NEAR(Measure(Path("some/quiet.wav")).integrated, -14.0, 0.1);
  EXPECT_FALSE(fs::exists(Path("some/silence.wav")));

  // One setting needs one rate: the odd file is named, nothing is written.
  Audio other = Music(1.0, 0.5);
  other.rate = 48000;
  WriteAudio(Path("other.wav"), other);
  const CommandResult noFolder =
      Run({"master", "--target-lufs", "-14", "--out-dir", Path("mixed"), Path("quiet.wav")});
  EXPECT_EQ(noFolder.exitCode, 10) << noFolder.err;
  EXPECT_NE(noFolder.err.find("is not a folder"), std::string::npos) << noFolder.err;
  fs::create_directories(Path("mixed"));
  const CommandResult again = Run(
      {"master", "--target-lufs", "-14", "--out-dir", Path("mixed"), Path("quiet.wav"), Path("other.wav")});
  EXPECT_EQ(again.exitCode, 2) << again.err;
  EXPECT_NE(again.err.find("other.wav"), std::string::npos) << again.err;
  EXPECT_TRUE(fs::is_empty(Path("mixed")));
}

// ---- Demo -------------------------------------------------------------------

TEST_F(Render, DemoRendersItsProgrammeThroughLoudPunch) {
  const CommandResult r = Run({"demo", "--json"}, dir_);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Json report;
  ASSERT_TRUE(ParseJson(r.out, &report)) << r.out;
  const Audio out = ReadAudio(Path("demo-out.wav"));
  EXPECT_EQ(out.channels, 2);
  EXPECT_EQ(out.rate, 44100);
  EXPECT_EQ(out.Frames(), 8 * 44100);
  const Json& in = report["input"];
  // The programme overshoots between samples; the limiter's ISP stage is on.
  EXPECT_GT(in["true_peak_dbtp"].number, 0.0);
  EXPECT_GT(in["true_peak_dbtp"].number, in["sample_peak_dbfs"].number + 0.5);
  const Meter measured = Measure(Path("demo-out.wav"));
  EXPECT_LT(measured.truePeakDb, in["true_peak_dbtp"].number);
  EXPECT_GT(measured.integrated, in["integrated_lufs"].number + 1.0);  // Amount +9 dB
  EXPECT_NEAR(report["output"]["integrated_lufs"].number, measured.integrated, 0.1);

  // The same as asking render for it, with the settings spelled out.
  const CommandResult same = Run({"render", "--demo", Path("spelled.wav"), "--program", "Loud/Punch", "--set",
                                  "Amount=9", "--set", "ISP Protect=on"});
  ASSERT_EQ(same.exitCode, 0) << same.err;
  EXPECT_LT(MaxDifference(Path("spelled.wav"), Path("demo-out.wav")), kSame);
  const CommandResult plain = Run({"render", "--demo", Path("softer.wav"), "--set", "Amount=0"});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_GT(MaxDifference(Path("softer.wav"), Path("demo-out.wav")), kDifferent);
}

// ---- Preset libraries --------------------------------------------------------

// The presets listed under a heading: the lines indented by two spaces.
std::vector<std::string> ListedNames(const std::string& out) {
  std::vector<std::string> names;
  for (const std::string& line : Lines(out))
    if (line.rfind("  ", 0) == 0) names.push_back(line.substr(2));
  return names;
}

TEST_F(Render, PresetsListsTheDefaultLibraryAndRefusesOtherFiles) {
  const std::string library = appdata_ + "/Kest-Audio/Tessaro_v2_preset_DEFAULT.xml";
  // Before the plug-in has ever started there is no library: the factory
  // programs it will be made from are listed, from the plug-in itself, and
  // listing them makes no file.
  const CommandResult fresh = Run({"presets"});
  ASSERT_EQ(fresh.exitCode, 0) << fresh.err;
  EXPECT_NE(fresh.out.find("no preset library yet: Tessaro makes " + library + " when it first starts"),
            std::string::npos)
      << fresh.out;
  EXPECT_NE(fresh.out.find("factory programs: 15 programs (5 empty slots not listed)\n"), std::string::npos)
      << fresh.out;
  const std::vector<std::string> programs = ListedNames(fresh.out);
  EXPECT_EQ(programs.size(), 15u) << fresh.out;
  EXPECT_FALSE(fs::exists(library));

  // The first start of the plug-in (any command that loads it) makes the
  // default library, one entry per program, placeholders for the empty ones.
  ASSERT_EQ(Run({"demo", Path("demo.wav")}).exitCode, 0);
  ASSERT_TRUE(fs::exists(library));
  const CommandResult listed = Run({"presets"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_NE(listed.out.find("Tessaro_v2_preset_DEFAULT.xml: 15 presets (5 empty slots not listed)\n"),
            std::string::npos)
      << listed.out;
  // What was promised is what is there, and the count is what is listed.
  EXPECT_EQ(ListedNames(listed.out), programs) << listed.out;
  for (const char* name : {"Default", "Kest-Basic", "Loud/Punch", "Color-Orange"})
    EXPECT_NE(listed.out.find(std::string("  ") + name + "\n"), std::string::npos) << name << "\n"
                                                                                   << listed.out;

  // Another library: the count follows the entries listed in every category.
  std::ofstream(Path("mine.xml")) << "<?xml version=\"1.0\"?><Presets>"
                                     "<preset category=\"B\" preset=\"Two\">AAAA</preset>"
                                     "<preset category=\"A\" preset=\"One\">AAAA</preset>"
                                     "<preset category=\"C\" preset=\"empty\">AAAA</preset>"
                                     "<preset category=\"\" preset=\"Loose\">AAAA</preset>"
                                     "</Presets>\n";
  const CommandResult mine = Run({"presets", Path("mine.xml")});
  ASSERT_EQ(mine.exitCode, 0) << mine.err;
  EXPECT_EQ(mine.out, Path("mine.xml") +
                          ": 3 presets (1 empty slot not listed)\nA (1):\n  One\nB (1):\n  Two\n"
                          "(no category) (1):\n  Loose\n");

  std::ofstream(Path("other.xml")) << "<?xml version=\"1.0\"?>\n<Other/>\n";
  const CommandResult refused = Run({"presets", Path("other.xml")});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("not a preset library"), std::string::npos) << refused.err;
  EXPECT_EQ(Run({"presets", "a", "b"}).exitCode, 2);
}

}  // namespace
}  // namespace tessaro::testing
