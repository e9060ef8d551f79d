// The state changes of a database connection that need no server; opening
// and closing against the test node are in the live tests.
#include <gtest/gtest.h>

#include "clients/muleclient/mule_connection.h"
#include "common/base/exceptions.h"

namespace oxlen {
namespace muleclient {

namespace {

// Runs stateIs and returns the message of the InvalidArgument it throws, or "accepted" if the
// change goes through; an exception of any other type escapes and fails the test.
std::string refusal(MuleConnection& connection, int32 state) {
    try {
        connection.stateIs(state);
    } catch (const InvalidArgument& e) {
        return e.message();
    }
    return "accepted";
}

TEST(MuleConnectionState, ForbiddenChangesFromInitial) {
    Ptr<MuleConnection> connection =
        MuleConnection::create("localhost", 2406, "db", "user", "pw", nullptr, nullptr);
    connection->stateIs(MuleConnection::Initial); // equal: nothing
    // Going straight from Initial to Closed has its own refusal message, while 3 and -1 both get a
    // second, different one, so the two kinds of refusal can be told apart.
    EXPECT_EQ(refusal(*connection, MuleConnection::Closed), "MuleConnection:157");
    EXPECT_EQ(refusal(*connection, 3), "MuleConnection:174");
    EXPECT_EQ(refusal(*connection, -1), "MuleConnection:174");
    // The refused changes leave nothing behind: the state is still Initial, there is no session
    // and no authentication failure is recorded.
    EXPECT_EQ(connection->state(), MuleConnection::Initial);
    EXPECT_TRUE(connection->session() == nullptr);
    EXPECT_FALSE(connection->isAuthFailure());
}

// Each operation on a connection that was never opened must throw LogicException carrying the same
// message "MuleConnection:110".
TEST(MuleConnectionState, OperationsNeedAConnection) {
    Ptr<MuleConnection> connection =
        MuleConnection::create("localhost", 2406, "db", "user", "pw", nullptr, nullptr);
    // The buffer and the text format only supply arguments for the calls below; the test expects
    // every call to throw.
    Ptr<mule::CopyBuffer> buffer = mule::CopyBuffer::create();
    Ptr<db::CopyFormat> text = db::CopyFormat::text(Maybe<String>(), Maybe<String>());
    // Runs the operation and records a failure if it returns normally; an exception of a type
    // other than LogicException leaves the lambda and fails the test.
    auto expect110 = [](const char* what, auto operation) {
        SCOPED_TRACE(what);
        try {
            operation();
            ADD_FAILURE() << "ran";
        } catch (const LogicException& e) {
            EXPECT_EQ(e.message(), "MuleConnection:110");
        }
    };
    expect110("checkConnected", [&] { connection->checkConnected(); });
    expect110("execute", [&] { connection->execute("SELECT 1"); });
    expect110("executeQuery", [&] { connection->executeQuery("SELECT 1"); });
    expect110("nodeInfo", [&] { connection->nodeInfo(); });
    expect110("begin", [&] { connection->begin(); });
    expect110("copyOut", [&] { connection->copyOut(text, "t", ""); });
    expect110("copyData", [&] { connection->copyData(buffer); });
    expect110("finishCopyOut", [&] { connection->finishCopyOut(); });
    expect110("copyIn", [&] { connection->copyIn(text, "t", "", nullptr, false); });
    expect110("sendCopyData", [&] { connection->sendCopyData("x", 1); });
    expect110("endCopyIn", [&] { connection->endCopyIn(false); });
}

} // namespace
} // namespace muleclient
} // namespace oxlen
