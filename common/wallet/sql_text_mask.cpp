#include "common/wallet/sql_text_mask.h"

#include <cstddef>
#include <cstring>

#include "common/wallet/wallet_clause_scanner.h"

namespace oxlen {

const char sqlTextMask[] = "********";

namespace {

// Case is folded by setting bit 0x20, which maps 'A'-'Z' onto 'a'-'z' and no
// other byte onto a lower-case letter: only ASCII letters fold, as the rule
// asks, and no copy of the text is made to compare it.
unsigned char folded(char c) { return static_cast<unsigned char>(c) | 0x20; }

bool isAsciiLetter(char c) { return folded(c) >= 'a' && folded(c) <= 'z'; }

bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Whether the `size` bytes at `p` begin with `word`, in any ASCII letter
// case (`word` is lower case).
bool beginsWithFolded(const char* p, std::size_t size, const char* word, std::size_t length) {
    if (size < length) return false;
    for (std::size_t k = 0; k < length; ++k) {
        if (folded(p[k]) != word[k]) return false;
    }
    return true;
}

// Whether the `size` bytes at `p` begin with "password" or "passwd", in any
// ASCII letter case.
bool spellsSecretWord(const char* p, std::size_t size) {
    // Most bytes begin neither word: one test passes them by.
    if (size < 6 || folded(p[0]) != 'p') return false;
    return beginsWithFolded(p, size, "passwd", 6) || beginsWithFolded(p, size, "password", 8);
}

// Whether the `size` bytes at `p` begin with a wallet reference, spelt as the
// wallet's rewrite reads it (no case folding): every text it fills a
// password into holds one.
bool spellsWalletReference(const char* p, std::size_t size) {
    static const char reference[] = "$qvwallet(";
    return p[0] == '$' && size >= sizeof reference - 1 &&
           std::memcmp(p, reference, sizeof reference - 1) == 0;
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
    // Asked at positions that only grow: it measures each blank run once.
    WalletClauseScanner clauses(text);
    // After "://" until the next "/" or blank: a URI's authority, whose "@"
    // ends a user part. One pass: a new "://" starts a new stretch (its "/"
    // ends the one before).
    bool inAuthority = false;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = s[i];
        if (spellsSecretWord(s + i, size - i) || spellsWalletReference(s + i, size - i) ||
            clauses.openingEnd(i) != WalletClauseScanner::npos) {
            return true;
        }
        if (c == ':' && size - i >= 3 && s[i + 1] == '/' && s[i + 2] == '/') {
            inAuthority = true;
            i += 2;
        } else if (!inAuthority) {
            continue;
        } else if (c == '/' || isAsciiSpace(c)) {
            inAuthority = false;
        } else if (c == '@') {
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
