// libFuzzer entry: arbitrary bytes as the text of an escape string constant
// (what a user writes between E' and ', e.g. a --null value with
// --null-backslash-escapes).
//
// The unescaper either returns the bytes or throws InvalidInput with one of
// its two texts; nothing else may happen. What it returns is never longer
// than the text, and two round trips that do not depend on its own rules
// must hold:
//   - the result, written back with every byte as a three-digit octal escape
//     (\ooo), unescapes to the result again;
//   - the input taken literally, with its quotes doubled and its backslashes
//     escaped, unescapes to the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/base/exceptions.h"
#include "common/database/unescape_pg_string.h"

namespace {

using oxlen::InvalidInput;
using oxlen::String;
using oxlen::db::unescapePgString;

String octalEscaped(const String& bytes) {
    String out;
    for (char c : bytes) {
        const unsigned u = static_cast<unsigned char>(c);
        out.push_back('\\');
        out.push_back(static_cast<char>('0' + (u >> 6)));
        out.push_back(static_cast<char>('0' + ((u >> 3) & 7)));
        out.push_back(static_cast<char>('0' + (u & 7)));
    }
    return out;
}

String literalEscaped(const String& bytes) {
    String out;
    for (char c : bytes) {
        if (c == '\'' || c == '\\') out.push_back(c);
        out.push_back(c);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const String text(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size));
    if (unescapePgString(literalEscaped(text)) != text) std::abort();
    String result;
    try {
        result = unescapePgString(text);
    } catch (const InvalidInput& e) {
        if (e.message() != "lone single quote encountered in escaped string" &&
            e.message() != "invalid backslash at end of escaped string") {
            std::abort();
        }
        return 0;
    }
    if (result.size() > text.size()) std::abort();
    if (unescapePgString(octalEscaped(result)) != result) std::abort();
    return 0;
}
