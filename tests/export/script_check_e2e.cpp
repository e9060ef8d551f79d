// The script check against PostgreSQL itself: a line that PostgreSQL runs as
// a COPY with the client, once an earlier line has set a multi-byte client
// encoding, is refused.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/export/scripts.h"
#include "tests/export/export_runner.h"

namespace oxlen {
namespace exporttest {
namespace {

TEST(ScriptCheckAgainstPostgreSql, LinesThatRunACopyInAMultiByteEncodingAreRefused) {
    WorkDir dir;
    const std::string rows = psqlOutput(dir, "COPY stdin_log TO STDOUT");
    ASSERT_TRUE(psqlSucceeded(rows));
    ASSERT_FALSE(rows.empty());
    const std::vector<std::string> conformingOff = {"SET standard_conforming_strings = off",
                                                    "SET backslash_quote = on"};
    struct Case {
        const char* encoding;
        std::string line;
        bool conforming = true;
    };
    const std::string copy = "; COPY stdin_log TO STDOUT; --'";
    const Case cases[] = {
        // The second byte of the character is 0x5C: the escape string ends
        // at its second quote.
        {"SJIS", "SELECT E'\x95\x5C'" + copy},
        {"SJIS", "SELECT E'\xB1\x95\x5C'" + copy},
        {"BIG5", "SELECT E'\xB3\x5C'" + copy},
        {"GBK", "SELECT E'\x81\x5C'" + copy},
        {"GB18030", "SELECT e'\xFE\x5C'" + copy},
        {"GB18030", "SELECT 1 AS \"\x81\x30\x81\x30\", E'\x81\x5C'" + copy},
        // With standard_conforming_strings off a plain literal too.
        {"SJIS", "SELECT '\\'\x95\x5C'" + copy, false},
        {"GBK", "SELECT '\\'\xD0\x5C'" + copy, false},
        // Dollar quotes close at a tag of the same characters: other
        // characters of the same lead byte do not close them, other codes of
        // the same character do.
        {"SJIS", "SELECT $\x83\x5C$ $\x83\x41$ ' $\x83\x5C$" + copy},
        {"BIG5", "SELECT $\xA4\x5C$ $\xA4\x41$ ' $\xA4\x5C$" + copy},
        {"GB18030", "SELECT $\x81\x5C$ $\x81\x41$ ' $\x81\x5C$" + copy},
        {"SJIS", "SELECT E'\x83\x5C', $\xED\x40$x$\xFA\x5C$" + copy},
        {"SJIS", "SELECT E'\x83\x5C', $\x87\x90$x$\x81\xE0$" + copy},
        {"SHIFT_JIS_2004", "SELECT E'\xB1\x95\x5C', $\xED\x63$ $\xFA\x80$ ' $\xED\x63$" + copy},
        {"BIG5", "SELECT E'\xB3\x5C', $\xA1\x5A$x$\xA1\xC3$" + copy},
        // Not so in GB18030.
        {"GB18030", "SELECT E'\xA1\x5C', $\xA1\x5A$ $\xA1\xC3$ ' $\xA1\x5A$" + copy},
        // The conversion itself makes a backslash (0x815F in
        // SHIFT_JIS_2004), or the same text of other codes (EUC_JP, EUC_TW)
        // and of a code and a pair of codes (the JIS 2004 encodings).
        {"SHIFT_JIS_2004", "SELECT E'\x81\x5F\\'" + copy},
        {"EUC_JP", "SELECT $\xA2\xE2\xA1\xA1$ x $\xAD\xF0\xA1\xA1$" + copy + " $\xA2\xE2\xA1\xA1$"},
        {"EUC_JP",
         "SELECT $\xAD\xB5\xA1\xA1$ x $\x8F\xF3\xFD\xA1\xA1$" + copy + " $\xAD\xB5\xA1\xA1$"},
        {"EUC_TW",
         "SELECT $\xA1\xF0\xA1\xA1$ x $\x8E\xA1\xA1\xF0\xA1\xA1$" + copy + " $\xA1\xF0\xA1\xA1$"},
        {"EUC_JIS_2004", "SELECT $\xAB\xC4$ x $\xA9\xDC\xAB\xDC$" + copy + " $\xAB\xC4$"},
        {"SHIFT_JIS_2004", "SELECT $\x86\x63$ x $\x85\x7B\x86\x7B$" + copy + " $\x86\x63$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.encoding) + (c.conforming ? "" : " (conforming off)") + ": " +
                     c.line);
        std::vector<std::string> queries =
            c.conforming ? std::vector<std::string>{} : conformingOff;
        queries.push_back(c.line);
        // PostgreSQL starts the COPY: its rows follow the SELECT's.
        const std::string output = psqlQueries(dir, queries, c.encoding);
        ASSERT_TRUE(psqlSucceeded(output));
        EXPECT_TRUE(contains(output, rows)) << output;
        EXPECT_EQ(mule::MuleInterface::CopyOut, scriptLineCopyMode(String(c.line)));
    }

    // A UTF-8 line whose words hold no COPY, TO or FROM, STDIN or STDOUT in
    // that order.
    const std::string utf8 =
        "SELECT E'\xE2\x82\xAC\\\\', 'Gr\xC3\xBC\xC3\x9F\x65'; SELECT 'stdout to copy';";
    const std::string output = psqlQueries(dir, {utf8}, "UTF8");
    ASSERT_TRUE(psqlSucceeded(output));
    EXPECT_FALSE(contains(output, rows)) << output;
    EXPECT_EQ(mule::MuleInterface::NoCopy, scriptLineCopyMode(String(utf8)));
}

} // namespace
} // namespace exporttest
} // namespace oxlen
