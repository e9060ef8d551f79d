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

// A password constant as one reading of the text finds it, in positions of
// the statement: [begin, end) is what is hidden; its closing (a quote or the
// $tag$) is the `closingLength` bytes at `closingBegin`, shown after the mask
// when the constant is not `closed` in the text (it ran to the end of the
// text, of its comment or of the constant it stands in).
struct Secret {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t closingBegin = 0;
    std::size_t closingLength = 0;
    bool closed = false;
};

// How deep constants inside constants are read as SQL text of their own. A
// constant at this depth is hidden whole, whatever it holds.
constexpr int maxDepth = 8;

// The text that a reading goes through: the statement itself (depth 0), or
// the content of a constant in it as the server reads it, its quotes
// undoubled and its escapes replaced by what they stand for, so that the SQL
// text a DO block, a function body or EXECUTE runs, or a connection string,
// can be read in turn. Each byte of an inner text stands for a stretch of the
// statement: what is found in it is hidden there.
class Level {
public:
    // The statement itself.
    explicit Level(const std::string& sql)
        : bytes_(sql), end_(sql.size()), statementSize_(sql.size()) {}

    // A text decoded from `outer`, its bytes `bytes` (which it does not own);
    // `reserve` is an upper bound of its length.
    Level(const Level& outer, std::string& bytes, std::size_t reserve)
        : bytes_(bytes),
          depth_(outer.depth_ + 1),
          text_(&bytes),
          statementSize_(outer.statementSize_) {
        bytes.reserve(reserve);
        from_.reserve(reserve);
        to_.reserve(reserve);
    }

    const std::string& bytes() const { return bytes_; }
    int depth() const { return depth_; }
    std::size_t statementSize() const { return statementSize_; }

    // Where in the statement byte `k` starts (`k` up to the length: where
    // the text ends).
    std::size_t beginOf(std::size_t k) const {
        if (k >= bytes_.size()) return end_;
        return text_ == nullptr ? k : from_[k];
    }

    // Where in the statement the bytes [b, e) end.
    std::size_t endOf(std::size_t b, std::size_t e) const {
        if (e <= b) return beginOf(b);
        return text_ == nullptr ? e : to_[e - 1];
    }

    // Appends byte `c` of an inner text, standing for the outer level's
    // bytes [b, e).
    void append(char c, const Level& outer, std::size_t b, std::size_t e) {
        text_->push_back(c);
        from_.push_back(outer.beginOf(b));
        to_.push_back(outer.endOf(b, e));
    }

    // Where in the statement the inner text ends.
    void endIs(std::size_t end) { end_ = end; }

private:
    const std::string& bytes_;
    int depth_ = 0;
    std::string* text_ = nullptr; // the inner text being built, else null
    std::vector<std::size_t> from_;
    std::vector<std::size_t> to_;
    std::size_t end_ = 0;
    std::size_t statementSize_ = 0;
};

// A string constant as the lexer reads it, in positions of its level.
struct Constant {
    enum class Kind { Quoted, Dollar };
    Kind kind = Kind::Quoted;
    std::size_t quote = 0;         // the opening quote, or the $ of the tag
    std::size_t begin = 0;         // of its content
    std::size_t end = 0;           // of its content: the closing quote or tag, else the limit
    std::size_t closingLength = 1; // the closing's length
    bool closed = false;
    bool backslashes = false; // a backslash keeps the next byte inside
    bool unicode = false;     // U&'...'
    std::size_t next = 0;     // the position after it
};

// One left-to-right reading of a statement, token by token as the server's
// lexer takes them, that collects the constants of the PASSWORD clauses.
// With `plainBackslashes` a plain '...' (and U&'...', N'...') reads a
// backslash as an escape, as the server does while standard_conforming_strings
// is off. Comment bodies are read as statements of their own, so that a
// clause commented out is found; there comment openers are plain text, which
// keeps every byte read at most a few times. Every other constant is read
// again as a text of its own, one level deeper: SQL that is run, or a
// connection string.
class Reading {
public:
    // `shiftable` is lowered to the start (in the statement) of the first
    // constant outside comments that a multibyte client encoding may end
    // elsewhere (see mayEndElsewhere).
    Reading(const Level& level, bool plainBackslashes, std::vector<Secret>& secrets,
            std::size_t& shiftable)
        : level_(level),
          sql_(level.bytes()),
          plainBackslashes_(plainBackslashes),
          secrets_(secrets),
          shiftable_(shiftable) {}

