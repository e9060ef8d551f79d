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
        // Off, x' PASSWORD $abc$ ; on, a constant x\ and one opened by $abc$
        // never closed, whose tag is not shown as its closing.
        {R"(ALTER ROLE r PASSWORD 'x\' PASSWORD $abc$ ')", "ALTER ROLE r PASSWORD '********"},
        // A quote in a dollar-quoted text, or one after a number (the
        // lexer reads 1$$ as a number and a dollar quote), does not shift
        // what counts as quoted after it.
        {"SELECT $$it's$$; ALTER ROLE r PASSWORD 'pw'",
         "SELECT $$it's$$; ALTER ROLE r PASSWORD '********'"},
        {"SELECT 1$$ ' $$; ALTER ROLE r PASSWORD 'pw'",
         "SELECT 1$$ ' $$; ALTER ROLE r PASSWORD '********'"},
        // A clause commented out between joined parts.
        {"SELECT 'a'\n-- PASSWORD 'old'\n'b'", "SELECT 'a'\n-- PASSWORD '********'\n'b'"},
        // Nothing to hide: the word inside quoted names, or as part of a
        // longer name.
        {"SELECT U&\"PASSWORD 'z'\", \"password 'z'\" FROM t",
         "SELECT U&\"PASSWORD 'z'\", \"password 'z'\" FROM t"},
        {"SELECT mypassword 'x', password$$ FROM t", "SELECT mypassword 'x', password$$ FROM t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(c.shown, oxlen::maskPasswordClauses(c.sql));
    }
}

