// COPY OUT through the session against the test node: bytes equal to psql's,
// the whole-word classification, and every fault switch of the COPY road.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/session_e2e_util.h"
#include "tests/node/node_cluster.h"

namespace oxlen {
namespace e2e {
namespace {

using mule::MuleInterface;

TEST(SessionCopyTest, CopyOutEqualsPsql) {
    FixtureNode queen;
    ASSERT_TRUE(fixtureNode("queen", queen));
    Ptr<MuleInterface> session = newSession(queen.address, queen.port);
    ASSERT_FALSE(MuleInterface::hasError(session->authenticate(kDatabase, kUser, kPassword)));
    sessionCopyMatchesPsql(*session, "COPY copy_escapes TO STDOUT", "16");
    sessionCopyMatchesPsql(*session, "COPY copy_escapes TO STDOUT WITH CSV HEADER", "16");
    sessionCopyMatchesPsql(*session, "COPY empty_table TO STDOUT", "0");
    sessionCopyMatchesPsql(*session, "COPY volume_rows TO STDOUT", "100000");
    sessionCopyMatchesPsql(*session, "COPY big_values TO STDOUT", "4");
    // A table named after stdin is exported, not loaded.
    sessionCopyMatchesPsql(*session, "COPY stdin_log TO STDOUT ;",
                           psqlValue("SELECT count(*) FROM stdin_log"));
    // So is a COPY OUT whose literals or quoted names hold FROM STDIN.
    sessionCopyMatchesPsql(*session, "COPY copy_escapes TO STDOUT WITH NULL AS $$from stdin$$ ;",
                           "16");
    sessionCopyMatchesPsql(*session, "COPY \"from stdin\" (\"copy from stdin\") TO STDOUT", "2");
    // After the COPYs the connection carries RPCs as before.
    Ptr<const queen::ClientsErrorInfo> exec = session->execute("SELECT 1");
    ASSERT_FALSE(MuleInterface::hasError(exec));
    mule::FetchResult rows = session->fetch(10);
    ASSERT_TRUE(rows.attachment);
    Ptr<mule::RowBackingBuffer> buffer = mule::RowBackingBuffer::create(rows.attachment);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->rowCount(), 1);
    session->disconnect();
}

// The fault switches of the COPY road: the data still equal psql's where the
// bytes arrive whole, and a failure is reported, never success, where they
// do not.
TEST(SessionCopyTest, FaultSwitches) {
    testnode::NodeCluster cluster(R"({"nodes": [
        {"name": "coalesce", "users": {"exporter": "exporter-pass"},
         "faults": [{"name": "coalesce_execute_copy"}]},
        {"name": "bytewise", "users": {"exporter": "exporter-pass"},
         "faults": [{"name": "byte_at_a_time", "method": 4}]},
        {"name": "midcopy", "users": {"exporter": "exporter-pass"},
         "faults": [{"name": "close_mid_copy"}]},
        {"name": "huge", "users": {"exporter": "exporter-pass"},
         "faults": [{"name": "huge_copydata_length"}]},
        {"name": "errorhead", "users": {"exporter": "exporter-pass"},
         "faults": [{"name": "error_instead_of_copy_response"}]},
        {"name": "failed", "users": {"exporter": "exporter-pass"},
         "faults": [{"name": "server_failed_copy"}]},
        {"name": "failedbodies", "users": {"exporter": "exporter-pass"},
         "faults": [{"name": "server_failed_copy", "bodies": true}]},
        {"name": "emptymsg", "users": {"exporter": "exporter-pass"},
         "faults": [{"name": "status1_empty_message", "method": 4}]},
        {"name": "noerr", "users": {"exporter": "exporter-pass"},
         "faults": [{"name": "status1_no_error_state", "method": 4}]}]})");
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    const std::string statement = "COPY copy_escapes TO STDOUT";
    auto login = [&cluster](const char* node) {
        Ptr<MuleInterface> session = newSession(cluster.address(node), cluster.port(node));
        EXPECT_FALSE(MuleInterface::hasError(session->authenticate(kDatabase, kUser, kPassword)));
        return session;
    };
    for (const char* node : {"coalesce", "bytewise"}) {
        SCOPED_TRACE(node);
        Ptr<MuleInterface> session = login(node);
        sessionCopyMatchesPsql(*session, statement, "16");
        session->disconnect();
    }
    {
        SCOPED_TRACE("close inside CopyData");
        Ptr<MuleInterface> session = login("midcopy");
        ASSERT_FALSE(MuleInterface::hasError(session->execute(statement)));
        int32 end = 0;
        EXPECT_THROW(readSessionCopy(*session, end), ConnectionClosed);
        EXPECT_TRUE(MuleInterface::hasError(session->fetch(0).response->errInfo()));
        session->disconnect();
    }
    {
        SCOPED_TRACE("huge CopyData length");
        Ptr<MuleInterface> session = login("huge");
        ASSERT_FALSE(MuleInterface::hasError(session->execute(statement)));
        int32 end = 0;
        try {
            readSessionCopy(*session, end);
            ADD_FAILURE() << "no exception";
        } catch (const mule::MuleCopyException& e) {
            EXPECT_EQ(std::string(e.message()), "Invalid COPY Out message length");
        }
        // The rest of the stream is not in step any more: the session has
        // closed the connection rather than read it as the next reply.
        EXPECT_FALSE(session->isConnected());
        EXPECT_EQ(messageOf(session->fetch(0).response->errInfo()), "Transport disconnected");
        session->disconnect();
    }
    {
        SCOPED_TRACE("'E' instead of 'H'");
        Ptr<MuleInterface> session = login("errorhead");
        Ptr<const queen::ClientsErrorInfo> exec = session->execute(statement);
        EXPECT_EQ(messageOf(exec), "Error in COPY statement");
        EXPECT_EQ(stateOf(exec), "XX000");
        // The server's own error comes with the next fetch.
        mule::FetchResult next = session->fetch(0);
        EXPECT_TRUE(MuleInterface::hasError(next.response->errInfo()));
        EXPECT_NE(messageOf(next.response->errInfo()), "Error in COPY statement");
        session->disconnect();
    }
    for (const char* node : {"failed", "failedbodies"}) {
        SCOPED_TRACE(node);
        Ptr<MuleInterface> session = login(node);
        ASSERT_FALSE(MuleInterface::hasError(session->execute(statement)));
        int32 end = 0;
        readSessionCopy(*session, end);
        EXPECT_EQ(end, -2);
        session->disconnect();
    }
    for (const char* node : {"emptymsg", "noerr"}) {
        SCOPED_TRACE(node);
        Ptr<MuleInterface> session = login(node);
        Ptr<const queen::ClientsErrorInfo> exec = session->execute(statement);
        EXPECT_EQ(stateOf(exec), "XX000");
        EXPECT_FALSE(messageOf(exec).empty());
        session->disconnect();
    }
}

