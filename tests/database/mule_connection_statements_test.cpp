// The COPY statement texts, written out by hand piece by piece. The COPY OUT
// forms are also run on PostgreSQL through the test node (live tests); the
// COPY IN clauses exist only on the Trelvane server and are checked as text.
#include <gtest/gtest.h>

#include "clients/muleclient/mule_connection.h"

namespace oxlen {
namespace muleclient {
namespace {

// An empty Maybe means the option is not given at all, which is not the same as String(""): a
// present empty value still yields a clause, as in the E'' case below.
const Maybe<String> kAbsent;

class CopyStatementTest : public ::testing::Test {
protected:
    // Building statements needs no server: nothing is sent before login.
    Ptr<MuleConnection> connection_ =
        MuleConnection::create("localhost", 2406, "db", "user", "password", nullptr, nullptr);
};

// Text and binary without options add no WITH clause and CSV adds WITH CSV. DELIMITER and NULL
// come before CSV, and QUOTE and ESCAPE come after it. A nonempty column list goes in parentheses
// after the table name.
TEST_F(CopyStatementTest, CopyOutOfATable) {
    struct Case {
        Ptr<db::CopyFormat> format;
        const char* columns;
        const char* expected;
    };
    // Option values are expected to be copied into E'...' exactly as given, with no escaping
    // added. For example, the quote value '' yields E'''' and the two-backslash null string yields
    // E'\\N'.
    const Case cases[] = {
        {db::CopyFormat::text(kAbsent, kAbsent), "", "COPY s.t TO STDOUT ;"},
        {db::CopyFormat::binary(), "", "COPY s.t TO STDOUT ;"},
        {db::CopyFormat::csv(kAbsent, kAbsent, kAbsent, kAbsent), "",
         "COPY s.t TO STDOUT WITH CSV ;"},
        {db::CopyFormat::text(String("|"), String("\\\\N")), "a, b",
         "COPY s.t (a, b) TO STDOUT WITH DELIMITER AS E'|' NULL AS E'\\\\N' ;"},
        {db::CopyFormat::text(String(""), String("")), "",
         "COPY s.t TO STDOUT WITH DELIMITER AS E'' NULL AS E'' ;"},
        {db::CopyFormat::csv(String(";"), String("NULL"), String("''"), String("\\\\")), "a",
         "COPY s.t (a) TO STDOUT WITH DELIMITER AS E';' NULL AS E'NULL' CSV QUOTE AS E''''"
         " ESCAPE AS E'\\\\' ;"},
        {db::CopyFormat::csv(kAbsent, kAbsent, kAbsent, String("!")), "",
         "COPY s.t TO STDOUT WITH CSV ESCAPE AS E'!' ;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(connection_->copyOutCommandString(c.format, "s.t", c.columns), c.expected);
    }
}

// The query is wrapped in "COPY ( ... )" and exactly one trailing semicolon is removed, so "SELECT
// 1;;" keeps one of its two.
TEST_F(CopyStatementTest, CopyOutOfAQueryDropsOneSemicolon) {
    Ptr<db::CopyFormat> text = db::CopyFormat::text(kAbsent, kAbsent);
    EXPECT_EQ(connection_->copyOutCommandString(text, String("SELECT 1;")),
              "COPY ( SELECT 1 ) TO STDOUT ;");
    EXPECT_EQ(connection_->copyOutCommandString(text, String("SELECT 1;;")),
              "COPY ( SELECT 1; ) TO STDOUT ;");
    // A query without a semicolon is kept whole, and the options follow TO STDOUT just as in the
    // table form.
    EXPECT_EQ(connection_->copyOutCommandString(
                  db::CopyFormat::csv(String(","), kAbsent, kAbsent, kAbsent), String("SELECT 1")),
              "COPY ( SELECT 1 ) TO STDOUT WITH DELIMITER AS E',' CSV ;");
    // An empty query throws std::out_of_range instead of producing a statement.
    EXPECT_THROW(connection_->copyOutCommandString(text, String("")), std::out_of_range);
}

// After the format come AUTOPARTITION and then LOG ERRORS. A true last argument gives LOG ERRORS
// NOWHERE and drops the limit of 5. A label is written in plain single quotes. A limit of 0 is
// still printed, and only an absent limit is left out. INTO uses schema.table, or the table alone,
// and a schema without a table gives no INTO.
TEST_F(CopyStatementTest, CopyInWithErrorLogging) {
    Ptr<db::CopyFormat> csv = db::CopyFormat::csv(String(","), kAbsent, kAbsent, kAbsent);
    struct Case {
        Ptr<db::ErrorLoggingInfo> logging;
        bool autoPartition;
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, false, "COPY t (a) FROM STDIN WITH DELIMITER AS E',' CSV ;"},
        {nullptr, true, "COPY t (a) FROM STDIN WITH DELIMITER AS E',' CSV AUTOPARTITION ;"},
        {db::ErrorLoggingInfo::create("", "", "", int64(5), true), false,
         "COPY t (a) FROM STDIN WITH DELIMITER AS E',' CSV LOG ERRORS NOWHERE ;"},
        {db::ErrorLoggingInfo::create("", "", "run 1", int64(0), false), true,
         "COPY t (a) FROM STDIN WITH DELIMITER AS E',' CSV AUTOPARTITION LOG ERRORS "
         "WITH LABEL 'run 1' ERRORLIMIT 0 ;"},
        {db::ErrorLoggingInfo::create("s", "errs", "", Maybe<int64>(), false), false,
         "COPY t (a) FROM STDIN WITH DELIMITER AS E',' CSV LOG ERRORS INTO s.errs ;"},
        {db::ErrorLoggingInfo::create("", "errs", "", int64(12), false), false,
         "COPY t (a) FROM STDIN WITH DELIMITER AS E',' CSV LOG ERRORS INTO errs "
         "ERRORLIMIT 12 ;"},
        {db::ErrorLoggingInfo::create("s", "", "", Maybe<int64>(), false), false,
         "COPY t (a) FROM STDIN WITH DELIMITER AS E',' CSV LOG ERRORS ;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(connection_->copyInCommandString(csv, "t", "a", c.logging, c.autoPartition),
                  c.expected);
    }
    // With text format, no options and an empty column list, the statement has no WITH clause and
    // no column parentheses.
    EXPECT_EQ(connection_->copyInCommandString(db::CopyFormat::text(kAbsent, kAbsent), "t", "",
                                               nullptr, false),
              "COPY t FROM STDIN ;");
}

// Binary is accepted for a table COPY OUT, but the query form and COPY IN end the process. The
// empty pattern lets EXPECT_DEATH accept any death message.
TEST_F(CopyStatementTest, BinaryFormatInQueryOrCopyInIsAProgrammingError) {
    Ptr<db::CopyFormat> binary = db::CopyFormat::binary();
    EXPECT_DEATH(connection_->copyOutCommandString(binary, String("SELECT 1")), "");
    EXPECT_DEATH(connection_->copyInCommandString(binary, "t", "", nullptr, false), "");
}

} // namespace
} // namespace muleclient
} // namespace oxlen
