// The few operating-system services the command line needs that POSIX and
// Windows spell differently: private temporary files and folders, syncing,
// the environment, the executable's folder and clean-up on fatal signals.
#pragma once

#include <fcntl.h>

#include <string>

namespace tessaro::cli {

// The plug-in file this platform loads, and the separator of VST_PATH.
#ifdef _WIN32
constexpr const char* kPluginFile = "Tessaro_v2.dll";
constexpr char kPathListSeparator = ';';
constexpr int kBinaryMode = O_BINARY;  // open() flag: no newline translation
#else
constexpr const char* kPluginFile = "Tessaro_v2.so";
constexpr char kPathListSeparator = ':';
constexpr int kBinaryMode = 0;
#endif

// Creates a new file from pattern, whose last suffixLength characters follow
// six X's that are replaced to make the name unique (mkstemps). The file is
// open for reading and writing in binary mode and has the permissions any
// new file gets; returns its descriptor, or -1 with errno set.
int CreateUniqueFile(std::string& pattern, int suffixLength);
// Renames from to to, replacing a file already there (which rename() on
// Windows refuses); 0 on success, else -1 with errno set.
int MoveReplacing(const std::string& from, const std::string& to);
// Flushes the descriptor's data to the disk; 0 on success.
int SyncFile(int fd);
// A new empty folder in the system's temporary folder; false on failure.
bool CreateTemporaryFolder(const std::string& prefix, std::string* path);
void SetEnvironment(const char* name, const std::string& value);
// The folder of the running program; empty when unknown.
std::string ExecutableFolder();
// handler runs (and must end the process) on an interruption or a crash.
void OnFatalSignals(void (*handler)(int));

}  // namespace tessaro::cli
