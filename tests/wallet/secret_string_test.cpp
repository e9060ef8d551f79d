// Secrets leave no copy behind: the storage a SecretString gave up, and the
// stack that the wallet calls used, are searched for the secret after the
// fact, whole or in part (any stretch of it, tests/support/secret_stretches.h).
#include "common/wallet/secret_string.h"

#include <cstring>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "common/wallet/wallet_references.h"
#include "tests/support/secret_stretches.h"
#include "tests/wallet/standin_fixture.h"

namespace {

using oxlen::resolveWalletPassword;
using oxlen::SecretString;
using oxlen::substituteWalletPasswordsInSql;
using oxlen::testsupport::deadStackHolds;
using oxlen::testsupport::holdsAStretchOf;
using oxlen::testsupport::scrubStack;

// Made-up words, whose stretches no other text of the tests holds. Short
// enough to be kept inline by std::string, where a move copies it and leaves
// the source's buffer as it was:
const char kShortSecret[] = "Kq7-Zvrn!x-4Wd";
const char kLongSecret[] = "Trozlik-Vembaq-Hurnsk-Pyxol-Quandrev-88";

// Whether the storage of a string, its whole capacity (the inline buffer
// included), holds a stretch of the secret.
bool storageHolds(const std::string& text, const std::string& secret) {
    return holdsAStretchOf(text.data(), text.capacity(), secret);
}

TEST(SecretStringTest, MovesClearTheStorageTheyLeave) {
    for (const char* secret : {kShortSecret, kLongSecret}) {
        SCOPED_TRACE(secret);
        std::string source(secret);
        SecretString held(std::move(source));
        EXPECT_EQ(held.text(), secret);
        EXPECT_FALSE(storageHolds(source, secret));

        SecretString moved(std::move(held));
        EXPECT_FALSE(storageHolds(held.text(), secret));
        SecretString assigned;
        assigned = std::move(moved);
        EXPECT_FALSE(storageHolds(moved.text(), secret));

        std::string out = assigned.release();
        EXPECT_EQ(out, secret);
        EXPECT_TRUE(assigned.empty());
        EXPECT_FALSE(storageHolds(assigned.text(), secret));
    }
}

// The bytes past the size, up to the capacity, held the secret once: the
// wipe clears them too. The string keeps its buffer throughout (shrinking
// and clearing never reallocate), so its own storage is what is searched.
TEST(SecretStringTest, WipeClearsTheWholeCapacity) {
    for (const bool erase : {false, true}) {
        SCOPED_TRACE(erase ? "erase" : "resize");
        std::string text;
        text.reserve(2 * sizeof kLongSecret);
        text = kLongSecret;
        const char* const buffer = text.data();
        const std::size_t capacity = text.capacity();
        if (erase) {
            text.erase(3);
        } else {
            text.resize(3);
        }
        ASSERT_EQ(buffer, text.data());
        ASSERT_TRUE(holdsAStretchOf(buffer, capacity, kLongSecret)); // the spare part holds it
        SecretString::wipe(text);
        EXPECT_TRUE(text.empty());
        ASSERT_EQ(buffer, text.data());
        EXPECT_FALSE(holdsAStretchOf(buffer, capacity, kLongSecret));
        EXPECT_EQ(std::string(capacity, '\0'), std::string(buffer, capacity));
    }
}

class WalletSecretTraceTest : public wallettest::StandinTest {};

TEST_F(WalletSecretTraceTest, ResolvingLeavesNoCopyOnTheStack) {
    standin().secretsAre(
        {{"short", kShortSecret}, {"chain", "$qvwallet(short)"}, {"long", kLongSecret}});
    const std::string shortSecret(kShortSecret);
    const std::string longSecret(kLongSecret);
    struct Case {
        const char* reference;
        const std::string& secret;
    } cases[] = {
        {"$qvwallet(short)", shortSecret},
        {"$qvwallet(chain)", shortSecret},
        {"$qvwallet(long)", longSecret},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        bool ok = false;
        scrubStack();
        std::string value = resolveWalletPassword(c.reference, ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(value, c.secret);
        EXPECT_FALSE(deadStackHolds(c.secret));
    }
}

TEST_F(WalletSecretTraceTest, SubstitutingLeavesNoCopyOnTheStack) {
    standin().secretsAre({{"s", kShortSecret}});
    const std::string secret(kShortSecret);
    // Short statements too: the rewritten text is itself a secret.
    for (const char* sql :
         {"password('$qvwallet(s)')", "ALTER USER u PASSWORD ( '$qvwallet(s)' )"}) {
        SCOPED_TRACE(sql);
        bool ok = false;
        scrubStack();
        std::string statement = substituteWalletPasswordsInSql(sql, ok);
        EXPECT_TRUE(ok);
        EXPECT_NE(statement.find(secret), std::string::npos);
        EXPECT_FALSE(deadStackHolds(secret));
    }
}

} // namespace
