// The VST3 build in a real host: Ardour 7, headless (ardour7-lua on its
// Dummy backend). Its own scanner indexes the bundle from ~/.vst3, a
// session gets a stereo track with the plug-in on it, two parameters set,
// rolls, is saved and closed; loaded again, the plug-in is there with the
// values it was given. Skipped, saying so, where Ardour is not installed
// (scripts/setup installs it).
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/vst3/Vst3Fixture.h"

namespace tessaro::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kLua[] = "/usr/bin/ardour7-lua";
constexpr char kScanner[] = "/usr/lib/ardour7/ardour-vst3-scanner";

// Runs a shell command; its output, stdout and stderr together.
std::string Shell(const std::string& command, int* status) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  std::string out;
  if (!pipe) return out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  *status = pclose(pipe);
  return out;
}

// What the script reports, one "TESSARO key value" line each.
std::map<std::string, std::string> Reports(const std::string& out) {
  std::map<std::string, std::string> reports;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("TESSARO ", 0) != 0) continue;
    std::istringstream words(line.substr(8));
    std::string key, value;
    words >> key;
    std::getline(words >> std::ws, value);
    reports[key] = value;
  }
  return reports;
}

// Ardour numbers the parameters it automates: Amount is its 1, Limiter its
// 12 (the three the plug-in does not let hosts automate are not counted).
constexpr char kScript[] = R"lua(
io.stdout:setvbuf("no")
local dir, name = arg[1], "tessaro"
local function report(key, value) print("TESSARO " .. key .. " " .. tostring(value)) end
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
backend:set_device_name("Sine Sweep")
backend:set_sample_rate(48000)
assert(AudioEngine:start(false) == 0, "the engine did not start")
assert(create_session(dir, name, 48000), "no session")
for p in ARDOUR.LuaAPI.list_plugins():iter() do
  if p.type == ARDOUR.PluginType.VST3 and p.name == "Tessaro_v2" then report("found", p.unique_id) end
end
local track = Session:new_audio_track(2, 2, nil, 1, "Mix", ARDOUR.PresentationInfo.max_order,
                                      ARDOUR.TrackMode.Normal, true):front()
local proc = ARDOUR.LuaAPI.new_plugin(Session, "Tessaro_v2", ARDOUR.PluginType.VST3, "")
assert(not proc:isnil(), "no plug-in")
assert(track:add_processor_by_index(proc, 0, nil, true) == 0, "not added")
report("parameters", proc:to_insert():plugin(0):parameter_count())
report("label1", proc:to_insert():plugin(0):parameter_label(1))
ARDOUR.LuaAPI.set_processor_param(proc, 1, 17.25)
ARDOUR.LuaAPI.set_processor_param(proc, 12, 6)
Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(1000000)
report("rolled", Session:transport_sample())
Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(300000)
Session:save_state("", false, false, false, false, false)
close_session()
assert(load_session(dir, name), "no session to load")
local again = Session:route_by_name("Mix"):nth_plugin(0)
assert(not again:isnil(), "no plug-in after loading")
report("reloaded", again:name())
report("amount", ARDOUR.LuaAPI.get_processor_param(again, 1))
report("limiter", ARDOUR.LuaAPI.get_processor_param(again, 12))
close_session()
AudioEngine:stop(false)
quit()
)lua";

TEST(Ardour, ScansInstantiatesRollsSavesAndReloadsTheVst3) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Ardour was not built with the sanitizers' run-time the plug-in needs.
  GTEST_SKIP() << "a sanitizer build cannot be loaded by Ardour";
#endif
  if (!fs::exists(kLua) || !fs::exists(kScanner))
    GTEST_SKIP() << "Ardour 7 is not installed (Debian package 'ardour'; scripts/setup installs it)";
  const fs::path root = fs::path(::testing::TempDir()) / ("tessaro-ardour-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "home" / ".vst3");
  fs::create_directories(root / "appdata" / "Kest-Audio");
  fs::create_symlink(TESSARO_VST3_BUNDLE, root / "home" / ".vst3" / "Tessaro_v2.vst3");
  std::ofstream(root / "session.lua") << kScript;
  const std::string env = "env HOME='" + (root / "home").string() + "' APPDATA='" +
                          (root / "appdata").string() + "' XDG_CONFIG_HOME='" +
                          (root / "home" / ".config").string() + "' ";
  int status = 0;
  // The scan Ardour runs at start-up, into the cache the session reads.
  const std::string scan = Shell(env + "LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 60 " + kScanner + " -f '" +
                                     (root / "home" / ".vst3" / "Tessaro_v2.vst3").string() + "'",
                                 &status);
  ASSERT_EQ(status, 0) << scan;
  EXPECT_NE(scan.find("Found Plugin: Tessaro_v2"), std::string::npos) << scan;
  const std::string out = Shell(env + "timeout 120 " + kLua + " '" + (root / "session.lua").string() + "' '" +
                                    (root / "session").string() + "'",
                                &status);
  EXPECT_EQ(status, 0) << out;
  const auto reports = Reports(out);
  auto report = [&reports](const char* key) {
    const auto it = reports.find(key);
    return it == reports.end() ? std::string("(none)") : it->second;
  };
  EXPECT_EQ(report("found"), "5465737361726F324B65737456535433") << out;
  EXPECT_EQ(report("label1"), "Amount");
  EXPECT_EQ(report("parameters"), "16") << "the automatable ones and the bypass";
  EXPECT_GT(std::atof(report("rolled").c_str()), 24000.0) << "half a second at least";
  EXPECT_EQ(report("reloaded"), "Tessaro_v2");
  EXPECT_NEAR(std::atof(report("amount").c_str()), 17.25, 1e-4) << out;
  EXPECT_EQ(std::atof(report("limiter").c_str()), 6.0) << out;
  fs::remove_all(root);
}

}  // namespace
}  // namespace tessaro::testing
