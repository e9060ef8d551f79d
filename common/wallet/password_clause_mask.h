// Hiding passwords written into SQL text, for dumps of the messages that
// carry statements. Once wallet references are substituted, a statement
// holds the password in clear in the string constant of its PASSWORD clause.
#ifndef OXLEN_COMMON_WALLET_PASSWORD_CLAUSE_MASK_H
#define OXLEN_COMMON_WALLET_PASSWORD_CLAUSE_MASK_H

#include <string>

namespace oxlen {

// What a masked password clause shows between its quotes.
extern const char passwordClauseMask[]; // "********"

// `sql` with the string constant after every PASSWORD keyword hidden, the
// rest of the text unchanged. The keyword is a whole word in any letter case;
// between it and the constant may stand blanks, comments, an "=" and an
// opening parenthesis, as in PASSWORD '...', PASSWORD = '...' and the
// wallet's PASSWORD ( '...' ). Every form of constant that PostgreSQL's
// lexer reads is hidden:
//   - '...' (a doubled quote stays inside), and N'...';
//   - E'...' (a backslash also keeps the next byte inside);
//   - U&'...', whose UESCAPE clause, if any, stays shown;
//   - $$...$$ and $tag$...$tag$ (the tag as the lexer takes it: a letter,
//     an underscore or a byte from 0x80 on, then those or digits; the
//     constant ends at the first byte-exact repeat of the opening tag);
//   - quoted parts joined across blanks that hold a line break (comments
//     from "--" allowed among them): 'ab'<line break>'cd' is one constant,
//     read in the mode of its first part.
// The constant shows as its opening (the prefix letters kept as written),
// the mask, and its closing: PASSWORD '********', E'********', U&'********',
// $tag$********$tag$; joined parts show as one. A constant that is never
// closed hides the rest of the statement (the rest of the comment when it
// stands in one) and shows the closing after the mask.
//
// A plain '...' reads backslashes as escapes while the session has
// standard_conforming_strings off, and then may end at another quote: the
// text is read both ways, and every byte that either reading takes for a
// password is hidden. Quotes inside comments, constants and quoted names
// never change what counts as quoted after them, and a clause inside a
// comment is hidden too. A quoted name "password" (any letter case) counts as
// the keyword: a user mapping's option of that name takes a password.
//
// Once a client encoding of two-byte characters is set, the server converts
// the text before it reads it, and a constant read with backslashes that
// holds a byte from 0x81 on, or a dollar quote whose tag holds one, may end
// elsewhere. Such a constant after PASSWORD hides the rest of the text (its
// closing shown after the mask); after any other, everything that follows
// the first PASSWORD, even inside a word or a constant, is hidden.
//
// A constant may hold SQL that is run (a DO block, a function body, the text
// EXECUTE runs) or a connection string: the content of every constant that is
// not itself a password is read again as a text of its own, as the server
// reads it (parts joined, a doubled quote as one, the escapes of E'...' and
// U&'...' as what they stand for), in the same two ways, and what is found in
// it is hidden in the bytes it came from: DO $$ ... PASSWORD '********' ...$$,
// EXECUTE 'ALTER ROLE r PASSWORD ''********'''. This goes seven constants
// deep; a constant inside seven others is hidden whole, whatever it holds.
// In such a text, as the client library reads a connection string, the value
// after a keyword that ends in "password" (sslpassword too; any letter may be
// written %XX, as in a URI's query) and "=" is hidden: quoted ('...', a
// backslash keeping the next byte inside) or up to the next blank; so is the
// part of a URI's user information after ":" up to "@". Read from a text that
// holds the string inside a constant of its own (a DO block's), such a value
// runs on past that constant's closing quote to the next blank: more is
// hidden then, never less. In a text that names ROLE, USER or GROUP before
// a PASSWORD clause whose value is not wholly in that text (the text ends
// after the keyword, a format() "%" stands for the value or is in it, or its
// constant is never closed there), the statement builds the value from what
// follows: the rest of the statement is hidden, with no closing shown.
//
// Where readings hide overlapping bytes, they show as one mask; the closing
// of a constant never closed is shown after it only when every reading that
// hides up to the same end agrees on it and no hidden byte is part of it.
//
// The values that the wallet's rewrite fills into PASSWORD ( '$qvwallet(...)' )
// clauses are hidden wherever such a clause stands, inside quoted text too,
// since that rewrite does not look at quoting. Time linear in the text (each level reads a byte a
// few times). Never throws: should the masking itself fail (out of memory), the whole text gives
// way to the mask.
std::string maskPasswordClauses(const std::string& sql) noexcept;

} // namespace oxlen

#endif
