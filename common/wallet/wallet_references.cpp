/*
 * Resolves $qvwallet(<name>) references into the secrets stored under them, both for a single
 * password and for PASSWORD clauses inside SQL text. resolveChain repeats one-step lookups through
 * resolveWalletReferenceOnce, which unescapes the name with walletEntryName and asks a newly
 * created wallet object for the value. The two public resolvers wrap the chain and turn every
 * exception into ok false and a message. Intermediate values live in SecretString objects, so they
 * are cleared when replaced, and the SQL rewrite builds the statement in new storage after each
 * insertion.
 */
#include "common/wallet/wallet_references.h"

#include <cstring>
#include <memory>
#include <new>

#include "common/wallet/qv_wallet.h"
#include "common/wallet/wallet_clause_scanner.h"
#include "common/wallet/wallet_exceptions.h"

namespace oxlen {

namespace {

const char referencePrefix[] = "$qvwallet(";
const std::size_t referencePrefixLength = 10;
const int chainLimit = 16;

std::string failureText(const char* detail) {
    return std::string("The QV Wallet lookup failed: ") + detail;
}

// The search set is three characters long: a quote, a backslash and a NUL. The explicit length is
// what keeps the NUL in it.
bool unsafeInSql(const std::string& value) {
    return value.find_first_of(std::string("'\\\0", 3)) != std::string::npos;
}

// Resolves `reference` and every reference it leads to. Returns the value
// (ok true) or the failure text (ok false); wallet failures only, other
// exceptions pass on.
SecretString resolveChain(SecretString current, bool& ok) {
    // Only the first value must be a reference; after that the loop ends as soon as a looked-up
    // value is not one.
    if (!isWalletReference(current.text())) {
        ok = false;
        return SecretString(std::string("The password is not in $qvwallet format"));
    }
    int count = 0;
    while (isWalletReference(current.text())) {
        current = resolveWalletReferenceOnce(current.text(), ok);
        if (!ok) {
            return current;
        }
        // count reaches 17 only on the seventeenth successful lookup. A chain of exactly 16
        // references that ends in a plain value is therefore accepted.
        if (++count == chainLimit + 1) {
            ok = false;
            return SecretString(std::string("Too many iterations in QV Wallet"));
        }
    }
    return current;
}

} // namespace

bool isWalletReference(const std::string& text) noexcept {
    return !text.empty() && text.compare(0, referencePrefixLength, referencePrefix) == 0 &&
           text.back() == ')' && text.size() > referencePrefixLength;
}

std::string walletEntryName(const std::string& value) {
    // The value may be the secret of an earlier lookup: the copy is cleared.
    SecretString escaped(
        isWalletReference(value)
            ? value.substr(referencePrefixLength, value.size() - referencePrefixLength - 1)
            : std::string(value));
    const std::string& text = escaped.text();
    std::string name;
    name.reserve(text.size());
    // Example: "$qvwallet(a\)b\x)" has the inner text "a\)b\x", which gives "a)b\x". The escaped
    // parenthesis loses its backslash, while the unknown escape and a trailing lone backslash keep
    // theirs.
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            char next = text[i + 1];
            if (next == '$' || next == '(' || next == ')' || next == '\\') {
                name.push_back(next);
                ++i;
                continue;
            }
        }
        name.push_back(c);
    }
    return name;
}

SecretString resolveWalletReferenceOnce(const std::string& value, bool& ok) {
    ok = false;
    SecretString name(walletEntryName(value));
    try {
        // A wallet object is created for each lookup and destroyed when this scope ends, including
        // when it ends by a throw.
        std::unique_ptr<Morvenic_QvWallet::IQvWalletV1> wallet(
            new Morvenic_QvWallet::PrivateStuff::QvWallet_t);
        Morvenic_QvWallet::LockedBufferHolder secret = wallet->getStringValue(name.text());
        SecretString result(reinterpret_cast<const char*>(secret->data()), secret->size());
        ok = true;
        return result;
    } catch (const Morvenic_QvWallet::QvWalletException& e) {
        ok = false;
        return SecretString(std::string(e.what()));
    }
}

std::string resolveWalletPassword(std::string value, bool& ok) noexcept {
    try {
        return resolveChain(SecretString(std::move(value)), ok).release();
    } catch (const std::bad_alloc&) {
        ok = false;
        return "An out of memory condition exists.";
    } catch (const std::exception& e) {
        ok = false;
        return failureText(e.what());
    } catch (...) {
        ok = false;
        return failureText("unknown error");
    }
}

bool walletReferenceHoldsQuote(const std::string& sql) noexcept {
    // The rewrite goes on after each value it puts in, that is at the end of
    // the reference it replaced: the same clauses are found here.
    WalletClauseScanner scanner(sql);
    WalletClause clause;
    for (std::size_t from = 0; scanner.findClause(from, clause); from = clause.referenceEnd) {
        const char* begin = sql.data() + clause.referenceBegin;
        // Only the bytes from referenceBegin up to referenceEnd are searched for a quote.
        if (std::memchr(begin, '\'', clause.referenceEnd - clause.referenceBegin)) return true;
    }
    return false;
}

std::string substituteWalletPasswordsInSql(std::string sql, bool& ok) noexcept {
    // Once a value is in, the statement is a secret: every copy is cleared.
    SecretString current(std::move(sql));
    try {
        std::size_t searchFrom = 0;
        for (;;) {
            const std::string& text = current.text();
            WalletClause clause;
            // When no further clause is found, the statement with every value put in so far is the
            // result, and ok keeps the value set by the last substitution or by the caller.
            if (!WalletClauseScanner(text).findClause(searchFrom, clause)) {
                return current.release();
            }
            const std::size_t position = clause.referenceBegin;
            std::string referenceText =
                text.substr(position, clause.referenceEnd - clause.referenceBegin);

            // resolveChain sets ok. On failure, the wallet's or the chain's message is returned
            // instead of the statement.
            SecretString resolved = resolveChain(SecretString(std::string(referenceText)), ok);
            if (!ok) {
                return resolved.release();
            }
            // A quote, a backslash or a NUL in the value could end the SQL literal early, so such
            // a value is refused, and the message names only the reference.
            if (unsafeInSql(resolved.text())) {
                ok = false;
                return "The value of the QV Wallet reference " + referenceText +
                       " contains a single quote, a backslash or a NUL character and cannot be "
                       "put into the statement";
            }
            // Build the new text in fresh storage so that no copy of earlier
            // values stays behind in a reallocated buffer.
            std::string next;
            next.reserve(text.size() - referenceText.size() + resolved.size());
            next.append(text, 0, position);
            next.append(resolved.text());
            next.append(text, position + referenceText.size(), std::string::npos);
            // Example: a reference at position 20 replaced by a 5-byte value resumes the search at
            // 25, so the inserted value is never scanned.
            searchFrom = position + resolved.size();
            current = SecretString(std::move(next));
        }
    } catch (const std::bad_alloc&) {
        // The partly rewritten statement may already hold secrets, so it is wiped before the
        // message is returned.
        current.wipe();
        ok = false;
        return "An out of memory condition exists.";
    } catch (const std::exception& e) {
        current.wipe();
        ok = false;
        return failureText(e.what());
    } catch (...) {
        current.wipe();
        ok = false;
        return failureText("unknown error");
    }
}

} // namespace oxlen
