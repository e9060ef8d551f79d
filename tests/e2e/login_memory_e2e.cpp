// The session's login, and a statement whose password the session resolves
// from the wallet, leave no clear credential in memory that they give back
// to the heap, nor, once the session has disconnected, in memory that it
// still holds, against test nodes of their own. A program of its own:
// freed_bytes_watch.cpp replaces the global operator new and delete.
#include <string>

#include <gtest/gtest.h>

#include "clients/export/scripts.h"
#include "tests/e2e/freed_bytes_watch.h"
#include "tests/e2e/session_e2e_util.h"
#include "tests/node/node_cluster.h"
#include "tests/wallet/standin_fixture.h"

namespace oxlen {
namespace e2e {
namespace {

using mule::MuleInterface;

// Longer than any string kept inside its object, so that every copy lives in
// a heap block of its own.
constexpr const char* kLongPassword = "Quill-Marmot-Ligature-0517";
constexpr const char* kLongToken = "Heron-Osprey-Tally-Token-93";
constexpr const char* kWrongPassword = "Wrong-Marmot-Ligature-0518";
// Resolved from the wallet inside the session only: the login's password
// (kLongPassword) by "$qvwallet(login)" and a statement's by
// "$qvwallet(clause)".
constexpr const char* kWalletLogin = "$qvwallet(login)";
constexpr const char* kClausePassword = "Gannet-Plover-Clause-Secret-41";

// The wallet entries; called before a test looks for either password, so
// that the test's own copies made here are gone when the watch starts.
void walletHoldsBothPasswords() {
    wallettest::Standin& standin = wallettest::Standin::instance();
    standin.linkNormalLibrary();
    standin.failuresAre("");
    standin.secretsAre({{"login", kLongPassword}, {"clause", kClausePassword}});
}

// A queen that accepts kUser with kLongPassword and with kLongToken.
const std::string kQueenWithBothCredentials =
    std::string(R"({"nodes": [{"name": "queen", "users": {")") + kUser + R"(": ")" + kLongPassword +
    R"("}, "tokens": {")" + kUser + R"(": ")" + kLongToken + R"("}}]})";

// The logins each test makes: an accepted and a refused password, a token,
// a password resolved from the wallet. `secret` is what the session must not
// leave: the credential given, or what the wallet resolves it to.
struct CredentialCase {
    const char* name;
    bool token;
    const char* credential;
    const char* secret;
    bool accepted;
};
const CredentialCase kCredentialCases[] = {
    {"password", false, kLongPassword, kLongPassword, true},
    {"refused password", false, kWrongPassword, kWrongPassword, false},
    {"token", true, kLongToken, kLongToken, true},
    {"wallet reference", false, kWalletLogin, kLongPassword, true},
};

// Each round of the login goes through the credential's copies (the request
// message, its encoding, the HTTP request): none may reach the heap with the
// credential still in it, whether the node accepts it or not.
TEST(LoginMemoryTest, NoFreedBlockHoldsTheCredential) {
    // The watch itself: a freed copy is seen.
    {
        test::lookForFreedBytes(kLongPassword);
        const std::string kept(kLongPassword);
        test::startWatch();
        { const std::string copy(kept); }
        test::FreedBlocks seen = test::endWatch();
        ASSERT_EQ(seen.holdingTheBytes, 1) << "the watch does not see a freed copy";
    }

    walletHoldsBothPasswords();
    testnode::NodeCluster cluster(kQueenWithBothCredentials);
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    for (const CredentialCase& c : kCredentialCases) {
        SCOPED_TRACE(c.name);
        test::lookForFreedBytes(c.secret);
        const String credential(c.credential);
        Ptr<MuleInterface> session =
            newSession(cluster.address("queen"), cluster.port("queen"), nullptr, c.token);
        test::startWatch();
        Ptr<const queen::ClientsErrorInfo> result =
            session->authenticate(kDatabase, kUser, credential);
        test::FreedBlocks seen = test::endWatch();
        EXPECT_EQ(MuleInterface::hasError(result), !c.accepted) << messageOf(result);
        EXPECT_GT(seen.deleted, 0) << "no block was freed during the login";
        EXPECT_EQ(seen.holdingTheBytes, 0)
            << seen.holdingTheBytes << " of " << seen.deleted << " freed blocks held it";
        session->disconnect();
    }
}

