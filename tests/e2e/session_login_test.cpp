// The session's login roads against the test node: password, token, wallet
// reference (through the stand-in wallet library), the refusals and the
// version check, RPC outcomes that carry no error, TLS settings and the
// login deadline. Single sign-on has its own test with a KDC.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/mule/mule_logger.h"
#include "common/networking/rpc_client.h"
#include "tests/e2e/session_e2e_util.h"
#include "tests/networking/codec_test_util.h"
#include "tests/networking/loopback_test_util.h"
#include "tests/node/node_cluster.h"
#include "tests/support/stopwatch.h"
#include "tests/wallet/standin_fixture.h"

namespace oxlen {
namespace e2e {
namespace {

using mule::MuleInterface;

class SessionLoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fixtureNode("queen", queen_)) << "no default cluster (node fixture)";
    }
    FixtureNode queen_;
};

TEST_F(SessionLoginTest, PasswordLoginAndWhatItRecords) {
    Ptr<MuleInterface> session = newSession(queen_.address, queen_.port);
    Ptr<const queen::ClientsErrorInfo> result = session->authenticate(kDatabase, kUser, kPassword);
    ASSERT_FALSE(MuleInterface::hasError(result)) << messageOf(result);
    EXPECT_TRUE(session->isConnected());
    EXPECT_EQ(session->state(), MuleInterface::Idle);
    EXPECT_EQ(session->serverType(), "Oxlen Database");
    EXPECT_EQ(session->versionString(), "15.10.0 rev:0");
    EXPECT_EQ(session->serverRelease(), "15.10.0");
    ASSERT_TRUE(session->featureVector());
    EXPECT_TRUE(session->featureVector()->hasFeature(4));
    // Connected: success at once, whatever the credentials.
    EXPECT_FALSE(MuleInterface::hasError(session->authenticate(kDatabase, "x", "wrong")));
    session->disconnect();
    EXPECT_FALSE(session->isConnected());
    EXPECT_EQ(stateOf(session->execute("SELECT 1")), "08006");
    // A later authenticate connects and logs in again.
    ASSERT_FALSE(MuleInterface::hasError(session->authenticate(kDatabase, kUser, kPassword)));
    EXPECT_FALSE(MuleInterface::hasError(session->execute("SELECT 1")));
    session->disconnect();
}

// Statements that may carry a password reach the session's log masked,
// whether or not the server accepts them, in both lines that show one.
TEST_F(SessionLoginTest, StatementsInTheLogHideTheirPasswords) {
    std::vector<std::string> lines;
    auto collect = [](void* context, int, const char*, const char*, int, const char* text) {
        static_cast<std::vector<std::string>*>(context)->push_back(text);
    };
    Ptr<MuleInterface> session =
        MuleInterface::create(String(queen_.address), queen_.port, nullptr, nullptr, false,
                              Ptr<mule::MuleLogger>(new mule::MuleLogger(&lines, collect)));
    session->timeoutSecsIs(30);
    ASSERT_FALSE(MuleInterface::hasError(session->authenticate(kDatabase, kUser, kPassword)));
    session->execute("ALTER ROLE no_such_role PASSWORD 'plain-secret'");
    session->describe("CREATE ROLE r2 WITH PASSWORD 'plain-secret'", false);
    session->disconnect();
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("plain-secret"), std::string::npos) << line;
    }
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Executing statement: ALTER ********"), 1);
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(), "Calling execute RPC. Statement : CREATE ********"),
        1);
}

// A refused password leaves the session disconnected: the next authenticate
// presents credentials again instead of answering "Already connected".
TEST_F(SessionLoginTest, RefusedPasswordLeavesSessionDisconnected) {
    Ptr<MuleInterface> session = newSession(queen_.address, queen_.port);
    Ptr<const queen::ClientsErrorInfo> refused = session->authenticate(kDatabase, kUser, "wrong");
    EXPECT_EQ(stateOf(refused), "28P01");
    EXPECT_EQ(messageOf(refused), "invalid user name and/or password");
    EXPECT_FALSE(session->isConnected());
    EXPECT_EQ(stateOf(session->authenticate(kDatabase, kUser, "still wrong")), "28P01");
    ASSERT_FALSE(MuleInterface::hasError(session->authenticate(kDatabase, kUser, kPassword)));
    session->disconnect();
}

