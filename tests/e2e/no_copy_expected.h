// What a memory test expects of the blocks its watch saw: none freed with a
// stretch of the secret in it, none still held that keeps one.
#ifndef OXLEN_TESTS_E2E_NO_COPY_EXPECTED_H
#define OXLEN_TESTS_E2E_NO_COPY_EXPECTED_H

#include <gtest/gtest.h>

#include "tests/e2e/freed_bytes_watch.h"

namespace oxlen {
namespace test {

inline ::testing::AssertionResult noFreedBlockHeldIt(const FreedBlocks& seen) {
    if (seen.holdingTheSecret == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << seen.holdingTheSecret << " of " << seen.freed << " freed blocks held it";
}

inline ::testing::AssertionResult noHeldBlockKeepsIt(const LiveBlocks& kept) {
    if (!kept.complete)
        return ::testing::AssertionFailure() << "more blocks alive at once than the record holds";
    if (kept.holdingTheSecret == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << kept.holdingTheSecret << " of " << kept.alive << " blocks still held keep it";
}

} // namespace test
} // namespace oxlen

#endif
