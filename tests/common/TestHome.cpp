// Every test program runs with a home folder of its own in the build tree,
// so that plug-in instances under test never read or write the user's
// documents (the editor's scale file) or settings; child processes, such as
// the tessaro command line, inherit it.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

const bool kTestHome = [] {
  // The X server may still want the user's own authority file.
  if (!std::getenv("XAUTHORITY")) {
    if (const char* home = std::getenv("HOME"); home && *home)
      setenv("XAUTHORITY", (std::string(home) + "/.Xauthority").c_str(), 1);
  }
  std::error_code ignored;
  std::filesystem::create_directories(TESSARO_TEST_HOME "/.config", ignored);
  setenv("HOME", TESSARO_TEST_HOME, 1);
  setenv("XDG_CONFIG_HOME", TESSARO_TEST_HOME "/.config", 1);
  return true;
}();

}  // namespace
