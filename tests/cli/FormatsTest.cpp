// tessaro hosts every format the plug-in ships: the same build as VST 2.4
// (X.so), CLAP (X.clap) and VST3 (the X.vst3 bundle, or the library inside
// it) describes, renders, keeps its state and paints the same through each,
// and a file that is not what its name says fails as a broken VST 2.4 does.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "cli/ReadPng.h"
#include "host/RunCommand.h"

namespace tessaro::testing {
namespace {

namespace fs = std::filesystem;

struct Format {
  const char* label;
  std::string path;
};

const std::vector<Format>& AllFormats() {
  static const std::vector<Format> formats = {
      {"VST 2.4", TESSARO_PLUGIN_PATH},
      {"CLAP", TESSARO_CLAP_PATH},
      {"VST3", TESSARO_VST3_BUNDLE},
      // The library inside the bundle names the bundle too.
      {"VST3", TESSARO_VST3_LIBRARY},
  };
  return formats;
}

// A chord whose level swells far into the limiter and back, stereo, 32-bit
// float so that every render reads the same samples.
void WriteMusic(const std::string& path, double seconds) {
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  std::vector<double> samples;
  const int frames = static_cast<int>(seconds * 44100);
  for (int i = 0; i < frames; ++i) {
    const double t = i / 44100.0;
    const double level = 0.2 + 0.9 * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * t / seconds));
    const double a =
        std::sin(2 * std::numbers::pi * 110.0 * t) + 0.6 * std::sin(2 * std::numbers::pi * 277.2 * t);
    const double b =
        std::sin(2 * std::numbers::pi * 164.8 * t) + 0.5 * std::sin(2 * std::numbers::pi * 880.0 * t);
    samples.push_back(level * (0.7 * a + 0.3 * b));
    samples.push_back(level * (0.3 * a + 0.7 * b));
  }
  sf_writef_double(file, samples.data(), frames);
  sf_close(file);
}

std::vector<float> ReadSamples(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return {};
  std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
  samples.resize(static_cast<std::size_t>(sf_readf_float(file, samples.data(), info.frames) * info.channels));
  sf_close(file);
  return samples;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

std::string LineStarting(const std::string& text, const std::string& start) {
  for (const std::string& line : Lines(text))
    if (line.rfind(start, 0) == 0) return line;
  return "";
}

// The names in the parameter table of `tessaro info`, in order.
std::vector<std::string> ParameterNames(const std::string& info) {
  std::vector<std::string> names;
  bool inTable = false;
  for (const std::string& line : Lines(info)) {
    if (line == "parameters:") {
      inTable = true;
      continue;
    }
    if (!inTable) continue;
    if (line.empty() || line == "programs:") break;
    std::istringstream words(line);
    std::string index, name;
    words >> index;
    if (index == "index") continue;
    // Names may hold one space ("Input Trim"); the display column follows
    // after two.
    const std::size_t start = line.find(index) + index.size() + 2;
    name = line.substr(start, line.find("  ", start) - start);
    names.push_back(name);
  }
  return names;
}

class Formats : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tessaro-formats-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Dither off, so that renders can be compared sample for sample.
    fs::create_directories(dir_ + "/appdata/Kest-Audio");
    std::ofstream(dir_ + "/appdata/Kest-Audio/Tessaro_v2_CONFIG.xml")
        << "<?xml version=\"1.0\"?>\n<Config><UseFloatDither>false</UseFloatDither></Config>\n";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  CommandResult Run(const std::vector<std::string>& args) const {
    return RunTessaro(args, "APPDATA=" + ShellQuote(dir_ + "/appdata") + " ");
  }
  std::string dir_;
};

TEST_F(Formats, InfoListsTheSameParametersAndLatencyThroughEachFormat) {
  const CommandResult reference = Run({"info", TESSARO_PLUGIN_PATH});
  ASSERT_EQ(reference.exitCode, 0) << reference.err;
  const std::vector<std::string> names = ParameterNames(reference.out);
  ASSERT_EQ(names.size(), 18u) << reference.out;
  EXPECT_EQ(names.front(), "Input Trim");
  EXPECT_EQ(names.back(), "Transient Character");
  const std::string latency = LineStarting(reference.out, "latency:");
  ASSERT_NE(latency, "");
  EXPECT_EQ(latency.find("latency:         0 samples"), std::string::npos) << "the limiter looks ahead";
  for (const Format& format : AllFormats()) {
    SCOPED_TRACE(format.path);
    const CommandResult r = Run({"info", format.path});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(HasLine(r.out, std::string("format:          ") + format.label)) << r.out;
    EXPECT_TRUE(HasLine(r.out, "parameters:      18")) << r.out;
    EXPECT_EQ(ParameterNames(r.out), names) << r.out;
    EXPECT_EQ(LineStarting(r.out, "latency:"), latency);
    // The latency follows the rate in every format (the oversampling
    // filters are longer at higher rates).
    const CommandResult fast = Run({"info", "--sample-rate", "96000", format.path});
    ASSERT_EQ(fast.exitCode, 0) << fast.err;
    EXPECT_EQ(LineStarting(fast.out, "latency:"),
              LineStarting(Run({"info", "--sample-rate", "96000", TESSARO_PLUGIN_PATH}).out, "latency:"));
  }
}

