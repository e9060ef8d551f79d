// Queries, fetches, transaction state, the background fetcher, catalog calls
// and cancel through the session against the test node.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/session_e2e_util.h"
#include "tests/node/node_cluster.h"

namespace oxlen {
namespace e2e {
namespace {

using mule::MuleInterface;

class SessionFetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fixtureNode("queen", queen_));
        session_ = newSession(queen_.address, queen_.port);
        ASSERT_FALSE(MuleInterface::hasError(session_->authenticate(kDatabase, kUser, kPassword)));
    }
    void TearDown() override {
        if (session_) session_->disconnect();
    }

    // Rows of a fetch result, decoded independently of the session.
    static std::vector<Row> rowsOf(const mule::FetchResult& result) {
        return decodeRows(bytesOf(result.attachment));
    }

    FixtureNode queen_;
    Ptr<MuleInterface> session_;
};

TEST_F(SessionFetchTest, QueryRowsAndTransactionState) {
    ASSERT_FALSE(MuleInterface::hasError(
        session_->execute("SELECT id, value FROM big_values WHERE id = 3")));
    mule::FetchResult first = session_->fetch(10);
    ASSERT_FALSE(MuleInterface::hasError(first.response->errInfo()));
    EXPECT_FALSE(first.response->rowDesc().empty());
    EXPECT_EQ(rowsOf(first), std::vector<Row>({{"3", "small"}}));
    Ptr<mule::RowBackingBuffer> buffer = mule::RowBackingBuffer::create(first.attachment);
    ASSERT_TRUE(buffer);
    ASSERT_EQ(buffer->rowCount(), 1);
    mule::FetchResult last = session_->fetch(10);
    EXPECT_TRUE(last.response->endOfData());
    EXPECT_EQ(std::string(last.response->commandStatus()), "SELECT 1");

    struct Step {
        const char* statement;
        int32 state;
    };
    for (const Step& step : {Step{"BEGIN", 1}, Step{"SELECT 1", 1}, Step{"ABORT", 0},
                             Step{"BEGIN", 1}, Step{"END", 0}}) {
        SCOPED_TRACE(step.statement);
        ASSERT_FALSE(MuleInterface::hasError(session_->execute(step.statement)));
        mule::FetchResult result = session_->fetch(0);
        EXPECT_EQ(session_->state(), step.state) << result.response->commandStatus();
    }

    // A refused statement: the server's error, repeated by the next fetch.
    Ptr<const queen::ClientsErrorInfo> refused = session_->execute("SELECT * FROM no_such_table");
    EXPECT_EQ(stateOf(refused), "42P01");
    EXPECT_EQ(stateOf(session_->fetch(0).response->errInfo()), "42P01");
}

