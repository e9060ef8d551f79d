#include "common/clientutils/identifiers.h"

#include <functional>

#include "common/base/exceptions.h"
#include "common/wallet/sql_text_mask.h"

namespace oxlen {
namespace clientutils {
namespace {

// A letter, an underscore or any byte from 0x80 to 0xFF.
bool isIdentifierStart(char c) {
    const unsigned char b = static_cast<unsigned char>(c);
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' || b >= 0x80;
}

bool isIdentifierPart(char c) { return isIdentifierStart(c) || (c >= '0' && c <= '9'); }

// The scanner reads each byte at most twice (a pair of quotes is looked at
// as one step), so no input, however many quotes it holds, takes more than
// linear time or any stack.
class IdentifierScanner {
public:
    explicit IdentifierScanner(const std::string& text) : text_(text), position_(0) {}

    void skipWhiteSpace() {
        while (position_ < text_.size() && isWhiteSpace(text_[position_])) ++position_;
    }
    bool atEnd() const { return position_ == text_.size(); }

    // Blanks, then one identifier: a plain one (a start byte, then start
    // bytes and digits), or a double-quoted one of at least one character
    // in which a double quote is written twice. On success `identifier` is
    // as written, a quoted one with its quotes; on failure nothing moves.
    // A quoted identifier still open at the end of the text is none: a
    // shorter reading that closes it at a doubled quote would leave the
    // pair's second quote behind, which neither a separator nor the end of
    // the text can follow, so the text is refused either way.
    bool identifier(std::string& identifier) {
        const size_t start = position_;
        skipWhiteSpace();
        const size_t begin = position_;
        if (position_ < text_.size() && isIdentifierStart(text_[position_])) {
            while (position_ < text_.size() && isIdentifierPart(text_[position_])) ++position_;
        } else if (!quotedIdentifier()) {
            position_ = start;
            return false;
        }
        identifier = text_.substr(begin, position_ - begin);
        return true;
    }

    // Blanks, then the separator; on failure nothing moves.
    bool separator(char separator) {
        const size_t start = position_;
        skipWhiteSpace();
        if (position_ < text_.size() && text_[position_] == separator) {
            ++position_;
            return true;
        }
        position_ = start;
        return false;
    }

private:
    bool quotedIdentifier() {
        size_t at = position_;
        if (at >= text_.size() || text_[at] != '"') return false;
        ++at;
        size_t characters = 0;
        while (at < text_.size()) {
            if (text_[at] != '"') {
                ++at;
            } else if (at + 1 < text_.size() && text_[at + 1] == '"') {
                at += 2;
            } else {
                break;
            }
            ++characters;
        }
        if (at >= text_.size() || characters == 0) return false;
        position_ = at + 1;
        return true;
    }

    const std::string& text_;
    size_t position_;
};

} // namespace

String retryWithoutQuotes(const String& value, const std::function<String(const String&)>& check) {
    try {
        return check(value);
    } catch (...) {
        bool stripped = false;
        String inner = stripQuotes(value, stripped);
        if (!stripped) throw;
        return check(inner);
    }
}

bool isWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

String trimWhiteSpace(const String& value) {
    size_t end = value.size();
    while (end > 0 && isWhiteSpace(value[end - 1])) --end;
    size_t begin = 0;
    while (begin < end && isWhiteSpace(value[begin])) ++begin;
    return String(value.substr(begin, end - begin));
}

String stripQuotes(const String& value, bool& stripped) {
    stripped = false;
    if (value.size() >= 2 && value[0] == value[value.size() - 1] &&
        (value[0] == '\'' || value[0] == '"')) {
        stripped = true;
        return String(value.substr(1, value.size() - 2));
    }
    return value;
}

Ptr<List<String>> tokenizeIdentifiers(const String& text, char separator) {
    Ptr<List<String>> identifiers(new List<String>());
    IdentifierScanner scanner(text);
    scanner.skipWhiteSpace();
    if (scanner.atEnd()) return identifiers;
    do {
        std::string identifier;
        if (!scanner.identifier(identifier)) return Ptr<List<String>>();
        identifiers->push_back(String(identifier));
    } while (scanner.separator(separator));
    scanner.skipWhiteSpace();
    if (!scanner.atEnd()) return Ptr<List<String>>();
    return identifiers;
}

bool isTableName(const String& table) {
    Ptr<List<String>> parts = tokenizeIdentifiers(table, '.');
    return parts && !parts->empty() && parts->size() < 3;
}

bool tableIsHidden(const String& table) { return !isTableName(table) && sqlTextIsHidden(table); }

String shownTable(const String& table) {
    return isTableName(table) ? table : String(maskSqlText(table));
}

String validateTableName(const String& value) {
    Ptr<List<String>> parts = tokenizeIdentifiers(value, '.');
    if (!parts || parts->size() >= 3)
        throw InvalidInput("ERROR: Invalid syntax for table name: " + shownTable(value));
    return trimWhiteSpace(value);
}

String validateColumnList(const String& value) {
    if (!tokenizeIdentifiers(value, ','))
        throw InvalidInput("ERROR: Invalid syntax for column list: " + value);
    return trimWhiteSpace(value);
}

String validateIdentifier(const String& value, const String& label) {
    Ptr<List<String>> parts = tokenizeIdentifiers(value, '.');
    if (!parts || parts->size() >= 2)
        throw InvalidInput("ERROR: Invalid syntax for " + label + ": " + value);
    return trimWhiteSpace(value);
}

String normalizeTableName(const String& value) {
    return retryWithoutQuotes(value, [](const String& v) { return validateTableName(v); });
}

String normalizeColumnList(const String& value) {
    return retryWithoutQuotes(value, [](const String& v) { return validateColumnList(v); });
}

String normalizeIdentifier(const String& value, const String& label) {
    return retryWithoutQuotes(value,
                              [&label](const String& v) { return validateIdentifier(v, label); });
}

} // namespace clientutils
} // namespace oxlen
