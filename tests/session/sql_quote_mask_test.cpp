// Blanking of literals, quoted names and comments before the COPY
// classification looks for words.
#include <string>

#include <gtest/gtest.h>

#include "common/mule/sql_quote_mask.h"

namespace oxlen {
namespace mule {
namespace {

TEST(SqlQuoteMask, EachQuotedPartBecomesOneBlank) {
    struct Case {
        const char* sql;
        const char* masked;
    };
    const Case cases[] = {
        {"a 'x' b", "a   b"},
        {"a 'it''s' b", "a   b"},
        {"a '' b", "a   b"},
        // A standard string ends at the first single quote after a backslash.
        {"a '\\' b 'c'", "a   b  "},
        {"a E'\\'' b", "a   b"},
        {"a e'x\\\\' b", "a   b"},
        {"a E'it''s' b", "a   b"},
        // E inside a word is part of the name: the quote opens a standard
        // string.
        {"name'\\' b", "name  b"},
        {"a \"x\"\"y\" b", "a   b"},
        {"a $$x'y$$ b", "a   b"},
        {"a $q$x$$y$q$ b", "a   b"},
        {"a $Q_1$ x $q_1$ $Q_1$ b", "a   b"},
        // Not openers: a parameter, a dollar inside a name.
        {"a $1 b", "a $1 b"},
        {"price$a$ b", "price$a$ b"},
        {"a -- x 'y\nb", "a  \nb"},
        {"a -- x 'y\rb", "a  \rb"},
        // An escape string joined across a line break (comments between
        // allowed) is read in escape mode to its end; a standard string's
        // next literal is a literal of its own.
        {"a E'x'\n'\\'' b", "a   b"},
        {"a E'x' -- c\r\n -- d\n'\\'' b", "a   b"},
        {"a E'x' '\\' b '", "a     b  "},
        {"a 'x'\n'\\' b", "a  \n  b"},
        {"a /* x /* 'y' */ z */ b", "a   b"},
        {"a /* x */* b", "a  * b"},
        {"a-b/c", "a-b/c"},
        // Never closed: to the end.
        {"a 'x", "a  "},
        {"a E'x\\", "a  "},
        {"a \"x", "a  "},
        {"a $t$ x", "a  "},
        {"a /* /* */", "a  "},
        {"a -- x", "a  "},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(std::string(c.masked), maskQuotedSql(c.sql));
    }
}

TEST(SqlQuoteMask, LongUnclosedInputInOnePass) {
    // Openers inside an unclosed literal are literal text: nothing in them
    // restarts the scan.
    EXPECT_EQ(" ", maskQuotedSql("E'" + std::string(1 << 20, 'x')));
    EXPECT_EQ(" ", maskQuotedSql(std::string((1 << 20) + 1, '\'')));
    EXPECT_EQ("  ", maskQuotedSql("/*" + std::string(1 << 20, '*') + "/ "));
}

} // namespace
} // namespace mule
} // namespace oxlen
