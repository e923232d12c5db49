// Files the commands that load a plug-in share: where the plug-in is, and
// program states saved as the raw chunk the plug-in hands out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/PluginSettings.h"
#include "cli/Portable.h"
#include "host/AnyPlugin.h"

namespace tessaro::cli {

// Where the plug-in (kPluginFile, Tessaro_v2.so or .dll) is looked for when
// no --plugin is given, in order: the folder of this executable (the build
// puts both there), ~/.vst (where `make install` puts it) and each folder of
// VST_PATH (colon-separated; semicolons on Windows).
std::vector<std::string> PluginSearchPath();

// The first Tessaro_v2.so on that path; empty when there is none.
std::string DefaultPluginPath();

// Loads *path, or the default plug-in when *path is empty (and sets *path to
// it). Null with *error filled when nothing loads, saying where it looked.
std::unique_ptr<host::AnyPlugin> LoadPlugin(std::string* path, const host::HostOptions& options,
                                            std::string* error);

// Writes data to path under a temporary name in the same folder, synced,
// then renamed over path, so a reader never sees half a file. False with
// *error filled on failure; nothing is left behind then.
bool WriteFileAtomically(const std::string& path, const std::vector<std::uint8_t>& data, std::string* error);

// Loads a program state file (what effGetChunk gives for the program) into
// the plug-in's current program with effSetChunk. Fails with kExitPreset when
// the file cannot be read, is empty or absurdly large, the plug-in takes no
// chunks, or it answers the chunk with 0.
SettingResult ApplyStateFile(host::AnyPlugin& plugin, const std::string& path);

// Saves the current program's chunk to path (atomically).
SettingResult SaveStateFile(host::AnyPlugin& plugin, const std::string& path);

}  // namespace tessaro::cli
