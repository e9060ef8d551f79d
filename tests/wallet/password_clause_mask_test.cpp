// Passwords inside SQL text are hidden for dumps; the rest of the text stays.
#include "common/wallet/password_clause_mask.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(PasswordClauseMaskTest, QuotedTextAfterPasswordIsMasked) {
    struct Case {
        std::string sql;
        std::string shown;
    } cases[] = {
        {"ALTER USER u WITH PASSWORD ( 'hunter2' )", "ALTER USER u WITH PASSWORD ( '********' )"},
        {"create user u password('x')", "create user u password('********')"},
        {"CREATE USER u PASSWORD 'a-very-long-password-indeed'",
         "CREATE USER u PASSWORD '********'"},
        {"x PassWord\n(\t'p' ) y", "x PassWord\n(\t'********' ) y"},
        // A doubled quote is part of the text, not its end.
        {"PASSWORD 'it''s' AND more", "PASSWORD '********' AND more"},
        // Every clause, not only the first.
        {"A PASSWORD ('one') B PASSWORD ('two')",
         "A PASSWORD ('********') B PASSWORD ('********')"},
        // An unclosed quote hides the rest.
        {"PASSWORD ( 'secret and more", "PASSWORD ( '********'"},
        // Escape strings: a backslash-escaped quote is part of the text.
        {R"(ALTER USER u PASSWORD E'sec\'ret' VALID UNTIL 'x')",
         R"(ALTER USER u PASSWORD E'********' VALID UNTIL 'x')"},
        {R"(alter user u password (e'a\\b''c'))", R"(alter user u password (e'********'))"},
        // Quotes in comments and escape strings before the clause do not
        // shift what counts as quoted after them.
        {"SELECT 1 -- don't\n; ALTER USER u PASSWORD 'secret'",
         "SELECT 1 -- don't\n; ALTER USER u PASSWORD '********'"},
        {"/* it's */ ALTER USER u PASSWORD 'secret'",
         "/* it's */ ALTER USER u PASSWORD '********'"},
        {R"(SELECT E'a\'b'; ALTER USER u PASSWORD 'secret')",
         R"(SELECT E'a\'b'; ALTER USER u PASSWORD '********')"},
        // A clause commented out still carries a password.
        {"-- ALTER USER u PASSWORD 'old'\nSELECT 1",
         "-- ALTER USER u PASSWORD '********'\nSELECT 1"},
        {"/* PASSWORD ( 'old' ) */ SELECT 'it''s'", "/* PASSWORD ( '********' ) */ SELECT 'it''s'"},
        // A reference before substitution is hidden the same way.
        {"PASSWORD ( '$qvwallet(db)' )", "PASSWORD ( '********' )"},
        // The wallet's rewrite fills in clauses that stand inside quotes
        // too (it does not look at quoting): those values are hidden as well.
        {"t'A password('pw1') B )", "t'A password('********') B )"},
        {"SELECT 'x PASSWORD ( 'pw1' )'", "SELECT 'x PASSWORD ( '********' )'"},
        {"SELECT \"||||||||('pw1')\"", "SELECT \"||||||||('********')\""},
        {"A password('$A password('pw1') B", "A password('********'********') B"},
        // Nothing to hide.
        {"SELECT 'password' FROM t", "SELECT 'password' FROM t"},
        {R"(SELECT 'x password ''y''' AS "password 'z'")",
         R"(SELECT 'x password ''y''' AS "password 'z'")"},
        {"SELECT 'a', 'b' FROM t WHERE c = 'PASSWORD' OR PASSWORD 'p'",
         "SELECT 'a', 'b' FROM t WHERE c = 'PASSWORD' OR PASSWORD '********'"},
        {"SELECT '--', '/*' AS \"--\" FROM t", "SELECT '--', '/*' AS \"--\" FROM t"},
        {"SELECT password FROM users WHERE id = 1", "SELECT password FROM users WHERE id = 1"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(c.shown, oxlen::maskPasswordClauses(c.sql));
    }
}

