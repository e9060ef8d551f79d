// Keeping memory that holds secrets out of swap and core dumps, and clearing
// it in a way the compiler may not drop.
#ifndef OXLEN_COMMON_PLATFORM_LOCKED_MEMORY_H
#define OXLEN_COMMON_PLATFORM_LOCKED_MEMORY_H

#include <cstddef>

namespace oxlen {
namespace platform {

// The size of a virtual-memory page in bytes; read once.
std::size_t memoryPageSize();

// Asks the system to keep [address, address + length) resident and to leave
// it out of core dumps. `address` and `length` are page multiples. Returns
// false when the system refuses to lock (typically RLIMIT_MEMLOCK); the
// memory stays usable, only unlocked.
bool lockMemory(void* address, std::size_t length);

// Undoes lockMemory: unlocks when `locked` says it was locked, and lets the
// range be dumped again. Never fails.
void unlockMemory(void* address, std::size_t length, bool locked);

// Sets `length` bytes to zero; the store is never optimised away.
void secureZero(void* address, std::size_t length);

} // namespace platform
} // namespace oxlen

#endif
