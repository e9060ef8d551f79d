// WalletClauseScanner: finds the PASSWORD ( '$qvwallet(<name>)' ) clauses
// whose references the wallet's rewrite fills in, in time linear in the text.
//
// The clauses are exactly the matches of the Boost (Perl syntax) pattern
//
//   [p|P][a|A][s|S][s|S][w|W][o|O][r|R][d|D][ |\s]*\([ |\s]*'\$qvwallet\(
//   [.|^\x00-\xff]+?\)'[ |\s]*\)
//
// Inside brackets "|" is an ordinary character, so each letter of PASSWORD
// may also be a "|", a blank is a space, \t \n \v \f \r or a "|", and the
// reference holds at least one byte of any value and ends at the first ")'"
// that blanks and a ")" follow. A backtracking search of that pattern runs
// from every possible start to the end of the text when no such ending
// follows, which made long statements take seconds; the scanner remembers
// what it has measured (each blank run, the next ending) so that a byte is
// looked at a bounded number of times.
//
// The scanner reads a text that its caller keeps alive and unchanged for as
// long as the scanner is used. Positions are byte offsets into that text.
// Calls with positions that do not decrease keep the total work linear;
// other orders give the same answers, only slower.
#ifndef OXLEN_COMMON_WALLET_WALLET_CLAUSE_SCANNER_H
#define OXLEN_COMMON_WALLET_WALLET_CLAUSE_SCANNER_H

#include <cstddef>
#include <string>

namespace oxlen {

// Where one clause stands: [begin, end) is the whole clause, from the first
// letter of PASSWORD to its final ")"; [referenceBegin, referenceEnd) is the
// reference, from the "$" of "$qvwallet(" to its ")" before the quote.
struct WalletClause {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t referenceBegin = 0;
    std::size_t referenceEnd = 0;
};

class WalletClauseScanner {
public:
    static constexpr std::size_t npos = std::string::npos;

    explicit WalletClauseScanner(const std::string& text) : text_(text) {}
    WalletClauseScanner(const WalletClauseScanner&) = delete;
    WalletClauseScanner& operator=(const WalletClauseScanner&) = delete;

    // When a clause's opening (PASSWORD, blanks, "(", blanks and the opening
    // quote) starts at `position`: the position just after that quote.
    // Otherwise npos.
    std::size_t openingEnd(std::size_t position);

    // The first clause that starts at or after `from`, the leftmost that the
    // pattern above finds. False when there is none.
    bool findClause(std::size_t from, WalletClause& clause);

private:
    // A run of blanks already measured: every position in [begin, end) is a
    // blank and `end` is not.
    struct BlankRun {
        std::size_t begin = 0;
        std::size_t end = 0;
    };

    // The first position at or after `position` that is not a blank (the
    // text's size at its end).
    std::size_t skipBlanks(std::size_t position, BlankRun& known);
    // The first position p at or after `from` where ")'", blanks and ")"
    // stand; npos when there is none.
    std::size_t nextReferenceEnding(std::size_t from);

    const std::string& text_;
    // One memory per place that skips blanks: each is asked about positions
    // that do not decrease, so each run is measured once.
    BlankRun afterKeyword_;
    BlankRun afterParenthesis_;
    BlankRun afterQuote_;
    // nextReferenceEnding(endingFrom_) is ending_; unset while endingFrom_
    // is npos.
    std::size_t endingFrom_ = npos;
    std::size_t ending_ = npos;
};

// True when `text` holds at least one clause: the test that decides whether
// a statement goes through the wallet's rewrite.
bool containsWalletPasswordClause(const std::string& text) noexcept;

} // namespace oxlen

#endif
