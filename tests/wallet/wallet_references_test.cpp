// Wallet references in passwords and in SQL text, resolved through the
// stand-in wallet library.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/wallet/wallet_clause_scanner.h"
#include "common/wallet/wallet_references.h"
#include "tests/wallet/standin_fixture.h"

namespace {

using oxlen::isWalletReference;
using oxlen::resolveWalletPassword;
using oxlen::substituteWalletPasswordsInSql;
using oxlen::walletEntryName;
using oxlen::walletReferenceHoldsQuote;

// The resolver returns these texts in place of a password when it refuses; the tests compare whole
// strings, so the wording must stay exactly as the resolver writes it.
const std::string notInFormat = "The password is not in $qvwallet format";
const std::string tooMany = "Too many iterations in QV Wallet";

// A reference is any text that starts with the lowercase "$qvwallet(" and ends with ")". The
// middle is not checked for balance, so "a)b)" counts, while other letter case, blanks before or
// after, or a missing final ")" do not.
TEST(WalletReferenceTest, RecognisesOnlyPrefixAndFinalParenthesis) {
    struct Case {
        std::string text;
        bool reference;
    } cases[] = {
        {"$qvwallet(db)", true},
        {"$qvwallet()", true},
        {"$qvwallet(a(b)c)", true},
        {"$qvwallet(a)b)", true},
        {"$qvwallet(", false},
        {"$qvwallet(x", false},
        {"$QVWALLET(x)", false},
        {" $qvwallet(x)", false},
        {"x$qvwallet(y)", false},
        {"$qvwallet(x) ", false},
        {"", false},
        {")", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.reference, isWalletReference(c.text));
    }
}

// A backslash is removed only before ")", "(", "\" or "$"; other escapes such as \x or \n keep
// both characters.
TEST(WalletReferenceTest, EntryNameUnescapesOnlyTheFourSpecialCharacters) {
    struct Case {
        std::string reference;
        std::string name;
    } cases[] = {
        {"$qvwallet(db)", "db"},           {"$qvwallet()", ""},
        {R"($qvwallet(a\)b))", "a)b"},     {R"($qvwallet(a\\b))", R"(a\b)"},
        {R"($qvwallet(a\(b))", "a(b"},     {R"($qvwallet(a\$b))", "a$b"},
        {R"($qvwallet(a\xb))", R"(a\xb)"}, {R"($qvwallet(a\nb))", R"(a\nb)"},
        {R"($qvwallet(a\))", R"(a\)"}, // a backslash just before the final ")" stays
        {R"($qvwallet(\\\)))", R"(\))"},   {"$qvwallet(a(b)c)", "a(b)c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        EXPECT_EQ(c.name, walletEntryName(c.reference));
    }
}

// Through standin(), the tests set the entries each lookup returns and the library path the
// resolver loads.
class WalletResolutionTest : public wallettest::StandinTest {};

// No entries are set here, and every text fails isWalletReference, so each result must be
// notInFormat with ok cleared.
TEST_F(WalletResolutionTest, NonReferencesAreRefusedWithoutLookup) {
    for (const char* text : {"secret", "$QVWALLET(x)", "$qvwallet(x", "", "$qvwallet("}) {
        SCOPED_TRACE(text);
        // ok starts true so the test sees the resolver write false.
        bool ok = true;
        EXPECT_EQ(notInFormat, resolveWalletPassword(text, ok));
        EXPECT_FALSE(ok);
    }
}

// Lookups use the unescaped name: "$qvwallet(a\)b)" finds "a)b", and "a\xb" keeps its backslash.
// The "bin" value, with a NUL and a 0xff byte, must come back byte for byte.
TEST_F(WalletResolutionTest, LooksUpTheUnescapedName) {
    standin().secretsAre({{"db", "pw1"},
                          {"a)b", "pw2"},
                          {R"(a\b)", "pw3"},
                          {R"(a\xb)", "pw4"},
                          {"bin", std::string("x\0y\xff", 4)}});
    struct Case {
        std::string reference;
        std::string value;
    } cases[] = {
        {"$qvwallet(db)", "pw1"},
        {R"($qvwallet(a\)b))", "pw2"},
        {R"($qvwallet(a\\b))", "pw3"},
        {R"($qvwallet(a\xb))", "pw4"},
        {"$qvwallet(bin)", std::string("x\0y\xff", 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        // ok starts false so success must set it true.
        bool ok = false;
        EXPECT_EQ(c.value, resolveWalletPassword(c.reference, ok));
        EXPECT_TRUE(ok);
    }
}

TEST_F(WalletResolutionTest, MissingEntryGivesTheLibraryMessage) {
    standin().secretsAre({{"db", "pw"}});
    // An empty name is looked up like any other and yields the library's message with the name in
    // quotes.
    for (const char* name : {"", "other"}) {
        bool ok = true;
        std::string result = resolveWalletPassword(std::string("$qvwallet(") + name + ")", ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(std::string("The string \"") + name + "\" is not in the wallet.", result);
    }
}

// Entries c0 -> c1 -> ... -> c<n>, where c<n> holds the final value.
std::vector<std::pair<std::string, std::string>> chain(int n) {
    // Entry c<i> holds a reference to c<i+1>, so resolving c0 takes n + 1 lookups before reaching
    // "final"; chain(15) takes 16.
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 0; i < n; ++i) {
        entries.push_back({"c" + std::to_string(i), "$qvwallet(c" + std::to_string(i + 1) + ")"});
    }
    entries.push_back({"c" + std::to_string(n), "final"});
    return entries;
}

// Sixteen lookups is the most that still succeeds.
TEST_F(WalletResolutionTest, ChainOfSixteenLookupsResolves) {
    standin().secretsAre(chain(15)); // c0 .. c15: 16 lookups
    bool ok = false;
    EXPECT_EQ("final", resolveWalletPassword("$qvwallet(c0)", ok));
    EXPECT_TRUE(ok);
}

// c16 holds a plain value, yet the answer is tooMany: the number of lookups alone decides, not
// whether another reference remains.
TEST_F(WalletResolutionTest, SeventeenthLookupIsRefusedEvenWhenItsValueIsFinal) {
    standin().secretsAre(chain(16)); // c0 .. c16: 17 lookups
    bool ok = true;
    EXPECT_EQ(tooMany, resolveWalletPassword("$qvwallet(c0)", ok));
    EXPECT_FALSE(ok);
}

// With c16 gone, the seventeenth lookup's own not-in-wallet message is returned rather than
// tooMany.
TEST_F(WalletResolutionTest, FailedSeventeenthLookupReportsItsOwnFailure) {
    auto entries = chain(16);
    entries.pop_back(); // c16 is missing
    standin().secretsAre(entries);
    bool ok = true;
    EXPECT_EQ("The string \"c16\" is not in the wallet.",
              resolveWalletPassword("$qvwallet(c0)", ok));
    EXPECT_FALSE(ok);
}

// An empty link makes the module unloadable; the resolver reports this through its result and ok
// instead of throwing, naming standin().libraryPath() in the message.
TEST_F(WalletResolutionTest, MissingLibraryIsReportedNotThrown) {
    standin().linkLibraryTo("");
    bool ok = true;
    std::string result = resolveWalletPassword("$qvwallet(db)", ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ("Morvenic Wallet 15.10 is not installed (the \"" + standin().libraryPath() +
                  "\" module could not be found)",
              result);
}

class WalletSqlTest : public wallettest::StandinTest {
protected:
    void SetUp() override {
        StandinTest::SetUp();
        // Includes an empty value and a name holding a two-byte UTF-8 letter and a newline.
        standin().secretsAre(
            {{"a", "alpha"}, {"b", "beta"}, {"empty", ""}, {"w\xc3\xa4\n", "umlaut"}});
    }
};

// A clause is the word password in any letter case, "(", a single-quoted reference and ")", with
// spaces, tabs, newlines or carriage returns allowed between the parts. Each clause is replaced,
// adjacent clauses included; a reference outside any clause, as after "--", is kept.
TEST_F(WalletSqlTest, ReplacesTheReferenceInsideEachClause) {
    struct Case {
        std::string sql;
        std::string expected;
    } cases[] = {
        {"CREATE USER u PASSWORD('$qvwallet(a)')", "CREATE USER u PASSWORD('alpha')"},
        {"alter user u password ( '$qvwallet(a)' ) ;", "alter user u password ( 'alpha' ) ;"},
        {"x PaSsWoRd\t(\n'$qvwallet(b)'\r)y", "x PaSsWoRd\t(\n'beta'\r)y"},
        {"password('$qvwallet(a)')password('$qvwallet(b)') and password('$qvwallet(a)')",
         "password('alpha')password('beta') and password('alpha')"},
        {"password('$qvwallet(empty)')", "password('')"},
        {"password('$qvwallet(w\xc3\xa4\n)')", "password('umlaut')"}, // any byte in a name
        {"password('$qvwallet(a)')  -- $qvwallet(b)", "password('alpha')  -- $qvwallet(b)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        bool ok = false;
        EXPECT_EQ(c.expected, substituteWalletPasswordsInSql(c.sql, ok));
        EXPECT_TRUE(ok);
    }
}

// With no clause (wrong prefix case, unclosed reference, no parentheses or double quotes) the SQL
// comes back unchanged and ok keeps its old value, checked for both false and true.
TEST_F(WalletSqlTest, TextWithoutClauseIsReturnedAndOkLeftAlone) {
    for (const char* sql : {"select 1", "password('$QVWALLET(a)')", "password('$qvwallet(a')",
                            "password '$qvwallet(a)'", "password(\"$qvwallet(a)\")"}) {
        SCOPED_TRACE(sql);
        for (bool before : {false, true}) {
            bool ok = before;
            EXPECT_EQ(sql, substituteWalletPasswordsInSql(sql, ok));
            EXPECT_EQ(before, ok);
        }
    }
}

// The first clause resolves but the second does not, so the result is just the failure message and
// no partly replaced statement is returned.
TEST_F(WalletSqlTest, MissingEntryGivesTheMessageInsteadOfTheStatement) {
    bool ok = true;
    std::string result =
        substituteWalletPasswordsInSql("password('$qvwallet(a)') password('$qvwallet(zz)')", ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ("The string \"zz\" is not in the wallet.", result);
}

// A reference ends at the first ")'" that blanks and a ")" follow: one that
// holds a quote has run past its own literal.
TEST(WalletReferenceQuoteTest, AReferenceThatRunsPastItsLiteralHoldsAQuote) {
    // In the third case the ")'" after "app" is followed by ":", so the match runs on to the final
    // "')')" and takes in the quotes of the literals between; in the first, ")'" then blanks and
    // ")" end it at once.
    const struct {
        const char* sql;
        bool quoted;
    } cases[] = {
        {"ALTER USER u PASSWORD ( '$qvwallet(no_such_entry)' )", false},
        {"SELECT PASSWORD('$qvwallet(a\\)b)')", false},
        {"SELECT set_password('$qvwallet(app)'::text), g('s3cret'), concat('(', 1, ')')", true},
        // The second clause's reference runs on; the first is one literal.
        {"password('$qvwallet(a)') password('$qvwallet(b)'::text), h(')')", true},
        {"SELECT '$qvwallet(app)''s'", false}, // no clause
        {"no clause at all", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(c.quoted, walletReferenceHoldsQuote(c.sql));
    }
}

// Each value contains a quote, a backslash or a NUL, or would form a new clause once inserted;
// each must fail with ok cleared.
TEST_F(WalletSqlTest, ValueThatCouldLeaveTheQuotesIsRefused) {
    struct Case {
        std::string name;
        std::string value;
    } cases[] = {
        {"quote", "x'); DROP TABLE t; --"},
        {"backslash", "x\\"},
        {"nul", std::string("x\0y", 3)},
        // Would make a new clause right after the inserted value.
        {"reclause", "$qvwallet(a)')||password('$qvwallet(b)' "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        standin().secretsAre({{c.name, c.value}, {"a", "alpha"}, {"b", "beta"}});
        std::string reference = "$qvwallet(" + c.name + ")";
        bool ok = true;
        std::string result = substituteWalletPasswordsInSql("password('" + reference + "')", ok);
        EXPECT_FALSE(ok);
        // The result must still show the reference and never the secret value.
        EXPECT_NE(std::string::npos, result.find(reference)) << result;
        EXPECT_EQ(std::string::npos, result.find(c.value)) << result;
    }
}

// Megabytes of clause openings that never end, and of bars (any eight of
// them read as the keyword, and the rest as blanks): a search that tries the
// rest of the text from every start does not get through these within the
// test's time-out, or gives up and fails the statement.
TEST_F(WalletSqlTest, MegabytesOfUnendedClausesAreSearchedThrough) {
    // At least 8 MiB of clause openings with no closing quote or parenthesis, so every start opens
    // a clause that never ends.
    std::string openings;
    while (openings.size() < (8u << 20)) openings += "password ( '$qvwallet(x";
    const std::string bars(8u << 20, '|');
    // clause tells whether a clause exists, and so whether ok must turn true; with none it keeps
    // its starting false.
    struct Case {
        const char* name;
        std::string sql;
        std::string expected;
        bool clause;
    } cases[] = {
        {"openings", openings, openings, false},
        {"bars", bars, bars, false},
        {"bars before a clause", bars + "password('$qvwallet(a)')", bars + "password('alpha')",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // containsWalletPasswordClause must agree with the substitution on each input.
        EXPECT_EQ(c.clause, oxlen::containsWalletPasswordClause(c.sql));
        bool ok = false;
        EXPECT_EQ(c.expected, substituteWalletPasswordsInSql(c.sql, ok));
        EXPECT_EQ(c.clause, ok);
    }
}

// The value of outer is itself a reference, so it is resolved through inner before insertion: the
// clause gets "deep", not the reference.
TEST_F(WalletSqlTest, ChainedValueIsResolvedBeforeInsertion) {
    standin().secretsAre({{"outer", "$qvwallet(inner)"}, {"inner", "deep"}});
    bool ok = false;
    EXPECT_EQ("password('deep')",
              substituteWalletPasswordsInSql("password('$qvwallet(outer)')", ok));
    EXPECT_TRUE(ok);
}

} // namespace
