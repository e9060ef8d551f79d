// COPY OUT through the C++ stack against the test node: the execute reply,
// the COPY stream read from the same inbound reader, the closing fetch; the
// data must equal what psql prints for the same statement. Plain and TLS
// connections (responses plain or encrypted; COPY bytes always plain).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/node_session_util.h"
#include "tests/networking/loopback_test_util.h"
#include "tests/node/node_cluster.h"

namespace oxlen {
namespace e2e {
namespace {

using queen::ClientsRpcService;

class NodeCopyTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fixtureNode("queen", queen_)) << "no default cluster (node fixture)"; }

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
    testnode::NodeCluster encrypted(R"({"nodes": [{"name": "queen", "users": {"exporter": "exporter-pass"},
        "encrypt_responses": true}]})");
    ASSERT_TRUE(encrypted.started()) << encrypted.failure();

    struct Case {
        const char* label;
        std::string address;
        uint16_t port;
        bool encryptReads;
        std::string trustedCaFile;  // empty: self-signed peer allowed instead
    };
    const std::vector<Case> cases = {
        {"plain responses, self-signed", queen_.address, queen_.port, false, ""},
        {"plain responses, verified", queen_.address, queen_.port, false, queen_.certificate},
        {"encrypted responses, self-signed", encrypted.address("queen"), encrypted.port("queen"), true, ""},
        {"encrypted responses, verified", encrypted.address("queen"), encrypted.port("queen"), true,
         encrypted.stateDir() + "/node_cert.pem"},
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
            ssl->peerName = String("localhost");  // the node's certificate names localhost
        }
        NodeConnection conn(c.address, c.port, ssl);
        ASSERT_TRUE(conn.ok()) << conn.failure();
        ASSERT_TRUE(conn.login());
        copyMatchesPsql(conn, "COPY copy_escapes TO STDOUT", "16");
        copyMatchesPsql(conn, "COPY stdin_log TO STDOUT WITH CSV", "4");
    }
}

// A client that verifies the node's certificate against a CA that did not
// sign it (made here with the openssl command) must not get through the
// handshake, and sends no request.
TEST_F(NodeCopyTest, TlsRefusesAnUntrustedNodeCertificate) {
    testing_util::TestCertificates certificates;
    ASSERT_TRUE(certificates.ok());
    Ptr<net::SyncHttpClient::SslGlobals> ssl(new net::SyncHttpClient::SslGlobals());
    ssl->trustedCAFile = String(certificates.file("ca.crt"));
    ssl->peerName = String("localhost");
    NodeConnection conn(queen_.address, queen_.port, ssl);
    EXPECT_FALSE(conn.ok());
    EXPECT_NE(conn.failure().find("TLS set-up failed"), std::string::npos) << conn.failure();
}

}  // namespace
}  // namespace e2e
}  // namespace oxlen
