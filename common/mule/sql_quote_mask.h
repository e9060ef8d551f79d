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

// How a client encoding groups bytes into characters where the second byte
// of a character can be an ASCII byte, the backslash (0x5C) among them. The
// server converts a statement from the client encoding before its lexer
// reads it, so there such a byte is part of the character, not an escape or
// an operator.
//   Sjis          a lead byte 0x81-0x9F or 0xE0-0xFC takes the next byte.
//   ShiftJis2004  as Sjis; its codes are other characters (0xFA5C is not
//                 0xED40's), and none shares a character with another.
//   Big5          a lead byte 0x81-0xFE takes the next byte.
//   Gb18030       as Big5, or the next three bytes when the next is a digit
//                 (0x30-0x39); GBK text reads the same way.
enum class LeadByteRule { Sjis, ShiftJis2004, Big5, Gb18030 };

// `sql` as the server's lexer sees it after converting it from a client
// encoding of `rule`. A multi-byte character keeps its lead byte, and each
// further byte b becomes the two bytes 0x80 | b >> 4 and 0x80 | (b & 0x0F):
// all from 0x80 on, as the character is in the server's encoding, so that
// maskQuotedSql and isSqlWordByte read it whole, and still telling one
// character from another, as a dollar-quote tag must. Two-byte codes that
// the server converts to one character (in SJIS the NEC and IBM extensions
// hold the same characters twice) first become the lowest of them: under
// SJIS $<0xFA 0x5C>$ closes $<0xED 0x40>$. Other bytes are unchanged; a
// character cut short by the end keeps what is there. The result holds the
// literals of `sql`.
std::string withCharactersOf(const std::string& sql, LeadByteRule rule);

} // namespace mule
} // namespace oxlen

#endif
