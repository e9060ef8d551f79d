#include "common/clientutils/identifiers.h"

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/regex.hpp>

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
        char separator;
        bool valid;
        std::vector<std::string> identifiers;
    };
    const Case cases[] = {
        {"", '.', true, {}},
        {"  \t", ',', true, {}},
        {"a.b", '.', true, {"a", "b"}},
        {" a . \"B c\" ", '.', true, {"a", "\"B c\""}},
        {"\"\"\"\"", '.', true, {"\"\"\"\""}},
        {"\"\"", '.', false, {}},
        {"_x1,\xe4t", ',', true, {"_x1", "\xe4t"}},
        {"a,,b", ',', false, {}},
        {"a,", ',', false, {}},
        {"a b", ',', false, {}},
        {"1abc", '.', false, {}},
        // A line feed is white space like any other, never the end of the text.
        {"a\nb", ',', false, {}},
        {"t\n;drop", '.', false, {}},
        // A doubled quote at the end of a quoted identifier's text.
        {"\"a\"\"\".b", '.', true, {"\"a\"\"\"", "b"}},
        {"\"x\"\".b", '.', false, {}},
        {"\"x\"\"", '.', false, {}},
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

// The tokenizer as regular expressions, matched at the current position:
// blank "^\s*$", plain identifier "^\s*([A-Za-z\x80-\xff_][A-Za-z\x80-\xff_0-9]*)",
// quoted identifier "^\s*("([^"]|"")+")", separator "^\s*" and the separator.
// Null for a syntax error.
std::unique_ptr<std::vector<std::string>> tokenizedByRegex(const std::string& text,
                                                           const std::string& separator) {
    const boost::regex::flag_type syntax = boost::regex::perl | boost::regex::no_mod_m;
    const boost::regex blank(R"(^\s*$)", syntax);
    const boost::regex plain(R"(^\s*([A-Za-z\x80-\xff_][A-Za-z\x80-\xff_0-9]*))", syntax);
    const boost::regex quoted(R"(^\s*("([^"]|"")+"))", syntax);
    const boost::regex joint("^\\s*" + separator, syntax);
    size_t position = 0;
    boost::smatch match;
    const auto matches = [&](const boost::regex& pattern) {
        return boost::regex_search(text.begin() + static_cast<std::ptrdiff_t>(position), text.end(),
                                   match, pattern, boost::match_continuous);
    };
    std::unique_ptr<std::vector<std::string>> identifiers(new std::vector<std::string>());
    if (matches(blank)) return identifiers;
    for (;;) {
        if (!matches(plain) && !matches(quoted)) return nullptr;
        identifiers->push_back(match.str(1));
        position += static_cast<size_t>(match.length(0));
        if (!matches(joint)) break;
        position += static_cast<size_t>(match.length(0));
    }
    if (!matches(blank)) return nullptr;
    return identifiers;
}

// The tokenizer and the regular expressions agree on `text`, with either
// separator.
void expectSameAsTheRegularExpressions(const std::string& text) {
    SCOPED_TRACE(testing::PrintToString(text));
    const struct {
        char separator;
        const char* pattern;
    } separators[] = {{'.', "\\."}, {',', ","}};
    for (const auto& s : separators) {
        std::unique_ptr<std::vector<std::string>> expected = tokenizedByRegex(text, s.pattern);
        Ptr<List<String>> got = tokenizeIdentifiers(text, s.separator);
        ASSERT_EQ(expected != nullptr, static_cast<bool>(got)) << "separator " << s.separator;
        if (got) {
            ASSERT_EQ(*expected, std::vector<std::string>(got->begin(), got->end()))
                << "separator " << s.separator;
        }
    }
}

// Every text of up to five bytes from the bytes that matter to the syntax.
TEST(TokenizeIdentifiers, SameLanguageAsTheRegularExpressions) {
    const std::string alphabet = std::string("a1\"., \n") + "\xe4";
    std::vector<std::string> texts{""};
    for (size_t begin = 0, length = 1; length <= 5; ++length) {
        const size_t end = texts.size();
        for (size_t i = begin; i < end; ++i) {
            for (char c : alphabet) texts.push_back(texts[i] + c);
        }
        begin = end;
    }
    for (const std::string& text : texts) {
        expectSameAsTheRegularExpressions(text);
        if (testing::Test::HasFatalFailure()) return;
    }
}

// Every byte value alone, inside and after an identifier and inside quotes
// (the edges of the white space and of the bytes from 0x80 on), then longer
// texts of any bytes, those that matter to the syntax more often; the same
// texts on every run.
TEST(TokenizeIdentifiers, SameLanguageOnEveryByteAndOnLongerTexts) {
    std::vector<std::string> texts;
    for (int b = 0; b < 256; ++b) {
        const std::string c(1, static_cast<char>(b));
        for (const std::string& text : {c, "a" + c + "b", "a." + c, "\"" + c + "\""})
            texts.push_back(text);
    }
    const std::string syntax =
        std::string("a_Z1\"\".,. \t\n\v\f\r") + std::string("\x80\xff\x7f\0", 4);
    std::mt19937 random(20261213);
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        for (size_t length = random() % 64; length > 0; --length) {
            text += random() % 4 == 0 ? static_cast<char>(random() % 256)
                                      : syntax[random() % syntax.size()];
        }
        texts.push_back(text);
    }
    for (const std::string& text : texts) {
        expectSameAsTheRegularExpressions(text);
        if (testing::Test::HasFatalFailure()) return;
    }
}

TEST(TableNames, AcceptedTrimmedAndUnquoted) {
    struct Case {
        std::string value;
        std::string result;
    };
    // One quoted identifier of 40,000 doubled quotes, judged on its merits.
    std::string quotes;
    for (int i = 0; i < 40000; ++i) quotes += "\"\"";
    const Case cases[] = {
        {"\"" + quotes + "\"", "\"" + quotes + "\""},
        {" s . \"" + quotes + "\" ", "s . \"" + quotes + "\""},
        {"exporttable1", "exporttable1"},
        {"a.exporttable1", "a.exporttable1"},
        {"  a . exporttable1 ", "a . exporttable1"},
        {"a.\"B c\"", "a.\"B c\""},
        {"'a.b'", "a.b"},
        {"   ", ""},
        {"\"\"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.substr(0, 20));
        EXPECT_EQ(String(c.result), normalizeTableName(c.value));
    }
}

TEST(TableNames, RefusedWithTheValue) {
    std::string quotes;
    for (int i = 0; i < 40000; ++i) quotes += "\"\"";
    const std::string values[] = {
        "a.b.c", "a.", ".b", "1abc", "a-b", "a.\"" + quotes, "\"" + quotes + "\"x"};
    for (const std::string& value : values) {
        SCOPED_TRACE(value.substr(0, 20));
        EXPECT_EQ("ERROR: Invalid syntax for table name: " + String(value),
                  thrownMessage<InvalidInput>([&] { normalizeTableName(value); }));
    }
    // The retry's failure names the inner text.
    EXPECT_EQ(String("ERROR: Invalid syntax for table name: a.b.c"),
              thrownMessage<InvalidInput>([&] { normalizeTableName("'a.b.c'"); }));
}

// A query is a table whose first byte after white space and comments is
// "(", as the server reads it; only a query goes through the secrets rule.
// A table name is shown as written; anything else goes through the rule,
// whatever comes before it (blanks, comments, quotes) or after it.
TEST(ShownTable, WhatIsNoTableNameGoesThroughTheRule) {
    const struct {
        const char* table;
        const char* shown;
    } cases[] = {
        {"(SELECT 'password=s3cret')", "********"},
        {" \t\n(SELECT 'postgresql://ro:s3cret@crm.example/crm')", "********"},
        {"/* c */ (SELECT 'password=s3cret')", "********"},
        {"-- c\n(SELECT 'password=s3cret')", "********"},
        {"-- c\r(SELECT 'password=s3cret')", "********"},
        {"/* a /* b */ c */(SELECT 'password=s3cret')", "********"},
        {"/* c */ (SELECT 1)", "/* c */ (SELECT 1)"},
        {"'(SELECT ''password=s3cret'')'", "********"},
        {"/* (SELECT 'password=s3cret')", "********"},
        {"t TO STDOUT; ALTER ROLE app PASSWORD 's3cret'; COPY t", "t ********"},
        {"sales.orders x WHERE 'postgresql://ro:s3cret@h/db' <> ''", "sales ********"},
        // Names of one and two parts, whatever words they hold.
        {"auth.password_history", "auth.password_history"},
        {" password_history ", " password_history "},
        {"\"Pass Word\".\"password\"", "\"Pass Word\".\"password\""},
        {"\"(SELECT 'password=s3cret')\"", "\"(SELECT 'password=s3cret')\""},
        // Three parts are no table name.
        {"db.auth.password_history", "db ********"},
        {"db.auth.history", "db.auth.history"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        EXPECT_EQ(String(c.shown), shownTable(c.table));
        EXPECT_EQ(String(c.shown) != String(c.table), tableIsHidden(c.table));
    }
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
