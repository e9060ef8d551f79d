// libFuzzer entry: arbitrary bytes as a password or an SQL statement that a
// user wrote, through the wallet references and the SQL text mask.
//
// The wallet is the test stand-in library, holding a few entries: a plain
// value, a reference to it (a chain), a value with a quote (refused inside
// SQL) and an entry that refers to itself (the chain limit). Each input is
// checked as
//   - a password: isWalletReference says exactly what it promises, and
//     resolveWalletPassword refuses a non-reference with its text;
//   - a statement: substituteWalletPasswordsInSql, then maskSqlText of the
//     input and of the rewritten statement. A masked text is the text itself
//     or, when hidden, its first word and " ********" or the mask alone; it is
//     hidden whenever it holds "password" or "passwd" in any ASCII case or
//     "$qvwallet(" (found here by plain searches, not by the mask's own
//     reading); a statement the rewrite filled a value into is hidden both
//     as written and as rewritten.
// None of these may throw, crash or hang. The stored values are texts that
// no input holds by chance: a rewritten statement that holds one the input
// did not hold was filled in, and must not show it either way.
#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/wallet/sql_text_mask.h"
#include "common/wallet/wallet_references.h"
#include "tests/wallet/standin_fixture.h"

namespace {

const char* const kStoredValues[] = {"Pw1-fuzz-db-secret", "Pw2-fuzz-quo'te"};

void setUpWallet() {
    // The wallet client unloads the library after each use; libFuzzer keeps
    // the coverage counters of every module it has seen, so the stand-in
    // stays loaded for the whole run.
    if (!dlopen(wallettest::Standin::instance().libraryPath().c_str(), RTLD_NOW | RTLD_NODELETE))
        std::abort();
    wallettest::Standin::instance().secretsAre({{"db", kStoredValues[0]},
                                                {"chain", "$qvwallet(db)"},
                                                {"quote", kStoredValues[1]},
                                                {"loop", "$qvwallet(loop)"}});
}

bool asciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether `shown` is what the mask may make of `text`: the text itself, the
// mask alone, or the whole run of ASCII letters that begins the text after
// ASCII white space, then " ********"; and a text that holds one of the words
// or a wallet reference is never shown as it is.

bool maskedAsPromised(const std::string& text, const std::string& shown) {
    std::string lower = text;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const bool word = lower.find("password") != std::string::npos ||
                      lower.find("passwd") != std::string::npos ||
                      text.find("$qvwallet(") != std::string::npos;
    if (shown == text) return !word;
    if (shown == "********") return true;
    const std::string suffix = " ********";
    if (shown.size() <= suffix.size() ||
        shown.compare(shown.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string first = shown.substr(0, shown.size() - suffix.size());
    const size_t begin = text.find_first_not_of(" \t\n\v\f\r");
    if (begin == std::string::npos || text.compare(begin, first.size(), first) != 0) return false;
    for (char c : first) {
        if (!asciiLetter(c)) return false;
    }
    const size_t after = begin + first.size();
    return after == text.size() || !asciiLetter(text[after]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (setUpWallet(), true);
    (void)ready;
    const std::string text(reinterpret_cast<const char*>(data), size);

    static const std::string prefix = "$qvwallet(";
    const bool reference = text.size() > prefix.size() &&
                           text.compare(0, prefix.size(), prefix) == 0 && text.back() == ')';
    if (oxlen::isWalletReference(text) != reference) std::abort();
    bool ok = true;
    const std::string password = oxlen::resolveWalletPassword(text, ok);
    if (!reference && (ok || password != "The password is not in $qvwallet format")) std::abort();

    if (!maskedAsPromised(text, oxlen::maskSqlText(text))) std::abort();
    ok = false;
    const std::string rewritten = oxlen::substituteWalletPasswordsInSql(text, ok);
    if (!ok) return 0;
    const std::string masked = oxlen::maskSqlText(rewritten);
    if (!maskedAsPromised(rewritten, masked)) std::abort();
    for (const char* value : kStoredValues) {
        if (text.find(value) == std::string::npos && rewritten.find(value) != std::string::npos &&
            (!oxlen::sqlTextIsHidden(text) || masked.find(value) != std::string::npos))
            std::abort();
    }
    return 0;
}
