#include "common/wallet/password_clause_mask.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "common/wallet/secret_string.h"
#include "common/wallet/wallet_clause_scanner.h"

namespace oxlen {

const char passwordClauseMask[] = "********";

namespace {

// `sql` with the text between the opening quote of each clause that the
// wallet's rewrite fills in (WalletClauseScanner::openingEnd) and the next
// quote (a stored value holds none) replaced by the mask. The rewrite does
// not look at quoting, so the value it inserts is hidden wherever such a
// clause stands, inside quoted texts and names too, and even where the
// opening lies inside the text of an earlier one. Openings are taken from
// left to right, each search going on after the previous opening.
std::string maskWalletClauseValues(const std::string& sql) {
    // The text still holds every other literal in clear: it must never move
    // to larger storage and leave the old one behind. Each clause's opening
    // is longer than the mask that may replace an empty value, so twice the
    // statement is room enough.
    std::string shown;
    shown.reserve(2 * sql.size() + sizeof passwordClauseMask);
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

// A byte of a keyword or an unquoted name, as the server's lexer reads them.
bool isWordByte(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
           u == '$' || u >= 0x80;
}

// The first byte of a dollar quote's tag.
bool isTagStart(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u >= 0x80;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isLineBreak(char c) { return c == '\n' || c == '\r'; }

// Case-insensitive test of an ASCII letter against its lower case form.
bool isLetter(char c, char lower) { return (static_cast<unsigned char>(c) | 0x20) == lower; }

// A password constant as one reading of the text finds it: [begin, end) is
// what is hidden; its closing (a quote or the $tag$) is the `closingLength`
// bytes at `closingBegin`, shown after the mask when the constant is not
// `closed` in the text (it ran to the end of the text or of its comment).
struct Secret {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t closingBegin = 0;
    std::size_t closingLength = 0;
    bool closed = false;
};

// One left-to-right reading of a statement, token by token as the server's
// lexer takes them, that collects the constants of the PASSWORD clauses.
// With `plainBackslashes` a plain '...' (and U&'...', N'...') reads a
// backslash as an escape, as the server does while standard_conforming_strings
// is off. Comment bodies are read as statements of their own, so that a
// clause commented out is found; there comment openers are plain text, which
// keeps every byte read at most a few times.
class Reading {
public:
    // `shiftable` is lowered to the start of the first constant outside
    // comments that a multibyte client encoding may end elsewhere (see
    // mayEndElsewhere).
    Reading(const std::string& sql, bool plainBackslashes, std::vector<Secret>& secrets,
            std::size_t& shiftable)
        : sql_(sql),
          plainBackslashes_(plainBackslashes),
          secrets_(secrets),
          shiftable_(shiftable) {}

    void run() { read(0, sql_.size(), true); }

private:
    // What of a clause has been read: the keyword, then "=", then "(".
    enum class Clause { None, Keyword, Equals, Parenthesis };

    void read(std::size_t from, std::size_t limit, bool topLevel) {
        Clause clause = Clause::None;
        std::size_t keywordStart = 0; // of the clause being read
        // A number ends where its digits do, and the lexer starts a new
        // token there: 1$$...$$ is a number and a dollar-quoted constant.
        std::size_t numberEnd = std::string::npos;
        std::size_t i = from;
        while (i < limit) {
            const char c = sql_[i];
            const bool wordStart = i == 0 || !isWordByte(sql_[i - 1]) || i == numberEnd;
            if (topLevel && i + 1 < limit && c == '-' && sql_[i + 1] == '-') {
                // A comment stands for a blank: a clause goes on after it.
                const std::size_t end = lineCommentEnd(i + 2, limit);
                read(i + 2, end, false);
                i = end;
                continue;
            }
            if (topLevel && i + 1 < limit && c == '/' && sql_[i + 1] == '*') {
                std::size_t bodyEnd = limit;
                const std::size_t end = blockCommentEnd(i, limit, bodyEnd);
                read(i + 2, bodyEnd, false);
                i = end;
                continue;
            }
            // Set when this token is the one after a clause's keyword.
            std::size_t clauseKeyword = std::string::npos;
            if (clause != Clause::None) {
                if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                    ++i;
                    continue;
                }
                if (c == '=' && clause == Clause::Keyword) {
                    clause = Clause::Equals;
                    ++i;
                    continue;
                }
                if (c == '(' && clause != Clause::Parenthesis) {
                    clause = Clause::Parenthesis;
                    ++i;
                    continue;
                }
                clause = Clause::None;
                clauseKeyword = keywordStart;
                Secret secret;
                std::size_t next = i;
                if (constantAt(i, limit, wordStart, topLevel, secret, next)) {
                    secrets_.push_back(secret);
                    i = next;
                    continue;
                }
            }
            std::size_t next = i;
            Secret ignored;
            if (wordStart && keywordAt(i, limit)) {
                clause = Clause::Keyword;
                keywordStart = i;
                i += keywordLength;
            } else if (constantAt(i, limit, wordStart, topLevel, ignored, next)) {
                i = next;
            } else if (c == '"') {
                // A generic option named "password" (a user mapping's)
                // takes the constant after it as a password too.
                const std::size_t end = quotedNameEnd(i, limit);
                if (end - i == keywordLength + 2 && sql_[end - 1] == '"' &&
                    keywordAt(i + 1, end - 1)) {
                    clause = Clause::Keyword;
                }
                i = end;
            } else if (isDigit(c) || (c == '$' && i + 1 < limit && isDigit(sql_[i + 1]))) {
                // A number or a parameter ($1).
                ++i;
                while (i < limit && isDigit(sql_[i])) ++i;
                numberEnd = i;
            } else if (isWordByte(c)) {
                const std::size_t start = i;
                while (i < limit && isWordByte(sql_[i])) ++i;
                // A lead byte may take the next one with it, "@" or a backslash
                // too: then the word goes on, or a dollar tag starts, where
                // the bytes alone show otherwise. After PASSWORD, it may
                // start the constant.
                if (topLevel && mayTakeAsciiByte(start, i)) {
                    shiftable_ = std::min(shiftable_, std::min(start, clauseKeyword));
                }
            } else {
                ++i;
            }
        }
    }

    static constexpr std::size_t keywordLength = 8;

    // Whether the word PASSWORD, whole, starts at `at` (a word start).
    bool keywordAt(std::size_t at, std::size_t limit) const {
        if (limit - at < keywordLength) return false;
        for (std::size_t k = 0; k < keywordLength; ++k) {
            if (!isLetter(sql_[at + k], "password"[k])) return false;
        }
        return at + keywordLength == limit || !isWordByte(sql_[at + keywordLength]);
    }

    // When a string constant starts at `at`: true, `secret` set to its
    // contents and `next` to the position after it.
    bool constantAt(std::size_t at, std::size_t limit, bool wordStart, bool topLevel,
                    Secret& secret, std::size_t& next) {
        const char c = sql_[at];
        std::size_t quote = at;
        bool backslashes = plainBackslashes_;
        // Prefixed forms only at a word start: in codE'x' the E ends a name.
        if (c == '\'') {
            quote = at;
        } else if (!wordStart) {
            return false;
        } else if (c == '$') {
            return dollarQuotedAt(at, limit, topLevel, secret, next);
        } else if ((isLetter(c, 'e') || isLetter(c, 'n')) && limit - at > 1 &&
                   sql_[at + 1] == '\'') {
            quote = at + 1;
            backslashes = backslashes || isLetter(c, 'e');
        } else if (isLetter(c, 'u') && limit - at > 2 && sql_[at + 1] == '&' &&
                   sql_[at + 2] == '\'') {
            quote = at + 2;
        } else {
            return false;
        }
        bool closed = false;
        const std::size_t closing = quotedPartsEnd(quote, limit, backslashes, topLevel, closed);
        secret.begin = quote + 1;
        secret.end = closing;
        secret.closingBegin = quote;
        secret.closingLength = 1;
        secret.closed = closed;
        next = closed ? closing + 1 : limit;
        if (topLevel && backslashes && mayTakeAsciiByte(secret.begin, closing)) {
            mayEndElsewhere(at, secret);
        }
        return true;
    }

    // Whether a byte from 0x81 on in [from, to) may lead a character of two
    // or more bytes that takes an ASCII byte with it (0x30 to 0x7E: digits
    // in GB18030, "@" to "~" in SJIS, BIG5, GBK, UHC and JOHAB).
    bool mayTakeAsciiByte(std::size_t from, std::size_t to) const {
        for (std::size_t k = from; k < to && k + 1 < sql_.size(); ++k) {
            const unsigned char next = static_cast<unsigned char>(sql_[k + 1]);
            if (static_cast<unsigned char>(sql_[k]) >= 0x81 && next >= 0x30 && next <= 0x7E) {
                return true;
            }
        }
        return false;
    }

    // After a client encoding of two-byte characters is set (SJIS, BIG5,
    // GBK, ...), the server converts the text before it reads it: a 0x5C
    // after a lead byte is then no backslash, 0x815F (SHIFT_JIS_2004) is
    // one, and a dollar quote may close at a tag of other bytes that convert
    // to the same text. Such a constant, starting at `at`, may end elsewhere
    // than this reading finds, and the reading of all that follows is then
    // unsure: a password in it hides the rest of the text.
    void mayEndElsewhere(std::size_t at, Secret& secret) {
        shiftable_ = std::min(shiftable_, at);
        secret.end = sql_.size();
        secret.closed = false;
    }

    bool dollarQuotedAt(std::size_t at, std::size_t limit, bool topLevel, Secret& secret,
                        std::size_t& next) {
        std::size_t i = at + 1;
        if (i < limit && isTagStart(sql_[i])) {
            while (i < limit && isWordByte(sql_[i]) && sql_[i] != '$') ++i;
        }
        if (i >= limit || sql_[i] != '$') return false;
        const bool tagMayConvert =
            std::any_of(sql_.begin() + static_cast<std::ptrdiff_t>(at + 1),
                        sql_.begin() + static_cast<std::ptrdiff_t>(i),
                        [](char c) { return static_cast<unsigned char>(c) >= 0x81; });
        const std::size_t tagLength = i + 1 - at;
        const auto body = sql_.begin() + static_cast<std::ptrdiff_t>(i + 1);
        const auto end = sql_.begin() + static_cast<std::ptrdiff_t>(limit);
        const auto tag = sql_.begin() + static_cast<std::ptrdiff_t>(at);
        // The tag holds no "$" between its two: a partial match stops at the
        // next "$", so the search stays linear.
        const std::size_t closing = static_cast<std::size_t>(
            std::search(body, end, tag, tag + static_cast<std::ptrdiff_t>(tagLength)) -
            sql_.begin());
        secret.begin = i + 1;
        secret.end = closing;
        secret.closingBegin = at;
        secret.closingLength = tagLength;
        secret.closed = closing < limit;
        next = secret.closed ? closing + tagLength : limit;
        if (topLevel && tagMayConvert) mayEndElsewhere(at, secret);
        return true;
    }

    // Where the quoted parts opened by the quote at `quote` close: the
    // position of the last closing quote, or `limit` (`closed` false). A
    // doubled quote, and with `backslashes` a byte after a backslash, stay
    // inside; a part that follows across blanks holding a line break is
    // joined, read the same way.
    std::size_t quotedPartsEnd(std::size_t quote, std::size_t limit, bool backslashes,
                               bool topLevel, bool& closed) {
        std::size_t i = quote + 1;
        while (i < limit) {
            const char c = sql_[i];
            if (backslashes && c == '\\') {
                i += 2;
            } else if (c != '\'') {
                ++i;
            } else if (i + 1 < limit && sql_[i + 1] == '\'') {
                i += 2;
            } else {
                const std::size_t joined = joinedQuote(i + 1, limit);
                if (joined == std::string::npos) {
                    closed = true;
                    return i;
                }
                if (topLevel) readGapComments(i + 1, joined);
                i = joined + 1;
            }
        }
        closed = false;
        return limit;
    }

    // The opening quote of a part joined to a constant that closed just
    // before `at`: blanks holding a line break, "--" comments among them,
    // then a quote. npos when none.
    std::size_t joinedQuote(std::size_t at, std::size_t limit) const {
        std::size_t i = at;
        bool lineBreak = false;
        while (i < limit) {
            const char c = sql_[i];
            if (c == ' ' || c == '\t' || c == '\f' || isLineBreak(c)) {
                lineBreak = lineBreak || isLineBreak(c);
                ++i;
            } else if (c == '-' && i + 1 < limit && sql_[i + 1] == '-') {
                i = lineCommentEnd(i + 2, limit);
            } else {
                break;
            }
        }
        return lineBreak && i < limit && sql_[i] == '\'' ? i : std::string::npos;
    }

    // Reads the comments between joined parts for clauses commented out.
    void readGapComments(std::size_t from, std::size_t to) {
        for (std::size_t i = from; i + 1 < to; ++i) {
            if (sql_[i] == '-' && sql_[i + 1] == '-') {
                const std::size_t end = lineCommentEnd(i + 2, to);
                read(i + 2, end, false);
                i = end;
            }
        }
    }

    std::size_t lineCommentEnd(std::size_t from, std::size_t limit) const {
        std::size_t i = from;
        while (i < limit && !isLineBreak(sql_[i])) ++i;
        return i;
    }

    // End of the /* */ comment opened at `at`, its nested pairs included;
    // `bodyEnd` is where its final "*/" stands. `limit` for both when it is
    // never closed.
    std::size_t blockCommentEnd(std::size_t at, std::size_t limit, std::size_t& bodyEnd) const {
        std::size_t depth = 0;
        std::size_t i = at;
        while (i + 1 < limit) {
            if (sql_[i] == '/' && sql_[i + 1] == '*') {
                ++depth;
                i += 2;
            } else if (sql_[i] == '*' && sql_[i + 1] == '/') {
                i += 2;
                if (--depth == 0) {
                    bodyEnd = i - 2;
                    return i;
                }
            } else {
                ++i;
            }
        }
        bodyEnd = limit;
        return limit;
    }

    std::size_t quotedNameEnd(std::size_t quote, std::size_t limit) const {
        std::size_t i = quote + 1;
        while (i < limit) {
            if (sql_[i] != '"') {
                ++i;
            } else if (i + 1 < limit && sql_[i + 1] == '"') {
                i += 2;
            } else {
                return i + 1;
            }
        }
        return limit;
    }

    const std::string& sql_;
    const bool plainBackslashes_;
    std::vector<Secret>& secrets_;
    std::size_t& shiftable_;
};

// The first PASSWORD at or after `from`, read as bytes alone (inside a word,
// a constant or a comment too): npos when none.
std::size_t passwordWordFrom(const std::string& sql, std::size_t from) {
    static const char word[] = "password";
    for (std::size_t i = from; i + 8 <= sql.size(); ++i) {
        std::size_t k = 0;
        while (k < 8 && isLetter(sql[i + k], word[k])) ++k;
        if (k == 8) return i;
    }
    return std::string::npos;
}

// `sql` with every byte that either reading takes for a password hidden:
// overlapping constants show as one mask.
std::string maskConstants(const std::string& sql) {
    std::vector<Secret> secrets;
    std::size_t shiftable = std::string::npos;
    Reading(sql, false, secrets, shiftable).run();
    Reading(sql, true, secrets, shiftable).run();
    if (shiftable != std::string::npos) {
        // Past a constant that may end elsewhere, any PASSWORD may be the
        // keyword: what follows the first one is hidden, with no closing.
        const std::size_t keyword = passwordWordFrom(sql, shiftable);
        if (keyword != std::string::npos) {
            Secret rest;
            rest.begin = keyword + 8;
            rest.end = sql.size();
            secrets.push_back(rest);
        }
    }
    std::sort(secrets.begin(), secrets.end(),
              [](const Secret& a, const Secret& b) { return a.begin < b.begin; });
    std::string shown;
    shown.reserve(sql.size());
    std::size_t copied = 0;
    for (std::size_t k = 0; k < secrets.size();) {
        const std::size_t begin = secrets[k].begin;
        Secret last = secrets[k++];
        while (k < secrets.size() && secrets[k].begin <= last.end) {
            if (secrets[k].end > last.end) last = secrets[k];
            ++k;
        }
        shown.append(sql, copied, begin - copied).append(passwordClauseMask);
        if (!last.closed) shown.append(sql, last.closingBegin, last.closingLength);
        copied = last.end;
    }
    shown.append(sql, copied, std::string::npos);
    return shown;
}

} // namespace

std::string maskPasswordClauses(const std::string& sql) noexcept {
    try {
        std::string walletMasked = maskWalletClauseValues(sql);
        const WipedOnScopeExit wiped(walletMasked);
        return maskConstants(walletMasked);
    } catch (...) {
        // Out of memory: show nothing of it.
        try {
            return passwordClauseMask;
        } catch (...) {
            return std::string();
        }
    }
}

} // namespace oxlen
