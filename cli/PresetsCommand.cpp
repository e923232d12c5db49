// tessaro presets [FILE]: lists a preset library, the default one without FILE.
// Before Tessaro has ever started there is no default library; the factory
// programs it will be made from are then read from the plug-in, loaded as a
// host loads it, without leaving any file of the user's behind.
#include <fmt/core.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "cli/HostFiles.h"
#include "cli/PluginSettings.h"
#include "cli/Portable.h"
#include "host/AnyPlugin.h"
#include "settings/PresetLibrary.h"
#include "settings/UserFolder.h"

namespace tessaro::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLibraryFile = "Tessaro_v2_preset_DEFAULT.xml";

// Placeholders keep an empty slot or category alive; they are no presets.
bool IsPlaceholder(const std::string& name) {
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == PresetLibrary::kPlaceholderName;
}

std::string Count(std::size_t n, const char* one, const char* many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

std::string PlaceholderNote(std::size_t placeholders) {
  return placeholders == 0 ? "" : " (" + Count(placeholders, "empty slot", "empty slots") + " not listed)";
}

// The file and how many presets it lists, then each category (sorted) with
// its presets in file order, then those without a category.
int ListLibrary(const std::string& path) {
  std::vector<PresetEntry> entries;
  std::string error;
  if (!ReadPresetLibrary(path, &entries, &error)) {
    fmt::print(stderr, "tessaro presets: {}\n", error);
    return kExitFailure;
  }
  std::vector<std::string> categories;
  std::size_t presets = 0;
  for (const PresetEntry& e : entries) {
    if (IsPlaceholder(e.name)) continue;
    ++presets;
    if (!e.category.empty() && std::find(categories.begin(), categories.end(), e.category) == categories.end())
      categories.push_back(e.category);
  }
  std::sort(categories.begin(), categories.end());
  categories.push_back("");
  std::string text = path + ": " + Count(presets, "preset", "presets") + PlaceholderNote(entries.size() - presets) + "\n";
  for (const std::string& category : categories) {
    std::vector<std::string> names;
    for (const PresetEntry& e : entries)
      if (e.category == category && !IsPlaceholder(e.name)) names.push_back(e.name);
    if (names.empty()) continue;
    text += fmt::format("{} ({}):\n", category.empty() ? "(no category)" : category, names.size());
    for (const std::string& name : names) text += "  " + name + "\n";
  }
  fmt::print("{}", text);
  return kExitOk;
}

// The plug-in makes its user files when it starts; here it starts in a
// folder of our own, removed afterwards, so listing changes nothing.
bool FactoryPrograms(std::string* pluginPath, std::vector<std::string>* names, std::string* error) {
  std::string scratch;
  if (!CreateTemporaryFolder("tessaro-presets-", &scratch)) {
    *error = "cannot make a temporary folder";
    return false;
  }
  SetEnvironment("APPDATA", scratch);
  bool loaded = false;
  {
    std::unique_ptr<host::AnyPlugin> plugin = LoadPlugin(pluginPath, host::HostOptions{}, error);
    if (plugin) {
      loaded = true;
      plugin->Open();
      *names = ProgramNames(*plugin);
    }
  }
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return loaded;
}

int ListFactoryPrograms(const std::string& library) {
  std::string pluginPath, error;
  std::vector<std::string> names;
  if (!FactoryPrograms(&pluginPath, &names, &error)) {
    fmt::print(stderr,
               "tessaro presets: there is no preset library at {} yet, and the plug-in, which lists the "
               "programs it will be made from, failed to load: {}\n",
               library, error);
    return kExitFailure;
  }
  std::vector<std::string> shown;
  std::copy_if(names.begin(), names.end(), std::back_inserter(shown),
               [](const std::string& n) { return !IsPlaceholder(n); });
  std::string text = fmt::format(
      "no preset library yet: Tessaro makes {} when it first starts in a host,\n"
      "one entry per factory program of {}.\n",
      library, pluginPath);
  text += "factory programs: " + Count(shown.size(), "program", "programs") +
          PlaceholderNote(names.size() - shown.size()) + "\n";
  for (const std::string& name : shown) text += "  " + name + "\n";
  fmt::print("{}", text);
  return kExitOk;
}

}  // namespace

int RunPresets(std::span<const std::string> args) {
  if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
    fmt::print(
        "usage: tessaro presets [FILE]\n\n"
        "Lists the presets of an XML preset library by category. Without FILE it reads the default\n"
        "library, {}{}; before Tessaro has first started there is none, and the factory\n"
        "programs it will be made from are listed instead.\n",
        UserFolder(), kLibraryFile);
    return kExitOk;
  }
  if (args.size() > 1) {
    fmt::print(stderr, "tessaro presets: at most one FILE\n");
    return kExitUsage;
  }
  if (!args.empty()) return ListLibrary(args[0]);
  const std::string library = UserFolder() + kLibraryFile;
  std::error_code error;
  if (!fs::exists(library, error)) return ListFactoryPrograms(library);
  return ListLibrary(library);
}

}  // namespace tessaro::cli