// Every string constant that PostgreSQL accepts after PASSWORD is hidden:
// each statement below was run as ALTER ROLE against a PostgreSQL 15
// server, which set the password written in the comment above it.
TEST(PasswordClauseMaskTest, EveryFormOfConstantIsMasked) {
    struct Case {
        std::string sql;
        std::string shown;
    } cases[] = {
        // x$y; a'b
        {"ALTER ROLE r PASSWORD $$x$y$$", "ALTER ROLE r PASSWORD $$********$$"},
        {"ALTER ROLE r PASSWORD $q$a'b$q$ VALID UNTIL 'infinity'",
         "ALTER ROLE r PASSWORD $q$********$q$ VALID UNTIL 'infinity'"},
        // Tags are case-sensitive and end only at the very same tag: x$tag$y,
        // x$aa$y, x, x.
        {"ALTER ROLE r PASSWORD $Tag$x$tag$y$Tag$ LOGIN",
         "ALTER ROLE r PASSWORD $Tag$********$Tag$ LOGIN"},
        {"ALTER ROLE r PASSWORD $a$x$aa$y$a$", "ALTER ROLE r PASSWORD $a$********$a$"},
        {"ALTER ROLE r PASSWORD $_1$x$_1$", "ALTER ROLE r PASSWORD $_1$********$_1$"},
        {"ALTER ROLE r PASSWORD $\xc3\xa9$x$\xc3\xa9$",
         "ALTER ROLE r PASSWORD $\xc3\xa9$********$\xc3\xa9$"},
        // dat, with the default escape and with UESCAPE, which stays.
        {R"(ALTER ROLE r PASSWORD U&'d\0061t')", "ALTER ROLE r PASSWORD U&'********'"},
        {"ALTER ROLE r PASSWORD u&'d!0061t' UESCAPE '!'",
         "ALTER ROLE r PASSWORD u&'********' UESCAPE '!'"},
        // Parts joined across a line break: abcd, abcd, a'b'c, abc.
        {"ALTER ROLE r PASSWORD 'ab'\n  'cd' LOGIN", "ALTER ROLE r PASSWORD '********' LOGIN"},
        {"ALTER ROLE r PASSWORD 'ab'\r'cd'", "ALTER ROLE r PASSWORD '********'"},
        {"ALTER ROLE r PASSWORD E'a\\'b' -- c\n -- d\n'\\'c'", "ALTER ROLE r PASSWORD E'********'"},
        {"ALTER ROLE r PASSWORD U&'a!0062'\n'!0063' UESCAPE '!'",
         "ALTER ROLE r PASSWORD U&'********' UESCAPE '!'"},
        // Comments between the keyword and the constant: cc.
        {"ALTER ROLE r PASSWORD /* c */ 'cc'", "ALTER ROLE r PASSWORD /* c */ '********'"},
        {"ALTER ROLE r PASSWORD -- c\n'cc'", "ALTER ROLE r PASSWORD -- c\n'********'"},
        {"ALTER ROLE r PASSWORD'q1'", "ALTER ROLE r PASSWORD'********'"},
        // Refused by the server, and so quoted in the failure message.
        {"ALTER ROLE r PASSWORD N'nn'", "ALTER ROLE r PASSWORD N'********'"},
        {"ALTER ROLE r PASSWORD = 'eq'", "ALTER ROLE r PASSWORD = '********'"},
        // Never closed: the rest of the statement is hidden.
        {"ALTER ROLE r PASSWORD $q$secret LOGIN", "ALTER ROLE r PASSWORD $q$********$q$"},
        {"ALTER ROLE r PASSWORD 'ab'\n'cd LOGIN", "ALTER ROLE r PASSWORD '********'"},
        // With standard_conforming_strings off: a'b, ab'cd. The other
        // reading ends the first part earlier; both are hidden.
        {R"(ALTER ROLE r PASSWORD 'a\'b')", "ALTER ROLE r PASSWORD '********'"},
        {"ALTER ROLE r PASSWORD 'ab'\n'\\'cd' LOGIN", "ALTER ROLE r PASSWORD '********' LOGIN"},
        // A quote in a dollar-quoted text, or one after a number (the
        // lexer reads 1$$ as a number and a dollar quote), does not shift
        // what counts as quoted after it.
        {"SELECT $$it's$$; ALTER ROLE r PASSWORD 'pw'",
         "SELECT $$it's$$; ALTER ROLE r PASSWORD '********'"},
        {"SELECT 1$$ ' $$; ALTER ROLE r PASSWORD 'pw'",
         "SELECT 1$$ ' $$; ALTER ROLE r PASSWORD '********'"},
        // A clause commented out between joined parts.
        {"SELECT 'a'\n-- PASSWORD 'old'\n'b'", "SELECT 'a'\n-- PASSWORD '********'\n'b'"},
        // Nothing to hide: the word inside constants and names, or as part
        // of a longer name.
        {"SELECT $$PASSWORD 'x'$$, $t$ PASSWORD 'y' $t$, U&\"PASSWORD 'z'\" FROM t",
         "SELECT $$PASSWORD 'x'$$, $t$ PASSWORD 'y' $t$, U&\"PASSWORD 'z'\" FROM t"},
        {"SELECT mypassword 'x', password$$ FROM t", "SELECT mypassword 'x', password$$ FROM t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(c.shown, oxlen::maskPasswordClauses(c.sql));
    }
}

// A user mapping's option "password", written as a quoted name, takes the
// constant after it as a password (PostgreSQL 15 stored password=pw).
TEST(PasswordClauseMaskTest, QuotedOptionNamePasswordIsTheKeyword) {
    struct Case {
        std::string sql;
        std::string shown;
    } cases[] = {
        {"CREATE USER MAPPING FOR r SERVER s OPTIONS (user 'u', \"password\" 'pw')",
         "CREATE USER MAPPING FOR r SERVER s OPTIONS (user 'u', \"password\" '********')"},
        {"ALTER USER MAPPING FOR r SERVER s OPTIONS (SET \"PassWord\" E'p\\'w')",
         "ALTER USER MAPPING FOR r SERVER s OPTIONS (SET \"PassWord\" E'********')"},
        // Other quoted names stay as they are.
        {"SELECT \"password\", \"passwords\" 'x', \"pass\"\"word\" 'y' FROM t",
         "SELECT \"password\", \"passwords\" 'x', \"pass\"\"word\" 'y' FROM t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(c.shown, oxlen::maskPasswordClauses(c.sql));
    }
}

// After an earlier line set a client encoding of two-byte characters, the
// server converts the text before it reads it: a lead byte takes a following
// "\" or "@" with it, and dollar quotes close at tags of other bytes that
// convert alike. The first four statements were run against PostgreSQL 15
// with client_encoding SJIS (the first also with GBK), which set the password
// pw each time: where constants end is then unsure, and all after PASSWORD is
// hidden.
TEST(PasswordClauseMaskTest, ConstantsAClientEncodingMayEndElsewhereHideTheRest) {
    struct Case {
        std::string sql;
        std::string shown;
    } cases[] = {
        {"SELECT E'\x81\\', 'x'; ALTER ROLE r PASSWORD 'pw'",
         "SELECT E'\x81\\', 'x'; ALTER ROLE r PASSWORD********"},
        {"SELECT $\xfa@$x$\xee\xef$, 'x'; ALTER ROLE r PASSWORD 'pw'",
         "SELECT $\xfa@$x$\xee\xef$, 'x'; ALTER ROLE r PASSWORD********"},
        {"ALTER ROLE r PASSWORD $\xfa@$pw$\xee\xef$ LOGIN", "ALTER ROLE r PASSWORD********"},
        {"SELECT $\xee\xef$x$\xfa@$, 'x'; ALTER ROLE r PASSWORD 'pw'",
         "SELECT $\xee\xef$x$\xfa@$, 'x'; ALTER ROLE r PASSWORD********"},
        // 0x815F reads as a backslash in SHIFT_JIS_2004.
        {"ALTER ROLE r PASSWORD E'a\x81_' pw' LOGIN", "ALTER ROLE r PASSWORD E'********'"},
        {"SELECT 'x\x81\\'; ALTER ROLE r PASSWORD 'pw'",
         "SELECT 'x\x81\\'; ALTER ROLE r PASSWORD********"},
        // Lead bytes that take no ASCII byte (UTF-8 names, constants read
        // without backslashes) leave the rest as it is.
        {"ALTER ROLE jos\xc3\xa9 PASSWORD 'pw' VALID UNTIL 'infinity'",
         "ALTER ROLE jos\xc3\xa9 PASSWORD '********' VALID UNTIL 'infinity'"},
        {"SELECT 'Zo\xc3\xa9', \"\x81@\"; ALTER ROLE r PASSWORD 'pw' LOGIN",
         "SELECT 'Zo\xc3\xa9', \"\x81@\"; ALTER ROLE r PASSWORD '********' LOGIN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(c.shown, oxlen::maskPasswordClauses(c.sql));
    }
}

// A long statement is scanned to its end: the search does not give up (and
// hide the whole text) on long quoted texts, escape strings or comments.
TEST(PasswordClauseMaskTest, LongStatementsKeepTheirText) {
    const std::string big(300000, 'x');
    const std::string sql = "SELECT '" + big + "', E'" + big + "' -- " + big + "\n/* " + big +
                            " */ ALTER USER u PASSWORD E'" + big + "'";
    const std::string shown = "SELECT '" + big + "', E'" + big + "' -- " + big + "\n/* " + big +
                              " */ ALTER USER u PASSWORD E'********'";
    EXPECT_EQ(shown, oxlen::maskPasswordClauses(sql));
    EXPECT_EQ("PASSWORD '********'", oxlen::maskPasswordClauses("PASSWORD '" + big));
}

// Long runs that a backtracking search splits in every way (bars read as the
// letters of PASSWORD and as blanks; blanks on both sides of an optional
// parenthesis), or a recursive one descends into (comment openers inside
// comments), give up no text either.
TEST(PasswordClauseMaskTest, LongRunsOfBlanksKeepTheirText) {
    const std::string bars(8u << 20, '|');
    const std::string blanks(1u << 20, ' ');
    std::string openers;
    for (int i = 0; i < (1 << 18); ++i) openers += "/* -- ";
    for (const std::string& sql :
         {bars, "PASSWORD" + blanks + "x", "PASSWORD" + blanks + "(" + blanks + "x", openers}) {
        SCOPED_TRACE(sql.substr(0, 12));
        EXPECT_EQ(sql, oxlen::maskPasswordClauses(sql));
    }
    EXPECT_EQ(bars + "('********')", oxlen::maskPasswordClauses(bars + "('pw1')"));
    EXPECT_EQ("PASSWORD" + blanks + "(" + blanks + "'********'",
              oxlen::maskPasswordClauses("PASSWORD" + blanks + "(" + blanks + "'pw1'"));
}

} // namespace
