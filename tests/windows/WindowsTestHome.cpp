// Every Windows test program keeps the plug-in's user files (configuration,
// preset library) in a folder of the build tree instead of the user's.
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

const bool kTestAppData = [] {
  std::error_code ignored;
  std::filesystem::create_directories(TESSARO_TEST_APPDATA, ignored);
  _putenv_s("APPDATA", TESSARO_TEST_APPDATA);
  return true;
}();

}  // namespace
