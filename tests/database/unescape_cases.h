// The cases of the SQL string unescaper, shared by its unit test and by the
// test that runs each one through PostgreSQL's own SELECT E'...'. Expected
// bytes are written by hand from the escape rules of E'...' constants.
#ifndef OXLEN_TESTS_DATABASE_UNESCAPE_CASES_H
#define OXLEN_TESTS_DATABASE_UNESCAPE_CASES_H

#include <string>

namespace oxlen {
namespace testcases {

struct UnescapeCase {
    std::string input;    // the text between E' and '
    std::string expected; // the result; unused when `error` is set
    const char* error;    // the InvalidInput text, or null
    // False where PostgreSQL differs on purpose: it decodes \u and \U, and
    // it refuses a NUL byte in the input or the result.
    bool postgresAgrees;
};

inline std::string nul(const char* before, const char* after) {
    return std::string(before) + std::string(1, '\0') + after;
}

constexpr const char* kLoneQuote = "lone single quote encountered in escaped string";
constexpr const char* kBackslashAtEnd = "invalid backslash at end of escaped string";

inline const UnescapeCase* unescapeCases(int& count) {
    static const UnescapeCase cases[] = {
        {"", "", nullptr, true},
        {"plain text", "plain text", nullptr, true},
        {"\\t", "\t", nullptr, true},
        {"\\b\\f\\n\\r\\t", "\b\f\n\r\t", nullptr, true},
        {"\\\\", "\\", nullptr, true},
        {"\\1234", "S4", nullptr, true},
        {"\\1", "\x01", nullptr, true},
        {"\\18",
         "\x01"
         "8",
         nullptr, true},
        {"\\01x", "\x01x", nullptr, true},
        {"\\777", "\xff", nullptr, true},
        {"\\101\\102", "AB", nullptr, true},
        {"\\x414", "A4", nullptr, true},
        {"\\xA", "\n", nullptr, true},
        {"\\xfF", "\xff", nullptr, true},
        {"\\x4g", "\x04g", nullptr, true},
        {"\\xg", "xg", nullptr, true},
        {"\\x", "x", nullptr, true},
        {"\\8", "8", nullptr, true},
        {"\\9\\a\\v\\z", "9avz", nullptr, true},
        {"\\'", "'", nullptr, true},
        {"\\\"", "\"", nullptr, true},
        {"''", "'", nullptr, true},
        {"it''s", "it's", nullptr, true},
        {"a\\\\", "a\\", nullptr, true},
        {"\\\n", "\n", nullptr, true},
        {"\xe9t\xe9", "\xe9t\xe9", nullptr, true},
        {"'", "", kLoneQuote, true},
        {"'''", "", kLoneQuote, true},
        {"ab'c", "", kLoneQuote, true},
        {"\\", "", kBackslashAtEnd, true},
        {"a\\\\\\", "", kBackslashAtEnd, true},
        // PostgreSQL decodes Unicode escapes; here \u is a plain u.
        {"\\u0041", "u0041", nullptr, false},
        {"\\U00000041", "U00000041", nullptr, false},
        // Results and inputs holding NUL, which PostgreSQL refuses.
        {"\\400", nul("", ""), nullptr, false},
        {"a\\0b", nul("a", "b"), nullptr, false},
        {"\\x0", nul("", ""), nullptr, false},
        {nul("a", "b"), nul("a", "b"), nullptr, false},
    };
    count = static_cast<int>(sizeof cases / sizeof cases[0]);
    return cases;
}

} // namespace testcases
} // namespace oxlen

#endif // OXLEN_TESTS_DATABASE_UNESCAPE_CASES_H
