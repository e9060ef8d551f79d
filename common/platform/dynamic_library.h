// Run-time loading of shared libraries (dlopen/dlsym/dlclose).
//
// dlopen() reports failures only as text (dlerror()), which is per thread and
// cleared when read; every call here reads it at once and hands it back, so
// the caller's message describes the call that failed and nothing later.
#ifndef OXLEN_COMMON_PLATFORM_DYNAMIC_LIBRARY_H
#define OXLEN_COMMON_PLATFORM_DYNAMIC_LIBRARY_H

#include <string>

namespace oxlen {
namespace platform {

// Loads the library at `path` with every symbol resolved now and kept local.
// Returns its handle, or null with `error` set to the loader's text (possibly
// empty). `path` should contain a '/', or the loader searches its own list of
// directories.
void* openDynamicLibrary(const std::string& path, std::string& error);

// Address of the symbol `name` in the library, or null with `error` set.
void* dynamicLibrarySymbol(void* handle, const char* name, std::string& error);

// Drops one reference to the library; the last one unloads it. Returns false
// with `error` set when the loader refuses.
bool closeDynamicLibrary(void* handle, std::string& error);

} // namespace platform
} // namespace oxlen

#endif
