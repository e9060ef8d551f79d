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

// A multi-byte character keeps its lead byte; each further byte b becomes
// 0x80 | b >> 4 and 0x80 | (b & 0x0F).
TEST(SqlQuoteMask, CharactersOfTwoByteEncodings) {
    struct Case {
        LeadByteRule rule;
        std::string sql;
        std::string text;
    };
    const Case cases[] = {
        {LeadByteRule::Sjis, "E'\x95\\'", "E'\x95\x85\x8C'"},
        {LeadByteRule::Sjis, "\x81\x81\\", "\x81\x88\x81\\"},
        {LeadByteRule::Sjis, "\xE0@\xFC\\", "\xE0\x84\x80\xFC\x85\x8C"},
        // Half-width kana and bytes that lead nothing stand alone.
        {LeadByteRule::Sjis, "\xA1\\\xDF\\\x80\\\xA0\\\xFD\\", "\xA1\\\xDF\\\x80\\\xA0\\\xFD\\"},
        // Codes of one character become the lowest of them.
        {LeadByteRule::Sjis, "\xED\x40|\xFA\x5C|\xFA\x7E|\xFA\x80",
         "\xED\x84\x80|\xED\x84\x80|\xED\x86\x82|\xED\x86\x83"},
        {LeadByteRule::Sjis, "\x87\x90|\xFC\x4B|\x83\x5C",
         "\x81\x8E\x80|\xEE\x8E\x8C|\x83\x85\x8C"},
        {LeadByteRule::Gb18030, "\xB3\\\xFE\\\xA1\\", "\xB3\x85\x8C\xFE\x85\x8C\xA1\x85\x8C"},
        {LeadByteRule::Gb18030, "\x80\\\xFF\\", "\x80\\\xFF\\"},
        // Four bytes when the second is a digit.
        {LeadByteRule::Gb18030, "\x81\x30\x81\x30\\", "\x81\x83\x80\x88\x81\x83\x80\\"},
        {LeadByteRule::Gb18030,
         "\x81"
         "9\x81"
         "9\\'",
         "\x81\x83\x89\x88\x81\x83\x89\\'"},
        // Cut short by the end.
        {LeadByteRule::Sjis, "a\x95", "a\x95"},
        {LeadByteRule::Gb18030,
         "a\x81"
         "0\x81",
         "a\x81\x83\x80\x88\x81"},
        {LeadByteRule::Gb18030, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(c.text, withCharactersOf(c.sql, c.rule));
    }
    // Read this way the escape string ends at its second quote, and a dollar
    // quote closes only at a tag of the same characters.
    EXPECT_EQ("SELECT  ; COPY",
              maskQuotedSql(withCharactersOf("SELECT E'\x95\\'; COPY", LeadByteRule::Sjis)));
    EXPECT_EQ("SELECT   ; COPY", maskQuotedSql(withCharactersOf("SELECT $\x83\\$ $\x83"
                                                                "A$ $\x83\\$ ; COPY",
                                                                LeadByteRule::Sjis)));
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