// A connected session keeps the credential (a cancel logs in again with it);
// once it has disconnected, no block it still holds may keep it, where a
// later dump of the process would show it, though the session object itself
// lives on.
TEST(LoginMemoryTest, DisconnectedSessionHoldsNoCopyOfTheCredential) {
    // The record itself: a copy alive at its end is seen.
    {
        test::lookForFreedBytes(kLongPassword);
        test::startLiveRecord();
        const std::string copy(kLongPassword);
        test::LiveBlocks kept = test::endLiveRecord();
        ASSERT_EQ(kept.holdingTheBytes, 1) << "the record does not see a live copy";
    }

    walletHoldsBothPasswords();
    testnode::NodeCluster cluster(kQueenWithBothCredentials);
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    for (const CredentialCase& c : kCredentialCases) {
        SCOPED_TRACE(c.name);
        test::lookForFreedBytes(c.secret);
        // The test's own copy is made before the record starts.
        const String credential(c.credential);
        Ptr<MuleInterface> session =
            newSession(cluster.address("queen"), cluster.port("queen"), nullptr, c.token);
        test::startLiveRecord();
        Ptr<const queen::ClientsErrorInfo> result =
            session->authenticate(kDatabase, kUser, credential);
        session->disconnect();
        test::LiveBlocks kept = test::endLiveRecord();
        EXPECT_EQ(MuleInterface::hasError(result), !c.accepted) << messageOf(result);
        ASSERT_TRUE(kept.complete) << "more blocks alive at once than the record holds";
        EXPECT_EQ(kept.holdingTheBytes, 0)
            << kept.holdingTheBytes << " of " << kept.alive << " blocks still held keep it";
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
// password is in it.
TEST(LoginMemoryTest, StatementWithAWalletPasswordLeavesNoCopyOfIt) {
    walletHoldsBothPasswords();
    testnode::NodeCluster cluster(kQueenWithBothCredentials);
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    const std::string clause = " PASSWORD ( '$qvwallet(clause)' )";
    const std::string statements[] = {
        "ALTER USER oxlen_nobody_here" + clause,
        "ALTER USER oxlen_nobody_here" + clause + " /* " + std::string(400, 'x') + " */",
        "ALTER USER oxlen_nobody_here" + clause + clause,
    };
    for (const std::string& text : statements) {
        SCOPED_TRACE(text);
        Ptr<MuleInterface> session = newSession(cluster.address("queen"), cluster.port("queen"));
        ASSERT_FALSE(
            MuleInterface::hasError(session->authenticate(kDatabase, kUser, kLongPassword)));
        test::lookForFreedBytes(kClausePassword);
        const String statement(text);
        test::startLiveRecord();
        test::startWatch();
        Ptr<const queen::ClientsErrorInfo> result = session->execute(statement);
        test::FreedBlocks seen = test::endWatch();
        session->disconnect();
        test::LiveBlocks kept = test::endLiveRecord();
        EXPECT_EQ(stateOf(result), "42601") << messageOf(result);
        EXPECT_EQ(messageOf(result), "syntax error at or near \"(\"");
        EXPECT_GT(seen.deleted, 0) << "no block was freed during the statement";
        EXPECT_EQ(seen.holdingTheBytes, 0)
            << seen.holdingTheBytes << " of " << seen.deleted << " freed blocks held it";
        ASSERT_TRUE(kept.complete) << "more blocks alive at once than the record holds";
        EXPECT_EQ(kept.holdingTheBytes, 0)
            << kept.holdingTheBytes << " of " << kept.alive << " blocks still held keep it";
    }
}

// A begin or end script line is checked for a COPY before it is sent, in
// several readings; where a reading takes a literal for SQL (an escape
// string read as GBK, a plain literal read with backslash escapes) the texts
// it makes hold the literal's content: none is freed with a password in it.
// The password is one lower-case word, as the check's words are.
TEST(LoginMemoryTest, ScriptCheckLeavesNoCopyOfAPassword) {
    const std::string password = "quillmarmotligaturepassword";
    const std::string lines[] = {
        "ALTER ROLE u PASSWORD E'\xE2\x82\xAC\\' " + password + " ';",
        "ALTER ROLE u PASSWORD 'a\\' " + password + " ';",
        "ALTER ROLE u PASSWORD '" + password + "';",
    };
    for (const std::string& text : lines) {
        SCOPED_TRACE(text);
        test::lookForFreedBytes(password);
        const String line(text);
        test::startWatch();
        const MuleInterface::CopyMode mode = scriptLineCopyMode(line);
        test::FreedBlocks seen = test::endWatch();
        EXPECT_EQ(MuleInterface::NoCopy, mode);
        EXPECT_GT(seen.deleted, 0) << "no block was freed during the check";
        EXPECT_EQ(seen.holdingTheBytes, 0)
            << seen.holdingTheBytes << " of " << seen.deleted << " freed blocks held it";
    }
}

} // namespace
} // namespace e2e
} // namespace oxlen
