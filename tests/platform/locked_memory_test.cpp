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

// The middle page of three is locked: it alone leaves the dump, and it is
// dumped again after the unlock, whether the lock was granted (a limit of
// locked memory may refuse it; the range then stays out of dumps all the
// same) or the caller says it was not.
TEST(LockedMemory, LockedPagesAreLeftOutOfCoreDumpsUntilUnlocked) {
    for (bool granted : {true, false}) {
        SCOPED_TRACE(granted ? "unlocked as locked" : "unlocked as never locked");
        OwnPages pages(3);
        ASSERT_TRUE(pages.ok());
        const std::size_t page = memoryPageSize();
        ASSERT_FALSE(leftOutOfCoreDumps(pages.at(1))) << flagsOf(pages.at(1));

        const bool locked = lockMemory(pages.at(1), page);
        EXPECT_TRUE(leftOutOfCoreDumps(pages.at(1))) << flagsOf(pages.at(1));
        EXPECT_FALSE(leftOutOfCoreDumps(pages.at(0))) << flagsOf(pages.at(0));
        EXPECT_FALSE(leftOutOfCoreDumps(pages.at(2))) << flagsOf(pages.at(2));
        if (locked) {
            EXPECT_EQ(1u, mappingFlags(pages.at(1)).count("lo")) << flagsOf(pages.at(1));
        }

        unlockMemory(pages.at(1), page, granted && locked);
        EXPECT_FALSE(leftOutOfCoreDumps(pages.at(1))) << flagsOf(pages.at(1));
        if (!granted && locked) munlock(pages.at(1), page);
    }
}

} // namespace
} // namespace platform
} // namespace oxlen