    void run() {
        read(0, sql_.size(), true);
        if (level_.depth() > 0) readConnectionString();
    }

private:
    // What of a clause has been read: the keyword, then "=", then "(".
    enum class Clause { None, Keyword, Equals, Parenthesis };

    void read(std::size_t from, std::size_t limit, bool topLevel) {
        Clause clause = Clause::None;
        std::size_t keywordStart = 0; // of the clause being read
        // A number ends where its digits do, and the lexer starts a new
        // token there: 1$$...$$ is a number and a dollar-quoted constant.
        std::size_t numberEnd = std::string::npos;
        // Whether ROLE, USER or GROUP came before: the text is a statement
        // that takes a PASSWORD clause, whose value it may build.
        bool roleWord = false;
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
                Constant constant;
                if (constantAt(i, limit, wordStart, topLevel, constant)) {
                    Secret secret = secretOf(constant);
                    if (topLevel && mayEndElsewhere(i, constant)) {
                        secret.end = level_.endOf(0, sql_.size());
                        secret.closed = false;
                    }
                    if (topLevel && roleWord && valueMayFollow(constant)) {
                        secret.end = level_.statementSize();
                        secret.closed = true;
                    }
                    secrets_.push_back(secret);
                    i = constant.next;
                    continue;
                }
                if (topLevel && roleWord && level_.depth() > 0 && c == '%') hideRestFrom(i);
            }
            Constant constant;
            if (wordStart && keywordAt(i, limit)) {
                clause = Clause::Keyword;
                keywordStart = i;
                i += keywordLength;
            } else if (constantAt(i, limit, wordStart, topLevel, constant)) {
                if (topLevel) mayEndElsewhere(i, constant);
                readInside(constant, limit);
                i = constant.next;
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
                roleWord = roleWord || isRoleWord(start, i);
                // A lead byte may take the next one with it, "@" or a backslash
                // too: then the word goes on, or a dollar tag starts, where
                // the bytes alone show otherwise. After PASSWORD, it may
                // start the constant.
                if (topLevel && mayTakeAsciiByte(start, i)) {
                    lowerShiftable(std::min(start, clauseKeyword));
                }
            } else {
                ++i;
            }
        }
        // The text of a constant ends after PASSWORD: the statement builds
        // the rest of the clause ('... PASSWORD ' || quote_literal('pw')).
        if (topLevel && roleWord && clause != Clause::None && level_.depth() > 0) {
            hideRestFrom(limit);
        }
    }

    // Inside the text of a constant, a clause's value may be filled in from
    // what follows that constant in the statement: by format() when a "%"
    // stands for it, or by a concatenation that closes a constant left open.
    // Where that text is code, the password may be anywhere after it, so a
    // clause of a role statement found so hides the rest of the statement.
    bool valueMayFollow(const Constant& constant) const {
        if (level_.depth() == 0) return false;
        if (!constant.closed) return true;
        return std::find(sql_.begin() + static_cast<std::ptrdiff_t>(constant.begin),
                         sql_.begin() + static_cast<std::ptrdiff_t>(constant.end),
                         '%') != sql_.begin() + static_cast<std::ptrdiff_t>(constant.end);
    }

    bool isRoleWord(std::size_t begin, std::size_t end) const {
        for (const char* word : {"role", "user", "group"}) {
            std::size_t k = 0;
            while (word[k] != '\0' && begin + k < end && isLetter(sql_[begin + k], word[k])) ++k;
            if (word[k] == '\0' && begin + k == end) return true;
        }
        return false;
    }

    // Hides the statement from where byte `at` of this text stands to its end.
    void hideRestFrom(std::size_t at) {
        Secret rest;
        rest.begin = level_.beginOf(at);
        rest.end = level_.statementSize();
        rest.closed = true;
        secrets_.push_back(rest);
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

    void lowerShiftable(std::size_t at) {
        if (at != std::string::npos) shiftable_ = std::min(shiftable_, level_.beginOf(at));
    }

    // The content of `constant` as a secret, in positions of the statement.
    Secret secretOf(const Constant& constant) const {
        Secret secret;
        secret.begin = level_.beginOf(constant.begin);
        secret.end = level_.endOf(constant.begin, constant.end);
        secret.closingBegin = level_.beginOf(constant.quote);
        secret.closingLength =
            level_.endOf(constant.quote, constant.quote + constant.closingLength) -
            secret.closingBegin;
        secret.closed = constant.closed;
        return secret;
    }

    // When a string constant starts at `at`: true, with `constant` set.
    bool constantAt(std::size_t at, std::size_t limit, bool wordStart, bool topLevel,
                    Constant& constant) {
        const char c = sql_[at];
        std::size_t quote = at;
        bool backslashes = plainBackslashes_;
        // Prefixed forms only at a word start: in codE'x' the E ends a name.
        if (c == '\'') {
            quote = at;
        } else if (!wordStart) {
            return false;
        } else if (c == '$') {
            return dollarQuotedAt(at, limit, constant);
        } else if ((isLetter(c, 'e') || isLetter(c, 'n')) && limit - at > 1 &&
                   sql_[at + 1] == '\'') {
            quote = at + 1;
            backslashes = backslashes || isLetter(c, 'e');
        } else if (isLetter(c, 'u') && limit - at > 2 && sql_[at + 1] == '&' &&
                   sql_[at + 2] == '\'') {
            quote = at + 2;
            constant.unicode = true;
        } else {
            return false;
        }
        bool closed = false;
        const std::size_t closing = quotedPartsEnd(quote, limit, backslashes, topLevel, closed);
        constant.kind = Constant::Kind::Quoted;
        constant.quote = quote;
        constant.begin = quote + 1;
        constant.end = closing;
        constant.closingLength = 1;
        constant.closed = closed;
        constant.backslashes = backslashes;
        constant.next = closed ? closing + 1 : limit;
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
    // to the same text. Whether `constant`, starting at `at`, may end
    // elsewhere than this reading finds; the reading of all that follows is
    // then unsure, and a password in it hides the rest of the text. The
    // conversion comes before any text inside constants is read, so this
    // holds at every level.
    bool mayEndElsewhere(std::size_t at, const Constant& constant) {
        bool may = false;
        if (constant.kind == Constant::Kind::Dollar) {
            may = std::any_of(sql_.begin() + static_cast<std::ptrdiff_t>(constant.quote + 1),
                              sql_.begin() + static_cast<std::ptrdiff_t>(constant.begin - 1),
                              [](char c) { return static_cast<unsigned char>(c) >= 0x81; });
        } else {
            may = constant.backslashes && mayTakeAsciiByte(constant.begin, constant.end);
        }
        if (may) lowerShiftable(at);
        return may;
    }

    bool dollarQuotedAt(std::size_t at, std::size_t limit, Constant& constant) {
        std::size_t i = at + 1;
        if (i < limit && isTagStart(sql_[i])) {
            while (i < limit && isWordByte(sql_[i]) && sql_[i] != '$') ++i;
        }
        if (i >= limit || sql_[i] != '$') return false;
        const std::size_t tagLength = i + 1 - at;
        const auto body = sql_.begin() + static_cast<std::ptrdiff_t>(i + 1);
        const auto end = sql_.begin() + static_cast<std::ptrdiff_t>(limit);
        const auto tag = sql_.begin() + static_cast<std::ptrdiff_t>(at);
        // The tag holds no "$" between its two: a partial match stops at the
        // next "$", so the search stays linear.
        const std::size_t closing = static_cast<std::size_t>(
            std::search(body, end, tag, tag + static_cast<std::ptrdiff_t>(tagLength)) -
            sql_.begin());
        constant.kind = Constant::Kind::Dollar;
        constant.quote = at;
        constant.begin = i + 1;
        constant.end = closing;
        constant.closingLength = tagLength;
        constant.closed = closing < limit;
        constant.next = constant.closed ? closing + tagLength : limit;
        return true;
    }

    // Reads the content of `constant` (standing before `limit`) as a text of
    // its own, one level deeper; past the deepest level, hides it whole.
    void readInside(const Constant& constant, std::size_t limit) {
        if (level_.depth() + 1 >= maxDepth) {
            Secret whole = secretOf(constant);
            whole.closed = true;
            secrets_.push_back(whole);
            return;
        }
        std::string bytes;
        const WipedOnScopeExit wiped(bytes);
        Level inner(level_, bytes, constant.end - constant.begin);
        if (constant.kind == Constant::Kind::Dollar) {
            for (std::size_t k = constant.begin; k < constant.end; ++k) {
                inner.append(sql_[k], level_, k, k + 1);
            }
        } else {
            decodeQuoted(constant, limit, inner);
        }
        inner.endIs(level_.endOf(constant.begin, constant.end));
        Reading(inner, plainBackslashes_, secrets_, shiftable_).run();
    }

    // Appends to `inner` the text of the quoted constant, its parts joined,
    // a doubled quote read as one and escapes as what they stand for.
    void decodeQuoted(const Constant& constant, std::size_t limit, Level& inner) const {
        const char escape = constant.unicode ? unicodeEscape(constant, limit) : '\\';
        std::size_t i = constant.begin;
        while (i < constant.end) {
            const char c = sql_[i];
            if (c == '\'') {
                if (i + 1 < constant.end && sql_[i + 1] == '\'') {
                    inner.append('\'', level_, i, i + 2);
                    i += 2;
                } else {
                    // The end of a part: the next opens after the gap.
                    const std::size_t joined = joinedQuote(i + 1, limit);
                    if (joined == std::string::npos) break;
                    i = joined + 1;
                }
            } else if (constant.backslashes && c == '\\') {
                i = decodeBackslash(i, constant.end, inner);
            } else if (constant.unicode && c == escape) {
                i = decodeUnicodeEscape(i, constant.end, escape, inner);
            } else {
                inner.append(c, level_, i, i + 1);
                ++i;
            }
        }
    }

    // Decodes the escape at `at` (a backslash) of an escape string, as the
    // server's lexer does; returns the position after it.
    std::size_t decodeBackslash(std::size_t at, std::size_t end, Level& inner) const {
        if (at + 1 >= end) return end;
        const char c = sql_[at + 1];
        std::size_t i = at + 2;
        unsigned long value = 0;
        if (c >= '0' && c <= '7') {
            value = static_cast<unsigned long>(c - '0');
            while (i < end && i < at + 4 && sql_[i] >= '0' && sql_[i] <= '7') {
                value = value * 8 + static_cast<unsigned long>(sql_[i++] - '0');
            }
            inner.append(static_cast<char>(value & 0xFF), level_, at, i);
            return i;
        }
        if (c == 'x' && hexDigits(i, end, 1, 2, value, i)) {
            inner.append(static_cast<char>(value), level_, at, i);
            return i;
        }
        if ((c == 'u' && hexDigits(i, end, 4, 4, value, i)) ||
            (c == 'U' && hexDigits(i, end, 8, 8, value, i))) {
            appendUtf8(value, at, i, inner);
            return i;
        }
        char decoded = c;
        switch (c) {
            case 'b': decoded = '\b'; break;
            case 'f': decoded = '\f'; break;
            case 'n': decoded = '\n'; break;
            case 'r': decoded = '\r'; break;
            case 't': decoded = '\t'; break;
            default: break;
        }
        inner.append(decoded, level_, at, at + 2);
        return at + 2;
    }

    // Decodes the escape at `at` of a U&'...' constant: the escape character
    // twice, or followed by four hex digits, or by "+" and six.
    std::size_t decodeUnicodeEscape(std::size_t at, std::size_t end, char escape,
                                    Level& inner) const {
        unsigned long value = 0;
        std::size_t next = at + 1;
        if (next < end && sql_[next] == escape) {
            inner.append(escape, level_, at, next + 1);
            return next + 1;
        }
        if (hexDigits(next, end, 4, 4, value, next) ||
            (next < end && sql_[next] == '+' && hexDigits(next + 1, end, 6, 6, value, next))) {
            appendUtf8(value, at, next, inner);
            return next;
        }
        // The server refuses it; read on as plain text.
        inner.append(escape, level_, at, at + 1);
        return at + 1;
    }

    // Reads `least` to `most` hex digits at `at` (no more than stand before
    // `end`): their value and the position after them.
    bool hexDigits(std::size_t at, std::size_t end, std::size_t least, std::size_t most,
                   unsigned long& value, std::size_t& after) const {
        value = 0;
        std::size_t i = at;
        while (i < end && i - at < most) {
            const char c = sql_[i];
            int digit = -1;
            if (c >= '0' && c <= '9') digit = c - '0';
            if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            if (digit < 0) break;
            value = value * 16 + static_cast<unsigned long>(digit);
            ++i;
        }
        if (i - at < least) return false;
        after = i;
        return true;
    }

    // The code point `value` in UTF-8, each byte standing for [b, e).
    void appendUtf8(unsigned long value, std::size_t b, std::size_t e, Level& inner) const {
        if (value < 0x80) {
            inner.append(static_cast<char>(value), level_, b, e);
            return;
        }
        char bytes[4];
        std::size_t count = 0;
        if (value < 0x800) {
            bytes[count++] = static_cast<char>(0xC0 | (value >> 6));
        } else if (value < 0x10000) {
            bytes[count++] = static_cast<char>(0xE0 | (value >> 12));
            bytes[count++] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        } else {
            bytes[count++] = static_cast<char>(0xF0 | ((value >> 18) & 0x07));
            bytes[count++] = static_cast<char>(0x80 | ((value >> 12) & 0x3F));
            bytes[count++] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        }
        bytes[count++] = static_cast<char>(0x80 | (value & 0x3F));
        for (std::size_t k = 0; k < count; ++k) inner.append(bytes[k], level_, b, e);
    }

    // The escape character of the U&'...' constant: the one its UESCAPE
    // clause names, else a backslash.
    char unicodeEscape(const Constant& constant, std::size_t limit) const {
        if (!constant.closed) return '\\';
        std::size_t i = blanksEnd(constant.next, limit);
        static const char word[] = "uescape";
        for (std::size_t k = 0; k < 7; ++k, ++i) {
            if (i >= limit || !isLetter(sql_[i], word[k])) return '\\';
        }
        if (i < limit && isWordByte(sql_[i])) return '\\';
        i = blanksEnd(i, limit);
        if (limit - i < 3 || sql_[i] != '\'' || sql_[i + 1] == '\'' || sql_[i + 2] != '\'') {
            return '\\';
        }
        return sql_[i + 1];
    }

    // The end of the blanks and comments at `at`.
    std::size_t blanksEnd(std::size_t at, std::size_t limit) const {
        std::size_t i = at;
        while (i < limit) {
            const char c = sql_[i];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++i;
            } else if (c == '-' && i + 1 < limit && sql_[i + 1] == '-') {
                i = lineCommentEnd(i + 2, limit);
            } else if (c == '/' && i + 1 < limit && sql_[i + 1] == '*') {
                std::size_t bodyEnd = limit;
                i = blockCommentEnd(i, limit, bodyEnd);
            } else {
                break;
            }
        }
        return i;
    }

    // In the text of a constant, the passwords of a connection string, as
    // the client library reads it: the value after each "password" (a
    // keyword that ends so, sslpassword too, any letter in any case or
    // written %XX as a URI may) and "=", quoted ('...', a backslash keeping
    // the next byte inside) or up to the next blank; and in a URI, the part
    // of the user information after ":" up to "@". The text may be SQL that
    // holds the string in a constant of its own: then its value may run past
    // that constant's end here, which hides more, never less.
    void readConnectionString() {
        const std::size_t size = sql_.size();
        for (std::size_t i = 0; i < size; ++i) {
            std::size_t after = 0;
            if (uriPasswordAt(i, after)) {
                i = after;
                continue;
            }
            std::size_t k = i;
            std::size_t letter = 0;
            while (letter < keywordLength && k < size) {
                unsigned long value = 0;
                std::size_t next = k + 1;
                if (sql_[k] == '%' && hexDigits(k + 1, size, 2, 2, value, next)) {
                    if (!isLetter(static_cast<char>(value), "password"[letter])) break;
                } else if (!isLetter(sql_[k], "password"[letter])) {
                    break;
                }
                k = next;
                ++letter;
            }
            if (letter < keywordLength) continue;
            while (k < size && isSpace(sql_[k])) ++k;
            if (k >= size || sql_[k] != '=') continue;
            ++k;
            while (k < size && isSpace(sql_[k])) ++k;
            std::size_t begin = k;
            if (k < size && sql_[k] == '\'') {
                begin = ++k;
                while (k < size && sql_[k] != '\'') k += sql_[k] == '\\' ? 2 : 1;
            } else {
                while (k < size && !isSpace(sql_[k])) k += sql_[k] == '\\' ? 2 : 1;
            }
            k = std::min(k, size);
            pushValue(begin, k);
            i = k;
        }
    }

    // Whether a URI's "://" starts at `at` with user information that holds a
    // password: hides it, `after` set to the "@".
    bool uriPasswordAt(std::size_t at, std::size_t& after) {
        if (sql_.compare(at, 3, "://") != 0) return false;
        std::size_t colon = std::string::npos;
        for (std::size_t k = at + 3; k < sql_.size() && sql_[k] != '/'; ++k) {
            if (sql_[k] == ':' && colon == std::string::npos) colon = k;
            if (sql_[k] == '@') {
                if (colon == std::string::npos) return false;
                pushValue(colon + 1, k);
                after = k;
                return true;
            }
        }
        return false;
    }

    void pushValue(std::size_t begin, std::size_t end) {
        Secret value;
        value.begin = level_.beginOf(begin);
        value.end = level_.endOf(begin, end);
        value.closed = true;
        secrets_.push_back(value);
    }

    static bool isSpace(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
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

    const Level& level_;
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
    const Level statement(sql);
    Reading(statement, false, secrets, shiftable).run();
    Reading(statement, true, secrets, shiftable).run();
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
        const std::size_t first = k;
        const std::size_t begin = secrets[k].begin;
        std::size_t end = secrets[k++].end;
        while (k < secrets.size() && secrets[k].begin <= end) end = std::max(end, secrets[k++].end);
        // The closing of a constant never closed is shown only when all that
        // reach the end of the stretch agree on it, and it stands outside
        // every hidden stretch: another reading may take its bytes (an
        // escaped quote, a dollar tag) for part of a password.
        const Secret* closing = nullptr;
        bool agreed = true;
        for (std::size_t j = first; j < k; ++j) {
            const Secret& secret = secrets[j];
            if (secret.end != end) continue;
            if (secret.closed) {
                agreed = false;
            } else if (closing == nullptr) {
                closing = &secret;
            } else if (secret.closingBegin != closing->closingBegin ||
                       secret.closingLength != closing->closingLength) {
                agreed = false;
            }
        }
        shown.append(sql, copied, begin - copied).append(passwordClauseMask);
        if (agreed && closing != nullptr && closing->closingBegin >= copied &&
            closing->closingBegin + closing->closingLength <= begin) {
            shown.append(sql, closing->closingBegin, closing->closingLength);
        }
        copied = end;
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
