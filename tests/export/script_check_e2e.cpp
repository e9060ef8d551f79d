// The script check against PostgreSQL itself: a line that PostgreSQL runs as
// a COPY with the client, once an earlier line has set a two-byte client
// encoding, is refused; and the readings of those encodings tell characters
// apart as PostgreSQL's own conversion does, code by code.
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/export/scripts.h"
#include "common/mule/sql_quote_mask.h"
#include "tests/export/export_runner.h"

namespace oxlen {
namespace exporttest {
namespace {

// psql's standard output of `queries`, each sent as one query, in the
// client encoding `encoding`; kPsqlFailed when psql or a query failed.
std::string psqlQueries(const WorkDir& dir, const std::string& encoding,
                        const std::vector<std::string>& queries) {
    const char* env = std::getenv("OXLEN_PG_ENV");
    std::string command = "set -a; . " + shellQuoted(env != nullptr ? env : "") +
                          "; PGCLIENTENCODING=" + shellQuoted(encoding) +
                          " psql -X -q -At -v ON_ERROR_STOP=1";
    for (const std::string& q : queries) command += " -c " + shellQuoted(q);
    command += " >" + shellQuoted(dir.file(".psql")) + " </dev/null";
    if (std::system(("bash -c " + shellQuoted(command)).c_str()) != 0) return kPsqlFailed;
    return dir.read(".psql");
}

TEST(ScriptCheckAgainstPostgreSql, LinesThatRunACopyInATwoByteEncodingAreRefused) {
    WorkDir dir;
    const std::string rows = psqlQueries(dir, "UTF8", {"COPY stdin_log TO STDOUT"});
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
        // Not so in GB18030, where another reading would close the quote
        // early.
        {"GB18030", "SELECT E'\xA1\x5C', $\xA1\x5A$ $\xA1\xC3$ ' $\xA1\x5A$" + copy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.encoding) + (c.conforming ? "" : " (conforming off)") + ": " +
                     c.line);
        std::vector<std::string> queries =
            c.conforming ? std::vector<std::string>{} : conformingOff;
        queries.push_back(c.line);
        // PostgreSQL starts the COPY: its rows follow the SELECT's.
        const std::string output = psqlQueries(dir, c.encoding, queries);
        ASSERT_TRUE(psqlSucceeded(output));
        EXPECT_TRUE(contains(output, rows)) << output;
        EXPECT_EQ(mule::MuleInterface::CopyOut, scriptLineCopyMode(String(c.line)));
    }

    // One literal in UTF-8, and no reading finds a COPY in it.
    const std::string utf8 =
        "SELECT E'\xE2\x82\xAC\\\\', 'Gr\xC3\xBC\xC3\x9F\x65'; SELECT 'COPY stdin_log TO STDOUT; "
        "--';";
    const std::string output = psqlQueries(dir, "UTF8", {utf8});
    ASSERT_TRUE(psqlSucceeded(output));
    EXPECT_FALSE(contains(output, rows)) << output;
    EXPECT_EQ(mule::MuleInterface::NoCopy, scriptLineCopyMode(String(utf8)));
}

// For every two-byte code that PostgreSQL converts, the reading gives two
// codes the same text exactly when PostgreSQL converts them to the same
// character: the condition on which a dollar quote closes.
TEST(ScriptCheckAgainstPostgreSql, ReadingsTellCharactersApartAsTheServerDoes) {
    WorkDir dir;
    const struct {
        const char* encoding;
        mule::LeadByteRule rule;
    } encodings[] = {
        {"SJIS", mule::LeadByteRule::Sjis},
        {"SHIFT_JIS_2004", mule::LeadByteRule::ShiftJis2004},
        {"BIG5", mule::LeadByteRule::Big5},
        {"GBK", mule::LeadByteRule::Gb18030},
        {"GB18030", mule::LeadByteRule::Gb18030},
    };
    const std::string function =
        "CREATE FUNCTION pg_temp.utf8(code bytea, encoding text) RETURNS text "
        "LANGUAGE plpgsql AS $$BEGIN RETURN encode(convert_to(convert_from(code, encoding), "
        "'UTF8'), 'hex'); EXCEPTION WHEN OTHERS THEN RETURN NULL; END$$";
    for (const auto& e : encodings) {
        SCOPED_TRACE(e.encoding);
        const std::string listing = psqlQueries(
            dir, "UTF8",
            {function,
             "SELECT lpad(to_hex(l * 256 + t), 4, '0'), u FROM generate_series(129, 254) l, "
             "generate_series(48, 254) t, LATERAL pg_temp.utf8(decode(lpad(to_hex(l * 256 + t), "
             "4, '0'), 'hex'), '" +
                 std::string(e.encoding) + "') u WHERE u IS NOT NULL"});
        ASSERT_TRUE(psqlSucceeded(listing));
        std::map<std::string, std::string> characterOfText; // reading -> PostgreSQL's
        std::map<std::string, std::string> textOfCharacter; // PostgreSQL's -> reading
        std::istringstream in(listing);
        std::string row;
        long codes = 0;
        long mismatches = 0;
        while (std::getline(in, row)) {
            const std::string hex = row.substr(0, 4);
            const std::string character = row.substr(5);
            const std::string bytes = {static_cast<char>(std::stoi(hex.substr(0, 2), nullptr, 16)),
                                       static_cast<char>(std::stoi(hex.substr(2), nullptr, 16))};
            const std::string text = mule::withCharactersOf(bytes, e.rule);
            ++codes;
            const auto seenText = characterOfText.emplace(text, character).first;
            const auto seenCharacter = textOfCharacter.emplace(character, text).first;
            if (seenText->second != character || seenCharacter->second != text) {
                if (++mismatches <= 5)
                    ADD_FAILURE() << "code " << hex << " (UTF-8 " << character
                                  << ") is read unlike the other codes of its text or character";
            }
        }
        // Every encoding has thousands of two-byte characters.
        EXPECT_GT(codes, 10000);
        EXPECT_EQ(0, mismatches);
    }
}

} // namespace
} // namespace exporttest
} // namespace oxlen
