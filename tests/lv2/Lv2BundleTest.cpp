// The bundle as files and as the command-line LV2 tools see it: every
// Turtle file parses, lv2file renders a WAV through the plug-in with the
// samples an in-process host gets, and lv2apply, which offers plug-ins no
// features at all, is refused with the plug-in's one-line reason.
#include <sndfile.h>

#include <array>
#include <filesystem>

#include "tests/host/RunCommand.h"
#include "tests/lv2/Lv2Fixture.h"

namespace tessaro::testing {
namespace {

namespace fs = std::filesystem;

// Runs the command through the shell with stdin from /dev/null, so a tool that waits for input
// gets end-of-file at once. Stderr goes to a fresh temporary file rather than a second pipe, so
// nothing blocks on a full pipe while stdout is drained. The file is read after pclose and then
// removed.
CommandResult Shell(const std::string& command) {
  CommandResult result;
  char errPath[] = "/tmp/tessaro-lv2-cli-XXXXXX";
  const int fd = mkstemp(errPath);
  // Without the temporary file nothing is run, and the result is returned as it was constructed.
  if (fd < 0) return result;
  close(fd);
  if (FILE* pipe = popen((command + " 2>" + ShellQuote(errPath) + " </dev/null").c_str(), "r")) {
    std::array<char, 4096> buffer;
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.out.append(buffer.data(), n);
    const int status = pclose(pipe);
    // The exit code is kept only for a normal exit; a child ended by a signal leaves it as
    // CommandResult starts it.
    if (status != -1 && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  }
  std::ifstream err(errPath);
  result.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
  std::remove(errPath);
  return result;
}

// Writes a 32-bit float stereo WAV, interleaving left and right per frame. The doubles are
// narrowed to float here, the same narrowing Lv2Plugin::Process applies, so the tool and the
// in-process host start from the same samples. Returns true only when every frame was written.
bool WriteWav(const std::string& path, const Stereo& s, int rate) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return false;
  std::vector<float> frames;
  for (std::size_t i = 0; i < s.size(); ++i) frames.insert(frames.end(), {static_cast<float>(s.l[i]), static_cast<float>(s.r[i])});
  const sf_count_t written = sf_writef_float(file, frames.data(), static_cast<sf_count_t>(s.size()));
  sf_close(file);
  return written == static_cast<sf_count_t>(s.size());
}

// Reads a WAV back as separate left and right channels. A file that cannot be opened or is not
// two-channel gives an empty Stereo, which the tests use to tell that no output was written.
Stereo ReadWav(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return {};
  Stereo s(static_cast<std::size_t>(info.frames));
  std::vector<float> frames(static_cast<std::size_t>(info.frames) * 2);
  sf_readf_float(file, frames.data(), info.frames);
  sf_close(file);
  if (info.channels != 2) return {};
  for (std::size_t i = 0; i < s.size(); ++i) {
    s.l[i] = frames[2 * i];
    s.r[i] = frames[2 * i + 1];
  }
  return s;
}

// Under the sanitizers the library needs their run-time, which the Debian
// tools were not built with: they cannot load it there.
bool ToolsCanLoadThePlugin() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return false;
#else
  return true;
#endif
}

class Lv2Tools : public ::testing::Test {
 protected:
  void SetUp() override {
    UseFloatDither(false);  // the child processes read the same settings
    // The process id in the folder name keeps test processes that run at the same time from
    // sharing input and output files.
    dir_ = fs::temp_directory_path() / ("tessaro-lv2-tools-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  // Prefix for each command line, so the tools search the build's LV2 folder for the bundle.
  static std::string Env() { return "LV2_PATH=" + ShellQuote(TESSARO_LV2_DIR) + " "; }
  fs::path dir_;
};

TEST_F(Lv2Tools, EveryTurtleFileOfTheBundlePassesSerdi) {
  int files = 0;
  for (const auto& entry : fs::directory_iterator(TESSARO_LV2_BUNDLE)) {
    if (entry.path().extension() != ".ttl") continue;
    ++files;
    SCOPED_TRACE(entry.path().filename().string());
    // serdi exits non-zero when a file fails to parse. Its N-Triples output has one triple per
    // line, so the line count below counts triples.
    const CommandResult r = Shell("serdi -i turtle -o ntriples " + ShellQuote(entry.path().string()));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_GT(std::count(r.out.begin(), r.out.end(), '\n'), 3) << "hardly any triples";
  }
  // directory_iterator does not descend into subfolders, so only the bundle's top-level files are
  // counted.
  EXPECT_EQ(files, 2 + 20) << "the manifest, the plug-in and one file per factory preset";
}

TEST_F(Lv2Tools, Lv2fileRendersAWavWithTheSamplesOfAnInProcessHost) {
  if (!ToolsCanLoadThePlugin()) GTEST_SKIP() << "lv2file cannot load a sanitizer build";
  const Stereo in = Mix(Frames(44100.0, 2.0), 44100.0, 0.97, 11);
  ASSERT_TRUE(WriteWav(Path("in.wav"), in, 44100));
  // The block length and port values match the in-process run below; with dither off, the two
  // paths should agree sample for sample.
  const CommandResult r = Shell(Env() + "lv2file -b 512 -p amount:12 -p oversample_mode:3 -i " +
                                ShellQuote(Path("in.wav")) + " -o " + ShellQuote(Path("out.wav")) + " " + kUri);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const Stereo rendered = ReadWav(Path("out.wav"));
  // The lengths must be equal before comparing, since DifferingSamples walks both signals by the
  // first one's size.
  ASSERT_EQ(rendered.size(), in.size());

  Lv2Plugin lv2;
  ASSERT_NE(lv2.Instance(), nullptr);
  lv2.Port("amount") = 12.0f;
  lv2.Port("oversample_mode") = 3.0f;
  const Stereo expected = lv2.Process(in, 512);
  // A loud output rules out two silent renders passing the exact comparison.
  EXPECT_GT(SamplePeak(rendered, 0, rendered.size()), 0.5);
  EXPECT_EQ(DifferingSamples(rendered, expected), 0u) << "max difference " << MaxDifference(rendered, expected);
}

TEST_F(Lv2Tools, Lv2applyWhichOffersNoUridMapIsRefusedWithOneLine) {
  if (!ToolsCanLoadThePlugin()) GTEST_SKIP() << "lv2apply cannot load a sanitizer build";
  const Stereo in = Mix(Frames(44100.0, 0.2), 44100.0, 0.9, 5);
  ASSERT_TRUE(WriteWav(Path("in.wav"), in, 44100));
  const CommandResult r = Shell(Env() + "lv2apply -i " + ShellQuote(Path("in.wav")) + " -o " +
                                ShellQuote(Path("out.wav")) + " " + kUri);
  // The expected line is the plug-in URI followed by the missing feature's URI; the exit code is
  // not checked, only this line and the absent output.
  const std::string line = std::string(kUri) + ": the host offers no " + LV2_URID__map;
  EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
  EXPECT_TRUE(ReadWav(Path("out.wav")).l.empty()) << "nothing can have been rendered";
}

}  // namespace
}  // namespace tessaro::testing
