/*
 * Tests a settings store kept in an XML file. Each fixture test gets its own temporary folder and
 * file path. StartUp replays the plug-in's defaults and first reads in order, and the helpers read
 * the file back as raw text or as element names in file order. The tests cover several behaviours:
 * first reads create elements in read order; a key matches an element whose name it contains,
 * first in file order; empty elements read as no value; setters touch only existing elements and
 * not the cached values; and a corrupt file is never rewritten. Two further tests check which
 * environment variable picks the user folder and, on POSIX only, how the file is handed to the
 * desktop's opener under a controlled PATH.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "settings/Kest_Config.h"
#include "settings/UserFolder.h"

namespace tessaro {
namespace {

namespace fs = std::filesystem;

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins the process id and the test's name, so separate processes and separate
    // tests each get their own folder.
    dir = fs::temp_directory_path() / ("tessaro-config-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clearing first drops anything left by an earlier run that stopped before TearDown, so each
    // test starts with no config file.
    fs::remove_all(dir);
    fs::create_directories(dir);
    path = (dir / "Tessaro_v2_CONFIG.xml").string();
  }
  void TearDown() override { fs::remove_all(dir); }

  // The defaults and start-up reads the plug-in registers, in its order.
  static Kest_Config StartUp(const std::string& at) {
    Kest_Config config = Kest_Config::AtPath(at);
    config.AddDefault("default_setting", "AAAAEgAAAAo=");
    config.AddDefault("default_size", 1.0);
    config.AddDefault("UseFloatDither", true);
    config.AddDefault("display_fps", 30);
    config.AddDefault("tuning_pitch", 440.0);
    config.AddDefault("use_relative_fft_gain", false);
    // The reads come after all defaults, in a different order from them. The first-start test
    // expects the file's elements in this read order. default_size is registered but never read
    // here, and it does not appear in the file.
    config.GetDouble("tuning_pitch");
    config.GetBool("use_relative_fft_gain");
    config.GetString("default_setting");
    config.GetBool("UseFloatDither");
    // display_fps is registered as an int but read as a double; the first-start test expects 30.0
    // back.
    config.GetDouble("display_fps");
    return config;
  }
  std::string Text() const {
    // The whole file is read on each call, so checks see what is on disk at that moment.
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> ElementNames() const {
    std::vector<std::string> names;
    const std::string text = Text();
    // The scan starts at the root element. Every later '<' that does not open a closing tag starts
    // a name, which ends at a space, '>' or '/'. For <Config><a>1</a><b/></Config> this gives a,
    // then b, and the XML declaration before the root is skipped.
    for (std::size_t at = text.find("<Config>"); (at = text.find('<', at + 1)) != std::string::npos;) {
      if (text[at + 1] == '/') continue;
      names.push_back(text.substr(at + 1, text.find_first_of(" >/", at + 1) - at - 1));
    }
    return names;
  }
  // Overwrites the file with exact text, for tests that need a hand-made or broken file before the
  // config opens it.
  void Write(const std::string& text) const { std::ofstream(path) << text; }

  fs::path dir;
  std::string path;
};

TEST_F(ConfigTest, SkeletonIsFortyEightCharacters) { EXPECT_EQ(std::string(Kest_Config::kSkeleton).size(), 48u); }

TEST_F(ConfigTest, FirstStartCreatesFiveKeysInReadOrder) {
  Kest_Config config = StartUp(path);
  EXPECT_EQ(ElementNames(), (std::vector<std::string>{"tuning_pitch", "use_relative_fft_gain", "default_setting",
                                                      "UseFloatDither", "display_fps"}));
  // Numbers are written in short form: 440, not 440.000000.
  EXPECT_NE(Text().find("<tuning_pitch>440</tuning_pitch>"), std::string::npos);
  EXPECT_NE(Text().find("<UseFloatDither>true</UseFloatDither>"), std::string::npos);
  // "false" is not empty, so it is written too.
  EXPECT_NE(Text().find("<use_relative_fft_gain>false</use_relative_fft_gain>"), std::string::npos);
  EXPECT_EQ(config.GetString("default_setting"), "AAAAEgAAAAo=");
  EXPECT_EQ(config.GetDouble("display_fps"), 30.0);
  EXPECT_FALSE(config.FileIsUnreadable());
}

TEST_F(ConfigTest, LookupIsBySubstringInFileOrder) {
  Write("<?xml version=\"1.0\"?>\n<Config><default>first</default><default_setting>second</default_setting></Config>\n");
  Kest_Config config = Kest_Config::AtPath(path);
  // The element name "default" is contained in the key default_setting and comes first in the
  // file, so its value wins over the exact match after it.
  EXPECT_EQ(config.GetString("default_setting"), "first");
}

TEST_F(ConfigTest, EmptyElementReadsAsNoValue) {
  Write("<?xml version=\"1.0\"?>\n<Config><display_fps></display_fps><UseFloatDither>TRUE</UseFloatDither></Config>\n");
  Kest_Config config = Kest_Config::AtPath(path);
  config.AddDefault("display_fps", 30);
  // The empty element counts as present, so the registered default of 30 is not used and the
  // no-value result comes back instead.
  EXPECT_EQ(config.GetDouble("display_fps"), -8675309.0);
  EXPECT_FALSE(config.GetBool("UseFloatDither"));  // only "true" is true
}

TEST_F(ConfigTest, SettersChangeOnlyExistingElementsAndKeepTheCache) {
  Kest_Config config = StartUp(path);
  config.SetInt("display_fps", 60);
  config.SetDouble("default_size", 0.75);  // not in the file: nothing is added
  EXPECT_NE(Text().find("<display_fps>60</display_fps>"), std::string::npos);
  EXPECT_EQ(Text().find("default_size"), std::string::npos);
  EXPECT_EQ(config.GetDouble("display_fps"), 30.0);  // the cache is not refreshed
  // A fresh instance reads the file again and sees the written 60.
  EXPECT_EQ(Kest_Config::AtPath(path).GetDouble("display_fps"), 60.0);
}

TEST_F(ConfigTest, CorruptFileFallsBackToDefaultsAndIsLeftAlone) {
  const std::string corrupt = "<?xml version=\"1.0\"?>\n<Config><display_fps>45</display_fps><oops\n";
  Write(corrupt);
  // StartUp on an unparsable file still registers its defaults, so reads return them rather than
  // the 45 inside the broken text.
  Kest_Config config = StartUp(path);
  EXPECT_TRUE(config.FileIsUnreadable());
  EXPECT_EQ(config.GetDouble("display_fps"), 30.0);
  EXPECT_EQ(config.GetString("default_setting"), "AAAAEgAAAAo=");
  config.SetInt("display_fps", 99);
  // Neither the first reads nor the setter rewrite the unreadable file: its text stays byte for
  // byte as written.
  EXPECT_EQ(Text(), corrupt);
}

TEST_F(ConfigTest, NumbersAreWrittenInShortForm) {
  EXPECT_EQ(Kest_Config::FormatDouble(440.0), "440");
  EXPECT_EQ(Kest_Config::FormatDouble(0.75), "0.75");
  // These three cases match printf's %g output: no trailing zeros, and a small value switches to
  // exponent form with a two-digit exponent.
  EXPECT_EQ(Kest_Config::FormatDouble(1e-7), "1e-07");
}

TEST(UserFolder, FollowsAppDataThenXdgThenHome) {
  const fs::path base = fs::temp_directory_path() / ("tessaro-folder-" + std::to_string(::getpid()));
  fs::remove_all(base);
  const char* saved[] = {std::getenv("APPDATA"), std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")};
  // The getenv results are copied into strings before setenv can replace the values they point at;
  // saved still records which variables existed.
  const std::string keep[] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : "", saved[2] ? saved[2] : ""};
  setenv("APPDATA", (base / "appdata").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (base / "xdg").c_str(), 1);
  setenv("HOME", (base / "home").c_str(), 1);
  // APPDATA wins while it is set. The folder is created, not only named, and the returned path
  // ends with a slash.
  EXPECT_EQ(UserFolder(), (base / "appdata" / "Kest-Audio").string() + "/");
  EXPECT_TRUE(fs::is_directory(base / "appdata" / "Kest-Audio"));
  unsetenv("APPDATA");
  EXPECT_EQ(UserFolder(), (base / "xdg" / "Kest-Audio").string() + "/");
  unsetenv("XDG_CONFIG_HOME");
  // With neither APPDATA nor XDG_CONFIG_HOME set, the folder sits under HOME's .config.
  EXPECT_EQ(UserFolder(), (base / "home" / ".config" / "Kest-Audio").string() + "/");
  const char* names[] = {"APPDATA", "XDG_CONFIG_HOME", "HOME"};
  // Each variable gets its old value back, or is unset if it had none, so later tests see the
  // original environment.
  for (int i = 0; i < 3; ++i) {
    if (saved[i])
      setenv(names[i], keep[i].c_str(), 1);
    else
      unsetenv(names[i]);
  }
  fs::remove_all(base);
}

#ifndef _WIN32
// The file opens with the desktop's opener; without one (nor a terminal), the
// call says why, naming the file, for the editor to show.
TEST_F(ConfigTest, OpeningTheFileUsesTheDesktopsOpenerOrSaysWhyNot) {
  Kest_Config config = StartUp(path);
  const char* oldPath = std::getenv("PATH");
  const std::string saved = oldPath ? oldPath : "";
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  // A PATH holding only an empty folder leaves no opener to be found.
  setenv("PATH", bin.c_str(), 1);
  std::string why;
  EXPECT_FALSE(config.OpenConfigInEditor(&why));
  // The reason names both the opener that was looked for and the file, so the user can open the
  // file by hand.
  EXPECT_NE(why.find("xdg-open"), std::string::npos) << why;
  EXPECT_NE(why.find(path), std::string::npos) << why;

  // A stand-in opener that notes what it was asked to open.
  const fs::path opened = dir / "opened";
  {
    std::ofstream script(bin / "xdg-open");
    // The script writes its first argument, with no newline, to a file the test can read back.
    script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << opened.string() << "'\n";
  }
  // owner_all makes the script executable, so the PATH search can run it.
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  why.clear();
  const bool ok = config.OpenConfigInEditor(&why);
  // PATH is put back right after the call, before any check, so the rest of the run uses the real
  // PATH.
  setenv("PATH", saved.c_str(), 1);
  EXPECT_TRUE(ok) << why;
  // Started detached: it may finish a moment later.
  for (int i = 0; i < 200 && !fs::exists(opened); ++i) usleep(10000);
  // The wait above lasts at most 200 × 10 ms, two seconds, before the file is read.
  std::ifstream in(opened);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The opener received the config file's path as its only argument.
  EXPECT_EQ(text, path);
}
#endif

}  // namespace
}  // namespace tessaro
