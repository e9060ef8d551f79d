// The pool of page-locked memory and the wallet lock.
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/wallet/locked_memory_pool.h"
#include "common/wallet/wallet_exceptions.h"
#include "common/wallet/wallet_lock.h"
#include "tests/support/mapping_flags.h"

namespace {

namespace P = Morvenic_QvWallet::PrivateStuff;
using Morvenic_QvWallet::QvWalletException;

std::uintptr_t at(void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Whether another thread could take the wallet lock right now.
bool lockIsFree() {
    bool taken = false;
    std::thread other([&] {
        if (P::walletMutex().try_lock()) {
            taken = true;
            P::walletMutex().unlock();
        }
    });
    other.join();
    return taken;
}

TEST(LockedMemoryPoolTest, FirstBlockIsTheRegionStartAndLaterOnesComeFromTheEnd) {
    P::LockedMemoryPool pool;
    const std::size_t page = P::systemPageSize();
    void* first = pool.allocate(1);
    EXPECT_EQ(0u, at(first) % page);
    EXPECT_EQ(1u, pool.regionCount());
    auto blocks = pool.freeBlocks();
    ASSERT_EQ(1u, blocks.size());
    EXPECT_EQ(at(first) + 16, blocks[0].address);
    std::size_t usable = 16 + blocks[0].size;
    EXPECT_TRUE(usable == page || usable == 2 * page) << usable;

    void* second = pool.allocate(1);
    EXPECT_EQ(at(first) + usable - 16, at(second));
    blocks = pool.freeBlocks();
    ASSERT_EQ(1u, blocks.size());
    EXPECT_EQ(at(first) + 16, blocks[0].address); // the free block keeps its address
    EXPECT_EQ(usable - 32, blocks[0].size);

    pool.deallocate(second, 1);
    pool.deallocate(first, 1);
    EXPECT_EQ(0u, pool.regionCount());
}

TEST(LockedMemoryPoolTest, SmallestFittingBlockIsUsedAndTheOldestAmongEqualOnes) {
    P::LockedMemoryPool pool;
    void* head = pool.allocate(16);
    // Taken from the end: a[0] is the last 48 bytes, a[1] the 16 before, ...
    std::vector<std::size_t> sizes = {48, 16, 16, 16, 16, 16};
    std::vector<void*> a;
    for (std::size_t size : sizes) {
        a.push_back(pool.allocate(size));
    }
    // Holes, each between used blocks: 48 bytes (a[0]), then 16 (a[4]),
    // then 16 (a[2]).
    pool.deallocate(a[0], 48);
    pool.deallocate(a[4], 16);
    pool.deallocate(a[2], 16);

    EXPECT_EQ(a[4], pool.allocate(16)); // exact fit, entered before a[2]
    EXPECT_EQ(a[2], pool.allocate(16));
    void* fromHole = pool.allocate(32); // the 48-byte hole, cut from its end
    EXPECT_EQ(at(a[0]) + 16, at(fromHole));

    pool.deallocate(fromHole, 32);
    for (std::size_t i = 1; i < a.size(); ++i) {
        pool.deallocate(a[i], sizes[i]);
    }
    EXPECT_EQ(1u, pool.freeBlocks().size()); // everything after head merged back
    pool.deallocate(head, 16);
    EXPECT_EQ(0u, pool.regionCount());
    EXPECT_TRUE(pool.freeBlocks().empty());
}

TEST(LockedMemoryPoolTest, BlocksMergeWithBothNeighboursInAnyReleaseOrder) {
    P::LockedMemoryPool pool;
    // Layout: head, the big free block, z, y, x (x ends the region).
    void* head = pool.allocate(16);
    void* x = pool.allocate(32);
    void* y = pool.allocate(32);
    void* z = pool.allocate(32);
    std::size_t before = pool.freeBlocks().size();
    pool.deallocate(x, 32); // between y and the region's end: a block of its own
    pool.deallocate(z, 32); // follows the big free block: merged backward
    EXPECT_EQ(before + 1, pool.freeBlocks().size());
    pool.deallocate(y, 32); // joins the big block and x's block into one
    EXPECT_EQ(before, pool.freeBlocks().size());
    EXPECT_EQ(1u, pool.regionCount());
    pool.deallocate(head, 16);
    EXPECT_EQ(0u, pool.regionCount());
}

TEST(LockedMemoryPoolTest, LargeRequestsGetTheirOwnRegion) {
    P::LockedMemoryPool pool;
    const std::size_t page = P::systemPageSize();
    void* small = pool.allocate(16);
    void* large = pool.allocate(3 * page + 5);
    EXPECT_EQ(2u, pool.regionCount());
    EXPECT_EQ(0u, at(large) % page);
    pool.deallocate(large, 3 * page + 5);
    EXPECT_EQ(1u, pool.regionCount());
    pool.deallocate(small, 16);
    EXPECT_EQ(0u, pool.regionCount());
}

// Every byte a region hands out, first and last, in a small region and in a
// large request's own, is left out of core dumps while the region lives;
// once the region is given back its pages may be dumped again (whatever
// the heap puts there next is no secret of the pool's).
TEST(LockedMemoryPoolTest, RegionsAreLeftOutOfCoreDumpsWhileTheyLive) {
    using oxlen::testsupport::leftOutOfCoreDumps;
    P::LockedMemoryPool pool;
    const std::size_t page = P::systemPageSize();
    const std::size_t sizes[] = {16, 3 * page + 5};
    std::vector<char*> blocks;
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        char* block = static_cast<char*>(pool.allocate(size));
        blocks.push_back(block);
        EXPECT_TRUE(leftOutOfCoreDumps(block));
        EXPECT_TRUE(leftOutOfCoreDumps(block + size - 1));
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) pool.deallocate(blocks[i], sizes[i]);
    ASSERT_EQ(0u, pool.regionCount());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(sizes[i]);
        EXPECT_FALSE(leftOutOfCoreDumps(blocks[i]));
        EXPECT_FALSE(leftOutOfCoreDumps(blocks[i] + sizes[i] - 1));
    }
}

