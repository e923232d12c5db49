// Debian's Qtractor, a host we did not write, loads the CLAP build: its
// plug-in scanner (the helper Qtractor runs on every CLAP file it finds)
// opens the library, creates and initialises the plug-in and reads what it
// offers, and reports it the way Qtractor's plug-in list shows it.
//
// Qtractor itself cannot run here: its engine needs the ALSA sequencer
// (/dev/snd/seq), which a machine without sound hardware or kernel sound
// modules (a container, CI) does not have; it refuses to start the engine,
// and with it every plug-in, even with a JACK server running.
#include <sys/wait.h>

#include <filesystem>
#include <sstream>

#include "tests/clap/ClapFixture.h"

namespace tessaro::testing {
namespace {

constexpr char kScanner[] = "/usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan";

std::vector<std::string> Split(const std::string& line, char by) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string f; std::getline(in, f, by);) fields.push_back(f);
  return fields;
}

TEST(Qtractor, ItsScannerLoadsTheClapBuildWithItsPortsParametersAndEditor) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The scanner was not built with the sanitizers' run-time the plug-in needs.
  GTEST_SKIP() << "a sanitizer build cannot be loaded by Qtractor";
#endif
  if (!std::filesystem::exists(kScanner))
    GTEST_SKIP() << "qtractor is not installed (scripts/setup installs it)";
  const std::string command =
      std::string("echo 'CLAP:") + TESSARO_CLAP_PATH + "' | timeout 60 " + kScanner + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[1024];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  // One line per plug-in: type|name|audio in:out|MIDI in:out|controls in:out|flags|file|index|id.
  std::vector<std::string> lines = Split(out, '\n');
  ASSERT_EQ(lines.size(), 1u) << out;
  const std::vector<std::string> f = Split(lines[0], '|');
  ASSERT_GE(f.size(), 8u) << out;
  EXPECT_EQ(f[0], "CLAP");
  EXPECT_EQ(f[1], "Tessaro_v2");
  EXPECT_EQ(f[2], "2:2") << "two audio inputs, two outputs";
  EXPECT_EQ(f[3], "0:0") << "no MIDI";
  EXPECT_EQ(f[4], "19:0") << "the eighteen parameters and the bypass";
  const std::vector<std::string> flags = Split(f[5], ',');
  EXPECT_NE(std::find(flags.begin(), flags.end(), "GUI"), flags.end()) << f[5];
  EXPECT_EQ(f[6], TESSARO_CLAP_PATH);
  EXPECT_EQ(f[7], "0");
}

}  // namespace
}  // namespace tessaro::testing
