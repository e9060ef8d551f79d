#include "common/clientutils/identifiers.h"

#include <functional>

#include <boost/regex.hpp>

#include "common/base/exceptions.h"

namespace oxlen {
namespace clientutils {
namespace {

// The anchors of every pattern mean the start and the end of the text being
// matched, never the edges of an embedded line: a line feed inside a table
// name must not end the check early.
const boost::regex::flag_type kSyntax = boost::regex::perl | boost::regex::no_mod_m;

const boost::regex& blankPattern() {
    static const boost::regex pattern(R"(^\s*$)", kSyntax);
    return pattern;
}
const boost::regex& plainIdentifierPattern() {
    static const boost::regex pattern(R"(^\s*([A-Za-z\x80-\xff_][A-Za-z\x80-\xff_0-9]*))", kSyntax);
    return pattern;
}
const boost::regex& quotedIdentifierPattern() {
    static const boost::regex pattern(R"(^\s*("([^"]|"")+"))", kSyntax);
    return pattern;
}

bool isWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Matches `pattern` at `position` only; on success `length` is the length of
// the whole match and `group` the first group (when asked for).
bool matchAt(const std::string& text, size_t position, const boost::regex& pattern, size_t& length,
             std::string* group) {
    boost::smatch match;
    std::string::const_iterator begin = text.begin() + static_cast<std::ptrdiff_t>(position);
    if (!boost::regex_search(begin, text.end(), match, pattern, boost::match_continuous))
        return false;
    length = static_cast<size_t>(match.length(0));
    if (group != nullptr) *group = match.str(1);
    return true;
}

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

Ptr<List<String>> tokenizeIdentifiers(const String& text, const String& separator) {
    Ptr<List<String>> identifiers(new List<String>());
    const std::string& whole = text;
    size_t length = 0;
    if (matchAt(whole, 0, blankPattern(), length, nullptr)) return identifiers;
    const boost::regex separatorPattern("^\\s*" + static_cast<const std::string&>(separator),
                                        kSyntax);
    size_t position = 0;
    for (;;) {
        std::string identifier;
        if (!matchAt(whole, position, plainIdentifierPattern(), length, &identifier) &&
            !matchAt(whole, position, quotedIdentifierPattern(), length, &identifier)) {
            return Ptr<List<String>>();
        }
        identifiers->push_back(String(identifier));
        position += length;
        if (!matchAt(whole, position, separatorPattern, length, nullptr)) break;
        position += length;
    }
    if (!matchAt(whole, position, blankPattern(), length, nullptr)) return Ptr<List<String>>();
    return identifiers;
}

String validateTableName(const String& value) {
    Ptr<List<String>> parts = tokenizeIdentifiers(value, "\\.");
    if (!parts || parts->size() >= 3)
        throw InvalidInput("ERROR: Invalid syntax for table name: " + value);
    return trimWhiteSpace(value);
}

String validateColumnList(const String& value) {
    if (!tokenizeIdentifiers(value, ","))
        throw InvalidInput("ERROR: Invalid syntax for column list: " + value);
    return trimWhiteSpace(value);
}

String validateIdentifier(const String& value, const String& label) {
    Ptr<List<String>> parts = tokenizeIdentifiers(value, "\\.");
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
