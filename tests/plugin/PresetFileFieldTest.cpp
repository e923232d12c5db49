// The preset library a state names is used only when it is a regular ".xml"
// file of at most 16 MB; anything else gives the default library, as a
// missing file does, and never blocks the load.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include "tests/plugin/PluginFixture.h"
#include "tests/plugin/StateBytes.h"

namespace tessaro::testing {
namespace {

namespace fs = std::filesystem;

struct Case {
  const char* what;
  std::string name;
  void (*make)(const std::string& path);
  bool used;
};

void MakeLibrary(const std::string& path) { WriteLibrary(path, 3, "x"); }
void MakeFifo(const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }
void MakeDirectory(const std::string& path) { fs::create_directory(path); }
void MakeOversized(const std::string& path) { WriteLibrary(path, 3, "x", (17u << 20)); }
void MakeJustUnderLimit(const std::string& path) { WriteLibrary(path, 3, "x", (16u << 20) - 512); }

TEST_F(PluginTest, OnlyARegularXmlFileOfAtMost16MBIsReadAsTheStatesLibrary) {
  const fs::path folder = fs::temp_directory_path() / ("tessaro-presets-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const Bytes state = plugin->GetChunk(true);
  const std::string defaultLibrary = PresetPathOf(state);
  ASSERT_NE(defaultLibrary.find("_preset_DEFAULT.xml"), std::string::npos);

  const Case cases[] = {
      {"a library", "good.xml", MakeLibrary, true},
      {"an upper-case extension", "GOOD.XML", MakeLibrary, true},
      {"just under 16 MB", "big.xml", MakeJustUnderLimit, true},
      {"a FIFO", "fifo.xml", MakeFifo, false},
      {"a directory", "folder.xml", MakeDirectory, false},
      {"a library named .txt", "library.txt", MakeLibrary, false},
      {"a 17 MB library", "huge.xml", MakeOversized, false},
      {"a missing file", "missing.xml", [](const std::string&) {}, false},
  };
  for (const Case& c : cases) {
    const std::string path = (folder / c.name).string();
    c.make(path);
    const Bytes naming = WithPresetPath(state, path);
    ASSERT_FALSE(naming.empty());
    auto load = std::async(std::launch::async, [&] { return plugin->SetChunk(naming, true); });
    if (load.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << c.what << ": the load blocked";
      fs::remove_all(folder);
      std::quick_exit(1);  // the load thread cannot be joined
    }
    EXPECT_EQ(load.get(), 1) << c.what;
    EXPECT_EQ(PresetPathOf(plugin->GetChunk(true)), c.used ? path : defaultLibrary) << c.what;
    // Back to the default, so that each case starts from it.
    ASSERT_EQ(plugin->SetChunk(state, true), 1);
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace tessaro::testing