TEST(LockedMemoryPoolTest, OverflowingSizesAreRefusedAndLeaveThePoolAndLockAlone) {
    P::LockedMemoryPool pool;
    void* held = pool.allocate(16);
    auto blocks = pool.freeBlocks();
    for (std::size_t n : {std::size_t(0xFFFFFFFFFFFFFFF1ull), std::size_t(0xFFFFFFFFFFFFFFF0ull)}) {
        SCOPED_TRACE(n);
        try {
            pool.allocate(n);
            ADD_FAILURE() << "nothing thrown";
        } catch (const QvWalletException& e) {
            EXPECT_STREQ("An attempt to allocate memory resulted in an overflow condition.",
                         e.what());
        }
        EXPECT_EQ(1u, pool.regionCount());
        EXPECT_EQ(blocks.size(), pool.freeBlocks().size());
        EXPECT_TRUE(lockIsFree());
    }
    // Releasing runs on destructor roads: a size no block can have is
    // reported and counted, never thrown, and the block stays held.
    EXPECT_NO_THROW(pool.deallocate(held, std::size_t(0xFFFFFFFFFFFFFFF1ull)));
    EXPECT_EQ(1u, pool.failedReleases());
    EXPECT_EQ(blocks.size(), pool.freeBlocks().size());
    EXPECT_TRUE(lockIsFree());
    pool.deallocate(nullptr, 16); // nothing
    pool.deallocate(held, 16);
    EXPECT_EQ(0u, pool.regionCount());
}

TEST(LockedMemoryPoolTest, WipingZeroesTheSecretBeforeItsStorageIsReused) {
    // Keep the region alive so that the released bytes can still be read.
    P::LockedBufferHolder keeper(new P::LockedBuffer(16));
    auto* secret = new P::LockedBuffer(32, 0xAA);
    const unsigned char* bytes = secret->data();
    P::wipeLockedBuffer(secret);
    for (int i = 0; i < 32; ++i) {
        ASSERT_EQ(0, bytes[i]) << i;
    }
    P::wipeLockedBuffer(nullptr);
}

TEST(WalletLockTest, IsRecursiveAndFreeOnlyAfterTheLastRelease) {
    EXPECT_TRUE(lockIsFree());
    {
        P::WalletLockGuard outer;
        {
            P::WalletLockGuard inner; // the owner takes it again without blocking
            EXPECT_FALSE(lockIsFree());
        }
        EXPECT_FALSE(lockIsFree());
    }
    EXPECT_TRUE(lockIsFree());
}

} // namespace