// A COPY response that cannot be read to its end leaves the stream out of
// step: execute reports why, and the session is closed rather than left to
// read the rest as the next reply.
TEST(SessionCopyTest, BrokenCopyResponseClosesTheConnection) {
    testnode::NodeCluster cluster(R"({"nodes": [
        {"name": "negative", "users": {"exporter": "exporter-pass"},
         "faults": [{"name": "broken_copy_response"}]},
        {"name": "longerror", "users": {"exporter": "exporter-pass"},
         "faults": [{"name": "broken_copy_response", "long_error": true}]}]})");
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    for (const char* node : {"negative", "longerror"}) {
        SCOPED_TRACE(node);
        Ptr<MuleInterface> session = newSession(cluster.address(node), cluster.port(node));
        ASSERT_FALSE(MuleInterface::hasError(session->authenticate(kDatabase, kUser, kPassword)));
        Ptr<const queen::ClientsErrorInfo> exec = session->execute("COPY copy_escapes TO STDOUT");
        EXPECT_EQ(messageOf(exec), "Invalid COPY Out message length");
        EXPECT_EQ(stateOf(exec), "XX000");
        EXPECT_FALSE(session->isConnected());
        EXPECT_EQ(session->state(), MuleInterface::Disconnected);
        EXPECT_EQ(messageOf(session->fetch(0).response->errInfo()), "Transport disconnected");
        EXPECT_EQ(messageOf(session->execute("SELECT 1")), "Transport disconnected");
        session->disconnect();
    }
}

} // namespace
} // namespace e2e
} // namespace oxlen