// A connection that the transport closed after a failed exchange is no
// longer a login: the next authenticate checks the credentials again.
TEST_F(SessionLoginTest, ConnectionClosedByTheTransportIsNoLongerALogin) {
    testnode::NodeCluster cluster(R"({"nodes": [{"name": "queen",
        "users": {"exporter": "exporter-pass"},
        "faults": [{"name": "status4_close", "method": 4}]}]})");
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    Ptr<MuleInterface> session = newSession(cluster.address("queen"), cluster.port("queen"));
    ASSERT_FALSE(MuleInterface::hasError(session->authenticate(kDatabase, kUser, kPassword)));
    EXPECT_EQ(stateOf(session->execute("SELECT 1")), "08006");
    EXPECT_FALSE(session->isConnected());
    EXPECT_EQ(stateOf(session->authenticate(kDatabase, kUser, "wrong")), "28P01");
    EXPECT_FALSE(MuleInterface::hasError(session->authenticate(kDatabase, kUser, kPassword)));
    session->disconnect();
}

TEST_F(SessionLoginTest, RefusalsAndVersionCheck) {
    testnode::NodeCluster cluster(R"({"nodes": [
        {"name": "queen", "users": {"exporter": "exporter-pass"}, "tokens": {"exporter": "tok-1"}},
        {"name": "old", "users": {"exporter": "exporter-pass"}, "protocol_version": [1, 0]},
        {"name": "v2", "users": {"exporter": "exporter-pass"}, "protocol_version": [2, 0]},
        {"name": "tokenonly", "users": {"exporter": "exporter-pass"}, "expected_auth_type": 3},
        {"name": "mixed", "users": {"exporter": "exporter-pass"}, "expected_auth_type": 2,
         "gss_mixed_mode": true},
        {"name": "noerr", "users": {"exporter": "exporter-pass"},
         "faults": [{"name": "status1_no_error_state", "method": 2}]},
        {"name": "empty", "users": {"exporter": "exporter-pass"},
         "faults": [{"name": "status1_empty_message", "method": 2}]},
        {"name": "status2", "users": {"exporter": "exporter-pass"},
         "faults": [{"name": "status2", "method": 2}]}]})");
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    const std::string mismatch =
        "Version mismatch detected between Trelvane server and this client. Please upgrade your "
        "client to the same version as the Trelvane server you are connecting to.\nIf you are "
        "still having difficulties, please contact either your Trelvane Administrator or Oxlen "
        "Technical Support.";
    struct Case {
        const char* node;
        bool token;
        const char* credential;
        std::string message; // empty: success
        std::string state;
    };
    const std::vector<Case> cases = {
        {"queen", true, "tok-1", "", ""},
        {"queen", true, "tok-2", "invalid user name and/or password", "28P01"},
        {"old", false, kPassword, mismatch, "08006"},
        {"v2", false, kPassword, "", ""},
        {"tokenonly", false, kPassword,
         "Server does not support password based authentication: Username: exporter Database: "
         "oxlen_test",
         "08006"},
        {"mixed", false, kPassword, "", ""},
        {"mixed", true, "tok-1",
         "Server does not support Auth token based authentication: Username: exporter Database: "
         "oxlen_test",
         "08006"},
        // Status 1 without an error to report is never a login.
        {"noerr", false, kPassword, "*", "08006"},
        {"empty", false, kPassword, "*", "08006"},
        {"status2", false, kPassword, "*", "XX000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.node) + (c.token ? " token" : " password"));
        Ptr<MuleInterface> session =
            newSession(cluster.address(c.node), cluster.port(c.node), nullptr, c.token);
        Ptr<const queen::ClientsErrorInfo> result =
            session->authenticate(kDatabase, kUser, c.credential);
        if (c.message.empty()) {
            EXPECT_FALSE(MuleInterface::hasError(result)) << messageOf(result);
            EXPECT_TRUE(session->isConnected());
        } else {
            if (c.message != "*") {
                EXPECT_EQ(messageOf(result), c.message);
            }
            EXPECT_FALSE(messageOf(result).empty());
            EXPECT_EQ(stateOf(result), c.state);
            EXPECT_FALSE(session->isConnected());
        }
        session->disconnect();
    }
}

class SessionWalletLoginTest : public wallettest::StandinTest {};

