// libFuzzer entry: arbitrary bytes as a password or an SQL statement that a
// user wrote, through the wallet references and the password-clause mask.
//
// The wallet is the test stand-in library, holding a few entries: a plain
// value, a reference to it (a chain), a value with a quote (refused inside
// SQL) and an entry that refers to itself (the chain limit). Each input is
// checked as
//   - a password: isWalletReference says exactly what it promises, and
//     resolveWalletPassword refuses a non-reference with its text;
//   - a statement: substituteWalletPasswordsInSql, then maskPasswordClauses
//     of the input and of the rewritten statement.
// None of these may throw, crash or hang. The stored values are texts that
// no input holds by chance: a rewritten statement whose input did not hold a
// stored value must not show it once masked, since the mask is what keeps
// the resolved passwords out of every dump of a statement.
#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/wallet/password_clause_mask.h"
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

    ok = false;
    const std::string rewritten = oxlen::substituteWalletPasswordsInSql(text, ok);
    const std::string maskedInput = oxlen::maskPasswordClauses(text);
    if (!ok) return 0;
    const std::string masked = oxlen::maskPasswordClauses(rewritten);
    for (const char* value : kStoredValues) {
        if (text.find(value) == std::string::npos && masked.find(value) != std::string::npos)
            std::abort();
    }
    (void)maskedInput;
    return 0;
}
