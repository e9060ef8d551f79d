// What of a statement is SQL keywords and names rather than data: the text
// with its quoted parts and comments blanked out, so that a rule that looks
// for words (the COPY classification) is not misled by a literal, a quoted
// name or a comment that happens to hold them.
#ifndef OXLEN_COMMON_MULE_SQL_QUOTE_MASK_H
#define OXLEN_COMMON_MULE_SQL_QUOTE_MASK_H

#include <string>

namespace oxlen {
namespace mule {

// `sql` with each of these replaced by one blank, the rest unchanged:
//   - a string literal '...' (a doubled quote stays inside), with a prefix
//     letter E or e an escape string '...' in which a backslash also keeps
//     the next byte inside, also in a literal joined to it across a line
//     break (E'a'<line break>'\'' is one escape string);
//   - a dollar-quoted string $$...$$ or $tag$...$tag$;
//   - a quoted name "..." (a doubled quote stays inside);
//   - a comment, -- to the end of its line (a line feed or a carriage
//     return, kept) or
//     /* ... */ with nested pairs.
// Anything not closed runs to the end of the text. The letter E and a
// dollar sign open a literal only at the start of a word, as the server's
// lexer reads them: in "codE'x'" the E ends a name and 'x' is a plain
// literal; in "price$a$" the dollar signs belong to the name.
// One pass over the text, no backtracking.
//
// With `plainBackslashes` a plain '...' literal is read like an escape
// string, as the server reads it while standard_conforming_strings is off.
std::string maskQuotedSql(const std::string& sql, bool plainBackslashes = false);

// Whether the server's lexer reads `c` as part of a keyword or an unquoted
// name: a letter, a digit, an underscore, a dollar sign or any byte from
// 0x80 on. Runs of these are the words of a masked text.
bool isSqlWordByte(unsigned char c);

} // namespace mule
} // namespace oxlen

#endif