// The background fetcher: 1000 rows a call, at most 25 results waiting; a
// statement stops it; read to the end it returns every row.
TEST_F(SessionFetchTest, BackgroundFetcherBoundAndStop) {
    ASSERT_FALSE(MuleInterface::hasError(session_->execute("SELECT id FROM volume_rows")));
    mule::FetchResult first = session_->threadedFetch(1000);
    ASSERT_FALSE(MuleInterface::hasError(first.response->errInfo()));
    ASSERT_TRUE(session_->resultFetcher());
    EXPECT_EQ(session_->resultFetcher()->numRows(), 1000u);
    // Nobody takes results: the thread fills the queue and waits.
    for (int i = 0; i < 3000 && session_->resultFetcher()->queuedCount() < 25; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(session_->resultFetcher()->queuedCount(), 25);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(session_->resultFetcher()->fetchCount(), 26) << "the first result plus 25 queued";
    // A smaller threaded fetch is served from the queue.
    EXPECT_EQ(rowsOf(session_->threadedFetch(10)).size(), 1000u);
    // A statement stops the fetcher before it uses the connection.
    ASSERT_FALSE(MuleInterface::hasError(session_->execute("SELECT count(*) FROM volume_rows")));
    EXPECT_FALSE(session_->resultFetcher());
    EXPECT_EQ(rowsOf(session_->fetch(10)), std::vector<Row>({{"100000"}}));
    session_->fetch(0);

    ASSERT_FALSE(MuleInterface::hasError(session_->execute("SELECT id FROM volume_rows")));
    size_t total = 0;
    for (int guard = 0; guard < 1000; ++guard) {
        mule::FetchResult result = session_->threadedFetch(1000);
        ASSERT_TRUE(result.response);
        total += rowsOf(result).size();
        if (result.response->endOfData()) break;
    }
    EXPECT_EQ(total, 100000u);
    EXPECT_FALSE(session_->resultFetcher()) << "the last result stops the fetcher";
    session_->cancelQuery(); // no fetcher: only its begin line
}

TEST_F(SessionFetchTest, CatalogCalls) {
    ASSERT_FALSE(MuleInterface::hasError(session_->dataTypes()));
    EXPECT_FALSE(rowsOf(session_->fetch(1000)).empty());
    session_->discardFetchResults();
    ASSERT_FALSE(MuleInterface::hasError(session_->nodeInfo()));
    std::vector<Row> nodes = rowsOf(session_->fetch(10240));
    EXPECT_EQ(nodes.size(), 2u) << "the two loaders of the default cluster";
    session_->fetch(0);
    Ptr<const queen::ClientsSystemInfo> system = session_->systemInfo();
    EXPECT_FALSE(MuleInterface::hasError(system->errInfo()));
    EXPECT_FALSE(system->databaseVersion().empty());
    Ptr<const queen::ClientsQueenStatementInfo> statement = session_->currentStatementInfo();
    EXPECT_FALSE(MuleInterface::hasError(statement->errInfo()));
    // Methods the node does not implement: status 2, the reason, "XX000".
    Ptr<const queen::ClientsErrorInfo> columns = session_->columns("", "", "", "");
    EXPECT_EQ(stateOf(columns), "XX000");
    EXPECT_FALSE(messageOf(columns).empty());
}

// An application error whose error information has no error state still
// says that the call failed: every call reports it as an error, never the
// reply's empty fields as a success; the typed calls as their only field.
TEST(SessionCatalogFaultTest, ApplicationErrorWithoutAnErrorStateIsAnError) {
    testnode::NodeCluster cluster(R"({"nodes": [{"name": "queen",
        "users": {"exporter": "exporter-pass"},
        "faults": [{"name": "status1_no_error_state", "method": 20},
                   {"name": "status1_no_error_state", "method": 21},
                   {"name": "status1_no_error_state", "method": 22},
                   {"name": "status1_no_error_state", "method": 24}]}]})");
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    Ptr<MuleInterface> session = newSession(cluster.address("queen"), cluster.port("queen"));
    ASSERT_FALSE(MuleInterface::hasError(session->authenticate(kDatabase, kUser, kPassword)));
    const struct {
        const char* call;
        Ptr<const queen::ClientsErrorInfo> result;
    } cases[] = {
        {"systemInfo", session->systemInfo()->errInfo()},
        {"currentStatementInfo", session->currentStatementInfo()->errInfo()},
        {"describeParams", session->describeParams("p")->errInfo()},
        {"nodeInfo", session->nodeInfo()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(stateOf(c.result), "XX000");
        EXPECT_FALSE(messageOf(c.result).empty());
    }
    // The replies were read whole: the connection is still in step.
    ASSERT_FALSE(MuleInterface::hasError(session->execute("SELECT 1")));
    EXPECT_EQ(std::string(session->fetch(0).response->commandStatus()), "SELECT 1");
    session->disconnect();
}

// A cancel from a second session ends a running statement; its line goes to
// standard error.
TEST_F(SessionFetchTest, CancelRunningStatement) {
    Ptr<const queen::ClientsQueenStatementInfo> info = session_->currentStatementInfo();
    ASSERT_FALSE(MuleInterface::hasError(info->errInfo()));
    const int64 next = info->statementId() + 1;
    const uint64 queenId = info->queenProcessId();
    Ptr<const queen::ClientsErrorInfo> sleeping;
    std::atomic<bool> ended(false);
    std::thread runner([this, &sleeping, &ended]() {
        sleeping = session_->execute("SELECT pg_sleep(60)");
        ended = true;
    });
    Ptr<const queen::ClientsErrorInfo> cancelled;
    ::testing::internal::CaptureStderr();
    // Refused until the statement has reached the node, however long that
    // takes; a statement that ends uncancelled ends the attempts.
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancelled = session_->cancelQuery(next, queenId);
    } while (MuleInterface::hasError(cancelled) && !ended);
    std::string err = ::testing::internal::GetCapturedStderr();
    runner.join();
    EXPECT_FALSE(MuleInterface::hasError(cancelled)) << messageOf(cancelled);
    EXPECT_NE(err.find("Canceling statement " + std::to_string(next) + " run by queen process " +
                       std::to_string(queenId) + " from cancelClient\n"),
              std::string::npos);
    const std::string state = MuleInterface::hasError(sleeping)
                                  ? stateOf(sleeping)
                                  : stateOf(session_->fetch(0).response->errInfo());
    EXPECT_EQ(state, "57014");
}

} // namespace
} // namespace e2e
} // namespace oxlen
