#include "common/wallet/sql_text_mask.h"

#include <cstddef>

namespace oxlen {

const char sqlTextMask[] = "********";

namespace {

// Case is folded by setting bit 0x20, which maps 'A'-'Z' onto 'a'-'z' and no
// other byte onto a lower-case letter: only ASCII letters fold, as the rule
// asks, and no copy of the text is made to compare it.
unsigned char folded(char c) { return static_cast<unsigned char>(c) | 0x20; }

bool isAsciiLetter(char c) { return folded(c) >= 'a' && folded(c) <= 'z'; }

bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Whether the `size` bytes at `p` begin with "passwd", or with "password"
// where, as the wallet's rewrite reads that word (WalletClauseScanner), each
// letter may also be a "|": a text it fills a password into is hidden
// however its clause is spelt.
bool spellsSecretWord(const char* p, std::size_t size) {
    static const char password[] = "password";
    static const char passwd[] = "passwd";
    // Most bytes begin neither word: one test passes them by.
    if (size == 0 || (folded(p[0]) != 'p' && p[0] != '|')) return false;
    bool asPassword = size >= 8;
    bool asPasswd = size >= 6;
    for (std::size_t k = 0; k < 8 && (asPassword || asPasswd); ++k) {
        asPassword = asPassword && (folded(p[k]) == password[k] || p[k] == '|');
        asPasswd = asPasswd && k < 6 && folded(p[k]) == passwd[k];
        if (asPasswd && k == 5) return true;
    }
    return asPassword;
}

bool holdsSecretWord(const char* p, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (spellsSecretWord(p + i, size - i)) return true;
    }
    return false;
}

std::string maskAlone() noexcept {
    // Eight bytes stay inside the string object itself: nothing to allocate.
    return std::string(sqlTextMask);
}

} // namespace

bool sqlTextIsHidden(const std::string& text) noexcept {
    const char* s = text.data();
    const std::size_t size = text.size();
    // After "://" until the next "/": whether a ":" was seen there. One
    // pass: a new "://" starts a new stretch (its "/" ends the one before).
    bool inAuthority = false;
    bool colon = false;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = s[i];
        if (spellsSecretWord(s + i, size - i)) return true;
        if (c == ':' && size - i >= 3 && s[i + 1] == '/' && s[i + 2] == '/') {
            inAuthority = true;
            colon = false;
            i += 2;
        } else if (!inAuthority) {
            continue;
        } else if (c == '/') {
            inAuthority = false;
        } else if (c == ':') {
            colon = true;
        } else if (c == '@' && colon) {
            return true;
        }
    }
    return false;
}

std::string hiddenSqlText(const std::string& text) noexcept {
    const char* s = text.data();
    std::size_t begin = 0;
    while (begin < text.size() && isAsciiSpace(s[begin])) ++begin;
    std::size_t end = begin;
    while (end < text.size() && isAsciiLetter(s[end])) ++end;
    if (end == begin || holdsSecretWord(s + begin, end - begin)) return maskAlone();
    try {
        std::string shown;
        shown.reserve(end - begin + 1 + sizeof sqlTextMask - 1);
        shown.append(s + begin, end - begin).append(1, ' ').append(sqlTextMask);
        return shown;
    } catch (...) {
        return maskAlone();
    }
}

std::string maskSqlText(const std::string& text) noexcept {
    if (sqlTextIsHidden(text)) return hiddenSqlText(text);
    try {
        return text;
    } catch (...) {
        return maskAlone();
    }
}

} // namespace oxlen
