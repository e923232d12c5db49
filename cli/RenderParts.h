// Pieces of tessaro render that tessaro master shares: the options both
// take, the checks on IN and OUT, loading and setting up the plug-in, and
// the temporary OUT that appears under its name only when all worked.
#pragma once

#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/Portable.h"
#include "host/AnyPlugin.h"

namespace tessaro::cli::render {

constexpr std::int32_t kDefaultBlock = 512;

struct Failure {
  int code = 0;
  std::string message;
};

// Temporary files to remove if we are interrupted, one slot per TempFile.
extern char gTempPaths[2][4096];

// A file that is deleted unless it is kept (renamed into place).
class TempFile {
 public:
  explicit TempFile(int slot) : slot_(slot) {}
  ~TempFile() { Remove(); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Creates a unique file from a template ending in XXXXXX plus suffix.
  // Returns the open descriptor, or -1 with errno set.
  int Create(const std::string& pattern, int suffixLength) {
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (name.size() > sizeof gTempPaths[0]) {
      errno = ENAMETOOLONG;
      return -1;
    }
    std::string unique = pattern;
    const int fd = CreateUniqueFile(unique, suffixLength);
    if (fd < 0) return -1;
    path_ = unique;
    std::memcpy(gTempPaths[slot_], unique.c_str(), unique.size() + 1);
    return fd;
  }
  const std::string& path() const { return path_; }
  // Renames the file to target; afterwards it is no longer ours to delete.
  bool MoveTo(const std::string& target) {
    if (MoveReplacing(path_, target) != 0) return false;
    Forget();
    return true;
  }
  void Remove() {
    if (path_.empty()) return;
    unlink(path_.c_str());
    Forget();
  }

 private:
  void Forget() {
    gTempPaths[slot_][0] = '\0';
    path_.clear();
  }
  int slot_;
  std::string path_;
};

struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

// ---- Options ----------------------------------------------------------------

struct Options {
  std::string input, output, pluginPath;
  std::int32_t block = kDefaultBlock;
  bool useFloat = false;
  std::string bits;
  std::optional<std::string> program;
  std::optional<std::string> preset;
  std::optional<std::string> state;
  std::vector<std::string> sets;
  bool json = false;
  bool allowShort = false;
  bool demo = false;
  bool help = false;
};

std::optional<Failure> ParseOptions(std::span<const std::string> args, Options* options);

// From the first temp file on, an interruption or a crash (a plug-in can
// crash the whole process) removes the temp files before the process ends.
void InstallCleanupHandlers();

// Prints the failure under the command's name; returns its exit code.
int Fail(const Failure& failure, const char* command);

std::optional<Failure> CheckSameFile(const std::string& input, const std::string& output);
std::optional<Failure> OpenInput(const std::string& path, SndfilePtr* file, SF_INFO* info);
// The frames a WAV or AIFF header promises; -1 when it does not say.
std::int64_t PromisedFrames(const std::string& path);
// True for types whose frame count libsndfile only estimates (MP3).
bool FrameCountIsEstimate(const SF_INFO& info);
std::optional<Failure> CheckLength(const std::string& path, const SF_INFO& info, std::int64_t promised,
                                   std::int64_t holds, bool allowShort, const char* command);
std::optional<Failure> ChooseOutputFormat(const Options& options, const SF_INFO& input, SF_INFO* output,
                                          std::string* note);
std::optional<Failure> CheckOutputPlace(const std::string& output);

// Loads the plug-in for IN's rate and channels and checks it can render
// them; *useFloat says which process call to use. Notes go to stderr.
std::optional<Failure> LoadForRender(Options* options, const SF_INFO& inInfo, const char* command,
                                     std::unique_ptr<host::AnyPlugin>* plugin, bool* useFloat);
// --program, --preset, --state, then every --set.
std::optional<Failure> ApplySettings(host::AnyPlugin& plugin, const Options& options, const char* command);
// Creates OUT's temporary file beside it and opens it for writing as outInfo.
std::optional<Failure> OpenOutputTemp(const std::string& output, SF_INFO* outInfo, TempFile* file,
                                      SndfilePtr* sound);

}  // namespace tessaro::cli::render
