/*
 * Tests the functions that turn a user's COPY option value into the text placed in the statement.
 * normalizeCopyChar strips surrounding single or double quotes, doubles a lone quote or backslash,
 * and refuses anything longer than one character or one escape. The refusal message uses the
 * option name passed as the second argument. normalizeNullString keeps double quotes, strips
 * single ones and refuses a value it cannot make valid. thrownMessage runs the lambda and returns
 * the message of the InvalidInput it throws.
 */
#include "common/clientutils/copy_option_values.h"

#include <gtest/gtest.h>

#include "common/base/exceptions.h"
#include "tests/support/thrown_message.h"

namespace oxlen {
namespace clientutils {
namespace {

using testsupport::thrownMessage;

// Escape sequences such as \t, \x41 and \101 pass through as written, both bare and inside single
// quotes. "''" stays as it is, and an empty value stays empty.
TEST(CopyChar, BodiesOfOneCharacter) {
    struct Case {
        const char* value;
        const char* body;
    };
    const Case cases[] = {
        {"|", "|"},         {"\\t", "\\t"}, {"'\\t'", "\\t"},   {"'", "''"},
        {"\\", "\\\\"},     {"''", "''"},   {"'\\'", "\\\\"},   {"", ""},
        {"\\x41", "\\x41"}, {"\"|\"", "|"}, {"\\101", "\\101"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(String(c.body), normalizeCopyChar(c.value, "COPY delimiter"));
    }
}

// "'ab'" is still two characters after its quotes are stripped, and "a'b" is no single character
// either.
TEST(CopyChar, MoreThanOneByteIsRefused) {
    // Two letters; a two-byte UTF-8 character; an invalid escape body.
    const char* const values[] = {"ab", "\xc3\xa4", "'ab'", "a'b", "\\t\\t"};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        EXPECT_EQ(String("ERROR:  COPY quote must be a single ASCII character"),
                  thrownMessage<InvalidInput>([&] { normalizeCopyChar(value, "COPY quote"); }));
    }
}

TEST(NullString, ValidBodiesStayInvalidOnesFallBackToTheirQuotedContent) {
    struct Case {
        const char* value;
        const char* body;
    };
    // A lone backslash is doubled: it would escape the closing quote of E'...'.
    const Case cases[] = {
        {"\\N", "\\N"}, {"", ""},         {"'it''s'", "it''s"}, {"\"x\"", "\"x\""},
        {"'", "''"},    {"NULL", "NULL"}, {"\\", "\\\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(String(c.body), normalizeNullString(c.value, "COPY null"));
    }
    // An unbalanced leading quote cannot be repaired, so it is refused. The message wraps the
    // whole value, quote included, in single quotes.
    EXPECT_EQ(String("ERROR: Invalid syntax for COPY null: ''abc'"),
              thrownMessage<InvalidInput>([&] { normalizeNullString("'abc", "COPY null"); }));
    // The retry names the inner text.
    EXPECT_EQ(String("ERROR: Invalid syntax for COPY null: 'a'b'"),
              thrownMessage<InvalidInput>([&] { normalizeNullString("'a'b'", "COPY null"); }));
    // prepareEStringValue refuses a value that ends in a backslash instead of doubling it.
    EXPECT_EQ(String("ERROR: Invalid syntax for COPY null: 'ab\\'"),
              thrownMessage<InvalidInput>([&] { prepareEStringValue("ab\\", "COPY null"); }));
}

} // namespace
} // namespace clientutils
} // namespace oxlen
