#include "common/wallet/locked_memory_pool.h"

#include <cstdio>
#include <new>

#include "common/platform/locked_memory.h"
#include "common/wallet/wallet_exceptions.h"
#include "common/wallet/wallet_lock.h"

namespace Morvenic_QvWallet {
namespace PrivateStuff {

namespace {

const char overflowMessage[] = "An attempt to allocate memory resulted in an overflow condition.";
const std::size_t largestRoundable = static_cast<std::size_t>(-1) - 15; // 0x...FFF0

std::uintptr_t roundUp(std::uintptr_t value, std::size_t step) {
    return (value + step - 1) / step * step;
}

} // namespace

std::size_t systemPageSize() { return oxlen::platform::memoryPageSize(); }

LockedMemoryPool& LockedMemoryPool::instance() {
    static LockedMemoryPool* pool = new LockedMemoryPool;
    return *pool;
}

void* lockedAllocate(std::size_t n) { return LockedMemoryPool::instance().allocate(n); }

void LockedMemoryPool::addFreeBlock(std::uintptr_t address, std::size_t size) {
    auto entry = freeBySize_.emplace(size, address); // after the blocks of equal size
    try {
        freeAddresses_.insert(address);
    } catch (...) {
        // All or nothing: allocate() frees the region when this throws, and
        // an index entry left behind would hand out the freed memory.
        freeBySize_.erase(entry);
        throw;
    }
}

std::size_t LockedMemoryPool::removeFreeBlock(std::uintptr_t address) {
    freeAddresses_.erase(address);
    for (auto it = freeBySize_.begin(); it != freeBySize_.end(); ++it) {
        if (it->second == address) {
            std::size_t size = it->first;
            freeBySize_.erase(it);
            return size;
        }
    }
    return 0; // not reached: the set and the index list the same blocks
}

std::uintptr_t LockedMemoryPool::takeFreeBlock(std::size_t size) {
    auto it = freeBySize_.lower_bound(size);
    if (it == freeBySize_.end()) {
        return 0;
    }
    std::uintptr_t address = it->second;
    std::size_t blockSize = it->first;
    freeBySize_.erase(it);
    if (blockSize == size) {
        freeAddresses_.erase(address);
        return address;
    }
    // Cut from the end: the free block keeps its address, so the address
    // set does not change.
    std::size_t rest = blockSize - size;
    freeBySize_.emplace(rest, address);
    return address + rest;
}

void* LockedMemoryPool::allocate(std::size_t n) {
    if (n == 0) {
        return nullptr;
    }
    WalletLockGuard guard;
    if (n > largestRoundable) {
        throwWalletException(overflowMessage);
    }
    std::size_t size = roundUp(n, 16);
    if (std::uintptr_t block = takeFreeBlock(size)) {
        return reinterpret_cast<void*>(block);
    }

    std::size_t page = systemPageSize();
    if (size > static_cast<std::size_t>(-1) - 2 * page) {
        throwWalletException(overflowMessage);
    }
    std::size_t total = size + 2 * page;
    char* raw = static_cast<char*>(::operator new(total));
    std::uintptr_t rawAddress = reinterpret_cast<std::uintptr_t>(raw);
    std::uintptr_t start = roundUp(rawAddress, page);
    std::size_t length = (rawAddress + total - start) / page * page;

    bool locked = oxlen::platform::lockMemory(reinterpret_cast<void*>(start), length);
    try {
        regions_.emplace(rawAddress, Region{length, locked});
        if (length > size) {
            addFreeBlock(start + size, length - size);
        }
    } catch (...) {
        regions_.erase(rawAddress);
        freeAddresses_.erase(start + size);
        oxlen::platform::unlockMemory(reinterpret_cast<void*>(start), length, locked);
        ::operator delete(raw);
        throw;
    }
    return reinterpret_cast<void*>(start);
}

void LockedMemoryPool::deallocate(void* p, std::size_t capacity) noexcept {
    if (!p) {
        return;
    }
    // Called from destructors (a LockedBuffer's allocator): nothing may leave
    // here. A failure is reported and the block stays out of use.
    try {
        WalletLockGuard guard;
        if (capacity > largestRoundable) {
            reportFailedRelease("its size cannot be a block's size");
            return;
        }
        release(reinterpret_cast<std::uintptr_t>(p), capacity);
    } catch (...) {
        reportFailedRelease("the pool could not take it back");
    }
}

void LockedMemoryPool::reportFailedRelease(const char* why) noexcept {
    ++failedReleases_;
    std::fprintf(stderr, "QV Wallet: a locked memory block was not returned to the pool (%s)\n",
                 why);
}

std::size_t LockedMemoryPool::failedReleases() const {
    WalletLockGuard guard;
    return failedReleases_;
}

void LockedMemoryPool::release(std::uintptr_t address, std::size_t capacity) {
    auto region = regions_.upper_bound(address);
    if (region == regions_.begin()) {
        return; // not from this pool: outside the contract, leave it alone
    }
    --region;
    std::size_t page = systemPageSize();
    std::uintptr_t usableStart = roundUp(region->first, page);
    std::uintptr_t usableEnd = usableStart + region->second.length;

    std::uintptr_t blockStart = address;
    std::uintptr_t blockEnd = address + roundUp(capacity, 16);

    while (blockEnd < usableEnd && freeAddresses_.count(blockEnd)) {
        blockEnd += removeFreeBlock(blockEnd);
    }
    while (!freeAddresses_.empty()) {
        auto below = freeAddresses_.lower_bound(blockStart);
        if (below == freeAddresses_.begin()) {
            break;
        }
        --below;
        std::uintptr_t q = *below;
        if (q < region->first) {
            break;
        }
        std::size_t size = 0;
        for (const auto& entry : freeBySize_) {
            if (entry.second == q) {
                size = entry.first;
                break;
            }
        }
        if (q + size != blockStart) {
            break;
        }
        removeFreeBlock(q);
        blockStart = q;
    }

    if (blockStart == usableStart && blockEnd == usableEnd) {
        void* start = reinterpret_cast<void*>(usableStart);
        // Secrets are wiped by their holders; this also clears whatever a
        // caller left behind before the pages go back to the heap.
        oxlen::platform::secureZero(start, region->second.length);
        oxlen::platform::unlockMemory(start, region->second.length, region->second.locked);
        ::operator delete(reinterpret_cast<void*>(region->first));
        regions_.erase(region);
        return;
    }
    try {
        addFreeBlock(blockStart, blockEnd - blockStart);
    } catch (...) {
        // The block (with the free neighbours merged into it) is lost to the
        // pool until exit; at least nothing of a secret stays in it.
        oxlen::platform::secureZero(reinterpret_cast<void*>(blockStart), blockEnd - blockStart);
        reportFailedRelease("no memory to index the free block");
    }
}

std::size_t LockedMemoryPool::regionCount() const {
    WalletLockGuard guard;
    return regions_.size();
}

std::vector<LockedMemoryPool::FreeBlock> LockedMemoryPool::freeBlocks() const {
    WalletLockGuard guard;
    std::vector<FreeBlock> result;
    for (const auto& entry : freeBySize_) {
        result.push_back(FreeBlock{entry.second, entry.first});
    }
    return result;
}

void wipeLockedBuffer(LockedBuffer* buffer) {
    if (!buffer) {
        return;
    }
    oxlen::platform::secureZero(buffer->data(), buffer->size());
    delete buffer; // the allocator returns the storage to the pool
}

} // namespace PrivateStuff
} // namespace Morvenic_QvWallet
