/*
 * Finds and loads the plug-in for commands that need one, and moves program state chunks between
 * the plug-in and files. LoadPlugin falls back to DefaultPluginPath, which walks PluginSearchPath
 * in order and takes the first regular file named kPluginFile. SaveStateFile fetches the chunk and
 * hands it to WriteFileAtomically. ApplyStateFile checks a file and reads it whole before passing
 * it to SetState. Both answer with a SettingResult whose exit code tells the caller which kind of
 * failure happened.
 */
#include "cli/HostFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "cli/Command.h"
#include "cli/RenderCommand.h"

namespace tessaro::cli {
namespace {

namespace fs = std::filesystem;

// Far beyond any real program state; a bigger file is not one.
constexpr std::uintmax_t kLargestState = std::uintmax_t{64} << 20;

}  // namespace

std::vector<std::string> PluginSearchPath() {
  std::vector<std::string> folders;
  std::error_code error;
  // The order of the pushes is the search order: the executable's folder first, then HOME/.vst,
  // then each VST_PATH entry. A folder that appears twice is kept twice.
  if (const std::string self = ExecutableFolder(); !self.empty()) folders.push_back(self);
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
    folders.push_back((fs::path(home) / ".vst").string());
  // Splits VST_PATH on kPathListSeparator and drops empty pieces. With ':' as the separator,
  // "/a::/b:" yields "/a" then "/b", and the loop stops once the text after the last separator is
  // empty.
  if (const char* path = std::getenv("VST_PATH"); path != nullptr) {
    std::string_view rest(path);
    while (!rest.empty()) {
      const auto colon = rest.find(kPathListSeparator);
      const std::string_view folder = rest.substr(0, colon);
      if (!folder.empty()) folders.emplace_back(folder);
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  return folders;
}

std::string DefaultPluginPath() {
  for (const std::string& folder : PluginSearchPath()) {
    const fs::path candidate = fs::path(folder) / kPluginFile;
    std::error_code error;
    // The error_code overload keeps a missing or unreadable folder from throwing; such a folder
    // just counts as no match, and the next folder is tried.
    if (fs::is_regular_file(candidate, error)) return candidate.string();
  }
  return {};
}

std::unique_ptr<host::AnyPlugin> LoadPlugin(std::string* path, const host::HostOptions& options,
                                            std::string* error) {
  // *path is in-out, so on return the caller can see which file the default search picked.
  if (path->empty()) *path = DefaultPluginPath();
  if (path->empty()) {
    std::string folders;
    // Joins the searched folders with ", " for the message, in the same order PluginSearchPath
    // tried them.
    for (const std::string& folder : PluginSearchPath()) folders += (folders.empty() ? "" : ", ") + folder;
    *error = std::string(kPluginFile) + " is in none of the folders tessaro looks in (" + folders +
             "): next to tessaro, ~/.vst and VST_PATH; give --plugin PATH";
    return nullptr;
  }
  // An explicit path goes straight to Load without consulting the search path.
  return host::AnyPlugin::Load(*path, options, error);
}

bool WriteFileAtomically(const std::string& path, const std::vector<std::uint8_t>& data, std::string* error) {
  const fs::path target(path);
  // The temporary file goes in the target's own folder, so the final rename stays within one file
  // system. A bare name like "a.state" uses "." and gives the pattern "./.a.state.tessaro-XXXXXX".
  const std::string folder = target.parent_path().empty() ? "." : target.parent_path().string();
  // The target name is cut to 200 characters, so the temporary name stays bounded however long the
  // target's name is.
  std::string pattern = folder + "/." + target.filename().string().substr(0, 200) + ".tessaro-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  std::string unique(name.data());
  const int fd = CreateUniqueFile(unique, 0);
  auto fail = [&](const std::string& what) {
    if (error != nullptr) *error = "cannot write '" + path + "': " + what;
    return false;
  };
  if (fd < 0) return fail(std::strerror(errno));
  // temp is whatever name CreateUniqueFile left in unique. Each failure path below unlinks that
  // file so no temporary is left behind.
  const std::string temp = unique;
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    // A write interrupted by a signal is retried. A short write just advances done, and the loop
    // writes the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string why = std::strerror(errno);
      close(fd);
      unlink(temp.c_str());
      return fail(why);
    }
    done += static_cast<std::size_t>(n);
  }
  // The data is synced and the descriptor closed before the rename, so the name path only ever
  // points at a complete file. A failed close is treated like a failed write.
  if (SyncFile(fd) != 0 || close(fd) != 0) {
    const std::string why = std::strerror(errno);
    unlink(temp.c_str());
    return fail(why);
  }
  // rename replaces an existing file at path in one step. If it fails, the old file at path is
  // left as it was.
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    unlink(temp.c_str());
    return fail(why);
  }
  return true;
}

SettingResult ApplyStateFile(host::AnyPlugin& plugin, const std::string& path) {
  auto fail = [&](const std::string& why) { return SettingResult{kExitPreset, why}; };
  std::error_code error;
  // Every check runs before any bytes are read, so a missing, non-regular, empty or oversized file
  // never reaches the plug-in. kLargestState is 64 << 20 bytes, that is 64 MiB.
  const fs::file_status status = fs::status(path, error);
  if (error || !fs::exists(status)) return fail("cannot read state file '" + path + "': no such file");
  if (!fs::is_regular_file(status)) return fail("state file '" + path + "' is not a file");
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) return fail("cannot read state file '" + path + "': " + error.message());
  if (size == 0) return fail("state file '" + path + "' is empty");
  if (size > kLargestState) return fail("state file '" + path + "' is too large to be a program state");
  std::ifstream in(path, std::ios::binary);
  // The buffer is sized to the reported size and filled in one read. If the file shrinks in
  // between, the read fails instead of passing a short chunk.
  std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
  if (!in || !in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()))) {
    return fail("cannot read state file '" + path + "'");
  }
  // Chunk support is only asked about after the file has been read, so a bad path is reported even
  // for a plug-in without state.
  if (!plugin.HasState()) {
    return fail("the plug-in does not take state chunks");
  }
  if (!plugin.SetState(data)) {
    return fail("the plug-in refused the state in '" + path + "' (not one of its program states?)");
  }
  return {};
}

SettingResult SaveStateFile(host::AnyPlugin& plugin, const std::string& path) {
  if (!plugin.HasState()) {
    return {kExitFailure, "the plug-in does not hand out state chunks"};
  }
  const std::vector<std::uint8_t> chunk = plugin.GetState();
  // An empty chunk is refused rather than written, because ApplyStateFile rejects empty files and
  // could never load it back.
  if (chunk.empty()) return {kExitFailure, "the plug-in gave no program state"};
  std::string error;
  if (!WriteFileAtomically(path, chunk, &error)) return {kExitFailure, error};
  return {};
}

}  // namespace tessaro::cli