// A constant can hold SQL that is run (a DO block, a function body, EXECUTE):
// the clauses inside are hidden at any depth, the quotes of each level
// doubled or escaped. PostgreSQL 15 ran each statement below (the role r
// existing), and set the password written in the comment above it.
TEST(PasswordClauseMaskTest, ClausesInsideConstantsAreMasked) {
    struct Case {
        std::string sql;
        std::string shown;
    } cases[] = {
        // x, in a DO block.
        {"DO $$BEGIN ALTER ROLE r LOGIN PASSWORD 'x'; END$$;",
         "DO $$BEGIN ALTER ROLE r LOGIN PASSWORD '********'; END$$;"},
        // x, once the function runs.
        {"CREATE FUNCTION f() RETURNS void LANGUAGE sql AS $fn$ ALTER ROLE r PASSWORD 'x' $fn$",
         "CREATE FUNCTION f() RETURNS void LANGUAGE sql AS $fn$ ALTER ROLE r PASSWORD '********' "
         "$fn$"},
        // x, by EXECUTE of a quoted text; a'b through one more level.
        {"DO $$BEGIN EXECUTE 'ALTER ROLE r PASSWORD ''x'''; END$$",
         "DO $$BEGIN EXECUTE 'ALTER ROLE r PASSWORD ''********'''; END$$"},
        {"DO 'BEGIN EXECUTE ''ALTER ROLE r PASSWORD ''''a''''''''b''''''; END'",
         "DO 'BEGIN EXECUTE ''ALTER ROLE r PASSWORD ''''********''''''; END'"},
        // x: escape strings at both levels.
        {R"(DO E'BEGIN EXECUTE E\'ALTER ROLE r PASSWORD \\\'x\\\'\'; END')",
         R"(DO E'BEGIN EXECUTE E\'ALTER ROLE r PASSWORD \\\'********\\\'\'; END')"},
        // pw: the keyword and the quotes spelt by escapes.
        {R"(DO E'BEGIN EXECUTE E\'ALTER ROLE r \\x50ASSWORD \\u0027pw\\047\'; END')",
         R"(DO E'BEGIN EXECUTE E\'ALTER ROLE r \\x50ASSWORD \\u0027********\\047\'; END')"},
        {"DO U&'BEGIN EXECUTE !0027ALTER ROLE r PASSWORD !0027!0027pw!0027!0027!0027; END' "
         "UESCAPE '!'",
         "DO U&'BEGIN EXECUTE !0027ALTER ROLE r PASSWORD !0027!0027********!0027!0027!0027; END' "
         "UESCAPE '!'"},
        // y, a $b$ body inside a $a$ one; old, commented out in a body.
        {"DO $a$BEGIN EXECUTE $b$ALTER ROLE r PASSWORD $$y$$$b$; END$a$",
         "DO $a$BEGIN EXECUTE $b$ALTER ROLE r PASSWORD $$********$$$b$; END$a$"},
        {"DO $$BEGIN NULL; -- ALTER ROLE r PASSWORD 'old'\nEND$$",
         "DO $$BEGIN NULL; -- ALTER ROLE r PASSWORD '********'\nEND$$"},
        // pw, filled in by format() or joined on after the constant that
        // holds the clause: the rest of the statement is hidden.
        {"DO $$BEGIN EXECUTE format('ALTER ROLE r PASSWORD %L', 'pw'); END$$",
         "DO $$BEGIN EXECUTE format('ALTER ROLE r PASSWORD ********"},
        {"DO $$BEGIN EXECUTE format('ALTER ROLE r PASSWORD ''%s''', 'pw'); END$$",
         "DO $$BEGIN EXECUTE format('ALTER ROLE r PASSWORD ''********"},
        {"DO $$BEGIN EXECUTE 'ALTER ROLE r PASSWORD ' || quote_literal('pw'); END$$",
         "DO $$BEGIN EXECUTE 'ALTER ROLE r PASSWORD ********"},
        {"DO $$BEGIN EXECUTE 'ALTER ROLE r PASSWORD ''' || 'pw' || ''''; END$$",
         "DO $$BEGIN EXECUTE 'ALTER ROLE r PASSWORD ''********"},
        // Never closed inside its constant, outside a role statement: the
        // rest of that constant is hidden.
        {"SELECT 'PASSWORD ''x', 1", "SELECT 'PASSWORD ''********''', 1"},
        // A constant inside seven others is hidden whole; inside six, it is
        // read.
        {"SELECT $a$$b$$c$$d$$e$$f$$g$'x'$g$$f$$e$$d$$c$$b$$a$",
         "SELECT $a$$b$$c$$d$$e$$f$$g$'********'$g$$f$$e$$d$$c$$b$$a$"},
        {"SELECT $a$$b$$c$$d$$e$$f$'x'$f$$e$$d$$c$$b$$a$",
         "SELECT $a$$b$$c$$d$$e$$f$'x'$f$$e$$d$$c$$b$$a$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(c.shown, oxlen::maskPasswordClauses(c.sql));
    }
}

// A connection string in a constant (a subscription's, dblink's) carries a
// password as libpq reads it: after "password=", quoted or up to a blank, and
// in a URI's user information or query.
TEST(PasswordClauseMaskTest, ConnectionStringPasswordsAreMasked) {
    struct Case {
        std::string sql;
        std::string shown;
    } cases[] = {
        {"CREATE SUBSCRIPTION s CONNECTION 'host=h password=se-cret dbname=d' PUBLICATION p",
         "CREATE SUBSCRIPTION s CONNECTION 'host=h password=******** dbname=d' PUBLICATION p"},
        {R"(SELECT dblink_connect('c', 'dbname=d password = ''a b\'' c'' user=u'))",
         R"(SELECT dblink_connect('c', 'dbname=d password = ''********'' user=u'))"},
        {R"(SELECT dblink_connect('host=h sslpassword=k1 password=a\ b'))",
         R"(SELECT dblink_connect('host=h sslpassword=******** password=********'))"},
        {"SELECT dblink_connect('postgresql://u:se%40cret@h:5432/d?sslmode=require')",
         "SELECT dblink_connect('postgresql://u:********@h:5432/d?sslmode=require')"},
        {"SELECT dblink_connect('postgres://h/d?user=u&password=pw')",
         "SELECT dblink_connect('postgres://h/d?user=u&password=********')"},
        {"SELECT dblink_connect('postgresql:///d?pass%77ord=pw')",
         "SELECT dblink_connect('postgresql:///d?pass%77ord=********')"},
        // Inside a DO block, the string's own level ends the value at its
        // quote; the body's reading of it runs on to the next blank.
        {"DO $$BEGIN PERFORM dblink_connect('password=pw'); END$$",
         "DO $$BEGIN PERFORM dblink_connect('password=******** END$$"},
        // Nothing to hide.
        {"SELECT 'password', 'postgresql://h:5432/d', 'a password is needed'",
         "SELECT 'password', 'postgresql://h:5432/d', 'a password is needed'"},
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
