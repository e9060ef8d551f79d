/*
 * Thin wrappers over mlock, madvise and explicit_bzero for pages that hold secrets; unlockMemory
 * undoes lockMemory on the same range.
 */
#include "common/platform/locked_memory.h"

#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace oxlen {
namespace platform {

std::size_t memoryPageSize() {
    static const std::size_t pageSize = [] {
        long value = sysconf(_SC_PAGESIZE);
        // A failing sysconf falls back to 4096; the static makes this run only once.
        return value > 0 ? static_cast<std::size_t>(value) : std::size_t(4096);
    }();
    return pageSize;
}

bool lockMemory(void* address, std::size_t length) {
#ifdef MADV_DONTDUMP
    // Best effort: a kernel without it still runs the program correctly.
    madvise(address, length, MADV_DONTDUMP);
#endif
    return mlock(address, length) == 0;
}

void unlockMemory(void* address, std::size_t length, bool locked) {
    if (locked) {
        munlock(address, length);
    }
#ifdef MADV_DODUMP
    // The range is made dumpable again even when mlock failed, because lockMemory excluded it
    // first.
    madvise(address, length, MADV_DODUMP);
#endif
}

void secureZero(void* address, std::size_t length) {
    if (length != 0) {
        explicit_bzero(address, length);
    }
}

} // namespace platform
} // namespace oxlen
