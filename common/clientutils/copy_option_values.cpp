/*
 * Turns COPY option values into E'...' literal bodies. A lone quote or backslash is doubled, and
 * longer values are run through the SQL unescaper only to check them.
 */
#include "common/clientutils/copy_option_values.h"

#include "common/base/exceptions.h"
#include "common/clientutils/identifiers.h"
#include "common/database/unescape_pg_string.h"

namespace oxlen {
namespace clientutils {

String prepareEStringValue(const String& value, const String& label) {
    if (value == "'") return String("''");
    if (value == "\\") return String("\\\\");
    if (value.size() <= 1) return value;
    try {
        // The unescaped result is discarded, because the server resolves escapes itself.
        db::unescapePgString(value);
    } catch (const InvalidInput&) {
        throw InvalidInput("ERROR: Invalid syntax for " + label + ": '" + value + "'");
    }
    return value;
}

String normalizeNullString(const String& value, const String& label) {
    return retryWithoutQuotes(value,
                              [&label](const String& v) { return prepareEStringValue(v, label); });
}

String normalizeCopyChar(const String& value, const String& label) {
    String result = value;
    if (value.size() >= 3) {
        bool stripped = false;
        result = stripQuotes(value, stripped);
    }
    if (result == "'") return String("''");
    if (result == "\\") return String("\\\\");
    if (result.size() <= 1) return result;
    String unescaped;
    try {
        unescaped = db::unescapePgString(result);
    } catch (const InvalidInput&) {
        // A refused value counts as length zero, so it reaches the single-character error below.
        unescaped = String();
    }
    // For example, "\t" unescapes to one tab byte, so it is returned as written.
    if (unescaped.size() == 1) return result;
    throw InvalidInput("ERROR:  " + label + " must be a single ASCII character");
}

} // namespace clientutils
} // namespace oxlen
