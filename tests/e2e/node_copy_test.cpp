// COPY OUT through the C++ stack against the test node: the execute reply,
// the COPY stream read from the same inbound reader, the closing fetch; the
// data must equal what psql prints for the same statement. Plain and TLS
// connections (responses plain or encrypted; COPY bytes always plain).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/node_session_util.h"
#include "tests/networking/dated_certificate.h"
#include "tests/networking/loopback_test_util.h"
#include "tests/node/node_cluster.h"

namespace oxlen {
namespace e2e {
namespace {

using queen::ClientsRpcService;

class NodeCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fixtureNode("queen", queen_)) << "no default cluster (node fixture)";
    }

    FixtureNode queen_;
};

// Several COPYs and a query in a row on one connection: each stream ends
// exactly where the next HTTP response begins.
TEST_F(NodeCopyTest, CopyStreamsEqualPsqlOutput) {
    NodeConnection conn(queen_.address, queen_.port);
    ASSERT_TRUE(conn.ok()) << conn.failure();
    ASSERT_TRUE(conn.login());
    copyMatchesPsql(conn, "COPY copy_escapes TO STDOUT", "16");
    copyMatchesPsql(conn, "COPY copy_escapes TO STDOUT WITH CSV HEADER", "16");
    copyMatchesPsql(conn, "COPY empty_table TO STDOUT", "0");
    copyMatchesPsql(conn, "COPY volume_rows TO STDOUT", "100000");
    copyMatchesPsql(conn, "COPY big_values TO STDOUT", "4");
    largeExchangeWorks(conn);

    Ptr<ClientsRpcService::ExecuteRpc> exec = conn.execute("SELECT count(*) FROM volume_rows");
    ASSERT_EQ(exec->status(), net::RpcBase::Ok) << exec->errorReason();
    FetchedResult result = fetchAll(conn, 10);
    EXPECT_EQ(result.rows, std::vector<Row>({{"100000"}}));
    EXPECT_EQ(result.commandStatus, "SELECT 1");
}

// TLS: requests always encrypted; responses plain (the default node) or
// encrypted (a node that sends them through TLS); the node's certificate
// either accepted as self-signed or verified against it as the trusted CA
// under its host name.
TEST_F(NodeCopyTest, LoginAndCopyThroughTls) {
    testnode::NodeCluster encrypted(
        R"({"nodes": [{"name": "queen", "users": {"exporter": "exporter-pass"},
        "encrypt_responses": true}, {"name": "bytewise", "users": {"exporter": "exporter-pass"},
        "encrypt_responses": true, "faults": [{"name": "byte_at_a_time"}]}]})");
    ASSERT_TRUE(encrypted.started()) << encrypted.failure();

    struct Case {
        const char* label;
        std::string address;
        uint16_t port;
        bool encryptReads;
        std::string trustedCaFile; // empty: self-signed peer allowed instead
        bool large;                // also the large exchange (megabytes)
    };
    const std::vector<Case> cases = {
        {"plain responses, self-signed", queen_.address, queen_.port, false, "", true},
        {"plain responses, verified", queen_.address, queen_.port, false, queen_.certificate,
         false},
        {"encrypted responses, self-signed", encrypted.address("queen"), encrypted.port("queen"),
         true, "", true},
        {"encrypted responses, verified", encrypted.address("queen"), encrypted.port("queen"), true,
         encrypted.stateDir() + "/node_cert.pem", false},
        // Every response byte in a TLS record of its own.
        {"encrypted responses, byte-wise", encrypted.address("bytewise"),
         encrypted.port("bytewise"), true, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Ptr<net::SyncHttpClient::SslGlobals> ssl(new net::SyncHttpClient::SslGlobals());
        ssl->encryptReads = c.encryptReads;
        ssl->encryptWrites = true;
        if (c.trustedCaFile.empty()) {
            ssl->allowSelfSignedPeer = true;
        } else {
            ssl->trustedCAFile = String(c.trustedCaFile);
        }
        NodeConnection conn(c.address, c.port, ssl);
        ASSERT_TRUE(conn.ok()) << conn.failure();
        ASSERT_TRUE(conn.login());
        copyMatchesPsql(conn, "COPY copy_escapes TO STDOUT", "16");
        copyMatchesPsql(conn, "COPY stdin_log TO STDOUT WITH CSV", "4");
        if (c.large) largeExchangeWorks(conn);
    }
}

