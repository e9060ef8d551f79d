/*
 * Checks how MuleQueryResult sorts an error into the data, connection or other class by its
 * SQLSTATE, that it keeps its own copy of the error information, and that it refuses values when
 * it has no rows. Error information is built with MuleInterface::makeErrorInfo and passed to
 * MuleQueryResult::create together with a command status, and the result is then read only through
 * its accessors.
 */
#include "clients/muleclient/mule_query_result.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "common/mule/mule_interface.h"

namespace oxlen {
namespace muleclient {
namespace {

// Only the SQLSTATE changes between cases; the message, the severity "ERROR" and the empty detail
// are the same for all of them.
Ptr<const queen::ClientsErrorInfo> errorWithState(const char* state) {
    return mule::MuleInterface::makeErrorInfo("message", state, "ERROR", "");
}

TEST(MuleQueryResult, ErrorClassesBySqlState) {
    struct Case {
        const char* state; // null: no error information at all
        bool data, connection, other;
    };
    // From the table: a null or empty state sets no class. 22 and 23 codes and 42601 are data
    // errors, the other 42 codes are other, and 08 codes are connection errors. Every remaining
    // state, including one-character ones, is other, and a nonempty state sets exactly one flag.
    const Case cases[] = {
        {nullptr, false, false, false}, {"", false, false, false},
        {"22012", true, false, false},  {"22P02", true, false, false},
        {"23505", true, false, false},  {"42601", true, false, false},
        {"42P01", false, false, true},  {"42602", false, false, true},
        {"08006", false, true, false},  {"08P01", false, true, false},
        {"XX000", false, false, true},  {"QWERR", false, false, true},
        {"2", false, false, true},      {"0", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state ? c.state : "(none)");
        Ptr<MuleQueryResult> result =
            MuleQueryResult::create("status", c.state ? errorWithState(c.state) : nullptr);
        EXPECT_EQ(result->isDataError(), c.data);
        EXPECT_EQ(result->isConnectionError(), c.connection);
        EXPECT_EQ(result->isOtherError(), c.other);
    }
}

// Changing the original after create does not reach the result. The result holds a different
// object that still has the message and detail from creation.
TEST(MuleQueryResult, OwnsACopyOfTheErrorInformation) {
    Ptr<queen::ClientsErrorInfo> original =
        mule::MuleInterface::makeErrorInfo("first", "22012", "ERROR", "detail");
    Ptr<MuleQueryResult> result = MuleQueryResult::create("execute failure", original);
    original->errState()->errorMsgIs("changed later");
    ASSERT_TRUE(result->errInfo() != nullptr);
    EXPECT_NE(result->errInfo().ptr(), original.ptr());
    EXPECT_EQ(result->errInfo()->errState()->errorMsg(), "first");
    EXPECT_EQ(result->errInfo()->errState()->detail(), "detail");
    EXPECT_EQ(result->commandStatus(), "execute failure");
}

// With neither an error nor rows, there are zero rows, no column names and no error information.
// value(0, 0) then throws std::out_of_range instead of returning anything.
TEST(MuleQueryResult, ResultWithoutRowsRefusesValues) {
    Ptr<MuleQueryResult> result = MuleQueryResult::create("BEGIN", nullptr);
    EXPECT_EQ(result->numRows(), 0u);
    EXPECT_TRUE(result->columnNames() == nullptr);
    EXPECT_TRUE(result->errInfo() == nullptr);
    EXPECT_THROW(result->value(0, 0), std::out_of_range);
}

} // namespace
} // namespace muleclient
} // namespace oxlen
