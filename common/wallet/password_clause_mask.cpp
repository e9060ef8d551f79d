#include "common/wallet/password_clause_mask.h"

#include <boost/regex.hpp>

#include "common/wallet/wallet_clause_scanner.h"

namespace oxlen {

const char passwordClauseMask[] = "********";

namespace {

// Scanned from left to right, one token at a time, so that a quote inside a
// comment, an escape string, a quoted text or a quoted name never shifts
// what counts as quoted after it:
//   group 1: the opener of a comment ("--" up to the line's end, or "/*" up
//            to "*/" or the end of the input), group 2 its body;
//   then escape strings (E'...', where a backslash escapes the next byte),
//   quoted texts and quoted names, all kept as they are;
//   group 3: a clause: group 4 the keyword with what may stand before the
//            quote, group 5 the E of an escape string, then the quoted text
//            up to its closing quote or the end of the input.
// (A conditional on group 5 would read better but makes Boost recurse once
// per byte of the text, which ends long statements with a stack error.
// Likewise the blanks around the optional parenthesis after the keyword have
// one way to match: "\s*\(?\s*" tries every split of a long run of blanks.)
const char passwordClausePattern[] =
    R"((--|/\*)((?:(?<=--)[^\n]*)|(?:(?<=/\*)[\s\S]*?(?:\*/|\z)))|)"
    R"(\b[eE]'(?:[^'\\]|\\[\s\S]|'')*'|'(?:[^']|'')*'|"(?:[^"]|"")*"|)"
    R"(((\bpassword\s*(?:\(\s*)?)(?:([eE])'(?:[^'\\]|\\[\s\S]|'')*|'(?:[^']|'')*)(?:'|\z)))";

// `sql` with the text between the opening quote of each clause that the
// wallet's rewrite fills in (WalletClauseScanner::openingEnd) and the next
// quote (a stored value holds none) replaced by the mask. The rewrite does
// not look at quoting, so the value it inserts is hidden wherever such a
// clause stands, inside quoted texts and names too, and even where the
// opening lies inside the text of an earlier one. Openings are taken from
// left to right, each search going on after the previous opening.
std::string maskWalletClauseValues(const std::string& sql) {
    std::string shown;
    WalletClauseScanner scanner(sql);
    std::size_t copied = 0;
    std::size_t position = 0;
    while (position < sql.size()) {
        const std::size_t valueStart = scanner.openingEnd(position);
        if (valueStart == WalletClauseScanner::npos) {
            ++position;
            continue;
        }
        position = valueStart;
        if (valueStart < copied) continue;
        const std::size_t valueEnd = sql.find('\'', valueStart);
        if (valueEnd == std::string::npos) break;
        shown.append(sql, copied, valueStart - copied).append(passwordClauseMask);
        copied = valueEnd;
    }
    shown.append(sql, copied, std::string::npos);
    return shown;
}

std::string maskTokens(const std::string& sql, const boost::regex& tokens) {
    std::string shown;
    shown.reserve(sql.size());
    std::string::const_iterator copied = sql.begin();
    for (boost::sregex_iterator it(sql.begin(), sql.end(), tokens), end; it != end; ++it) {
        const boost::smatch& token = *it;
        shown.append(copied, token[0].first);
        copied = token[0].second;
        if (token[1].matched) {
            // A clause commented out still carries a password.
            shown.append(token[1].first, token[1].second);
            shown.append(maskTokens(token.str(2), tokens));
        } else if (token[3].matched) {
            shown.append(token[4].first, token[4].second);
            shown.append(token[5].first, token[5].second);
            shown.append("'").append(passwordClauseMask).append("'");
        } else {
            shown.append(token[0].first, token[0].second);
        }
    }
    shown.append(copied, sql.end());
    return shown;
}

} // namespace

std::string maskPasswordClauses(const std::string& sql) noexcept {
    try {
        static const boost::regex tokens(passwordClausePattern,
                                         boost::regex::perl | boost::regex::icase);
        return maskTokens(maskWalletClauseValues(sql), tokens);
    } catch (...) {
        // Out of memory or a search too complex to finish: show nothing of it.
        try {
            return passwordClauseMask;
        } catch (...) {
            return std::string();
        }
    }
}

} // namespace oxlen
