#include "common/wallet/wallet_references.h"

#include <cstring>
#include <memory>
#include <new>

#include <boost/regex.hpp>

#include "common/platform/locked_memory.h"
#include "common/wallet/qv_wallet.h"
#include "common/wallet/wallet_exceptions.h"

namespace oxlen {

// Boost Perl syntax with default flags; std::regex would match differently.
// Inside the brackets "|", "." and "^" are ordinary characters, so
// [.|^\x00-\xff] is any byte and [ |\s] a blank, a bar or white space.
const char walletPasswordClausePattern[] =
    R"([p|P][a|A][s|S][s|S][w|W][o|O][r|R][d|D][ |\s]*\([ |\s]*'\$qvwallet\([.|^\x00-\xff]+?\)'[ |\s]*\))";

namespace {

const char referencePrefix[] = "$qvwallet(";
const std::size_t referencePrefixLength = 10;
const int chainLimit = 16;

// The reference inside a clause: up to the ")" followed by the closing
// quote, optional white space and the clause's final ")".
const char referencePattern[] = R"(\$qvwallet\([.|^\x00-\xff]+?\)(?='[ |\s]*\)$))";

// Clears a string we own before it goes, so a secret does not linger in
// freed memory.
void wipe(std::string& text) {
    platform::secureZero(&text[0], text.size());
    text.clear();
}

std::string failureText(const char* detail) {
    return std::string("The QV Wallet lookup failed: ") + detail;
}

bool unsafeInSql(const std::string& value) {
    return value.find_first_of(std::string("'\\\0", 3)) != std::string::npos;
}

} // namespace

bool isWalletReference(const std::string& text) noexcept {
    return !text.empty() && text.compare(0, referencePrefixLength, referencePrefix) == 0 &&
           text.back() == ')' && text.size() > referencePrefixLength;
}

std::string walletEntryName(const std::string& value) {
    std::string escaped =
        isWalletReference(value)
            ? value.substr(referencePrefixLength, value.size() - referencePrefixLength - 1)
            : value;
    std::string name;
    name.reserve(escaped.size());
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        char c = escaped[i];
        if (c == '\\' && i + 1 < escaped.size()) {
            char next = escaped[i + 1];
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

std::string resolveWalletReferenceOnce(std::string value, bool& ok) {
    ok = false;
    std::string name = walletEntryName(value);
    try {
        std::unique_ptr<Morvenic_QvWallet::IQvWalletV1> wallet(
            new Morvenic_QvWallet::PrivateStuff::QvWallet_t);
        Morvenic_QvWallet::LockedBufferHolder secret = wallet->getStringValue(name);
        std::string result;
        result.reserve(secret->size());
        result.append(reinterpret_cast<const char*>(secret->data()), secret->size());
        ok = true;
        return result;
    } catch (const Morvenic_QvWallet::QvWalletException& e) {
        ok = false;
        return e.what();
    }
}

std::string resolveWalletPassword(std::string value, bool& ok) noexcept {
    try {
        if (!isWalletReference(value)) {
            ok = false;
            return "The password is not in $qvwallet format";
        }
        std::string current = std::move(value);
        int count = 0;
        while (isWalletReference(current)) {
            std::string next = resolveWalletReferenceOnce(current, ok);
            wipe(current);
            current = std::move(next);
            if (!ok) {
                return current;
            }
            if (++count == chainLimit + 1) {
                wipe(current);
                ok = false;
                return "Too many iterations in QV Wallet";
            }
        }
        return current;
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

std::string substituteWalletPasswordsInSql(std::string sql, bool& ok) noexcept {
    std::string current = std::move(sql);
    try {
        const boost::regex clauseExpression(walletPasswordClausePattern);
        const boost::regex referenceExpression(referencePattern);
        std::size_t searchFrom = 0;
        for (;;) {
            boost::smatch clause;
            boost::match_flag_type flags = searchFrom == 0
                                               ? boost::match_default
                                               : boost::match_default | boost::match_prev_avail;
            if (!boost::regex_search(current.cbegin() + searchFrom, current.cend(), clause,
                                     clauseExpression, flags)) {
                return current;
            }
            std::size_t clausePosition = searchFrom + clause.position(std::size_t(0));
            std::string clauseText = clause.str(0);
            boost::smatch reference;
            if (!boost::regex_search(clauseText, reference, referenceExpression)) {
                ok = true;
                return current;
            }
            std::string referenceText = reference.str(0);
            std::size_t position = clausePosition + reference.position(std::size_t(0));

            std::string resolved = resolveWalletPassword(referenceText, ok);
            if (!ok) {
                wipe(current);
                return resolved;
            }
            if (unsafeInSql(resolved)) {
                wipe(resolved);
                wipe(current);
                ok = false;
                return "The value of the QV Wallet reference " + referenceText +
                       " contains a single quote, a backslash or a NUL character and cannot be "
                       "put into the statement";
            }
            // Build the new text in fresh storage so that no copy of earlier
            // values stays behind in a reallocated buffer.
            std::string next;
            next.reserve(current.size() - referenceText.size() + resolved.size());
            next.append(current, 0, position);
            next.append(resolved);
            next.append(current, position + referenceText.size(), std::string::npos);
            searchFrom = position + resolved.size();
            wipe(resolved);
            wipe(current);
            current = std::move(next);
        }
    } catch (const std::bad_alloc&) {
        wipe(current);
        ok = false;
        return "An out of memory condition exists.";
    } catch (const std::exception& e) {
        wipe(current);
        ok = false;
        return failureText(e.what());
    } catch (...) {
        wipe(current);
        ok = false;
        return failureText("unknown error");
    }
}

} // namespace oxlen