TEST_F(SessionWalletLoginTest, WalletReferencePassword) {
    FixtureNode queen;
    ASSERT_TRUE(fixtureNode("queen", queen));
    standin().secretsAre({{"exp", kPassword}});
    Ptr<MuleInterface> session = newSession(queen.address, queen.port);
    ASSERT_FALSE(
        MuleInterface::hasError(session->authenticate(kDatabase, kUser, "$qvwallet(exp)")));
    // A statement whose PASSWORD clause cannot be resolved is refused with
    // the wallet's text and never sent.
    Ptr<const queen::ClientsErrorInfo> refused =
        session->execute("ALTER USER x PASSWORD ( '$qvwallet(unknown)' )");
    EXPECT_EQ(stateOf(refused), "QWERR");
    EXPECT_EQ(std::string(refused->errState()->severity()), "ERROR");
    EXPECT_FALSE(messageOf(refused).empty());
    using WalletFailure = MuleInterface::WalletFailure;
    EXPECT_EQ(WalletFailure::Reference, session->walletFailure());
    EXPECT_TRUE(session->isConnected());
    // Of the last statement only: one the server refuses, with any state,
    // and one that succeeds clear it.
    EXPECT_TRUE(MuleInterface::hasError(session->execute("SELECT no_such_column")));
    EXPECT_EQ(WalletFailure::None, session->walletFailure());
    // The reference runs on to the ")'" and ")" at the end, quote and all.
    EXPECT_TRUE(MuleInterface::hasError(
        session->prepare("p", "SELECT set_password('$qvwallet(unknown)'::text), f(')')")));
    EXPECT_EQ(WalletFailure::RunOnReference, session->walletFailure());
    EXPECT_FALSE(MuleInterface::hasError(session->execute("SELECT 1")));
    EXPECT_EQ(WalletFailure::None, session->walletFailure());
    session->disconnect();

    Ptr<MuleInterface> unknown = newSession(queen.address, queen.port);
    Ptr<const queen::ClientsErrorInfo> failed =
        unknown->authenticate(kDatabase, kUser, "$qvwallet(unknown)");
    EXPECT_EQ(stateOf(failed), "08006");
    EXPECT_FALSE(messageOf(failed).empty());
    EXPECT_FALSE(unknown->isConnected());
}

// A statement sent with a resolved wallet password leaves the password in
// none of what the HTTP client keeps of the request, as a login does not;
// a statement without one is kept as sent.
TEST_F(SessionWalletLoginTest, AResolvedStatementPasswordIsClearedOnceSent) {
    FixtureNode queen;
    ASSERT_TRUE(fixtureNode("queen", queen));
    const std::string secret = "Stmt-Secret-77";
    standin().secretsAre({{"stmt", secret}});
    Ptr<MuleInterface> session = newSession(queen.address, queen.port);
    ASSERT_FALSE(MuleInterface::hasError(session->authenticate(kDatabase, kUser, kPassword)));
    auto* rpc = dynamic_cast<net::RpcClientOnSyncHttp*>(session->rpcClient().ptr());
    ASSERT_NE(rpc, nullptr);
    auto keptBody = [&] {
        return testutil::contents(rpc->syncHttpClient()->lastRequest()->body());
    };

    session->execute("ALTER USER nobody_here PASSWORD ( 'plain-one' )");
    EXPECT_NE(keptBody().find("plain-one"), std::string::npos) << "the place looked at";
    const std::string withWallet = "ALTER USER nobody_here PASSWORD ( '$qvwallet(stmt)' )";
    session->execute(withWallet);
    EXPECT_EQ(keptBody().find(secret), std::string::npos) << "execute";
    session->execute("ALTER USER nobody_here PASSWORD ( 'plain-two' )");
    session->prepare("plan", withWallet);
    EXPECT_EQ(keptBody().find(secret), std::string::npos) << "prepare";
    EXPECT_TRUE(session->isConnected());
    session->disconnect();
}

// TLS: self-signed refused unless allowed; a trusted CA file: the node's own
// certificate verifies, another CA's does not; encrypted reads on and off.
TEST_F(SessionLoginTest, TlsSettings) {
    testnode::NodeCluster encrypted(R"({"nodes": [{"name": "queen",
        "users": {"exporter": "exporter-pass"}, "encrypt_responses": true}]})");
    ASSERT_TRUE(encrypted.started()) << encrypted.failure();
    testing_util::TestCertificates other;
    ASSERT_TRUE(other.ok());
    struct Case {
        const char* label;
        std::string address;
        uint16_t port;
        bool encryptReads, selfSigned;
        std::string caFile;
        bool logsIn;
    };
    const std::vector<Case> cases = {
        {"self-signed allowed", queen_.address, queen_.port, false, true, "", true},
        {"self-signed refused", queen_.address, queen_.port, false, false, "", false},
        {"verified by the node's certificate", queen_.address, queen_.port, false, false,
         queen_.certificate, true},
        {"another CA", queen_.address, queen_.port, false, false, other.file("other-ca.crt"),
         false},
        {"encrypted reads", encrypted.address("queen"), encrypted.port("queen"), true, true, "",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Ptr<MuleInterface> session = newSession(
            c.address, c.port,
            mule::SslClientContext::create(c.encryptReads, c.selfSigned, "", "", "", c.caFile, 1));
        Ptr<const queen::ClientsErrorInfo> result =
            session->authenticate(kDatabase, kUser, kPassword);
        if (c.logsIn) {
            ASSERT_FALSE(MuleInterface::hasError(result)) << messageOf(result);
            sessionCopyMatchesPsql(*session, "COPY copy_escapes TO STDOUT", "16");
        } else {
            EXPECT_EQ(messageOf(result), "Transport Error: Failed to setup SSL");
            EXPECT_EQ(stateOf(result), "08006");
            EXPECT_FALSE(session->isConnected());
        }
        session->disconnect();
    }
}

