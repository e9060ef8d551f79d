#include "common/platform/dynamic_library.h"

#include <dlfcn.h>

namespace oxlen {
namespace platform {

namespace {

std::string takeLoaderError() {
    const char* text = dlerror();
    return text ? std::string(text) : std::string();
}

} // namespace

void* openDynamicLibrary(const std::string& path, std::string& error) {
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        error = takeLoaderError();
    }
    return handle;
}

void* dynamicLibrarySymbol(void* handle, const char* name, std::string& error) {
    dlerror();
    void* address = dlsym(handle, name);
    if (!address) {
        // A symbol may legitimately be at address 0 only for special ELF
        // cases that no library we load uses; treat null as missing.
        error = takeLoaderError();
    }
    return address;
}

bool closeDynamicLibrary(void* handle, std::string& error) {
    dlerror();
    if (dlclose(handle) != 0) {
        error = takeLoaderError();
        return false;
    }
    return true;
}

} // namespace platform
} // namespace oxlen
