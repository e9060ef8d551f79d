// The session's login, and a statement whose password the session resolves
// from the wallet, leave no clear credential in memory that they give back
// to the heap, nor, once the session has disconnected, in memory that it
// still holds, against test nodes of their own. A copy is found in part: any
// stretch of a few bytes of the secret (freed_bytes_watch.h). A program of
// its own: freed_bytes_watch.cpp replaces the global operator new and
// delete, and malloc and free.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/export/scripts.h"
#include "tests/e2e/freed_bytes_watch.h"
#include "tests/e2e/no_copy_expected.h"
#include "tests/e2e/session_e2e_util.h"
#include "tests/node/node_cluster.h"
#include "tests/wallet/standin_fixture.h"

namespace oxlen {
namespace e2e {
namespace {

using mule::MuleInterface;

// The secrets are made-up words, so that no stretch of one occurs in any
// other text of a test (a name, a message, another secret): a hit means a
// copy. Longer than any string kept inside its object, so that every copy
// lives in a heap block of its own:
constexpr const char* kLongPassword = "Quozzel-Brimvak-Tefkyn-0517";
constexpr const char* kLongToken = "Hyrrox-Ospvat-Talqen-93";
constexpr const char* kWrongPassword = "Wendrik-Morquat-Ligz-0518";
// Kept inside the objects that hold it (the request message among them), for
// the account kShortUser.
constexpr const char* kShortPassword = "Vrokt-Zimq-4x";
constexpr const char* kShortUser = "brevik";
// Resolved from the wallet inside the session only: the login's password
// (kLongPassword) by "$qvwallet(login)" and a statement's by
// "$qvwallet(clause)".
constexpr const char* kWalletLogin = "$qvwallet(login)";
constexpr const char* kClausePassword = "Gannix-Plozvar-Clathe-41";
// A text of the caller's beside a wallet clause in a statement.
constexpr const char* kCallersText = "Murnbek-Xoltrip-Vasq-77";
// A password in a script line: one lower-case word, as the script check's
// words are.
constexpr const char* kScriptPassword = "vernoxtipplaqumbrizet";

// The wallet entries; called before a test looks for either password, so
// that the test's own copies made here are gone when the watch starts.
void walletHoldsBothPasswords() {
    wallettest::Standin& standin = wallettest::Standin::instance();
    standin.linkNormalLibrary();
    standin.failuresAre("");
    standin.secretsAre({{"login", kLongPassword}, {"clause", kClausePassword}});
}

// A queen that accepts kUser with kLongPassword and with kLongToken, and
// kShortUser with kShortPassword.
const std::string kQueenWithBothCredentials =
    std::string(R"({"nodes": [{"name": "queen", "users": {")") + kUser + R"(": ")" + kLongPassword +
    R"(", ")" + kShortUser + R"(": ")" + kShortPassword + R"("}, "tokens": {")" + kUser +
    R"(": ")" + kLongToken + R"("}}]})";

// The logins each test makes: an accepted and a refused password, a token,
// a password resolved from the wallet. `secret` is what the session must not
// leave: the credential given, or what the wallet resolves it to.
struct CredentialCase {
    const char* name;
    const char* user;
    bool token;
    const char* credential;
    const char* secret;
    bool accepted;
};
const CredentialCase kCredentialCases[] = {
    {"password", kUser, false, kLongPassword, kLongPassword, true},
    {"short password", kShortUser, false, kShortPassword, kShortPassword, true},
    {"refused password", kUser, false, kWrongPassword, kWrongPassword, false},
    {"token", kUser, true, kLongToken, kLongToken, true},
    {"wallet reference", kUser, false, kWalletLogin, kLongPassword, true},
};

// What the watch itself must see: the secret whole, a stretch of its middle
// or of its end alone; a stretch one byte too short is no copy. The secrets
// of this program share no stretch with each other nor with the names the
// tests use.
struct ControlCase {
    const char* name;
    std::string bytes;
    bool found;
};

std::vector<ControlCase> controlCases() {
    const std::string secret = kLongPassword;
    const std::size_t middle = secret.size() / 2 - test::kStretch / 2;
    // Long enough for a block of its own, not kept inside a string object.
    const std::string pad(12, '.');
    return {{"whole", secret, true},
            {"middle", pad + secret.substr(middle, test::kStretch) + pad, true},
            {"end", pad + secret.substr(secret.size() - test::kStretch), true},
            {"too short a stretch", pad + secret.substr(middle, test::kStretch - 1) + pad, false}};
}

