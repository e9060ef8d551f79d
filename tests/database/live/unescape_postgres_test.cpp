// The unescaper against PostgreSQL's own reading of E'...' constants, in a
// SQL_ASCII database (any byte but NUL is a valid character there). Cases
// where PostgreSQL differs on purpose (Unicode escapes, NUL bytes) keep the
// hand-written values of the unit test and are skipped here.
#include <string>

#include <gtest/gtest.h>

#include "common/base/exceptions.h"
#include "common/database/unescape_pg_string.h"
#include "tests/database/live/live_util.h"
#include "tests/database/unescape_cases.h"

namespace oxlen {
namespace live {
namespace {

std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    return hex;
}

TEST(UnescapeAgainstPostgres, SameBytesAndSameRefusals) {
    std::random_device random;
    const std::string database = "oxlen_unescape_" + std::to_string(random() % 1000000000);
    bool ok = false;
    psqlScript("CREATE DATABASE " + database +
                   " ENCODING 'SQL_ASCII' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0;",
               ok);
    ASSERT_TRUE(ok) << "cannot create " << database;

    int count = 0;
    const testcases::UnescapeCase* cases = testcases::unescapeCases(count);
    int compared = 0;
    for (int i = 0; i < count; ++i) {
        const testcases::UnescapeCase& c = cases[i];
        if (!c.postgresAgrees) continue;
        SCOPED_TRACE(testing::PrintToString(c.input));
        const std::string out = psqlScript(
            "SELECT encode(convert_to(E'" + c.input + "', 'SQL_ASCII'), 'hex');\n", ok, database);
        if (c.error != nullptr) {
            EXPECT_FALSE(ok) << "PostgreSQL accepted it: " << out;
        } else {
            EXPECT_TRUE(ok);
            EXPECT_EQ(out, hexOf(c.expected) + "\n");
            EXPECT_EQ(db::unescapePgString(String(c.input)), String(c.expected));
        }
        ++compared;
    }
    EXPECT_GT(compared, 25);
    psqlScript("DROP DATABASE " + database + ";", ok);
    EXPECT_TRUE(ok);
}

} // namespace
} // namespace live
} // namespace oxlen