// Settings by text, 64-bit and 32-bit process calls, a program by name,
// and master, which suspends and resumes the plug-in between its passes.
TEST_F(Formats, RenderIsBitIdenticalThroughEachFormat) {
  WriteMusic(Path("in.wav"), 1.5);
  struct Case {
    const char* label;
    std::vector<std::string> options;
    bool programs;  // CLAP offers no programs to a host
    const char* command = "render";
  };
  const std::vector<Case> cases = {
      {"64-bit",
       {"--set", "Amount=6", "--set", "Oversample Mode=LINEAR HQ", "--set", "Input Trim=3 dB"},
       false},
      {"32-bit", {"--float", "--block", "300", "--set", "Amount=8", "--set", "ISP Protect=on"}, false},
      {"program", {"--program", "Loud/Punch"}, true},
      {"master", {"--target-lufs", "-12", "--set", "Limit Character=30 %"}, false, "master"},
  };
  const std::vector<float> input = ReadSamples(Path("in.wav"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<float> reference;
    for (const Format& format : AllFormats()) {
      SCOPED_TRACE(format.path);
      const std::string out = Path(std::string("out-") + c.label + ".wav");
      std::vector<std::string> args = {c.command, "--plugin", format.path, "--bits", "float"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      args.insert(args.end(), {Path("in.wav"), out});
      const CommandResult r = Run(args);
      if (c.programs && std::string(format.label) == "CLAP") {
        EXPECT_EQ(r.exitCode, 6) << r.err;
        EXPECT_NE(r.err.find("no programs"), std::string::npos) << r.err;
        continue;
      }
      ASSERT_EQ(r.exitCode, 0) << r.err;
      const std::vector<float> samples = ReadSamples(out);
      ASSERT_EQ(samples.size(), input.size());
      if (reference.empty()) {
        reference = samples;
        // The settings are heard: far from the input somewhere.
        float most = 0.0f;
        for (std::size_t i = 0; i < input.size(); ++i)
          most = std::max(most, std::fabs(samples[i] - input[i]));
        EXPECT_GT(most, 0.05f);
        continue;
      }
      std::size_t differing = 0;
      for (std::size_t i = 0; i < samples.size(); ++i) differing += samples[i] != reference[i] ? 1 : 0;
      EXPECT_EQ(differing, 0u) << "of " << samples.size();
    }
  }
}

// The state is the program chunk in every format: saved by `tessaro edit`
// through one, it loads through any other and sounds as the settings do.
TEST_F(Formats, StateSavedThroughOneFormatRendersTheSameThroughAnother) {
  WriteMusic(Path("in.wav"), 1.0);
  const std::vector<std::string> sets = {
      "--set", "Amount=7", "--set", "Limit Character=20 %", "--set", "Oversample Mode=LINEAR HQ"};
  std::vector<std::string> states;
  for (std::size_t i = 0; i < 3; ++i) {
    const Format& format = AllFormats()[i];
    states.push_back(Path("state-" + std::to_string(i)));
    std::vector<std::string> args = {"edit", "--plugin",   format.path,    "--seconds",
                                     "0.3",  "--no-audio", "--save-state", states.back()};
    args.insert(args.end(), sets.begin(), sets.end());
    const CommandResult r = Run(args);
    ASSERT_EQ(r.exitCode, 0) << format.path << ": " << r.err;
  }
  // CLAP stores the VST 2.4 program chunk byte for byte. The VST3 build's
  // is as long, but a value set from text may differ in its last bit: VST3
  // sets it through its normalised value, and the curved range of "Amount"
  // does not bring 7 back exactly (7 + 1 ulp). The renders below show that
  // it is not heard.
  ASSERT_FALSE(ReadBytes(states[0]).empty());
  EXPECT_EQ(ReadBytes(states[0]), ReadBytes(states[1]));
  EXPECT_EQ(ReadBytes(states[0]).size(), ReadBytes(states[2]).size());

  std::vector<std::string> args = {"render", "--plugin", TESSARO_PLUGIN_PATH, "--bits", "float"};
  args.insert(args.end(), sets.begin(), sets.end());
  args.insert(args.end(), {Path("in.wav"), Path("set.wav")});
  ASSERT_EQ(Run(args).exitCode, 0);
  ASSERT_EQ(
      Run({"render", "--plugin", TESSARO_PLUGIN_PATH, "--bits", "float", Path("in.wav"), Path("plain.wav")})
          .exitCode,
      0);
  const std::vector<float> expected = ReadSamples(Path("set.wav"));
  ASSERT_FALSE(expected.empty());
  EXPECT_NE(expected, ReadSamples(Path("plain.wav"))) << "the settings change nothing";
  // Each format loads a state another format saved.
  for (std::size_t i = 0; i < 3; ++i) {
    const Format& format = AllFormats()[i];
    const std::string& state = states[(i + 1) % 3];
    SCOPED_TRACE(format.path + " with " + state);
    const CommandResult r = Run({"render", "--plugin", format.path, "--bits", "float", "--state", state,
                                 Path("in.wav"), Path("loaded.wav")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(ReadSamples(Path("loaded.wav")) == expected);
  }
}

TEST_F(Formats, SnapshotIsTheSamePictureThroughEachFormat) {
  // At the editor's own size, and at a scale it asks the host for while it
  // opens.
  for (const std::string scale : {"1", "0.5"}) {
    SCOPED_TRACE("scale " + scale);
    std::optional<Png> reference;
    for (std::size_t i = 0; i < 3; ++i) {
      const Format& format = AllFormats()[i];
      SCOPED_TRACE(format.path);
      const std::string out = Path("snapshot-" + scale + "-" + std::to_string(i) + ".png");
      const CommandResult r = Run({"snapshot", "--plugin", format.path, "--scale", scale, out});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      std::optional<Png> picture = ReadPng(out);
      ASSERT_TRUE(picture.has_value());
      if (!reference) {
        reference = picture;
        // An editor, not an empty window: many colours.
        std::vector<bool> seen(1 << 12, false);
        int colours = 0;
        for (std::size_t k = 0; k + 2 < picture->rgb.size(); k += 3) {
          const int key =
              (picture->rgb[k] >> 4) << 8 | (picture->rgb[k + 1] >> 4) << 4 | (picture->rgb[k + 2] >> 4);
          if (!seen[static_cast<std::size_t>(key)]) ++colours;
          seen[static_cast<std::size_t>(key)] = true;
        }
        EXPECT_GT(colours, 20);
        continue;
      }
      EXPECT_EQ(picture->width, reference->width);
      EXPECT_EQ(picture->height, reference->height);
      std::size_t differing = 0;
      for (std::size_t k = 0; k < std::min(picture->rgb.size(), reference->rgb.size()); ++k)
        differing += picture->rgb[k] != reference->rgb[k] ? 1 : 0;
      EXPECT_EQ(differing, 0u);
    }
  }
}

// What a broken VST 2.4 library gives today (exit codes per command), a
// broken CLAP or VST3 gives too, with its path in the message.
TEST_F(Formats, FilesThatAreNotWhatTheyAreNamedAreErrors) {
  WriteMusic(Path("in.wav"), 0.2);
  std::ofstream(Path("text.so")) << "not a library\n";
  std::ofstream(Path("text.clap")) << "not a library\n";
  // A real library that is no CLAP plug-in.
  fs::copy_file(TESSARO_PLUGIN_PATH, Path("vst2.clap"));
  // A bundle without its binary, and one whose binary is no VST3 module.
  fs::create_directories(Path("Empty.vst3/Contents/x86_64-linux"));
  fs::create_directories(Path("Wrong.vst3/Contents/x86_64-linux"));
  fs::copy_file(TESSARO_PLUGIN_PATH, Path("Wrong.vst3/Contents/x86_64-linux/Wrong.so"));
  struct Case {
    std::string path;
    std::string mention;
  };
  const std::vector<Case> cases = {
      {Path("text.so"), "text.so"},
      {Path("text.clap"), "text.clap"},
      {Path("vst2.clap"), "no clap_entry"},
      {Path("Empty.vst3"), "Empty.vst3"},
      {Path("Wrong.vst3"), "GetPluginFactory"},
      {Path("Missing.vst3"), "Missing.vst3"},
  };
  // Exit codes as the VST 2.4 broken library gets them.
  const int infoCode = Run({"info", Path("text.so")}).exitCode;
  const int renderCode =
      Run({"render", "--plugin", Path("text.so"), Path("in.wav"), Path("out.wav")}).exitCode;
  const int snapshotCode = Run({"snapshot", "--plugin", Path("text.so"), Path("out.png")}).exitCode;
  EXPECT_EQ(infoCode, 1);
  EXPECT_EQ(renderCode, 8);
  EXPECT_EQ(snapshotCode, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const CommandResult info = Run({"info", c.path});
    EXPECT_EQ(info.exitCode, infoCode);
    EXPECT_NE(info.err.find(c.mention), std::string::npos) << info.err;
    const CommandResult render = Run({"render", "--plugin", c.path, Path("in.wav"), Path("out.wav")});
    EXPECT_EQ(render.exitCode, renderCode);
    EXPECT_NE(render.err.find("the plug-in failed to load"), std::string::npos) << render.err;
    EXPECT_NE(render.err.find(c.mention), std::string::npos) << render.err;
    EXPECT_FALSE(fs::exists(Path("out.wav")));
    const CommandResult snapshot = Run({"snapshot", "--plugin", c.path, Path("out.png")});
    EXPECT_EQ(snapshot.exitCode, snapshotCode);
    EXPECT_FALSE(fs::exists(Path("out.png")));
  }
}

}  // namespace
}  // namespace tessaro::testing
