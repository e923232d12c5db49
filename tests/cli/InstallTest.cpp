// `make install` and `make uninstall` as a user runs them, staged under a
// DESTDIR of our own, and how an installed or copied tessaro finds the
// plug-in: next to itself, then in ~/.vst, then in each folder of VST_PATH.
// The LV2 bundle goes to ~/.lv2, the CLAP plug-in to ~/.clap and the VST3
// bundle to ~/.vst3, where their hosts look without being told.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/MiniJson.h"
#include "host/RunCommand.h"

namespace tessaro::testing {
namespace {

namespace fs = std::filesystem;

// Runs a shell command; stdout and stderr together.
CommandResult Shell(const std::string& command) {
  CommandResult result;
  if (FILE* pipe = popen(("(" + command + ") 2>&1 </dev/null").c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    const int status = pclose(pipe);
    if (status != -1 && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  }
  return result;
}

// A second of a sine, as a DAW's float bounce.
void WriteTone(const std::string& path) {
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  std::vector<double> samples;
  for (int i = 0; i < 44100; ++i) {
    const double x = 0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * i / 44100.0);
    samples.insert(samples.end(), {x, x});
  }
  sf_writef_double(file, samples.data(), 44100);
  sf_close(file);
}

std::set<std::string> Tree(const std::string& root) {
  std::set<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    paths.insert(fs::relative(entry.path(), root).string());
  return paths;
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tessaro-install-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::create_directories(Path("appdata"));
    WriteTone(Path("mix.wav"));
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // make with the variables a user would give it; the build is already done.
  CommandResult Make(const std::string& target) const {
    return Shell("env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make --no-print-directory -C " +
                 ShellQuote(TESSARO_SOURCE_DIR) + " " + target + " SKIP_BUILD=1 BUILD=" +
                 ShellQuote(TESSARO_BUILD_DIR) + " DESTDIR=" + ShellQuote(Path("stage")) +
                 " PREFIX=/opt/mastering VSTDIR=/home/engineer/.vst LV2DIR=/home/engineer/.lv2 CLAPDIR=/home/engineer/.clap "
                 "VST3DIR=/home/engineer/.vst3");
  }

  // A tessaro render with a clean environment but for what is given.
  // The plug-in's own user files (its library, its editor scale) go to
  // folders outside the staging tree, so the tree shows only the install.
  CommandResult RenderWith(const std::string& tessaro, const std::string& env, const std::string& out) const {
    fs::create_directories(Path("config"));
    std::ofstream(Path("config") + "/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"" << Path("documents") << "\"\n";
    return Shell("env -u VST_PATH APPDATA=" + ShellQuote(Path("appdata")) +
                 " XDG_CONFIG_HOME=" + ShellQuote(Path("config")) + " " + env + " " + ShellQuote(tessaro) +
                 " render --json " + ShellQuote(Path("mix.wav")) + " " + ShellQuote(out));
  }

  std::string dir_;
};

TEST_F(Install, InstallsStrippedWithLicencesRendersAndUninstallsWithoutATrace) {
  // The staging folder does not exist yet: the install makes it.
  const CommandResult installed = Make("install");
  ASSERT_EQ(installed.exitCode, 0) << installed.out;
  const std::string stage = Path("stage");
  std::set<std::string> expected = {
      "opt",
      "opt/mastering",
      "opt/mastering/bin",
      "opt/mastering/bin/tessaro",
      "opt/mastering/share",
      "opt/mastering/share/doc",
      "opt/mastering/share/doc/tessaro",
      "opt/mastering/share/doc/tessaro/LICENSE",
      "opt/mastering/share/doc/tessaro/THIRD-PARTY-NOTICES.md",
      "opt/mastering/share/tessaro",
      "opt/mastering/share/tessaro/install-manifest.txt",
      "home",
      "home/engineer",
      "home/engineer/.vst",
      "home/engineer/.vst/Tessaro_v2.so",
      "home/engineer/.vst/Tessaro_v2-LICENSE.txt",
      "home/engineer/.vst/Tessaro_v2-THIRD-PARTY-NOTICES.md",
      "home/engineer/.vst/Tessaro_v2-Ubuntu-Font-Licence.txt",
      "home/engineer/.lv2",
      "home/engineer/.lv2/Tessaro_v2.lv2",
      "home/engineer/.clap",
      "home/engineer/.clap/Tessaro_v2.clap",
      "home/engineer/.clap/Tessaro_v2-LICENSE.txt",
      "home/engineer/.clap/Tessaro_v2-THIRD-PARTY-NOTICES.md",
      "home/engineer/.clap/Tessaro_v2-Ubuntu-Font-Licence.txt",
      "home/engineer/.vst3",
      "home/engineer/.vst3/Tessaro_v2.vst3",
      "home/engineer/.vst3/Tessaro_v2.vst3/Contents",
      "home/engineer/.vst3/Tessaro_v2.vst3/Contents/x86_64-linux",
      "home/engineer/.vst3/Tessaro_v2.vst3/Contents/x86_64-linux/Tessaro_v2.so",
      "home/engineer/.vst3/Tessaro_v2.vst3/Contents/Resources",
      "home/engineer/.vst3/Tessaro_v2.vst3/Contents/Resources/LICENSE.txt",
      "home/engineer/.vst3/Tessaro_v2.vst3/Contents/Resources/THIRD-PARTY-NOTICES.md",
      "home/engineer/.vst3/Tessaro_v2.vst3/Contents/Resources/Ubuntu-Font-Licence.txt",
  };
  // The bundle: its library, the Turtle files the build wrote, the licences.
  for (const auto& entry : fs::directory_iterator(std::string(TESSARO_BUILD_DIR) + "/lv2/Tessaro_v2.lv2"))
    expected.insert("home/engineer/.lv2/Tessaro_v2.lv2/" + entry.path().filename().string());
  for (const char* licence : {"LICENSE.txt", "THIRD-PARTY-NOTICES.md", "Ubuntu-Font-Licence.txt"})
    expected.insert(std::string("home/engineer/.lv2/Tessaro_v2.lv2/") + licence);
  ASSERT_GT(expected.size(), 40u) << "the build holds no LV2 bundle";
  EXPECT_EQ(Tree(stage), expected);

  // Stripped: no symbol table, still the entry points a host looks up.
  const std::string plugin = stage + "/home/engineer/.vst/Tessaro_v2.so";
  EXPECT_EQ(Shell("readelf -S " + ShellQuote(plugin) + " | grep -c '\\.symtab'").out, "0\n");
  EXPECT_NE(Shell("nm -D --defined-only " + ShellQuote(plugin)).out.find("VSTPluginMain"), std::string::npos);
  EXPECT_LT(fs::file_size(plugin), fs::file_size(std::string(TESSARO_BUILD_DIR) + "/Tessaro_v2.so"));
  const std::string lv2 = stage + "/home/engineer/.lv2/Tessaro_v2.lv2/Tessaro_v2.so";
  EXPECT_EQ(Shell("readelf -S " + ShellQuote(lv2) + " | grep -c '\\.symtab'").out, "0\n");
  const CommandResult exported = Shell("nm -D --defined-only " + ShellQuote(lv2));
  // The plug-in and its UI, nothing else.
  std::vector<std::string> names;
  std::istringstream lines(exported.out);
  for (std::string line; std::getline(lines, line);) names.push_back(line.substr(line.rfind(' ') + 1));
  EXPECT_EQ(names, (std::vector<std::string>{"lv2_descriptor", "lv2ui_descriptor"})) << exported.out;
  // The CLAP plug-in: stripped, and clap_entry its one export.
  const std::string clap = stage + "/home/engineer/.clap/Tessaro_v2.clap";
  EXPECT_EQ(Shell("readelf -S " + ShellQuote(clap) + " | grep -c '\\.symtab'").out, "0\n");
  const CommandResult clapExports = Shell("nm -D --defined-only " + ShellQuote(clap));
  std::vector<std::string> clapNames;
  std::istringstream clapLines(clapExports.out);
  for (std::string line; std::getline(clapLines, line);) clapNames.push_back(line.substr(line.rfind(' ') + 1));
  EXPECT_EQ(clapNames, std::vector<std::string>{"clap_entry"}) << clapExports.out;
  // The VST3 library: stripped, and the module's three entry points its
  // only exports.
  const std::string vst3 = stage + "/home/engineer/.vst3/Tessaro_v2.vst3/Contents/x86_64-linux/Tessaro_v2.so";
  EXPECT_EQ(Shell("readelf -S " + ShellQuote(vst3) + " | grep -c '\\.symtab'").out, "0\n");
  const CommandResult vst3Exports = Shell("nm -D --defined-only " + ShellQuote(vst3));
  std::vector<std::string> vst3Names;
  std::istringstream vst3Lines(vst3Exports.out);
  for (std::string line; std::getline(vst3Lines, line);)
    vst3Names.push_back(line.substr(line.rfind(' ') + 1));
  EXPECT_EQ(vst3Names, (std::vector<std::string>{"GetPluginFactory", "ModuleEntry", "ModuleExit"}))
      << vst3Exports.out;
  // An LV2 host finds the bundle in ~/.lv2 with no LV2_PATH set.
  EXPECT_NE(Shell("env -u LV2_PATH HOME=" + ShellQuote(stage + "/home/engineer") + " lv2ls").out.find(
                "https://www.kest-audio.com/plugins/tessaro_v2\n"),
            std::string::npos);

  // The installed tessaro renders with the installed plug-in, found as the
  // user's home folder would hold it.
  const std::string tessaro = stage + "/opt/mastering/bin/tessaro";
  const CommandResult render =
      RenderWith(tessaro, "HOME=" + ShellQuote(stage + "/home/engineer"), Path("master.flac"));
  ASSERT_EQ(render.exitCode, 0) << render.out;
  Json report;
  ASSERT_TRUE(ParseJson(render.out.substr(render.out.find('{')), &report)) << render.out;
  EXPECT_EQ(report["render"]["plugin"].text, plugin);
  EXPECT_EQ(report["render"]["frames"].number, 44100.0);
  EXPECT_TRUE(fs::exists(Path("master.flac")));

  // Installing again replaces the install; uninstalling leaves nothing.
  ASSERT_EQ(Make("install").exitCode, 0);
  EXPECT_EQ(Tree(stage), expected);
  const CommandResult removed = Make("uninstall");
  ASSERT_EQ(removed.exitCode, 0) << removed.out;
  EXPECT_TRUE(fs::is_empty(stage)) << *Tree(stage).begin();
}

// Uninstall removes what the install made and nothing of the user's: a file
// of their own keeps its folder, and a folder that was there stays.
TEST_F(Install, UninstallKeepsWhatItDidNotInstall) {
  fs::create_directories(Path("stage/home/engineer/.vst"));
  std::ofstream(Path("stage/home/engineer/.vst/Other.so")) << "another plug-in";
  ASSERT_EQ(Make("install").exitCode, 0);
  std::ofstream(Path("stage/opt/mastering/bin/mine")) << "a script of the user's";
  const CommandResult removed = Make("uninstall");
  ASSERT_EQ(removed.exitCode, 0) << removed.out;
  EXPECT_EQ(Tree(Path("stage")), (std::set<std::string>{"home", "home/engineer", "home/engineer/.vst",
                                                        "home/engineer/.vst/Other.so", "opt", "opt/mastering",
                                                        "opt/mastering/bin", "opt/mastering/bin/mine"}));
  EXPECT_NE(removed.out.find("kept"), std::string::npos) << removed.out;
}

// Where a tessaro finds Tessaro_v2.so when no --plugin is given.
TEST_F(Install, TessaroFindsThePluginNextToItselfThenInDotVstThenOnVstPath) {
  for (const char* folder : {"alone", "beside", "home/.vst", "path-a", "path-b"})
    fs::create_directories(Path(folder));
  for (const char* folder : {"alone", "beside"}) fs::copy_file(TESSARO_CLI_PATH, Path(folder) + "/tessaro");
  const std::string plugin = TESSARO_PLUGIN_PATH;
  for (const char* folder : {"beside", "home/.vst", "path-b"}) fs::create_symlink(plugin, Path(folder) + "/Tessaro_v2.so");
  fs::create_directories(Path("empty-home"));

  struct Case {
    const char* label;
    const char* tessaro;
    std::string env;
    std::string found;  // empty: none found
  };
  const std::string emptyHome = "HOME=" + ShellQuote(Path("empty-home"));
  const std::string paths = "VST_PATH=" + ShellQuote(Path("path-a") + "::" + Path("path-b"));
  const Case cases[] = {
      {"next to itself first", "beside", "HOME=" + ShellQuote(Path("home")) + " " + paths,
       Path("beside/Tessaro_v2.so")},
      {"then ~/.vst", "alone", "HOME=" + ShellQuote(Path("home")) + " " + paths, Path("home/.vst/Tessaro_v2.so")},
      {"then each folder of VST_PATH", "alone", emptyHome + " " + paths, Path("path-b/Tessaro_v2.so")},
      {"nowhere", "alone", emptyHome, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const CommandResult r = RenderWith(Path(c.tessaro) + "/tessaro", c.env, Path("out.wav"));
    if (c.found.empty()) {
      EXPECT_EQ(r.exitCode, 8) << r.out;
      EXPECT_NE(r.out.find("Tessaro_v2.so is in none of the folders tessaro looks in (" + Path("alone") + ", " +
                           Path("empty-home") + "/.vst)"),
                std::string::npos)
          << r.out;
      continue;
    }
    ASSERT_EQ(r.exitCode, 0) << r.out;
    Json report;
    ASSERT_TRUE(ParseJson(r.out.substr(r.out.find('{')), &report)) << r.out;
    EXPECT_EQ(report["render"]["plugin"].text, c.found);
  }
}

}  // namespace
}  // namespace tessaro::testing
