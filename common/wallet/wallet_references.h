// Wallet references: a password written as $qvwallet(<name>) stands for the
// secret that the Morvenic Wallet keeps under <name>. These are the wallet
// client's entry points for the rest of the program.
//
// None of the resolving functions throws: each reports through `ok` and its
// result, which is the value when `ok` is true and a message for the user
// when it is false. Results are never logged here. Every copy of a secret
// made on the way (the inline buffers of short strings included) is cleared
// before the call returns; the returned text is the caller's to clear.
#ifndef OXLEN_COMMON_WALLET_WALLET_REFERENCES_H
#define OXLEN_COMMON_WALLET_WALLET_REFERENCES_H

#include <string>

#include "common/wallet/secret_string.h"

namespace oxlen {

// True when `text` is non-empty, begins with exactly "$qvwallet(" and ends
// with ")". Nothing else is checked.
bool isWalletReference(const std::string& text) noexcept;

// Resolves a reference, and again while the value is itself a reference, up
// to 16 lookups; a 17th successful lookup gives "Too many iterations in QV
// Wallet". A non-reference gives "The password is not in $qvwallet format".
// A failed lookup gives the wallet's message.
std::string resolveWalletPassword(std::string value, bool& ok) noexcept;

// Replaces the reference inside every PASSWORD ( '$qvwallet(<name>)' )
// clause of `sql` (any letter case and spacing; the clauses that
// WalletClauseScanner finds, and containsWalletPasswordClause tells whether
// there is one) by the resolved password,
// between the clause's quotes; the rest of the text is unchanged. A value
// that holds a single quote, a backslash or a NUL byte would change the
// statement and is refused (ok false, a message naming the reference). Text
// after an inserted value is searched on, never the value itself.
// When no clause is found at all the text is returned and `ok` is left as
// it was (callers set it to false and call this only after finding a
// clause). On failure the result is the message and no part of the
// statement.
std::string substituteWalletPasswordsInSql(std::string sql, bool& ok) noexcept;

// Whether a reference of a clause in `sql` (one that
// substituteWalletPasswordsInSql would fill in) holds a single quote. A
// reference ends at the first ")'" that blanks and a ")" follow, so one with
// a quote in it has run past its own literal into the rest of the
// statement, and a message that names it ("The string "<name>" is not in the
// wallet.") may quote any of that.
bool walletReferenceHoldsQuote(const std::string& sql) noexcept;

// One lookup: the value stored under the reference's name (or under `value`
// itself when it is not a reference). Wallet failures give ok false and the
// wallet's message; other exceptions (out of memory, malformed UTF-8 in the
// wallet's set-up) pass to the caller. The value comes in a SecretString so
// that no copy of it is left behind on the way.
SecretString resolveWalletReferenceOnce(const std::string& value, bool& ok);

// The entry name of a reference: the text between "$qvwallet(" and the final
// ")" with \$ \( \) \\ read as the second character; any other backslash
// stays. A non-reference is unescaped whole.
std::string walletEntryName(const std::string& value);

} // namespace oxlen

#endif
