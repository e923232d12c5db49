// The folders the editor's platform operations name: the host's and the
// plug-in's folders, Desktop, Documents and the application-data folders.
// On Linux they come from the XDG user directories and each ends in '/'; on
// Windows from the shell's special folders, each ending in '\'.
#pragma once

#include <string>

namespace tessaro::paths {

std::string HostFolder();
std::string PluginFolder();
// Linux: from $XDG_CONFIG_HOME/user-dirs.dirs (XDG_DESKTOP_DIR,
// XDG_DOCUMENTS_DIR), else ~/Desktop and ~/Documents.
std::string DesktopFolder();
std::string DocumentsFolder();
// Linux: $XDG_DATA_HOME (~/.local/share) for the user, /usr/local/share for
// all. Windows: the local and the common application-data folders.
std::string AppDataFolder(bool allUsers);

// The value of key (say "XDG_DOCUMENTS_DIR") in the text of a user-dirs.dirs
// file, with $HOME expanded; empty when absent or malformed.
std::string UserDirFromText(const std::string& text, const std::string& key, const std::string& home);

}  // namespace tessaro::paths
