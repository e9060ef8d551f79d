/*
 * Runs each shared unescape case through unescapePgString: a case with an error text must throw
 * InvalidInput carrying exactly that text, and any other case must return the expected bytes.
 */
#include "common/database/unescape_pg_string.h"

#include <gtest/gtest.h>

#include "common/base/exceptions.h"
#include "tests/database/unescape_cases.h"

namespace oxlen {
namespace db {
namespace {

TEST(UnescapePgString, EscapeRulesAndErrors) {
    int count = 0;
    const testcases::UnescapeCase* cases = testcases::unescapeCases(count);
    for (int i = 0; i < count; ++i) {
        const testcases::UnescapeCase& c = cases[i];
        SCOPED_TRACE(testing::PrintToString(c.input));
        // The explicit length keeps the bytes after a NUL in inputs that hold one.
        const String input(c.input.data(), static_cast<uint32>(c.input.size()));
        if (c.error != nullptr) {
            try {
                unescapePgString(input);
                ADD_FAILURE() << "no error";
            } catch (const InvalidInput& e) {
                EXPECT_EQ(e.message(), c.error);
            }
        } else {
            EXPECT_EQ(unescapePgString(input), String(c.expected));
        }
    }
}

} // namespace
} // namespace db
} // namespace oxlen
