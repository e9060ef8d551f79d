// The session's connection state after a reply whose framing fails: the
// place in the byte stream is lost, so the connection is closed, the session
// says so at once (state() as well as isConnected()), and the next operation
// reports the closed transport instead of reading the rest of that reply.
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/session_e2e_util.h"
#include "tests/node/node_cluster.h"

namespace oxlen {
namespace e2e {
namespace {

using mule::MuleInterface;

TEST(SessionConnectionTest, AReplyThatLosesItsPlaceEndsTheConnection) {
    testnode::NodeCluster cluster(R"({"nodes": [
        {"name": "short", "users": {"exporter": "exporter-pass"},
         "faults": [{"name": "short_content_length", "method": 4, "match": "fault here"}]},
        {"name": "head", "users": {"exporter": "exporter-pass"},
         "faults": [{"name": "malformed_head", "method": 4, "match": "fault here"}]},
        {"name": "cut", "users": {"exporter": "exporter-pass"},
         "faults": [{"name": "close_mid_body", "method": 4, "match": "fault here"}]},
        {"name": "nothttp", "users": {"exporter": "exporter-pass"},
         "faults": [{"name": "not_http", "method": 4, "match": "fault here"}]}]})");
    ASSERT_TRUE(cluster.started()) << cluster.failure();

    for (const char* node : {"short", "head", "cut", "nothttp"}) {
        SCOPED_TRACE(node);
        Ptr<MuleInterface> session = newSession(cluster.address(node), cluster.port(node));
        ASSERT_FALSE(MuleInterface::hasError(session->authenticate(kDatabase, kUser, kPassword)));

        Ptr<const queen::ClientsErrorInfo> broken = session->execute("SELECT 'fault here'");
        EXPECT_EQ(messageOf(broken), "Database connection broken");
        EXPECT_EQ(stateOf(broken), "08006");
        // Asked first: the state must not wait for isConnected() to notice.
        EXPECT_EQ(session->state(), MuleInterface::Disconnected);
        EXPECT_FALSE(session->isConnected());

        // Nothing is sent or read: the outcome of a closed session.
        mule::FetchResult next = session->fetch(1);
        ASSERT_TRUE(next.response);
        EXPECT_EQ(messageOf(next.response->errInfo()), "Transport disconnected");
        EXPECT_EQ(stateOf(next.response->errInfo()), "08006");
        EXPECT_EQ(stateOf(session->execute("SELECT 1")), "08006");
        EXPECT_EQ(session->state(), MuleInterface::Disconnected);

        // A new login opens a fresh connection that reads whole replies.
        ASSERT_FALSE(MuleInterface::hasError(session->authenticate(kDatabase, kUser, kPassword)));
        EXPECT_EQ(session->state(), MuleInterface::Idle);
        ASSERT_FALSE(MuleInterface::hasError(session->execute("SELECT 'after' AS a")));
        mule::FetchResult rows = session->fetch(10);
        ASSERT_TRUE(rows.response);
        EXPECT_FALSE(MuleInterface::hasError(rows.response->errInfo()));
        EXPECT_EQ(decodeRows(bytesOf(rows.attachment)), std::vector<Row>({{"after"}}));
        session->disconnect();
    }
}

} // namespace
} // namespace e2e
} // namespace oxlen
