// The node's fault switches against the C++ client stack: write patterns
// that the transport must survive without losing a byte, and broken replies
// that it must report as the matching RPC status instead of hanging or
// taking them for success.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/exceptions.h"
#include "tests/e2e/node_session_util.h"
#include "tests/node/node_cluster.h"

namespace oxlen {
namespace e2e {
namespace {

using queen::ClientsRpcService;

// The execute reply, 'H' and the first CopyData in one write must leave the
// COPY bytes in the shared inbound reader; every byte of every response in a
// write of its own must still make whole replies and a whole stream.
TEST(NodeFaultTest, CopySurvivesCoalescedAndByteWiseWrites) {
    testnode::NodeCluster cluster(R"({"nodes": [
        {"name": "coalesce", "users": {"exporter": "exporter-pass"},
         "faults": [{"name": "coalesce_execute_copy", "method": 4}]},
        {"name": "bytewise", "users": {"exporter": "exporter-pass"},
         "faults": [{"name": "byte_at_a_time"}]}]})");
    ASSERT_TRUE(cluster.started()) << cluster.failure();

    struct Case {
        const char* node;
        const char* statement;
        const char* rows;
    };
    const Case cases[] = {
        {"coalesce", "COPY copy_escapes TO STDOUT", "16"},
        {"coalesce", "COPY volume_rows TO STDOUT", "100000"},
        {"coalesce", "COPY empty_table TO STDOUT", "0"},
        {"bytewise", "COPY copy_escapes TO STDOUT WITH CSV", "16"},
        {"bytewise", "COPY sales.orders TO STDOUT", "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        NodeConnection conn(cluster.address(c.node), cluster.port(c.node));
        ASSERT_TRUE(conn.ok()) << conn.failure();
        ASSERT_TRUE(conn.login());
        copyMatchesPsql(conn, c.statement, c.rows);
        // The connection is still in step: a query after the COPY.
        Ptr<ClientsRpcService::ExecuteRpc> exec =
            conn.execute("SELECT label FROM copy_escapes WHERE id = 7");
        ASSERT_EQ(exec->status(), net::RpcBase::Ok) << exec->errorReason();
        FetchedResult result = fetchAll(conn, 5);
        EXPECT_EQ(result.rows, std::vector<Row>({{"quotes"}}));
    }
}

// Broken replies of the execute call (or of the login, for the silent node):
// the status and reason the caller sees, whether a typed reply is there, and
// that a following call fails at once on a closed connection.
TEST(NodeFaultTest, BrokenRepliesBecomeRpcStatuses) {
    testnode::NodeCluster cluster(R"({"nodes": [
        {"name": "silent", "silent": true},
        {"name": "closes", "users": {"exporter": "exporter-pass"},
         "faults": [{"name": "status4_close", "method": 4}]},
        {"name": "empty1", "users": {"exporter": "exporter-pass"},
         "faults": [{"name": "status1_empty_message", "method": 4}]},
        {"name": "nostate", "users": {"exporter": "exporter-pass"},
         "faults": [{"name": "status1_no_error_state", "method": 4}]},
        {"name": "status3", "users": {"exporter": "exporter-pass"},
         "faults": [{"name": "status3", "method": 4}]}]})");
    ASSERT_TRUE(cluster.started()) << cluster.failure();

    struct Case {
        const char* node;
        int32 status;
        const char* reasonPrefix;
        queen::ReplyState replyState;
        bool connectionUsable; // a following call still gets a reply
    };
    const Case cases[] = {
        {"silent", net::RpcBase::Timeout, "Http Timeout", queen::ReplyState::kFailed, false},
        {"closes", net::RpcBase::TransportError,
         "Http transport error: ", queen::ReplyState::kFailed, false},
        {"empty1", net::RpcBase::AppError, "", queen::ReplyState::kNoReply, true},
        {"nostate", net::RpcBase::AppError, "", queen::ReplyState::kReply, true},
        {"status3", net::RpcBase::Timeout, "Timeout", queen::ReplyState::kFailed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        const bool silent = std::string(c.node) == "silent";
        NodeConnection conn(cluster.address(c.node), cluster.port(c.node));
        ASSERT_TRUE(conn.ok()) << conn.failure();
        // The silent node never answers: a short deadline, started after the
        // set-up, bounds the wait for its reply; nothing measures it.
        if (silent) {
            ASSERT_TRUE(conn.deadlineIs(300));
        }
        int32 status;
        std::string reason;
        queen::ReplyState state;
        if (silent) {
            Ptr<ClientsRpcService::AuthenticateRpc> rpc = conn.loginFirstRound(kUser);
            status = rpc->status();
            reason = rpc->errorReason();
            state = queen::replyState(*rpc);
        } else {
            ASSERT_TRUE(conn.login());
            Ptr<ClientsRpcService::ExecuteRpc> rpc = conn.execute("SELECT 1");
            status = rpc->status();
            reason = rpc->errorReason();
            state = queen::replyState(*rpc);
            if (state == queen::ReplyState::kReply) {
                // An error information without a state is no error by the one
                // rule; the status alone says the call failed.
                EXPECT_FALSE(queen::reportsError(*rpc->response()));
            } else if (state == queen::ReplyState::kNoReply) {
                EXPECT_EQ(rpc->response(), nullptr);
            }
        }
        EXPECT_EQ(status, c.status) << reason;
        EXPECT_EQ(reason.compare(0, std::string(c.reasonPrefix).size(), c.reasonPrefix), 0)
            << reason;
        EXPECT_EQ(state, c.replyState);

        Ptr<ClientsRpcService::FetchRpc> next = conn.fetch(1);
        if (c.connectionUsable) {
            EXPECT_EQ(queen::replyState(*next), queen::ReplyState::kReply) << next->errorReason();
        } else {
            EXPECT_EQ(next->status(), c.status) << next->errorReason();
            EXPECT_EQ(queen::replyState(*next), queen::ReplyState::kFailed);
            EXPECT_FALSE(conn.socket()->isOpen());
        }
    }
}

// A node that closes the connection inside the first CopyData message: the
// COPY read fails with ConnectionClosed instead of returning cut data, and
// the next call reports the transport failure.
TEST(NodeFaultTest, ConnectionClosedInsideCopyData) {
    testnode::NodeCluster cluster(
        R"({"nodes": [{"name": "queen", "users": {"exporter": "exporter-pass"},
        "faults": [{"name": "close_mid_copy"}]}]})");
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    NodeConnection conn(cluster.address("queen"), cluster.port("queen"));
    ASSERT_TRUE(conn.ok()) << conn.failure();
    ASSERT_TRUE(conn.login());
    Ptr<ClientsRpcService::ExecuteRpc> exec = conn.execute("COPY volume_rows TO STDOUT");
    ASSERT_EQ(exec->status(), net::RpcBase::Ok) << exec->errorReason();
    EXPECT_THROW(readCopyOut(conn), ConnectionClosed);
    Ptr<ClientsRpcService::FetchRpc> fetch = conn.fetch(0);
    EXPECT_EQ(fetch->status(), net::RpcBase::TransportError) << fetch->errorReason();
    EXPECT_EQ(queen::replyState(*fetch), queen::ReplyState::kFailed);
}

} // namespace
} // namespace e2e
} // namespace oxlen
