/*
 * Finds a password clause whose value is a wallet reference: the keyword, optional blanks, "(",
 * optional blanks, a quote, "$qvwallet(", a name, ")'", optional blanks and ")". openingEnd
 * matches the part up to the quote, nextReferenceEnding finds the closing ")'"...")", and
 * findClause combines them, moving left to right. Each blank run and the last ending search are
 * cached, so positions asked in increasing order rescan nothing.
 */
#include "common/wallet/wallet_clause_scanner.h"

namespace oxlen {

namespace {

// Each position accepts either spelling of its letter or a "|", so mixed forms such as "PassWord"
// match too.
const char keywordLower[] = "password";
const char keywordUpper[] = "PASSWORD";
const std::size_t keywordLength = 8;
const char referencePrefix[] = "$qvwallet(";
const std::size_t referencePrefixLength = 10;

// "|" counts as a blank here, alongside the ASCII white-space bytes.
bool isBlank(char c) {
    switch (c) {
        case ' ':
        case '|':
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r': return true;
        default: return false;
    }
}

} // namespace

std::size_t WalletClauseScanner::skipBlanks(std::size_t position, BlankRun& known) {
    // A run is contiguous, so any position inside the last measured run ends where it ends; with
    // begin 10 and end 14, asking 12 gives 14.
    if (position >= known.begin && position < known.end) return known.end;
    std::size_t end = position;
    while (end < text_.size() && isBlank(text_[end])) ++end;
    known.begin = position;
    known.end = end;
    return end;
}

std::size_t WalletClauseScanner::openingEnd(std::size_t position) {
    const std::size_t size = text_.size();
    // Testing position > size first keeps the unsigned subtraction from wrapping.
    if (position > size || size - position < keywordLength) return npos;
    for (std::size_t k = 0; k < keywordLength; ++k) {
        const char c = text_[position + k];
        if (c != keywordLower[k] && c != keywordUpper[k] && c != '|') return npos;
    }
    std::size_t at = skipBlanks(position + keywordLength, afterKeyword_);
    if (at >= size || text_[at] != '(') return npos;
    at = skipBlanks(at + 1, afterParenthesis_);
    if (at >= size || text_[at] != '\'') return npos;
    return at + 1;
}

std::size_t WalletClauseScanner::nextReferenceEnding(std::size_t from) {
    // When the last search found nothing, every later start also finds nothing, because the cached
    // end is npos.
    if (endingFrom_ != npos && from >= endingFrom_ && from <= ending_) return ending_;
    std::size_t found = npos;
    std::size_t at = from;
    while (at < text_.size()) {
        const std::size_t candidate = text_.find(")'", at);
        if (candidate == std::string::npos) break;
        const std::size_t after = skipBlanks(candidate + 2, afterQuote_);
        if (after < text_.size() && text_[after] == ')') {
            found = candidate;
            break;
        }
        // No ")'" starts inside the blanks, nor at the byte that ended them.
        at = after + 1;
    }
    endingFrom_ = from;
    ending_ = found;
    return found;
}

bool WalletClauseScanner::findClause(std::size_t from, WalletClause& clause) {
    for (std::size_t start = from; start < text_.size(); ++start) {
        const std::size_t quoteEnd = openingEnd(start);
        if (quoteEnd == npos ||
            text_.compare(quoteEnd, referencePrefixLength, referencePrefix) != 0) {
            continue;
        }
        // The name holds at least one byte.
        const std::size_t ending = nextReferenceEnding(quoteEnd + referencePrefixLength + 1);
        // Every later opening's quote stands at or after this one (the
        // blanks and the parenthesis between hold no quote), so no later
        // clause can end where this one could not.
        if (ending == npos) return false;
        clause.begin = start;
        clause.referenceBegin = quoteEnd;
        clause.referenceEnd = ending + 1;
        // For "PASSWORD('$qvwallet(k)')", the quote ends at 10, ")'" is found at 21, referenceEnd
        // is 22 and end is 24.
        clause.end = skipBlanks(ending + 2, afterQuote_) + 1;
        return true;
    }
    return false;
}

bool containsWalletPasswordClause(const std::string& text) noexcept {
    WalletClause clause;
    return WalletClauseScanner(text).findClause(0, clause);
}

} // namespace oxlen
