/*
 * Scans the text once, copying plain runs whole and decoding each quote pair or backslash escape
 * into the output. The output is reserved at the input's size, since decoding never makes the text
 * longer.
 */
#include "common/database/unescape_pg_string.h"

#include "common/base/exceptions.h"

namespace oxlen {
namespace db {

namespace {

bool isOctal(char c) { return c >= '0' && c <= '7'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

char simpleEscape(char c) {
    switch (c) {
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        default: return c;
    }
}

} // namespace

String unescapePgString(const String& text) {
    String out;
    out.reserve(text.size());
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char c = *p;
        // Copies the whole run up to the next backslash or quote with a single append.
        if (c != '\\' && c != '\'') {
            const char* run = p;
            while (p < end && *p != '\\' && *p != '\'') ++p;
            out.append(run, static_cast<size_t>(p - run));
            continue;
        }
        if (c == '\'') {
            // A quote must be followed by another quote; a quote as the last byte fails the same
            // way.
            if (end - p < 2 || p[1] != '\'') {
                throw InvalidInput("lone single quote encountered in escaped string");
            }
            out.push_back('\'');
            p += 2;
            continue;
        }
        // A backslash.
        if (end - p < 2) throw InvalidInput("invalid backslash at end of escaped string");
        const char e = p[1];
        p += 2;
        // Takes up to three octal digits and keeps the low 8 bits. Example: \101 gives 65 ('A'),
        // and \400 gives 256 & 0xFF = 0.
        if (isOctal(e)) {
            unsigned value = static_cast<unsigned>(e - '0');
            for (int digits = 1; digits < 3 && p < end && isOctal(*p); ++digits, ++p) {
                value = value * 8 + static_cast<unsigned>(*p - '0');
            }
            out.push_back(static_cast<char>(value & 0xFF));
        } else if (e == 'x' && p < end && hexValue(*p) >= 0) {
            // Takes one or two hexadecimal digits. Example: \x4g gives byte 4, and g is then
            // copied as plain text.
            unsigned value = static_cast<unsigned>(hexValue(*p++));
            if (p < end && hexValue(*p) >= 0)
                value = value * 16 + static_cast<unsigned>(hexValue(*p++));
            out.push_back(static_cast<char>(value));
        } else {
            // Any other escaped byte, a NUL or a quote included, stands for itself unless it is
            // one of b, f, n, r or t.
            out.push_back(simpleEscape(e));
        }
    }
    return out;
}

} // namespace db
} // namespace oxlen
