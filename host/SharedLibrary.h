// Loading a plug-in's shared library: dlopen on Linux, LoadLibrary on Windows.
#pragma once

#include <string>

namespace tessaro::host {

// The library's handle, or null with *error describing why.
void* OpenLibrary(const std::string& path, std::string* error);
// The exported symbol's address, or null.
void* LibrarySymbol(void* library, const char* name);
void CloseLibrary(void* library);

}  // namespace tessaro::host