// Handshakes that must fail cleanly, before any request: a node whose
// certificate the trusted CA (made here with the openssl command) did not
// sign, nodes whose certificates of a trusted CA have expired or are not
// valid yet (a node serving a current one of the same CA is accepted), and a
// node that speaks only TLS 1.3 (the client caps TLS at 1.2, since COPY bytes
// share the socket with the TLS stream).
TEST_F(NodeCopyTest, TlsHandshakeRefusals) {
    using testing_util::kDay;
    using testing_util::makeDatedCertificate;
    testing_util::TestCertificates certificates;
    ASSERT_TRUE(certificates.ok());
    testing_util::TempDir dated;
    const std::string ca = dated.file("ca");
    ASSERT_TRUE(makeDatedCertificate(ca, "", {-kDay, 30 * kDay}, true));
    ASSERT_TRUE(makeDatedCertificate(dated.file("current"), ca, {-kDay, 30 * kDay}, false));
    ASSERT_TRUE(makeDatedCertificate(dated.file("expired"), ca, {-30 * kDay, -kDay}, false));
    ASSERT_TRUE(makeDatedCertificate(dated.file("future"), ca, {kDay, 30 * kDay}, false));
    auto servingNode = [&dated](const char* name) {
        return std::string(R"({"name": ")") + name +
               R"(", "users": {"exporter": "exporter-pass"}, "certificate": [")" +
               dated.file(name) + R"(.crt", ")" + dated.file(name) + R"(.key"]})";
    };
    testnode::NodeCluster nodes(
        R"({"nodes": [{"name": "queen", "users": {"exporter": "exporter-pass"},
        "tls_version": "1.3"}, )" +
        servingNode("current") + ", " + servingNode("expired") + ", " + servingNode("future") +
        "]}");
    ASSERT_TRUE(nodes.started()) << nodes.failure();

    struct Case {
        const char* label;
        std::string address;
        uint16_t port;
        std::string trustedCaFile; // empty: self-signed peer allowed instead
        bool refused;
    };
    const std::vector<Case> cases = {
        {"untrusted certificate", queen_.address, queen_.port, certificates.file("ca.crt"), true},
        {"expired certificate", nodes.address("expired"), nodes.port("expired"), ca + ".crt", true},
        {"certificate not valid yet", nodes.address("future"), nodes.port("future"), ca + ".crt",
         true},
        {"current certificate", nodes.address("current"), nodes.port("current"), ca + ".crt",
         false},
        {"TLS 1.3 only", nodes.address("queen"), nodes.port("queen"), "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Ptr<net::SyncHttpClient::SslGlobals> ssl(new net::SyncHttpClient::SslGlobals());
        ssl->encryptWrites = true;
        if (c.trustedCaFile.empty()) {
            ssl->allowSelfSignedPeer = true;
        } else {
            ssl->trustedCAFile = String(c.trustedCaFile);
        }
        NodeConnection conn(c.address, c.port, ssl);
        if (c.refused) {
            EXPECT_FALSE(conn.ok());
            EXPECT_NE(conn.failure().find("TLS set-up failed"), std::string::npos)
                << conn.failure();
        } else {
            ASSERT_TRUE(conn.ok()) << conn.failure();
            EXPECT_TRUE(conn.login());
        }
    }
}

