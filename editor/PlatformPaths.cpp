/*
 * Finds the folders the editor works with, each returned with a trailing separator. On Windows
 * they come from module file names and the shell's special folders; on Linux they come from /proc,
 * dladdr, the environment and the XDG user-dirs file. UserDirFromText parses that file's text
 * without touching the disk, so it works on any text and home. UserDir reads the file and falls
 * back to a fixed folder under the home directory.
 */
#include "editor/PlatformPaths.h"

#ifdef _WIN32
#include <windows.h>
#include <shlobj.h>

#include "core/WideText.h"
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tessaro::paths {
namespace {

#ifndef _WIN32
std::string FolderOf(const std::string& file) {
  const std::size_t slash = file.rfind('/');
  // Keeps the trailing slash; a name without one gives the current folder "./".
  return slash == std::string::npos ? std::string("./") : file.substr(0, slash + 1);
}

std::string Home() {
  const char* home = std::getenv("HOME");
  // An unset or empty HOME falls back to /tmp.
  return home && *home ? home : "/tmp";
}

std::string WithSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

std::string UserDir(const char* key, const char* fallback) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // An unset or empty XDG_CONFIG_HOME means ~/.config.
  const std::string file = (config && *config ? std::string(config) : Home() + "/.config") + "/user-dirs.dirs";
  std::ifstream in(file);
  if (in) {
    std::stringstream text;
    text << in.rdbuf();
    const std::string dir = UserDirFromText(text.str(), key, Home());
    // A missing or unusable entry falls through to the fallback under home.
    if (!dir.empty()) return WithSlash(dir);
  }
  return WithSlash(Home() + "/" + fallback);
}
#endif

}  // namespace

std::string UserDirFromText(const std::string& text, const std::string& key, const std::string& home) {
  std::istringstream lines(text);
  std::string line;
  std::string found;
  while (std::getline(lines, line)) {
    const std::size_t start = line.find_first_not_of(" \t");
    // Blank and comment lines are skipped; leading spaces and tabs are allowed.
    if (start == std::string::npos || line[start] == '#') continue;
    // The key must be followed at once by '=': a space before it, or a longer key with the same
    // start, skips the line.
    if (line.compare(start, key.size(), key) != 0 || line.size() <= start + key.size() ||
        line[start + key.size()] != '=') {
      continue;
    }
    std::string value = line.substr(start + key.size() + 1);
    // Values are "$HOME/Folder" or "/absolute/path", always quoted.
    if (value.size() < 2 || value.front() != '"') continue;
    const std::size_t close = value.find('"', 1);
    if (close == std::string::npos) continue;
    value = value.substr(1, close - 1);
    // Example with home /home/u: "$HOME/Docs" becomes /home/u/Docs; a relative or empty value is
    // skipped.
    if (value.rfind("$HOME", 0) == 0) {
      value = home + value.substr(5);
    } else if (value.empty() || value.front() != '/') {
      continue;
    }
    found = value;  // the last assignment wins, as in a shell
  }
  return found;
}

#ifdef _WIN32

namespace {

std::string ModuleFolder(HMODULE module) {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD n = GetModuleFileNameW(module, buffer, MAX_PATH);
  std::string file = wide::ToUtf8(std::wstring(buffer, n));
  const std::size_t slash = file.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".\\") : file.substr(0, slash + 1);
}

std::string ShellFolder(int csidl) {
  wchar_t buffer[MAX_PATH + 1] = {};
  // A failed lookup returns an empty string.
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer))) return {};
  std::string folder = wide::ToUtf8(buffer);
  if (!folder.empty() && folder.back() != '\\') folder += '\\';
  return folder;
}

}  // namespace

// A null module handle names the host's executable.
std::string HostFolder() { return ModuleFolder(nullptr); }

std::string PluginFolder() {
  static const int anchor = 0;
  HMODULE module = nullptr;
  // The address of a static in this module finds the module holding this code, the plug-in,
  // without changing its reference count.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&anchor), &module);
  return ModuleFolder(module);
}

std::string DesktopFolder() { return ShellFolder(CSIDL_DESKTOPDIRECTORY); }
std::string DocumentsFolder() { return ShellFolder(CSIDL_PERSONAL); }
std::string AppDataFolder(bool allUsers) { return ShellFolder(allUsers ? CSIDL_COMMON_APPDATA : CSIDL_LOCAL_APPDATA); }

#else

std::string HostFolder() {
  char buffer[PATH_MAX];
  // readlink doesn't end the text with a NUL, so its returned length bounds the string; a failure
  // gives "./".
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? FolderOf(std::string(buffer, static_cast<std::size_t>(n))) : std::string("./");
}

std::string PluginFolder() {
  Dl_info info{};
  static const int anchor = 0;
  // dladdr on a static of this module gives the file of the shared object holding it.
  return dladdr(&anchor, &info) && info.dli_fname ? FolderOf(info.dli_fname) : std::string("./");
}

std::string DesktopFolder() { return UserDir("XDG_DESKTOP_DIR", "Desktop"); }
std::string DocumentsFolder() { return UserDir("XDG_DOCUMENTS_DIR", "Documents"); }

std::string AppDataFolder(bool allUsers) {
  // The all-users folder is fixed; no environment variable is read for it.
  if (allUsers) return "/usr/local/share/";
  const char* data = std::getenv("XDG_DATA_HOME");
  return WithSlash(data && *data ? data : Home() + "/.local/share");
}

#endif

}  // namespace tessaro::paths
