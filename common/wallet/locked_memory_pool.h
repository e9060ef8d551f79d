// Page-locked memory for secrets read from the wallet.
//
// The pool takes memory from the heap in regions (a whole run of pages each,
// locked in RAM and left out of core dumps when the system allows; used
// unlocked when it does not) and hands out blocks of multiples of 16 bytes
// from them. Allocation takes the smallest free block that fits (the oldest
// of equal sizes) and cuts the request from its end; a release merges the
// block with its free neighbours and gives a region back, wiped, unlocked
// and freed, once all of it is free again.
//
// Secrets live in LockedBuffer objects owned through LockedBufferHolder,
// whose destruction wipes the bytes before the storage returns to the pool.
#ifndef OXLEN_COMMON_WALLET_LOCKED_MEMORY_POOL_H
#define OXLEN_COMMON_WALLET_LOCKED_MEMORY_POOL_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace Morvenic_QvWallet {
namespace PrivateStuff {

// The page size of the system, read once.
std::size_t systemPageSize();

class LockedMemoryPool {
public:
    // The process-wide pool (created on first use, kept until exit).
    static LockedMemoryPool& instance();

    // Returns a block of `n` bytes rounded up to a multiple of 16. Null for 0.
    // Throws QvWalletException "An attempt to allocate memory resulted in an
    // overflow condition." when the rounding or a new region's size would
    // overflow (the pool is then unchanged); a failed heap allocation throws
    // std::bad_alloc. Takes the wallet lock.
    void* allocate(std::size_t n);

    // Gives back storage of `capacity` bytes that came from allocate() of
    // this pool. Does nothing, without taking the lock, for null. Never
    // throws (it runs on destructor roads): a capacity no allocation can
    // have, or a failure to index the freed block, is reported on stderr and
    // counted in failedReleases(), and that block is not used again.
    void deallocate(void* p, std::size_t capacity) noexcept;

    // Inspection, for tests and diagnostics.
    struct FreeBlock {
        std::uintptr_t address;
        std::size_t size;
    };
    std::size_t regionCount() const;
    // Releases that failed (see deallocate) since the pool was made.
    std::size_t failedReleases() const;
    // Free blocks in the order allocation would consider them.
    std::vector<FreeBlock> freeBlocks() const;

private:
    struct Region {
        std::size_t length; // usable bytes from the first page boundary
        bool locked;
    };

    std::uintptr_t takeFreeBlock(std::size_t size);
    void addFreeBlock(std::uintptr_t address, std::size_t size);
    std::size_t removeFreeBlock(std::uintptr_t address);
    // deallocate's work, under the lock; may throw when indexing fails.
    void release(std::uintptr_t address, std::size_t capacity);
    void reportFailedRelease(const char* why) noexcept;

    std::map<std::uintptr_t, Region> regions_;              // by raw heap address
    std::multimap<std::size_t, std::uintptr_t> freeBySize_; // equal sizes in entry order
    std::set<std::uintptr_t> freeAddresses_;
    std::size_t failedReleases_ = 0;
};

// lockedAllocate(n) == LockedMemoryPool::instance().allocate(n).
void* lockedAllocate(std::size_t n);

// The allocator of locked buffers: storage from the process-wide pool.
template <class T>
struct LockedAllocator {
    using value_type = T;
    LockedAllocator() = default;
    template <class U>
    LockedAllocator(const LockedAllocator<U>&) {}
    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) {
            throw std::bad_alloc();
        }
        return static_cast<T*>(lockedAllocate(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) {
        LockedMemoryPool::instance().deallocate(p, n * sizeof(T));
    }
    template <class U>
    bool operator==(const LockedAllocator<U>&) const {
        return true;
    }
    template <class U>
    bool operator!=(const LockedAllocator<U>&) const {
        return false;
    }
};

using LockedBuffer = std::vector<unsigned char, LockedAllocator<unsigned char>>;

// Sets the buffer's bytes (its size, not its capacity) to zero with a store
// that cannot be optimised away, returns its storage to the pool and deletes
// it. Null does nothing.
void wipeLockedBuffer(LockedBuffer* buffer);

struct LockedBufferWiper {
    void operator()(LockedBuffer* buffer) const { wipeLockedBuffer(buffer); }
};

// Owner of a secret: wiped and released when destroyed.
using LockedBufferHolder = std::unique_ptr<LockedBuffer, LockedBufferWiper>;

} // namespace PrivateStuff
} // namespace Morvenic_QvWallet

#endif
