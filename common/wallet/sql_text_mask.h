// What the tool shows of an SQL text that may carry a secret: the script
// messages, a table that is no table name (clientutils::shownTable), the
// session's statement log and the dumps of the messages that carry a
// statement all show a text through maskSqlText.
//
// The rule looks for words, not for SQL. A text is hidden when it holds,
// anywhere (a keyword, part of a name, inside a literal or a comment):
// "password" or "passwd", in any ASCII letter case; a wallet reference
// ("$qvwallet(", as the wallet's rewrite spells it); the opening of a clause
// that the rewrite fills (WalletClauseScanner::openingEnd: PASSWORD, any
// letter of which may be a "|", blanks, "(", blanks and a quote), so that a
// statement is hidden after the rewrite as before it; or a URI with a user
// part: "://", then an "@" with no "/" and no ASCII white space between.
// Elsewhere a "|" is no letter. A hidden text shows
// as its first word, a blank and the mask ("ALTER ROLE app PASSWORD
// 's3cret'" shows as "ALTER ********").
// The first word is the run of ASCII letters the text begins with after any
// ASCII white space (space, \t, \n, \v, \f, \r); when that run is empty, or
// itself holds one of the two words, the mask alone is shown. Every other
// text is shown as written, byte for byte, whatever bytes it holds.
//
// Limits: the text is not parsed, so a password written without any of
// those words is shown, such as one built from pieces ('pass' || 'word'),
// spelt by escapes (U&'\0070assword') or passed to a function of another
// name. A text that merely names a password (a column password_reset, a
// comment) is hidden all the same.
//
// Each function reads the text once or twice, in time linear in its size,
// allocates nothing but the text it returns and never throws.
#ifndef OXLEN_COMMON_WALLET_SQL_TEXT_MASK_H
#define OXLEN_COMMON_WALLET_SQL_TEXT_MASK_H

#include <string>

namespace oxlen {

// What a hidden text shows after its first word.
extern const char sqlTextMask[]; // "********"

// Whether maskSqlText hides `text`: it holds one of the words, a wallet
// reference or a URI with a user part.
bool sqlTextIsHidden(const std::string& text) noexcept;

// `text` shown as a hidden text, whatever it holds: its first word, a blank
// and the mask, or the mask alone. For a caller that has asked
// sqlTextIsHidden already.
std::string hiddenSqlText(const std::string& text) noexcept;

// hiddenSqlText(text) when sqlTextIsHidden(text), else `text` as it is. When
// the result cannot be allocated, the mask alone.
std::string maskSqlText(const std::string& text) noexcept;

} // namespace oxlen

#endif
