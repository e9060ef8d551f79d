// Memory locked for secrets is left out of core dumps while it is locked,
// whether or not the system let it be locked, and can be dumped again once
// it is unlocked. The kernel's own view of the mapping (/proc/self/smaps)
// is the witness.
#include <cstddef>
#include <string>

#include <sys/mman.h>

#include <gtest/gtest.h>

#include "common/platform/locked_memory.h"
#include "tests/support/mapping_flags.h"

namespace oxlen {
namespace platform {
namespace {

using testsupport::leftOutOfCoreDumps;
using testsupport::mappingFlags;

// Pages of their own, mapped for one test, so that the flags seen are those
// of this range alone.
class OwnPages {
public:
    explicit OwnPages(std::size_t pages) : length_(pages * memoryPageSize()) {
        address_ =
            mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    }
    ~OwnPages() {
        if (ok()) munmap(address_, length_);
    }
    bool ok() const { return address_ != MAP_FAILED; }
    char* at(std::size_t page) const {
        return static_cast<char*>(address_) + page * memoryPageSize();
    }

private:
    std::size_t length_;
    void* address_;
};

std::string flagsOf(const void* address) {
    std::string text;
    for (const std::string& flag : mappingFlags(address)) text += flag + " ";
    return text;
}

// The middle page of three is locked: it alone leaves the dump, and it
// comes back into it with the unlock, both after a granted lock and after a
// refused one (a limit of locked memory may refuse the lock; the range is
// left out of dumps all the same, and the unlock is told it was never
// locked, as the wallet's pool tells it).
TEST(LockedMemory, LockedPagesAreLeftOutOfCoreDumpsUntilUnlocked) {
    for (bool granted : {true, false}) {
        SCOPED_TRACE(granted ? "lock granted" : "lock refused");
        OwnPages pages(3);
        ASSERT_TRUE(pages.ok());
        const std::size_t page = memoryPageSize();
        ASSERT_FALSE(leftOutOfCoreDumps(pages.at(1))) << flagsOf(pages.at(1));

        const bool locked = lockMemory(pages.at(1), page);
        EXPECT_TRUE(leftOutOfCoreDumps(pages.at(1))) << flagsOf(pages.at(1));
        EXPECT_FALSE(leftOutOfCoreDumps(pages.at(0))) << flagsOf(pages.at(0));
        EXPECT_FALSE(leftOutOfCoreDumps(pages.at(2))) << flagsOf(pages.at(2));

        unlockMemory(pages.at(1), page, granted && locked);
        EXPECT_FALSE(leftOutOfCoreDumps(pages.at(1))) << flagsOf(pages.at(1));
        if (!granted && locked) munlock(pages.at(1), page);
    }
}

} // namespace
} // namespace platform
} // namespace oxlen
