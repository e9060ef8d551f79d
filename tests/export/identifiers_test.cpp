#include "common/clientutils/identifiers.h"

#include <gtest/gtest.h>

#include "common/base/exceptions.h"
#include "tests/support/thrown_message.h"

namespace oxlen {
namespace clientutils {
namespace {

using testsupport::thrownMessage;

TEST(StripQuotes, RemovesOnePairOfEqualOuterQuotes) {
    struct Case {
        const char* value;
        const char* result;
        bool stripped;
    };
    const Case cases[] = {
        {"'abc'", "abc", true}, {"\"abc\"", "abc", true}, {"'abc\"", "'abc\"", false},
        {"a'", "a'", false},    {"''", "", true},         {"'", "'", false},
        {"''x''", "'x'", true}, {"", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        bool stripped = !c.stripped;
        EXPECT_EQ(String(c.result), stripQuotes(c.value, stripped));
        EXPECT_EQ(c.stripped, stripped);
    }
}

TEST(TokenizeIdentifiers, SplitsPlainAndQuotedIdentifiers) {
    struct Case {
        const char* text;
        const char* separator;
        bool valid;
        std::vector<std::string> identifiers;
    };
    const Case cases[] = {
        {"", "\\.", true, {}},
        {"  \t", ",", true, {}},
        {"a.b", "\\.", true, {"a", "b"}},
        {" a . \"B c\" ", "\\.", true, {"a", "\"B c\""}},
        {"\"\"\"\"", "\\.", true, {"\"\"\"\""}},
        {"\"\"", "\\.", false, {}},
        {"_x1,\xe4t", ",", true, {"_x1", "\xe4t"}},
        {"a,,b", ",", false, {}},
        {"a,", ",", false, {}},
        {"a b", ",", false, {}},
        {"1abc", "\\.", false, {}},
        // A line feed is white space like any other, never the end of the text.
        {"a\nb", ",", false, {}},
        {"t\n;drop", "\\.", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Ptr<List<String>> result = tokenizeIdentifiers(c.text, c.separator);
        ASSERT_EQ(c.valid, static_cast<bool>(result));
        if (!result) continue;
        std::vector<std::string> got(result->begin(), result->end());
        EXPECT_EQ(c.identifiers, got);
    }
}

TEST(TableNames, AcceptedTrimmedAndUnquoted) {
    struct Case {
        const char* value;
        const char* result;
    };
    const Case cases[] = {
        {"exporttable1", "exporttable1"},
        {"a.exporttable1", "a.exporttable1"},
        {"  a . exporttable1 ", "a . exporttable1"},
        {"a.\"B c\"", "a.\"B c\""},
        {"'a.b'", "a.b"},
        {"   ", ""},
        {"\"\"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(String(c.result), normalizeTableName(c.value));
    }
}

TEST(TableNames, RefusedWithTheValue) {
    const char* const values[] = {"a.b.c", "a.", ".b", "1abc", "a-b"};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        EXPECT_EQ("ERROR: Invalid syntax for table name: " + String(value),
                  thrownMessage<InvalidInput>([&] { normalizeTableName(value); }));
    }
    // The retry's failure names the inner text.
    EXPECT_EQ(String("ERROR: Invalid syntax for table name: a.b.c"),
              thrownMessage<InvalidInput>([&] { normalizeTableName("'a.b.c'"); }));
}

TEST(ColumnLists, AcceptedAndRefused) {
    EXPECT_EQ(String("a,b"), normalizeColumnList("a,b"));
    EXPECT_EQ(String("a , \"B c\""), normalizeColumnList(" a , \"B c\" "));
    EXPECT_EQ(String("a,b"), normalizeColumnList("'a,b'"));
    EXPECT_EQ(String(), normalizeColumnList(""));
    const char* const refused[] = {"a,,b", "a,", "a b"};
    for (const char* value : refused) {
        SCOPED_TRACE(value);
        EXPECT_EQ("ERROR: Invalid syntax for column list: " + String(value),
                  thrownMessage<InvalidInput>([&] { normalizeColumnList(value); }));
    }
}

TEST(Identifiers, OnePartOnly) {
    EXPECT_EQ(String("abc"), normalizeIdentifier(" abc ", "schema"));
    EXPECT_EQ(String("ERROR: Invalid syntax for schema: a.b"),
              thrownMessage<InvalidInput>([&] { validateIdentifier("a.b", "schema"); }));
}

} // namespace
} // namespace clientutils
} // namespace oxlen
