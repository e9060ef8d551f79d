#include "common/mule/sql_quote_mask.h"

#include <algorithm>
#include <cstdint>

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

// Bytes of the character whose lead byte is at `at`: 1 for a byte that
// leads no multi-byte character.
size_t characterLength(const std::string& s, size_t at, LeadByteRule rule) {
    const unsigned char lead = static_cast<unsigned char>(s[at]);
    if (rule == LeadByteRule::Sjis || rule == LeadByteRule::ShiftJis2004)
        return (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC) ? 2 : 1;
    if (lead < 0x81 || lead > 0xFE) return 1;
    if (rule == LeadByteRule::Big5) return 2;
    return at + 1 < s.size() && s[at + 1] >= '0' && s[at + 1] <= '9' ? 4 : 2;
}

// Two-byte codes that PostgreSQL converts to the same character as a lower
// code: the codes from `first` to `last` stand for those from `same` on, in
// order (no run crosses the byte 0x7F, which is no second byte). Read off
// PostgreSQL 15's conversion of every two-byte code; SHIFT_JIS_2004, GBK
// and GB18030 have none.
struct SameCharacterRun {
    uint16_t first;
    uint16_t last;
    uint16_t same;
};
// The NEC and IBM extensions hold the same characters twice.
const SameCharacterRun kSjisRuns[] = {
    {0x8790, 0x8790, 0x81E0}, {0x8791, 0x8791, 0x81DF}, {0x8792, 0x8792, 0x81E7},
    {0x8795, 0x8795, 0x81E3}, {0x8796, 0x8796, 0x81DB}, {0x8797, 0x8797, 0x81DA},
    {0x879A, 0x879A, 0x81E6}, {0x879B, 0x879B, 0x81BF}, {0x879C, 0x879C, 0x81BE},
    {0xEEF9, 0xEEF9, 0x81CA}, {0xFA40, 0xFA49, 0xEEEF}, {0xFA4A, 0xFA53, 0x8754},
    {0xFA54, 0xFA54, 0x81CA}, {0xFA55, 0xFA57, 0xEEFA}, {0xFA58, 0xFA58, 0x878A},
    {0xFA59, 0xFA59, 0x8782}, {0xFA5A, 0xFA5A, 0x8784}, {0xFA5B, 0xFA5B, 0x81E6},
    {0xFA5C, 0xFA7E, 0xED40}, {0xFA80, 0xFA9B, 0xED63}, {0xFA9C, 0xFAFC, 0xED80},
    {0xFB40, 0xFB5B, 0xEDE1}, {0xFB5C, 0xFB7E, 0xEE40}, {0xFB80, 0xFB9B, 0xEE63},
    {0xFB9C, 0xFBFC, 0xEE80}, {0xFC40, 0xFC4B, 0xEEE1},
};
// Codes that become the replacement character U+FFFD.
const SameCharacterRun kBig5Runs[] = {
    {0xA1C3, 0xA1C3, 0xA15A}, {0xA1C5, 0xA1C5, 0xA15A}, {0xA1FE, 0xA1FE, 0xA15A},
    {0xA240, 0xA240, 0xA15A}, {0xA2CC, 0xA2CC, 0xA15A}, {0xA2CE, 0xA2CE, 0xA15A},
};

template <size_t N>
uint16_t lowestCode(uint16_t code, const SameCharacterRun (&runs)[N]) {
    for (const SameCharacterRun& run : runs) {
        if (code >= run.first && code <= run.last)
            return static_cast<uint16_t>(run.same + (code - run.first));
    }
    return code;
}

void appendTrailByte(std::string& text, unsigned char b) {
    text.push_back(static_cast<char>(0x80 | (b >> 4)));
    text.push_back(static_cast<char>(0x80 | (b & 0x0F)));
}

} // namespace

std::string withCharactersOf(const std::string& sql, LeadByteRule rule) {
    std::string text;
    // Room for the longest result at once: the line may hold a password,
    // and a buffer outgrown would be freed with it.
    text.reserve(2 * sql.size());
    size_t i = 0;
    while (i < sql.size()) {
        const size_t length = std::min(sql.size() - i, characterLength(sql, i, rule));
        if (length == 1) {
            text.push_back(sql[i]);
        } else if (length == 2 && (rule == LeadByteRule::Sjis || rule == LeadByteRule::Big5)) {
            uint16_t code = static_cast<uint16_t>(static_cast<unsigned char>(sql[i]) << 8 |
                                                  static_cast<unsigned char>(sql[i + 1]));
            code = rule == LeadByteRule::Sjis ? lowestCode(code, kSjisRuns)
                                              : lowestCode(code, kBig5Runs);
            text.push_back(static_cast<char>(code >> 8));
            appendTrailByte(text, static_cast<unsigned char>(code & 0xFF));
        } else {
            text.push_back(sql[i]);
            for (size_t k = i + 1; k < i + length; ++k)
                appendTrailByte(text, static_cast<unsigned char>(sql[k]));
        }
        i += length;
    }
    return text;
}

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
