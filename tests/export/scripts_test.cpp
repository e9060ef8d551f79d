#include "clients/export/scripts.h"

#include <string>

#include <gtest/gtest.h>

namespace oxlen {
namespace {

using Mode = mule::MuleInterface::CopyMode;
const Mode kNone = mule::MuleInterface::NoCopy;
const Mode kIn = mule::MuleInterface::CopyIn;
const Mode kOut = mule::MuleInterface::CopyOut;

// Every statement of a line counts, not only the first; a semicolon inside
// a literal, a quoted name or a comment ends no statement, and a COPY there
// is none.
TEST(ScriptLineCopyMode, EveryStatementOfTheLine) {
    struct Case {
        std::string line;
        Mode mode;
    };
    const Case cases[] = {
        {"", kNone},
        {"SELECT 1;", kNone},
        {"SELECT 1; SELECT 2;", kNone},
        {"COPY t TO STDOUT;", kOut},
        {"SELECT 1; COPY sales.orders TO STDOUT;", kOut},
        {"SELECT 1; COPY t FROM STDIN;", kIn},
        {"SELECT 1;copy t from stdin", kIn},
        {"SELECT 1; INSTALL FILE 'x';", kIn},
        {"SELECT 1; INSTALL FILE 'x'", kIn},
        {"SELECT 1; INSTALL FILE /* the file */", kIn},
        {"SELECT 1;(COPY t TO STDOUT);", kOut},
        {"SELECT 1;( copy t from stdin);", kIn},
        {"SELECT 1; /* first */ COPY t TO STDOUT;", kOut},
        {"SELECT 1;; ;COPY t TO STDOUT", kOut},
        {"SELECT 'x'; COPY t FROM STDIN; SELECT 2;", kIn},
        {"SELECT 1; SELECT 2; COPY t TO STDOUT; COPY t FROM STDIN;", kOut},
        // Server-side COPY statements exchange no data with the client.
        {"SELECT 1; COPY t TO '/tmp/t.txt';", kNone},
        {"SELECT 1; COPY t FROM '/tmp/t.txt';", kNone},
        {"SELECT 1; INSTALL FILE;", kNone},
        // The COPY sits inside something that is no statement.
        {"SELECT 'x; COPY t TO STDOUT';", kNone},
        {"SELECT E'\\'; COPY t TO STDOUT';", kNone},
        {"SELECT 1 AS \"a; COPY t TO STDOUT\";", kNone},
        {"SELECT $$; COPY t FROM STDIN$$;", kNone},
        {"SELECT $q$; COPY t FROM STDIN$q$;", kNone},
        {"SELECT 1; -- COPY t TO STDOUT;", kNone},
        {"SELECT 1; /* ; COPY t TO STDOUT; */", kNone},
        {"/* ; COPY t FROM STDIN; */ SELECT 1;", kNone},
        // An escape string and a dollar-quoted string open right after a
        // parenthesis or a comma too.
        {"SELECT concat('a',$$; COPY t TO STDOUT$$);", kNone},
        {"SELECT ($$; COPY t FROM STDIN; $$);", kNone},
        {"SELECT concat('a',$q$; COPY t TO STDIN; $q$);", kNone},
        {R"(SELECT concat('a',E'\'; COPY t TO STDOUT; --');)", kNone},
        {R"(SELECT (e'\'; COPY t FROM STDOUT; --');)", kNone},
        // A backslash ends a quoted name in both readings: only literals
        // take it for an escape.
        {R"(SELECT 1 AS "C:\", 'x"; COPY t TO STDOUT; --';)", kNone},
        {R"(SELECT "a\" FROM t WHERE b = '"; COPY t TO STDIN; --';)", kNone},
        // After the quoted part has closed, a COPY is a statement again.
        {"SELECT 'a;b'; COPY t TO STDOUT;", kOut},
        {"SELECT \"a;b\" FROM t; COPY t TO STDOUT;", kOut},
        {"SELECT $$a;b$$; COPY t FROM STDIN;", kIn},
        {"/* a; b */ SELECT 1; COPY t TO STDOUT;", kOut},
        // An earlier line may turn standard_conforming_strings off: the
        // server then reads a backslash in a plain literal as an escape, and
        // the literal ends elsewhere. A COPY under either reading counts.
        {"SELECT 'a\\''; COPY t TO STDOUT; --'", kOut},
        {"SELECT N'a\\''; COPY t FROM STDIN; --'", kIn},
        {"SELECT 'C:\\'; SELECT 2;", kNone},
        {"SELECT 'a\\''; SELECT 'COPY t TO STDOUT';", kNone},
        // An earlier line may set a client encoding, and the server reads
        // the line after converting it (each of these runs the COPY in
        // PostgreSQL 15). Under SJIS, BIG5, GBK and GB18030 a lead byte takes
        // a following 0x5C into its character: E'<lead 0x5C>' ends at its
        // second quote, with standard_conforming_strings off (and
        // backslash_quote on) '\'<lead 0x5C>' too.
        {"SELECT E'\x95\x5C'; COPY t TO STDOUT; --'", kOut},
        {"SELECT E'\xB3\x5C'; COPY t FROM STDIN; --'", kIn},
        {"SELECT 1 AS \"\x81\x30\x81\x30\", E'\x81\x5C'; COPY t TO STDOUT; --'", kOut},
        {"SELECT '\\'\xD0\x5C'; COPY t FROM STDIN; --'", kIn},
        // A dollar quote closes at a tag of the same converted text, of
        // other bytes too: 0xED40 and 0xFA5C in SJIS, 0xA2E2 and 0xADF0 in
        // EUC_JP, 0xABC4 and 0xA9DC 0xABDC in EUC_JIS_2004. The conversion
        // may also make a backslash: 0x815F in SHIFT_JIS_2004.
        {"SELECT E'\x83\x5C', $\xED\x40$x$\xFA\x5C$; COPY t FROM STDIN; --'", kIn},
        {"SELECT $\xA2\xE2\xA1\xA1$ x $\xAD\xF0\xA1\xA1$; COPY t FROM STDIN; -- "
         "$\xA2\xE2\xA1\xA1$",
         kIn},
        {"SELECT $\xAB\xC4$ x $\xA9\xDC\xAB\xDC$; COPY t TO STDOUT; -- $\xAB\xC4$", kOut},
        {"SELECT E'\x81\x5F\\'; COPY t TO STDOUT; --'", kOut},
        // So with a byte from 0x81 up the words count wherever they stand,
        // in order; the direction is the last before STDIN or STDOUT.
        {"SELECT 'Gr\xC3\xBC\xC3\x9F\x65, copy to stdout';", kOut},
        {"SELECT '\x95', 'COPY (SELECT 1 FROM t) TO', \"STDIN\";", kOut},
        {"SELECT 'Gr\xC3\xBC\xC3\x9F\x65', 'stdout to copy', 'copy stdin from';", kNone},
        {"SELECT 'Gr\xC3\xBC\xC3\x9F\x65', 'copy_to stdout', 'copies to stdin';", kNone},
        {"SELECT E'\xE2\x82\xAC\\\\', '\x95\x5C' AS \"\xE8\xA1\xA8\"; SELECT 2;", kNone},
        {"SELECT '\x80 copy to stdout';", kNone},
        // PostgreSQL takes STDIN and STDOUT alike after either direction,
        // and COPY may touch its opening parenthesis: the direction decides.
        {"COPY sales.orders TO STDIN;", kOut},
        {"copy sales.orders to stdin with (format csv)", kOut},
        {"COPY \"sales\".\"orders\" TO STDIN;", kOut},
        {"COPY(SELECT 1) TO STDOUT;", kOut},
        {"COPY (SELECT 1)TO STDOUT", kOut},
        {"COPY(SELECT 1)to\tStdIn", kOut},
        {"COPY BINARY sales.orders TO STDIN;", kOut},
        {"COPY sales.orders FROM STDOUT;", kIn},
        {"cOpY t (a, b) FrOm\nsTdOuT", kIn},
        {"SELECT 1; (COPY t TO STDIN);", kOut},
        {"/* a */ COPY /* b */ t /* c */ TO -- d\n STDIN", kOut},
        {"COPY \"from\" TO STDIN", kOut},
        {"COPY t TO STDIN; COPY t FROM STDOUT;", kOut},
        // The direction comes after the query: a FROM stdin in it names a
        // table.
        {"COPY (SELECT * FROM stdin) TO STDIN;", kOut},
        // Not a COPY with the client: COPY is not the first word, the words
        // are parts of longer names, quoted, or in a literal or a comment.
        {"SELECT 1 AS stdout;", kNone},
        {"SELECT copy FROM stdin;", kNone},
        {"SELECT copy FROM stdout;", kNone},
        {"SELECT * FROM stdin_log;", kNone},
        {"COPY stdin_log TO '/tmp/t.txt';", kNone},
        {"COPY t TO stdout_log;", kNone},
        {"COPY t TO stdin$1;", kNone},
        {"COPY t_to TO 'stdout';", kNone},
        {"COPY t TO \"STDIN\";", kNone},
        {"COPYt TO STDIN;", kNone},
        {"copy$ TO STDIN;", kNone},
        {"SELECT 'COPY t TO STDIN';", kNone},
        {"SELECT 1; -- COPY t TO STDIN", kNone},
        {"SELECT 1; /* COPY t FROM STDOUT */", kNone},
        {"COPY t TO E'/tmp/stdin' /* TO STDIN */;", kNone},
        // A syntax error in PostgreSQL, left to the server.
        {"COPY t TO PROGRAM STDOUT;", kNone},
        // The direction is the first TO or FROM outside parentheses; after
        // a dot the word is part of the name. A later pair is a condition
        // on columns named stdin or stdout.
        {"COPY s.to TO STDIN;", kOut},
        {"COPY s . from FROM STDOUT;", kIn},
        {"COPY \"s\".to (a) TO STDIN;", kOut},
        {"COPY \"s\".\"t\" FROM '/tmp/t.txt' WHERE a IS DISTINCT FROM stdout;", kNone},
        {"COPY stdin FROM '/tmp/t.txt' WHERE copy IS DISTINCT FROM stdout;", kNone},
        {"COPY stdin FROM '/tmp/t.txt' (FORMAT csv) WHERE copy::text SIMILAR TO stdin::text;",
         kNone},
        {"COPY stdin FROM STDIN WHERE copy IS DISTINCT FROM stdout;", kIn},
        // The session classifies the whole line: it would wait for the COPY
        // response of a server-side COPY followed by these words.
        {"COPY t TO '/tmp/t.txt'; SET search_path TO stdout;", kOut},
        {"COPY t FROM '/tmp/t.txt'; SELECT * FROM stdin;", kIn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.mode, scriptLineCopyMode(String(c.line)));
    }
}

} // namespace
} // namespace oxlen
