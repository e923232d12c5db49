/*
 * Tries environment variables first, then the platform's own lookup, then the temporary folder;
 * appends the maker's subfolder, creates it and returns it as UTF-8 with a trailing separator.
 */
#include "settings/UserFolder.h"

#ifdef _WIN32
#include <windows.h>
#include <shlobj.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace tessaro {

std::string UserFolder() {
  namespace fs = std::filesystem;
  fs::path base;
#ifdef _WIN32
  if (const wchar_t* appData = _wgetenv(L"APPDATA"); appData && *appData) {
    base = appData;
  } else if (wchar_t roaming[MAX_PATH + 1] = {};
             SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, roaming))) {
    base = roaming;
  } else {
    std::error_code ec;
    base = fs::temp_directory_path(ec);
    // With no temporary folder either, the result is empty; this is the only empty return.
    if (ec) return {};
  }
#else
  if (const char* appData = std::getenv("APPDATA"); appData && *appData) {
    base = appData;
  } else if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = fs::path(home) / ".config";
  } else if (const passwd* user = getpwuid(getuid()); user && user->pw_dir && *user->pw_dir) {
    base = fs::path(user->pw_dir) / ".config";
  } else {
    // Never the host's working directory.
    std::error_code ec;
    base = fs::temp_directory_path(ec);
    if (ec) return {};
  }
#endif
  const fs::path folder = base / "Kest-Audio";
  std::error_code ignored;
  // Creation errors are not reported; the path is returned either way.
  fs::create_directories(folder, ignored);
  // As UTF-8, with the platform's separator at the end.
  const std::u8string text = (folder / "").u8string();
  // The u8string holds char8_t, so its bytes are copied into a plain std::string unchanged.
  return std::string(text.begin(), text.end());
}

}  // namespace tessaro
