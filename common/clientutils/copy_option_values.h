// Option values of the COPY format (delimiter, quote, escape, null string)
// turned into bodies of E'...' string literals, which the COPY statement
// embeds as they are. Values are checked with the SQL string unescaper.
// Refusals are InvalidInput ("ERROR: Invalid syntax for ..." or, for the
// one-character options, "ERROR:  <label> must be a single ASCII character").
#ifndef OXLEN_COMMON_CLIENTUTILS_COPY_OPTION_VALUES_H
#define OXLEN_COMMON_CLIENTUTILS_COPY_OPTION_VALUES_H

#include "common/base/string.h"

namespace oxlen {
namespace clientutils {

// The value as the body of an E'...' literal: a lone quote becomes two quotes,
// a lone backslash two backslashes, other values of up to one character stay; longer values stay
// as written (escapes are resolved by the server) once the SQL string
// unescaper accepts them, else "ERROR: Invalid syntax for <label>: '<value>'".
String prepareEStringValue(const String& value, const String& label);

// prepareEStringValue, retried on the value without its outer quotes when
// that fails and the value has quotes; otherwise the first failure stands.
String normalizeNullString(const String& value, const String& label);

// A delimiter, quote or escape: the body of an E'...' literal that stands for
// exactly one byte, outer quotes of a value of three characters or more
// removed. Otherwise "ERROR:  <label> must be a single ASCII character".
String normalizeCopyChar(const String& value, const String& label);

} // namespace clientutils
} // namespace oxlen

#endif // OXLEN_COMMON_CLIENTUTILS_COPY_OPTION_VALUES_H
