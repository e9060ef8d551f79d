// The SQL text mask keeps no copy of the text it hides (no lower-cased or
// decoded copy, which would hold the secret too), and a result that cannot be
// allocated gives way to the mask alone. This program replaces the global
// operator new to see every block handed out.
#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "common/wallet/sql_text_mask.h"
#include "tests/support/replaced_operator_new.h"

namespace {

std::atomic<bool> watching{false};
std::atomic<bool> refusing{false};
std::atomic<std::size_t> largestBlock{0};

} // namespace

namespace oxlen {
namespace testsupport {

void allocationHook() {
    if (refusing.load()) throw std::bad_alloc();
}

void allocatedHook(void* p) noexcept {
    if (!watching.load()) return;
    const std::size_t size = ::malloc_usable_size(p);
    if (size > largestBlock.load()) largestBlock.store(size);
}

} // namespace testsupport

namespace {

const std::string kSecret(1 << 20, 'S');

TEST(SqlTextMaskMemoryTest, HidingALargeTextAllocatesNothingOfItsSize) {
    const struct {
        const char* name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"the word first", "ALTER ROLE app PASSWORD '" + kSecret + "'", "ALTER ********"},
        {"the word last", "SELECT '" + kSecret + "' AS passwd", "SELECT ********"},
        {"a URI's secret last", "SELECT 'postgres://u:" + kSecret + "@h/'", "SELECT ********"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        largestBlock.store(0);
        watching.store(true);
        const std::string shown = maskSqlText(c.text);
        watching.store(false);
        EXPECT_EQ(c.shown, shown);
        EXPECT_LT(largestBlock.load(), kSecret.size());
    }
}

TEST(SqlTextMaskMemoryTest, ResultThatCannotBeAllocatedIsTheMask) {
    const std::string longWord(100, 'a');
    // One text shown whole, one hidden behind a first word too long to
    // stay inside the string object.
    for (const std::string& text : {longWord + " 1", longWord + " password"}) {
        SCOPED_TRACE(text);
        refusing.store(true);
        const std::string shown = maskSqlText(text);
        refusing.store(false);
        EXPECT_EQ("********", shown);
    }
}

} // namespace
} // namespace oxlen
