#include "common/mule/sql_quote_mask.h"

namespace oxlen {
namespace mule {

bool isSqlWordByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || c >= 0x80;
}

namespace {

bool isTagStart(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}

bool isLineBreak(char c) { return c == '\n' || c == '\r'; }

// End of a -- comment opened at `at`: the server's lexer ends it at either
// line break byte.
size_t lineCommentEnd(const std::string& s, size_t at) {
    size_t i = at;
    while (i < s.size() && !isLineBreak(s[i])) ++i;
    return i;
}

// Where a string literal that closed just before `at` goes on: the server
// joins to it a literal that follows after blanks holding a line break
// (comments allowed), and reads the joined part in the same mode. The
// position of that part's opening quote, or npos when none follows.
size_t continuationQuote(const std::string& s, size_t at) {
    size_t i = at;
    bool lineBreak = false;
    while (i < s.size()) {
        const char c = s[i];
        if (c == ' ' || c == '\t' || c == '\f' || c == '\v' || isLineBreak(c)) {
            lineBreak = lineBreak || isLineBreak(c);
            ++i;
        } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
            i = lineCommentEnd(s, i);
        } else {
            break;
        }
    }
    return lineBreak && i < s.size() && s[i] == '\'' ? i : std::string::npos;
}

// End (one past the closing quote) of a quoted part whose opening quote is
// at `at`; a doubled quote stays inside, and with `backslashes` (an escape
// string) a backslash keeps the next byte inside, also in the parts joined
// to it across line breaks.
size_t quotedEnd(const std::string& s, size_t at, bool backslashes) {
    const char quote = s[at];
    size_t i = at + 1;
    while (i < s.size()) {
        if (backslashes && s[i] == '\\') {
            i += 2;
        } else if (s[i] == quote) {
            if (i + 1 < s.size() && s[i + 1] == quote) {
                i += 2;
            } else {
                const size_t next = backslashes ? continuationQuote(s, i + 1) : std::string::npos;
                if (next == std::string::npos) return i + 1;
                i = next + 1;
            }
        } else {
            ++i;
        }
    }
    return s.size();
}

// End of a /* */ comment opened at `at`, its nested pairs included.
size_t blockCommentEnd(const std::string& s, size_t at) {
    size_t depth = 0;
    size_t i = at;
    while (i + 1 < s.size()) {
        if (s[i] == '/' && s[i + 1] == '*') {
            ++depth;
            i += 2;
        } else if (s[i] == '*' && s[i + 1] == '/') {
            i += 2;
            if (--depth == 0) return i;
        } else {
            ++i;
        }
    }
    return s.size();
}

// Length of the $tag$ opener at `at`, 0 when none stands there.
size_t dollarTagLength(const std::string& s, size_t at) {
    size_t i = at + 1;
    if (i < s.size() && isTagStart(static_cast<unsigned char>(s[i]))) {
        while (i < s.size() && isSqlWordByte(static_cast<unsigned char>(s[i])) && s[i] != '$') ++i;
    }
    return i < s.size() && s[i] == '$' ? i + 1 - at : 0;
}

} // namespace

std::string maskQuotedSql(const std::string& sql, bool plainBackslashes) {
    std::string masked;
    masked.reserve(sql.size());
    size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        const bool wordStart = i == 0 || !isSqlWordByte(static_cast<unsigned char>(sql[i - 1]));
        size_t end = i;
        if (c == '\'' || c == '"') {
            end = quotedEnd(sql, i, plainBackslashes && c == '\'');
        } else if ((c == 'e' || c == 'E') && wordStart && i + 1 < sql.size() &&
                   sql[i + 1] == '\'') {
            end = quotedEnd(sql, i + 1, true);
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            end = lineCommentEnd(sql, i);
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            end = blockCommentEnd(sql, i);
        } else if (c == '$' && wordStart) {
            const size_t tag = dollarTagLength(sql, i);
            if (tag > 0) {
                const size_t close = sql.find(sql.substr(i, tag), i + tag);
                end = close == std::string::npos ? sql.size() : close + tag;
            }
        }
        if (end > i) {
            masked.push_back(' ');
            i = end;
        } else {
            masked.push_back(c);
            ++i;
        }
    }
    return masked;
}

} // namespace mule
} // namespace oxlen
