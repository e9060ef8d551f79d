// The escape rules of the server's escape string constants (E'...'), applied
// to the text between the quotes: the bytes the server would see.
//
// Bytes, no character set: a NUL in the input is an ordinary byte, and the
// result may hold NUL bytes (from \000 or \x0). At each position the longest
// escape is taken:
//   ''            one quote
//   \b \f \n \r \t  backspace, form feed, line feed, carriage return, tab
//   \o \oo \ooo   one byte: the low 8 bits of the octal value (\400 is NUL)
//   \xh \xhh      one byte of that hexadecimal value; \x without a digit is x
//   \ and any other byte: that byte (so \u is u: no Unicode escapes)
// Throws InvalidInput "lone single quote encountered in escaped string" for a
// quote that is not doubled, and "invalid backslash at end of escaped string"
// for a text that ends in an unpaired backslash. Reentrant.
#ifndef OXLEN_COMMON_DATABASE_UNESCAPE_PG_STRING_H
#define OXLEN_COMMON_DATABASE_UNESCAPE_PG_STRING_H

#include "common/base/string.h"

namespace oxlen {
namespace db {

String unescapePgString(const String& text);

} // namespace db
} // namespace oxlen

#endif // OXLEN_COMMON_DATABASE_UNESCAPE_PG_STRING_H