void expectSecretsShareNoStretch() {
    const std::string secrets[] = {kLongPassword,   kLongToken,      kWrongPassword, kShortPassword,
                                   kClausePassword, kScriptPassword, kCallersText};
    const std::string names[] = {
        kUser,        kShortUser,          kDatabase,
        kWalletLogin, "$qvwallet(clause)", "ALTER USER oxlen_nobody_here PASSWORD"};
    for (const std::string& a : secrets) {
        for (const std::string& b : secrets) {
            if (&a == &b) continue;
            EXPECT_FALSE(test::sharesAStretch(a, b)) << a << " and " << b;
        }
        for (const std::string& name : names) EXPECT_FALSE(test::sharesAStretch(a, name)) << a;
    }
}

// Each round of the login goes through the credential's copies (the request
// message, its encoding, the HTTP request): none may reach the heap with the
// credential still in it, whether the node accepts it or not.
TEST(LoginMemoryTest, NoFreedBlockHoldsTheCredential) {
    // The watch itself: a freed copy, whole or in part, is seen.
    expectSecretsShareNoStretch();
    test::lookForSecret(kLongPassword);
    for (const ControlCase& c : controlCases()) {
        SCOPED_TRACE(c.name);
        const std::string kept(c.bytes);
        test::startWatch();
        { const std::string copy(kept); }
        test::FreedBlocks seen = test::endWatch();
        ASSERT_EQ(seen.holdingTheSecret, c.found ? 1 : 0);
    }

    walletHoldsBothPasswords();
    testnode::NodeCluster cluster(kQueenWithBothCredentials);
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    for (const CredentialCase& c : kCredentialCases) {
        SCOPED_TRACE(c.name);
        test::lookForSecret(c.secret);
        const String credential(c.credential);
        Ptr<MuleInterface> session =
            newSession(cluster.address("queen"), cluster.port("queen"), nullptr, c.token);
        test::startWatch();
        Ptr<const queen::ClientsErrorInfo> result =
            session->authenticate(kDatabase, c.user, credential);
        test::FreedBlocks seen = test::endWatch();
        EXPECT_EQ(MuleInterface::hasError(result), !c.accepted) << messageOf(result);
        EXPECT_GT(seen.freed, 0) << "no block was freed during the login";
        EXPECT_TRUE(test::noFreedBlockHeldIt(seen));
        session->disconnect();
    }
}

// A connected session keeps the credential (a cancel logs in again with it);
// once it has disconnected, no block it still holds may keep it, where a
// later dump of the process would show it, though the session object itself
// lives on.
TEST(LoginMemoryTest, DisconnectedSessionHoldsNoCopyOfTheCredential) {
    // The record itself: a copy alive at its end, whole or in part, is seen.
    test::lookForSecret(kLongPassword);
    for (const ControlCase& c : controlCases()) {
        SCOPED_TRACE(c.name);
        test::startLiveRecord();
        const std::string copy(c.bytes);
        test::LiveBlocks kept = test::endLiveRecord();
        ASSERT_EQ(kept.holdingTheSecret, c.found ? 1 : 0);
    }

    walletHoldsBothPasswords();
    testnode::NodeCluster cluster(kQueenWithBothCredentials);
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    for (const CredentialCase& c : kCredentialCases) {
        SCOPED_TRACE(c.name);
        test::lookForSecret(c.secret);
        // The test's own copy is made before the record starts.
        const String credential(c.credential);
        Ptr<MuleInterface> session =
            newSession(cluster.address("queen"), cluster.port("queen"), nullptr, c.token);
        test::startLiveRecord();
        Ptr<const queen::ClientsErrorInfo> result =
            session->authenticate(kDatabase, c.user, credential);
        session->disconnect();
        test::LiveBlocks kept = test::endLiveRecord();
        EXPECT_EQ(MuleInterface::hasError(result), !c.accepted) << messageOf(result);
        EXPECT_TRUE(test::noHeldBlockKeepsIt(kept));
    }
}

