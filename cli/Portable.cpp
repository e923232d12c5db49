/*
 * Provides the command line's operating-system services in two builds, Windows and POSIX, chosen
 * at compile time by _WIN32, so callers use one set of functions. Temporary files and folders are
 * made by trying random names until one can be created exclusively. MoveReplacing is the only
 * function with one body for both, branching inside it. OnFatalSignals installs one handler for
 * interruptions and crashes, so clean-up can run before the process dies.
 */
#include "cli/Portable.h"

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include "core/WideText.h"
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>

namespace tessaro::cli {

#ifdef _WIN32

int CreateUniqueFile(std::string& pattern, int suffixLength) {
  // end is where the six X's stop and the suffix begins; for "a.XXXXXX.wav" with suffixLength 4,
  // end is 8 and the X's are positions 2 to 7.
  const std::size_t end = pattern.size() - static_cast<std::size_t>(suffixLength);
  if (end < 6 || pattern.compare(end - 6, 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return -1;
  }
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (std::size_t i = end - 6; i < end; ++i) pattern[i] = kLetters[random() % (sizeof kLetters - 1)];
    const int fd = _wopen(wide::FromUtf8(pattern).c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY,
                          _S_IREAD | _S_IWRITE);
    // _O_EXCL makes the open fail with EEXIST when the name is taken, the only case that earns
    // another random name; success or any other error returns at once.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

int SyncFile(int fd) { return _commit(fd); }

bool CreateTemporaryFolder(const std::string& prefix, std::string* path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path base = fs::temp_directory_path(error);
  if (error) return false;
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path folder = base / (prefix + std::to_string(random()));
    // create_directory returns false both when the folder already exists and, with error set, on a
    // real failure; either way another random name is tried, up to 100 times.
    if (fs::create_directory(folder, error)) {
      *path = folder.string();
      return true;
    }
  }
  return false;
}

void SetEnvironment(const char* name, const std::string& value) { _putenv_s(name, value.c_str()); }

std::string ExecutableFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  if (n == 0) return {};
  return std::filesystem::path(std::wstring(buffer, n)).parent_path().string();
}

void OnFatalSignals(void (*handler)(int)) {
  for (int signal : {SIGINT, SIGTERM, SIGSEGV, SIGFPE, SIGILL, SIGABRT}) std::signal(signal, handler);
}

#else

int CreateUniqueFile(std::string& pattern, int suffixLength) {
  const int fd = mkstemps(pattern.data(), suffixLength);
  if (fd < 0) return -1;
  // mkstemps makes a private file; ours get what any new file gets.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  return fd;
}

int SyncFile(int fd) { return fsync(fd); }

bool CreateTemporaryFolder(const std::string& prefix, std::string* path) {
  std::string pattern = "/tmp/" + prefix + "XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return false;
  *path = pattern;
  return true;
}

void SetEnvironment(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

std::string ExecutableFolder() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : self.parent_path().string();
}

void OnFatalSignals(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
    sigaction(signal, &action, nullptr);
}

#endif

int MoveReplacing(const std::string& from, const std::string& to) {
#ifdef _WIN32
  if (MoveFileExW(wide::FromUtf8(from).c_str(), wide::FromUtf8(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
    return 0;
  }
  errno = GetLastError() == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
  return -1;
#else
  return std::rename(from.c_str(), to.c_str());
#endif
}

}  // namespace tessaro::cli
