/*
 * Checks that a StreamResult built from a name and a row count reports Success with only that row
 * count set, while one built from a name, a message and three optional flags reports Failure with
 * the message and only the flags given. Calling value() on an absent field is expected to throw
 * LogicException.
 */
#include "common/database/stream_result.h"

#include <gtest/gtest.h>

#include "common/base/exceptions.h"

namespace oxlen {
namespace db {
namespace {

TEST(StreamResult, SuccessCarriesOnlyTheRowCount) {
    StreamResult result("t", 0);
    EXPECT_EQ(result.status(), StreamResult::Success);
    EXPECT_EQ(result.name(), "t");
    ASSERT_TRUE(result.rowCount().hasValue());
    EXPECT_EQ(result.rowCount().value(), 0);
    EXPECT_FALSE(result.message().hasValue());
    EXPECT_FALSE(result.dataError().hasValue());
    EXPECT_FALSE(result.connectionError().hasValue());
    EXPECT_FALSE(result.otherError().hasValue());
    EXPECT_THROW(result.message().value(), LogicException);
}

TEST(StreamResult, FailureCarriesMessageAndFlagsInOrder) {
    StreamResult plain("t", "", Maybe<bool>(), Maybe<bool>(), Maybe<bool>());
    EXPECT_EQ(plain.status(), StreamResult::Failure);
    ASSERT_TRUE(plain.message().hasValue());
    EXPECT_EQ(plain.message().value(), "");
    EXPECT_FALSE(plain.rowCount().hasValue());
    try {
        plain.rowCount().value();
        ADD_FAILURE() << "row count of a failure";
    } catch (const LogicException& e) {
        EXPECT_EQ(e.message(), "Maybe:24");
    }

    // The flags go in the order data, connection, other, so setting only the second fills
    // connectionError alone.
    StreamResult connection("t", "broken", Maybe<bool>(), true, Maybe<bool>());
    EXPECT_FALSE(connection.dataError().hasValue());
    EXPECT_TRUE(connection.connectionError().value());
    EXPECT_FALSE(connection.otherError().hasValue());
    EXPECT_EQ(connection.message().value(), "broken");
}

} // namespace
} // namespace db
} // namespace oxlen
