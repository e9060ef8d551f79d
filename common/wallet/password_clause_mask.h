// Hiding passwords written into SQL text, for dumps of the messages that
// carry statements. Once wallet references are substituted, a statement
// holds the password in clear between the quotes of its PASSWORD clause.
#ifndef OXLEN_COMMON_WALLET_PASSWORD_CLAUSE_MASK_H
#define OXLEN_COMMON_WALLET_PASSWORD_CLAUSE_MASK_H

#include <string>

namespace oxlen {

// What a masked password clause shows between its quotes.
extern const char passwordClauseMask[]; // "********"

// `sql` with the quoted text after every PASSWORD keyword (any letter case,
// optionally after blanks and an opening parenthesis, as in the wallet's
// PASSWORD ( '...' ) clauses and in PASSWORD '...' or PASSWORD E'...')
// replaced by '********' (E'********'), whatever its length; a doubled quote,
// and in an escape string a backslash-escaped one, stays inside the text,
// and a quote that is never closed hides the rest of the statement. The word
// inside a quoted text or a quoted name starts no clause; quotes inside
// comments, escape strings, texts and names never change what counts as
// quoted after them, and a clause inside a comment is masked too. The rest
// of the text is unchanged. Never throws: should the search itself fail,
// the whole text gives way to the mask.
std::string maskPasswordClauses(const std::string& sql) noexcept;

} // namespace oxlen

#endif
