/*
 * Tests ErrorLoggingInfo's validity rule and how its setters apply it. From the cases: when
 * nowhere is true, schema, table and label must all be empty, and a present error limit must not
 * be negative (0 is accepted). create throws InvalidArgument otherwise. The setters store the
 * value even when they throw, so a refused change remains in the object.
 */
#include "common/database/error_logging_info.h"

#include <gtest/gtest.h>

#include "common/base/exceptions.h"

namespace oxlen {
namespace db {
namespace {

TEST(ErrorLoggingInfo, ConstructionChecksNowhereAndLimit) {
    struct Case {
        const char* schema;
        const char* table;
        const char* label;
        Maybe<int64> limit;
        bool nowhere;
        bool valid;
    };
    const Case cases[] = {
        {"", "", "", int64(5), true, true},         {"", "", "", Maybe<int64>(), true, true},
        {"s", "t", "l", int64(0), false, true},     {"", "", "l", Maybe<int64>(), true, false},
        {"s", "", "", Maybe<int64>(), true, false}, {"", "t", "", Maybe<int64>(), true, false},
        {"", "", "", int64(-1), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.schema << "/" << c.table << "/" << c.label << " " << c.nowhere);
        if (c.valid) {
            Ptr<ErrorLoggingInfo> info =
                ErrorLoggingInfo::create(c.schema, c.table, c.label, c.limit, c.nowhere);
            // The copying create is checked for schema, label, nowhere and the presence of the
            // limit.
            Ptr<ErrorLoggingInfo> copy = ErrorLoggingInfo::create(*info);
            EXPECT_EQ(copy->schema(), c.schema);
            EXPECT_EQ(copy->label(), c.label);
            EXPECT_EQ(copy->nowhere(), c.nowhere);
            EXPECT_EQ(copy->errorLimit().hasValue(), c.limit.hasValue());
        } else {
            try {
                ErrorLoggingInfo::create(c.schema, c.table, c.label, c.limit, c.nowhere);
                ADD_FAILURE() << "accepted";
            } catch (const InvalidArgument& e) {
                EXPECT_EQ(e.message(), "ErrorLoggingInfo:119");
            }
        }
    }
}

TEST(ErrorLoggingInfo, RefusedMutationStaysStored) {
    Ptr<ErrorLoggingInfo> info = ErrorLoggingInfo::create("", "", "", Maybe<int64>(), true);
    // A label while nowhere is true breaks the rule, yet the label is kept after the throw.
    EXPECT_THROW(info->labelIs("run 7"), InvalidArgument);
    EXPECT_EQ(info->label(), "run 7");
    info->nowhereIs(false); // valid again
    // -3 is refused, as -1 was by create, but it stays stored.
    EXPECT_THROW(info->errorLimitIs(-3), InvalidArgument);
    EXPECT_EQ(info->errorLimit().value(), -3);
}

TEST(ErrorLoggingInfo, FullTableName) {
    EXPECT_EQ(ErrorLoggingInfo::create("S", "T", "", Maybe<int64>(), false)->fullTableName(),
              "S.T");
    // An empty schema still gives the leading dot: the name is schema, '.', table.
    EXPECT_EQ(ErrorLoggingInfo::create("", "T", "", Maybe<int64>(), false)->fullTableName(), ".T");
}

} // namespace
} // namespace db
} // namespace oxlen
