#include "host/SharedLibrary.h"

#ifdef _WIN32
#include <windows.h>

#include "core/WideText.h"
#else
#include <dlfcn.h>
#endif

#include <string>

namespace tessaro::host {

#ifdef _WIN32

void* OpenLibrary(const std::string& path, std::string* error) {
  HMODULE module = LoadLibraryW(wide::FromUtf8(path).c_str());
  if (module == nullptr && error != nullptr) {
    const DWORD code = GetLastError();
    char text[512] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                   text, sizeof text, nullptr);
    std::string why = n > 0 ? std::string(text, n) : "error " + std::to_string(code);
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == ' ')) why.pop_back();
    *error = why;
  }
  return reinterpret_cast<void*>(module);
}

void* LibrarySymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

// Like most Windows hosts, the library is released on unload; the plug-in's
// process-wide caches live in its own image and go with it.
void CloseLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

#else

void* OpenLibrary(const std::string& path, std::string* error) {
  // Like most hosts, the library stays mapped once loaded: plug-ins and the
  // libraries they bring (cairo, fontconfig) keep process-wide caches that
  // must not vanish under a later load or the exit handlers.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (library == nullptr && error != nullptr) {
    const char* reason = dlerror();
    std::string why = reason != nullptr ? reason : "unknown dlopen error";
    // dlerror usually starts with the path already; say it only once.
    if (why.rfind(path + ": ", 0) == 0) why.erase(0, path.size() + 2);
    *error = why;
  }
  return library;
}

void* LibrarySymbol(void* library, const char* name) { return dlsym(library, name); }

void CloseLibrary(void* library) { dlclose(library); }

#endif

}  // namespace tessaro::host
