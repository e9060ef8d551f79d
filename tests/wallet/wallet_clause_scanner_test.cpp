// The wallet clause scanner against the Boost pattern that defines the
// clauses, on statements built from the pieces that matter to it.
#include "common/wallet/wallet_clause_scanner.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/regex.hpp>

namespace {

using oxlen::WalletClause;
using oxlen::WalletClauseScanner;

// The clause as the wallet's rewrite has always defined it (Boost, Perl
// syntax, default flags), its opening up to the quote, and the reference
// inside a clause.
const char clausePattern[] =
    R"([p|P][a|A][s|S][s|S][w|W][o|O][r|R][d|D][ |\s]*\([ |\s]*'\$qvwallet\([.|^\x00-\xff]+?\)'[ |\s]*\))";
const char openingPattern[] = R"([p|P][a|A][s|S][s|S][w|W][o|O][r|R][d|D][ |\s]*\([ |\s]*')";
const char referencePattern[] = R"(\$qvwallet\([.|^\x00-\xff]+?\)(?='[ |\s]*\)$))";

// Statements of one to three clause-like parts, each slot of a part filled
// from its own choices (right, near misses, nothing), with loose pieces
// between the parts; the same on every run.
std::vector<std::string> mixedStatements() {
    const std::vector<std::vector<std::string>> slots = {
        {"password", "PaSsWoRd", "||||||||", "passwor", "pass|ord", "PASSWORDD", ""},
        {"", " ", "\t\n", "|", "\v\f\r", "\x85", "\xa0", "x"},
        {"(", "", ")", "(("},
        {"", " ", "| |", "\n", "\xa0"},
        {"'", "", "\"", "''"},
        {"$qvwallet(", "$QVWALLET(", "$qvwallet", "", "$qvwallet($qvwallet("},
        {"a", "", ")", ")'", ")')", "x)'y", std::string("\0\xff", 2), "(", "'"},
        {")'", ")", "'", ")')'", ""},
        {"", " ", "|\n", "\xa0", "x"},
        {")", "", "))", "'"},
    };
    const std::vector<std::string> loose = {"", " ", "x", ")'", ")", "'", "password", "|"};
    std::mt19937 random(20261213);
    std::vector<std::string> statements;
    for (int i = 0; i < 40000; ++i) {
        std::string statement = loose[random() % loose.size()];
        const int parts = 1 + static_cast<int>(random() % 3);
        for (int part = 0; part < parts; ++part) {
            for (const std::vector<std::string>& choices : slots) {
                // The first choice half of the time, so that whole clauses are common.
                statement += random() % 2 ? choices[0] : choices[random() % choices.size()];
            }
            statement += loose[random() % loose.size()];
        }
        statements.push_back(statement);
    }
    // Rows where a near miss stands before a clause.
    statements.push_back("password('$qvwallet(a)' x) password ( '$qvwallet(b)'\n)");
    statements.push_back("||||||||(|'$qvwallet())')|)");
    statements.push_back("password('$qvwallet()')");
    statements.push_back("password('$qvwallet(a)')')");
    statements.push_back("password('$qvwallet(a')b)' )");
    return statements;
}

std::string shown(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            out += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
        }
    }
    return out;
}

TEST(WalletClauseScannerTest, FindsWhatThePatternFinds) {
    const boost::regex clauseExpression(clausePattern);
    const boost::regex referenceExpression(referencePattern);
    int found = 0;
    for (const std::string& statement : mixedStatements()) {
        SCOPED_TRACE(shown(statement));
        boost::smatch expected;
        const bool matched = boost::regex_search(statement, expected, clauseExpression);
        WalletClause clause;
        ASSERT_EQ(matched, WalletClauseScanner(statement).findClause(0, clause));
        EXPECT_EQ(matched, oxlen::containsWalletPasswordClause(statement));
        if (!matched) continue;
        ++found;
        EXPECT_EQ(static_cast<std::size_t>(expected.position(std::size_t(0))), clause.begin);
        EXPECT_EQ(clause.begin + expected.length(0), clause.end);
        const std::string clauseText = expected.str(0);
        boost::smatch reference;
        ASSERT_TRUE(boost::regex_search(clauseText, reference, referenceExpression));
        EXPECT_EQ(clause.begin + reference.position(std::size_t(0)), clause.referenceBegin);
        EXPECT_EQ(clause.referenceBegin + reference.length(0), clause.referenceEnd);
    }
    // The pieces make clauses often enough for the comparison to mean something.
    EXPECT_GT(found, 2000);
}

TEST(WalletClauseScannerTest, SearchFromAPositionFindsWhatThePatternFindsThere) {
    const boost::regex clauseExpression(clausePattern);
    std::mt19937 random(7);
    for (const std::string& statement : mixedStatements()) {
        const std::size_t from = random() % (statement.size() + 1);
        SCOPED_TRACE(shown(statement) + " from " + std::to_string(from));
        boost::smatch expected;
        const bool matched =
            boost::regex_search(statement.cbegin() + from, statement.cend(), expected,
                                clauseExpression, boost::match_default | boost::match_prev_avail);
        WalletClause clause;
        ASSERT_EQ(matched, WalletClauseScanner(statement).findClause(from, clause));
        if (!matched) continue;
        EXPECT_EQ(from + expected.position(std::size_t(0)), clause.begin);
        EXPECT_EQ(clause.begin + expected.length(0), clause.end);
    }
}

TEST(WalletClauseScannerTest, OpeningEndsWhereThePatternsOpeningEnds) {
    const boost::regex openingExpression(openingPattern);
    for (const std::string& statement : mixedStatements()) {
        SCOPED_TRACE(shown(statement));
        WalletClauseScanner scanner(statement);
        for (std::size_t position = 0; position <= statement.size(); ++position) {
            boost::smatch expected;
            const bool matched = boost::regex_search(
                statement.cbegin() + position, statement.cend(), expected, openingExpression,
                boost::match_continuous | boost::match_prev_avail);
            EXPECT_EQ(matched ? position + expected.length(0) : WalletClauseScanner::npos,
                      scanner.openingEnd(position))
                << "at " << position;
        }
    }
}

} // namespace