// Client and node disagreeing on whether responses are encrypted: the reply
// is never taken for one. TLS records read as plain bytes hold no end of an
// HTTP head, so that client waits for more until its deadline (a short one,
// set once the handshake is done); plain bytes read through TLS fail the
// exchange at once.
TEST_F(NodeCopyTest, MismatchedResponseEncryptionIsReported) {
    testnode::NodeCluster encrypted(
        R"({"nodes": [{"name": "queen", "users": {"exporter": "exporter-pass"},
        "encrypt_responses": true}]})");
    ASSERT_TRUE(encrypted.started()) << encrypted.failure();

    struct Case {
        const char* label;
        std::string address;
        uint16_t port;
        bool encryptReads;
        int deadlineMsecs;
        int32 status;
        const char* reasonPrefix;
    };
    const std::vector<Case> cases = {
        {"node encrypts, client reads plain", encrypted.address("queen"), encrypted.port("queen"),
         false, 300, net::RpcBase::Timeout, "Http Timeout"},
        {"node sends plain, client decrypts", queen_.address, queen_.port, true, 0,
         net::RpcBase::TransportError, "Http transport error: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Ptr<net::SyncHttpClient::SslGlobals> ssl(new net::SyncHttpClient::SslGlobals());
        ssl->encryptReads = c.encryptReads;
        ssl->allowSelfSignedPeer = true;
        NodeConnection conn(c.address, c.port, ssl);
        ASSERT_TRUE(conn.ok()) << conn.failure();
        if (c.deadlineMsecs > 0) {
            ASSERT_TRUE(conn.deadlineIs(c.deadlineMsecs));
        }
        Ptr<ClientsRpcService::AuthenticateRpc> first = conn.loginFirstRound(kUser);
        EXPECT_EQ(first->status(), c.status) << first->errorReason();
        EXPECT_EQ(std::string(first->errorReason()).rfind(c.reasonPrefix, 0), 0u)
            << first->errorReason();
        EXPECT_EQ(queen::replyState(*first), queen::ReplyState::kFailed);
        Ptr<ClientsRpcService::AuthenticateRpc> again = conn.loginFirstRound(kUser);
        EXPECT_EQ(again->status(), c.status);
        EXPECT_FALSE(conn.socket()->isOpen());
    }
}

// A COPY that PostgreSQL refuses, answered either with status 1 and the
// error, or with status 0 followed by a bare 'E' header on the COPY road:
// the error reaches the client and the connection stays in step.
TEST_F(NodeCopyTest, RefusedCopyLeavesTheConnectionInStep) {
    testnode::NodeCluster header(
        R"({"nodes": [{"name": "queen", "users": {"exporter": "exporter-pass"},
        "refused_copy": "error_header"}]})");
    ASSERT_TRUE(header.started()) << header.failure();

    struct Case {
        const char* label;
        std::string address;
        uint16_t port;
        bool errorHeader;
    };
    const std::vector<Case> cases = {
        {"status 1", queen_.address, queen_.port, false},
        {"error header", header.address("queen"), header.port("queen"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        NodeConnection conn(c.address, c.port);
        ASSERT_TRUE(conn.ok()) << conn.failure();
        ASSERT_TRUE(conn.login());
        Ptr<ClientsRpcService::ExecuteRpc> exec = conn.execute("COPY e2e_missing_table TO STDOUT");
        ErrorFacts error;
        if (c.errorHeader) {
            ASSERT_EQ(exec->status(), net::RpcBase::Ok) << exec->errorReason();
            SyncConnection copy(conn.reader());
            EXPECT_EQ(copy.peekMessageType(), 'E');
            EXPECT_EQ(copy.peekMessageHeader(), 0);
            uint8_t head[5];
            copy.readExact(head, 5);
            Ptr<ClientsRpcService::FetchRpc> fetch = conn.fetch(0);
            ASSERT_EQ(queen::replyState(*fetch), queen::ReplyState::kReply) << fetch->errorReason();
            error = errorFacts(fetch->response()->errInfo());
        } else {
            ASSERT_EQ(exec->status(), net::RpcBase::AppError) << exec->errorReason();
            error = errorFacts(exec->response());
        }
        EXPECT_EQ(error.sqlState, "42P01");
        EXPECT_EQ(error.message, "relation \"e2e_missing_table\" does not exist");
        copyMatchesPsql(conn, "COPY sales.orders TO STDOUT", "3");
    }
}

} // namespace
} // namespace e2e
} // namespace oxlen