TEST_F(SessionLoginTest, SilentNodeEndsAtTheDeadline) {
    testnode::NodeCluster cluster(R"({"nodes": [{"name": "queen", "silent": true}]})");
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    const int deadlineSecs = 1;
    const std::string setUpFailed = "Transport Error: Failed to connect  to the server";
    // The deadline starts at the connect, so a busy machine may hold the
    // client back past it before its first byte, which then never goes out
    // and the set-up fails instead: such a round shows nothing about the
    // wait for the login's answer and is made again. Only a login that
    // lasted its deadline can have been held back so, and the wait ends at
    // the deadline too: a login that ended sooner fails the test at once.
    // Two rounds must get through, so that a fault of every other login
    // cannot hide behind the first round, whichever login of the process
    // that is.
    int clean = 0;
    for (int round = 0; round < 20 && clean < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Ptr<MuleInterface> session = newSession(cluster.address("queen"), cluster.port("queen"));
        session->timeoutSecsIs(deadlineSecs);
        const testsupport::Stopwatch watch;
        Ptr<const queen::ClientsErrorInfo> result =
            session->authenticate(kDatabase, kUser, kPassword);
        const auto took = watch.elapsed();
        EXPECT_FALSE(session->isConnected());
        ASSERT_TRUE(testsupport::lastedAtLeast(took, std::chrono::seconds(deadlineSecs)))
            << "the login, which ended with \"" << messageOf(result) << "\"";
        if (messageOf(result) == setUpFailed) continue;
        EXPECT_EQ(messageOf(result), "Database connection broken");
        EXPECT_EQ(stateOf(result), "08006");
        ++clean;
    }
    EXPECT_EQ(clean, 2) << "in the other rounds of 20 the login ended with \"" << setUpFailed
                        << "\" and lasted at least its deadline";
}

// A cancel logs in on a second session of its own, under the deadline of the
// session it cancels for. The node holds back each login reply while its
// gate is shut: the session logs in with the gate open, then it shuts and
// the cancel is tried. Its login ends at the deadline with the connection's
// error. The gate opens again once the cancel has ended, or after 20 s: a
// cancel whose login waited without limit gets through then, however slow
// the machine, since the deadline (2 s) has passed by then whatever it does.
TEST_F(SessionLoginTest, ACancelLogsInUnderTheSessionsDeadline) {
    testing_util::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string gate = dir.file("gate");
    ASSERT_TRUE(std::ofstream(gate).good());
    testnode::NodeCluster cluster(R"({"nodes": [{"name": "queen",
        "users": {"exporter": "exporter-pass"},
        "faults": [{"name": "slow_reply", "until": ")" +
                                  gate + R"(", "method": 2}]}]})");
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    Ptr<MuleInterface> session = newSession(cluster.address("queen"), cluster.port("queen"));
    session->timeoutSecsIs(2);
    ASSERT_FALSE(MuleInterface::hasError(session->authenticate(kDatabase, kUser, kPassword)));

    ASSERT_EQ(0, std::remove(gate.c_str()));
    std::atomic<bool> cancelEnded{false};
    std::thread opener([&cancelEnded, gate]() {
        for (int i = 0; i < 200 && !cancelEnded; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::ofstream{gate};
    });
    Ptr<const queen::ClientsErrorInfo> result = session->cancelQuery(1, 1);
    cancelEnded = true;
    opener.join();
    EXPECT_EQ(messageOf(result), "Database connection broken");
    EXPECT_EQ(stateOf(result), "08006");
    // The session itself is not touched.
    EXPECT_TRUE(session->isConnected());
    session->disconnect();
}

} // namespace
} // namespace e2e
} // namespace oxlen