// A statement whose PASSWORD clause names a wallet entry is sent with the
// resolved password, which goes through copies of its own (the substituted
// text, the text that decides whether it is a COPY, the request message):
// none may reach the heap with the password still in it, nor stay in a block
// the session holds once it has disconnected. PostgreSQL has no
// parenthesised PASSWORD clause and refuses the statement at its
// parenthesis: the statement was resolved and sent, not refused by the
// wallet. A long text after the reference, or a second reference, makes a
// text that is built up piece by piece outgrow its first buffer after the
// password is in it. Once a wallet password is in, the whole statement is a
// secret: a text of the caller's beside the clause is cleared as well, the
// statement as given included once the substituted one replaces it. A
// statement prepared goes the same way; the test node has no prepare call and
// refuses it once the request has come.
TEST(LoginMemoryTest, StatementWithAWalletPasswordLeavesNoCopyOfIt) {
    walletHoldsBothPasswords();
    testnode::NodeCluster cluster(kQueenWithBothCredentials);
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    const std::string clause = " PASSWORD ( '$qvwallet(clause)' )";
    const struct {
        std::string text;
        const char* secret;
    } statements[] = {
        {"ALTER USER oxlen_nobody_here" + clause, kClausePassword},
        {"ALTER USER oxlen_nobody_here" + clause + " /* " + std::string(400, 'x') + " */",
         kClausePassword},
        {"ALTER USER oxlen_nobody_here" + clause + clause, kClausePassword},
        {"ALTER USER oxlen_nobody_here" + clause + " /* " + kCallersText + " */", kCallersText},
    };
    for (const bool prepared : {false, true}) {
        for (const auto& s : statements) {
            SCOPED_TRACE((prepared ? "prepare: " : "execute: ") + s.text);
            Ptr<MuleInterface> session =
                newSession(cluster.address("queen"), cluster.port("queen"));
            ASSERT_FALSE(
                MuleInterface::hasError(session->authenticate(kDatabase, kUser, kLongPassword)));
            test::lookForSecret(s.secret);
            const String statement(s.text);
            test::startLiveRecord();
            test::startWatch();
            Ptr<const queen::ClientsErrorInfo> result =
                prepared ? session->prepare("oxlen_plan", statement) : session->execute(statement);
            test::FreedBlocks seen = test::endWatch();
            session->disconnect();
            test::LiveBlocks kept = test::endLiveRecord();
            if (prepared) {
                EXPECT_TRUE(MuleInterface::hasError(result));
            } else {
                EXPECT_EQ(stateOf(result), "42601") << messageOf(result);
                EXPECT_EQ(messageOf(result), "syntax error at or near \"(\"");
            }
            EXPECT_GT(seen.freed, 0) << "no block was freed during the statement";
            EXPECT_TRUE(test::noFreedBlockHeldIt(seen));
            EXPECT_TRUE(test::noHeldBlockKeepsIt(kept));
        }
    }
}

// A cancel logs in again, in a second session, with a copy of the session's
// credential: neither that copy nor the second session's reaches the heap
// with the credential still in it. The test node refuses to cancel a
// statement that is not running, once the second session has logged in.
TEST(LoginMemoryTest, CancelLeavesNoCopyOfTheCredential) {
    walletHoldsBothPasswords();
    testnode::NodeCluster cluster(kQueenWithBothCredentials);
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    for (const CredentialCase& c : kCredentialCases) {
        if (!c.accepted) continue;
        SCOPED_TRACE(c.name);
        test::lookForSecret(c.secret);
        const String credential(c.credential);
        Ptr<MuleInterface> session =
            newSession(cluster.address("queen"), cluster.port("queen"), nullptr, c.token);
        ASSERT_FALSE(MuleInterface::hasError(session->authenticate(kDatabase, c.user, credential)));
        test::startWatch();
        Ptr<const queen::ClientsErrorInfo> result = session->cancelQuery(1, 1);
        test::FreedBlocks seen = test::endWatch();
        session->disconnect();
        EXPECT_EQ(messageOf(result), "no running statement 1 of queen process 1");
        EXPECT_GT(seen.freed, 0) << "no block was freed during the cancel";
        EXPECT_TRUE(test::noFreedBlockHeldIt(seen));
    }
}

// A begin or end script line is checked for a COPY before it is sent, in
// several readings; where a reading takes a literal for SQL (an escape
// string read as GBK, a plain literal read with backslash escapes) the texts
// it makes hold the literal's content: none is freed with a password in it.
// The password is one lower-case word, as the check's words are.
TEST(LoginMemoryTest, ScriptCheckLeavesNoCopyOfAPassword) {
    const std::string password = kScriptPassword;
    const std::string lines[] = {
        "ALTER ROLE u PASSWORD E'\xE2\x82\xAC\\' " + password + " ';",
        "ALTER ROLE u PASSWORD 'a\\' " + password + " ';",
        "ALTER ROLE u PASSWORD '" + password + "';",
    };
    for (const std::string& text : lines) {
        SCOPED_TRACE(text);
        test::lookForSecret(password);
        const String line(text);
        test::startWatch();
        const MuleInterface::CopyMode mode = scriptLineCopyMode(line);
        test::FreedBlocks seen = test::endWatch();
        EXPECT_EQ(MuleInterface::NoCopy, mode);
        EXPECT_GT(seen.freed, 0) << "no block was freed during the check";
        EXPECT_TRUE(test::noFreedBlockHeldIt(seen));
    }
}

} // namespace
} // namespace e2e
} // namespace oxlen
