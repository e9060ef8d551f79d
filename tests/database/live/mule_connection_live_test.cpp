// The database connection against the test node's default cluster, with
// PostgreSQL behind it: login and type catalogue, query results decoded from
// real row descriptions and rows, the error classes of real SQL states, and
// COPY OUT of each format and option combination, whose bytes must equal
// what psql prints for the same statement.
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/muleclient/mule_connection.h"
#include "common/base/exceptions.h"
#include "common/database/output_disk_tuple_stream.h"
#include "common/mule/row_backing_buffer.h"
#include "tests/database/live/live_util.h"
#include "tests/node/node_cluster.h"

namespace oxlen {
namespace live {
namespace {

using muleclient::MuleConnection;
using muleclient::MuleQueryResult;

const Maybe<String> kAbsent;

class MuleConnectionLiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fixtureNode("queen", queen_)) << "no default cluster (node fixture)";
    }

    Ptr<MuleConnection> connection(const char* password = kPassword) const {
        return MuleConnection::create(queen_.address, queen_.port, kDatabase, kUser, password,
                                      nullptr, nullptr);
    }

    // The message of the ConnectionEstablishmentException that logging in
    // throws; a failure, and "", when the login succeeds.
    static String loginFailure(MuleConnection& c) {
        try {
            c.stateIs(MuleConnection::Connected);
        } catch (const ConnectionEstablishmentException& e) {
            return e.message();
        }
        ADD_FAILURE() << "connected";
        return String();
    }

    Ptr<MuleConnection> opened() const {
        Ptr<MuleConnection> c = connection();
        c->timeoutSecsIs(60);
        c->stateIs(MuleConnection::Connected);
        return c;
    }

    // Every data byte of a COPY OUT through the connection; "" and a failure
    // when it does not start. `status` gets the closing command status.
    static std::string exported(MuleConnection& c, const Ptr<db::CopyFormat>& format,
                                const String& table, const String& columns, String& status) {
        Ptr<MuleQueryResult> start = c.copyOut(format, table, columns);
        if (MuleConnection::hasError(start->errInfo())) {
            ADD_FAILURE() << "COPY refused: " << start->errInfo()->errState()->errorMsg();
            return std::string();
        }
        std::string data;
        Ptr<mule::CopyBuffer> buffer = mule::CopyBuffer::create();
        int32 n;
        while ((n = c.copyData(buffer)) != -1) {
            data.append(reinterpret_cast<const char*>(buffer->data()), static_cast<size_t>(n));
        }
        Ptr<MuleQueryResult> end = c.finishCopyOut();
        EXPECT_FALSE(MuleConnection::hasError(end->errInfo()));
        status = end->commandStatus();
        return data;
    }

    // Checks `typeMap` against pg_type, row by row. Other tests create
    // tables, and so row types, in the same database while this one runs:
    // only the built-in types (oids below 16384), which no test changes, are
    // compared.
    // `database` is the one the node reads the catalogue from (the
    // fixture's when empty).
    static void expectBuiltInTypes(const pgdecoder::TypeMap& typeMap,
                                   const std::string& database = "") {
        bool ok = false;
        const std::string rows = psqlScript(
            "SELECT oid, typname, typlen FROM pg_catalog.pg_type WHERE oid < 16384 ORDER BY oid;",
            ok, database);
        ASSERT_TRUE(ok);
        std::istringstream lines(rows);
        std::string line;
        size_t builtIn = 0;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string oid, name, length;
            ASSERT_TRUE(std::getline(fields, oid, '|') && std::getline(fields, name, '|') &&
                        std::getline(fields, length))
                << line;
            ++builtIn;
            pgdecoder::TypeMap::const_iterator found = typeMap.find(std::stoi(oid));
            ASSERT_TRUE(found != typeMap.end()) << line;
            EXPECT_EQ(found->second->name(), name) << line;
            EXPECT_EQ(found->second->length(), std::stoi(length)) << line;
        }
        ASSERT_GT(builtIn, 400u);
        // 705, 1015 and 1186 are in pg_type, so the fixed entries add nothing.
        size_t mappedBuiltIn = 0;
        for (const auto& entry : typeMap) {
            if (entry.first < 16384) ++mappedBuiltIn;
        }
        EXPECT_EQ(mappedBuiltIn, builtIn);
    }

    // A logged-in connection to `node` of `cluster`, which must outlive it.
    static Ptr<MuleConnection> opened(const testnode::NodeCluster& cluster, const char* node) {
        Ptr<MuleConnection> c =
            MuleConnection::create(cluster.address(node), cluster.port(node), kDatabase, kUser,
                                   kPassword, nullptr, nullptr);
        c->timeoutSecsIs(60);
        c->stateIs(MuleConnection::Connected);
        return c;
    }

    FixtureNode queen_;
};

TEST_F(MuleConnectionLiveTest, LoginLoadsTheTypeCatalogueFromPgType) {
    Ptr<MuleConnection> c = opened();
    EXPECT_EQ(c->state(), MuleConnection::Connected);
    c->stateIs(MuleConnection::Connected); // equal: nothing
    ASSERT_TRUE(c->typeMap() != nullptr);
    expectBuiltInTypes(*c->typeMap());
    struct Case {
        int oid;
        const char* name;
        int length;
    };
    for (const Case& t : {Case{23, "int4", 4}, Case{25, "text", -1}, Case{16, "bool", 1},
                          Case{705, "unknown", -2}, Case{1186, "interval", 16}}) {
        SCOPED_TRACE(t.oid);
        pgdecoder::TypeMap::const_iterator found = c->typeMap()->find(t.oid);
        ASSERT_TRUE(found != c->typeMap()->end());
        EXPECT_EQ(found->second->name(), t.name);
        EXPECT_EQ(found->second->length(), t.length);
    }

    c->stateIs(MuleConnection::Closed);
    EXPECT_TRUE(c->session() == nullptr);
    EXPECT_THROW(c->checkConnected(), LogicException);
    for (int32 state : {int32(MuleConnection::Initial), int32(MuleConnection::Connected), 3}) {
        SCOPED_TRACE(state);
        try {
            c->stateIs(state);
            ADD_FAILURE() << "accepted";
        } catch (const InvalidArgument& e) {
            EXPECT_EQ(e.message(), state == MuleConnection::Initial     ? "MuleConnection:166"
                                   : state == MuleConnection::Connected ? "MuleConnection:143"
                                                                        : "MuleConnection:174");
        }
    }
    c->stateIs(MuleConnection::Closed); // equal: nothing
}

TEST_F(MuleConnectionLiveTest, RefusedLoginsKeepTheInitialState) {
    Ptr<MuleConnection> wrong = connection("not-the-password");
    for (int attempt = 0; attempt < 2; ++attempt) { // a retry starts from the beginning
        SCOPED_TRACE(attempt);
        EXPECT_EQ(loginFailure(*wrong), "invalid user name and/or password");
        EXPECT_TRUE(wrong->isAuthFailure());
        EXPECT_EQ(wrong->state(), MuleConnection::Initial);
        EXPECT_THROW(wrong->checkConnected(), LogicException);
    }

    // Nothing listens on the port: a failure that is not a refused password.
    testnode::NodeCluster absent(
        R"({"nodes": [{"name": "queen", "users": {"exporter": "exporter-pass"}, "absent": true}]})");
    ASSERT_TRUE(absent.started()) << absent.failure();
    Ptr<MuleConnection> nowhere =
        MuleConnection::create(absent.address("queen"), absent.port("queen"), kDatabase, kUser,
                               kPassword, nullptr, nullptr);
    EXPECT_EQ(loginFailure(*nowhere), "Failed to connect to " + absent.address("queen") +
                                          ". Please check the host address.");
    EXPECT_FALSE(nowhere->isAuthFailure());
}

// A catalogue fetch that fails without ending the data (here the transport
// status 3) ends the login instead of fetching for ever.
TEST_F(MuleConnectionLiveTest, CatalogueErrorWithoutEndOfDataIsARefusedLogin) {
    testnode::NodeCluster faulty(
        R"({"nodes": [{"name": "queen", "users": {"exporter": "exporter-pass"},
            "faults": [{"name": "status3", "method": 5}]}]})",
        envOr("OXLEN_PG_ENV", ""));
    ASSERT_TRUE(faulty.started()) << faulty.failure();
    Ptr<MuleConnection> c = MuleConnection::create(faulty.address("queen"), faulty.port("queen"),
                                                   kDatabase, kUser, kPassword, nullptr, nullptr);
    EXPECT_EQ(loginFailure(*c), "Database connection broken");
    EXPECT_FALSE(c->isAuthFailure());
    EXPECT_EQ(c->state(), MuleConnection::Initial);
    ASSERT_TRUE(c->session() != nullptr);
    EXPECT_FALSE(c->session()->isConnected());
}

// A node that sends the last rows of a result in the reply that ends the
// data: the catalogue keeps them, a query result drops them.
const char* const kEndsWithRows =
    R"({"nodes": [{"name": "queen", "users": {"exporter": "exporter-pass"},
        "end_with_rows": true}]})";

TEST_F(MuleConnectionLiveTest, CatalogueKeepsTheRowsOfTheReplyThatEndsTheData) {
    // A database of this test alone: the tables that tests beside it create
    // in the fixture's database (each node cluster makes one) add rows to
    // that database's pg_type, which could then outgrow one fetch.
    PrivateDatabase database("oxlen_catalogue");
    ASSERT_TRUE(database.ok());
    testnode::NodeCluster cluster(kEndsWithRows, database.pgEnv());
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    // The whole catalogue fits one fetch, so every type, the built-in ones
    // too, comes in the reply that ends the data. Only this test's cluster
    // adds to it (its node's schema), and that before the count.
    bool ok = false;
    const std::string types =
        psqlScript("SELECT count(*) FROM pg_catalog.pg_type;", ok, database.name());
    ASSERT_TRUE(ok);
    ASSERT_LT(std::stoul(types), MuleConnection::kRowsPerCatalogueFetch);
    Ptr<MuleConnection> c = opened(cluster, "queen");
    ASSERT_TRUE(c->typeMap() != nullptr);
    expectBuiltInTypes(*c->typeMap(), database.name());
}

TEST_F(MuleConnectionLiveTest, QueryDropsTheRowsOfTheReplyThatEndsTheData) {
    testnode::NodeCluster cluster(kEndsWithRows, envOr("OXLEN_PG_ENV", ""));
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    Ptr<MuleConnection> c = opened(cluster, "queen");
    const String statement = "SELECT generate_series(1, 5)";

    // The node does send the rows: all five with the end of the data.
    ASSERT_FALSE(MuleConnection::hasError(c->session()->execute(statement)));
    mule::FetchResult reply = c->session()->fetch(10);
    ASSERT_TRUE(reply.response->endOfData());
    ASSERT_TRUE(reply.attachment != nullptr);
    Ptr<mule::RowBackingBuffer> sent = mule::RowBackingBuffer::create(reply.attachment);
    ASSERT_TRUE(sent != nullptr);
    EXPECT_EQ(sent->rowCount(), 5);

    Ptr<MuleQueryResult> whole = c->executeQuery(statement);
    ASSERT_FALSE(MuleConnection::hasError(whole->errInfo()));
    EXPECT_EQ(whole->numRows(), 0u);
    EXPECT_EQ(whole->commandStatus(), "SELECT 5");
    EXPECT_EQ(*whole->columnNames(), std::vector<String>({"generate_series"}));

    struct Case {
        uint32 rowsPerFetch;
        std::vector<String> kept; // the rows of the replies before the last
    };
    const Case cases[] = {
        {5, {}},
        {4, {"1", "2", "3", "4"}},
        {3, {"1", "2", "3"}},
        {2, {"1", "2", "3", "4"}},
        {1, {"1", "2", "3", "4"}},
    };
    for (const Case& e : cases) {
        SCOPED_TRACE(e.rowsPerFetch);
        ASSERT_FALSE(MuleConnection::hasError(c->session()->execute(statement)));
        Ptr<MuleQueryResult> result = c->makeQueryResult(e.rowsPerFetch);
        ASSERT_TRUE(result != nullptr);
        EXPECT_EQ(result->commandStatus(), "SELECT 5");
        std::vector<String> values;
        for (uint32 row = 0; row < result->numRows(); ++row)
            values.push_back(result->value(row, 0));
        EXPECT_EQ(values, e.kept);
    }
}

// A row description whose column count runs past its entries, or whose
// last entry is cut short, fails the statement without touching the
// connection's row header; the connection goes on.
TEST_F(MuleConnectionLiveTest, MalformedRowDescriptionFailsTheQuery) {
    testnode::NodeCluster cluster(
        R"({"nodes": [
            {"name": "count_raised", "users": {"exporter": "exporter-pass"},
             "faults": [{"name": "malformed_row_desc", "method": 5, "match": "fault here"}]},
            {"name": "entry_cut", "users": {"exporter": "exporter-pass"},
             "faults": [{"name": "malformed_row_desc", "method": 5, "match": "fault here",
                         "truncate": true}]}]})",
        envOr("OXLEN_PG_ENV", ""));
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    for (const char* node : {"count_raised", "entry_cut"}) {
        SCOPED_TRACE(node);
        Ptr<MuleConnection> c = opened(cluster, node);
        ASSERT_EQ(c->executeQuery("SELECT 1 AS a, 2 AS b")->numRows(), 1u);
        const Ptr<pgdecoder::RowHeader> before = c->rowHeader();
        ASSERT_TRUE(before != nullptr);
        const std::function<void()> operations[] = {
            [&] { c->executeQuery("SELECT 1 AS a, 2 AS b /* fault here */"); },
            [&] { c->executeCommand("SELECT 1 AS a, 2 AS b /* fault here */"); },
        };
        for (const std::function<void()>& operation : operations) {
            try {
                operation();
                ADD_FAILURE() << "no exception";
            } catch (const DatabaseException& e) {
                EXPECT_EQ(e.message(), "Make query result failed");
            }
            EXPECT_TRUE(c->rowHeader() == before);
        }
        Ptr<MuleQueryResult> next = c->executeQuery("SELECT 41 + 1");
        ASSERT_EQ(next->numRows(), 1u);
        EXPECT_EQ(next->value(0, 0), "42");
    }
}

// Every cell of a real table, with its NULLs, tabs, newlines, quotes and
// non-ASCII text, against psql's bytes (as hex, so that nothing is lost in
// psql's output format).
TEST_F(MuleConnectionLiveTest, QueryResultsEqualPsql) {
    Ptr<MuleConnection> c = opened();
    const char* columns[] = {"id", "label", "body", "note", "raw", "flag", "amount", "tags"};
    Ptr<MuleQueryResult> result = c->executeQuery(
        "SELECT id, label, body, note, raw, flag, amount, tags FROM copy_escapes ORDER BY id");
    ASSERT_FALSE(MuleConnection::hasError(result->errInfo()));
    std::string hexQuery = "SELECT ";
    for (size_t i = 0; i < 8; ++i) {
        if (i > 0) hexQuery += " || '|' || ";
        // The type's output function, as the server sends the value (a cast of
        // a boolean to text would give "true" where the output is "t").
        const std::string text = std::string("textin(") + (i == 5 ? "boolout" : "textout") + "(" +
                                 columns[i] + (i == 5 ? "" : "::text") + "))";
        hexQuery += "encode(convert_to(coalesce(" + text + ", ''), 'UTF8'), 'hex')";
    }
    bool ok = false;
    const std::vector<std::string> lines =
        split(psqlScript(hexQuery + " FROM copy_escapes ORDER BY id;", ok), '\n');
    ASSERT_TRUE(ok);
    ASSERT_EQ(result->numRows() + 1, lines.size()); // the output ends in a line feed
    for (uint32 row = 0; row < result->numRows(); ++row) {
        const std::vector<std::string> cells = split(lines[row], '|');
        ASSERT_EQ(cells.size(), 8u);
        for (uint32 column = 0; column < 8; ++column) {
            SCOPED_TRACE(testing::Message() << "row " << row << " " << columns[column]);
            EXPECT_EQ(result->value(row, column), String(hexDecode(cells[column])));
        }
    }
    EXPECT_THROW(result->value(static_cast<uint32>(result->numRows()), 0), std::out_of_range);
    EXPECT_THROW(result->value(0, 8), std::out_of_range);
    EXPECT_EQ(*result->columnNames(), std::vector<String>(columns, columns + 8));
    EXPECT_EQ(*result->columnTypes(), std::vector<String>({"int4", "text", "text", "varchar",
                                                           "bytea", "bool", "numeric", "_text"}));
    EXPECT_EQ(result->commandStatus(), "SELECT " + std::to_string(result->numRows()));

    // A statement without rows keeps the column names of the last result
    // that had a row description.
    Ptr<MuleQueryResult> set = c->execute("SET TIME ZONE 'UTC'");
    EXPECT_EQ(set->numRows(), 0u);
    EXPECT_EQ(set->commandStatus(), "SET");
    EXPECT_EQ(set->columnNames()->size(), 8u);

    Ptr<MuleQueryResult> many = c->executeQuery("SELECT id, digest FROM volume_rows ORDER BY id");
    EXPECT_EQ(many->numRows(), 100000u);
    EXPECT_EQ(many->value(99999, 0), "100000");
}

TEST_F(MuleConnectionLiveTest, ErrorClassesOfRealSqlStates) {
    Ptr<MuleConnection> c = opened();
    c->execute("CREATE TEMP TABLE live_unique (id integer PRIMARY KEY)");
    c->execute("INSERT INTO live_unique VALUES (1)");
    struct Case {
        const char* statement;
        const char* state;
        bool data, connection, other;
    };
    const Case cases[] = {
        {"SELECT 1/0", "22012", true, false, false},
        {"SELECT 'x'::integer", "22P02", true, false, false},
        {"INSERT INTO live_unique VALUES (1)", "23505", true, false, false},
        {"SELEC 1", "42601", true, false, false},
        {"SELECT * FROM no_such_table", "42P01", false, false, true},
        {"SELECT no_such_column FROM live_unique", "42703", false, false, true},
    };
    for (const Case& e : cases) {
        SCOPED_TRACE(e.statement);
        Ptr<MuleQueryResult> result = c->executeQuery(e.statement);
        ASSERT_TRUE(result->errInfo() != nullptr);
        EXPECT_EQ(result->errInfo()->errState()->sqlStateCode(), e.state);
        EXPECT_EQ(result->commandStatus(), "execute failure");
        EXPECT_EQ(result->isDataError(), e.data);
        EXPECT_EQ(result->isConnectionError(), e.connection);
        EXPECT_EQ(result->isOtherError(), e.other);
    }
    try {
        c->executeCommand("SELEC;");
        ADD_FAILURE() << "no exception";
    } catch (const DatabaseException& e) {
        EXPECT_EQ(e.message(),
                  "Unable to execute cmd SELEC;, error is :syntax error at or near "
                  "\"SELEC\"");
    }
    c->begin();
    c->abort();

    // The session's own connection state: a closed transport.
    c->session()->disconnect();
    Ptr<MuleQueryResult> broken = c->executeQuery("SELECT 1");
    EXPECT_EQ(broken->errInfo()->errState()->sqlStateCode(), "08006");
    EXPECT_TRUE(broken->isConnectionError());
    EXPECT_FALSE(broken->isOtherError());
}

TEST_F(MuleConnectionLiveTest, NodeInformationAsAQuery) {
    Ptr<MuleConnection> c = opened();
    Ptr<MuleQueryResult> info = c->nodeInfo();
    ASSERT_FALSE(MuleConnection::hasError(info->errInfo()));
    ASSERT_EQ(info->numRows(), 2u);
    for (uint32 row = 0; row < 2; ++row) {
        EXPECT_EQ(info->value(row, 1), "loader");
        EXPECT_EQ(info->value(row, 2), "active");
    }
}

// Each format and option combination, run through the node on PostgreSQL
// 15 (which still takes the old WITH syntax): the exported bytes and the row
// count equal psql's for the very same statement.
TEST_F(MuleConnectionLiveTest, CopyOutOfEachFormatEqualsPsql) {
    Ptr<MuleConnection> c = opened();
    struct Case {
        Ptr<db::CopyFormat> format;
        const char* table;
        const char* columns;
    };
    const Case cases[] = {
        {db::CopyFormat::text(kAbsent, kAbsent), "copy_escapes", ""},
        {db::CopyFormat::text(String("|"), String("NULL")), "copy_escapes", ""},
        {db::CopyFormat::text(String("\\x01"), String("\\\\N")), "copy_escapes", "id, body"},
        {db::CopyFormat::text(String("\\t"), String("")), "\"Mixed Case\"", "\"Value\""},
        {db::CopyFormat::csv(kAbsent, kAbsent, kAbsent, kAbsent), "copy_escapes", ""},
        {db::CopyFormat::csv(String(";"), String("N/A"), String("''"), String("\\\\")),
         "copy_escapes", ""},
        {db::CopyFormat::csv(String(","), String(""), String("\""), String("\"")), "sales.orders",
         "order_id, customer"},
        {db::CopyFormat::csv(kAbsent, kAbsent, String("|"), kAbsent), "copy_escapes", "id, tags"},
        {db::CopyFormat::csv(kAbsent, kAbsent, kAbsent, String("!")), "big_values", ""},
        {db::CopyFormat::binary(), "stdin_log", ""},
        {db::CopyFormat::text(kAbsent, kAbsent), "empty_table", ""},
        {db::CopyFormat::text(kAbsent, kAbsent), "volume_rows", ""},
    };
    for (const Case& e : cases) {
        const String statement = c->copyOutCommandString(e.format, e.table, e.columns);
        SCOPED_TRACE(statement);
        bool ok = false;
        const std::string expected = psqlScript(statement + "\n", ok);
        ASSERT_TRUE(ok);
        String status;
        EXPECT_EQ(exported(*c, e.format, e.table, e.columns, status), expected);
        size_t lines = 0;
        for (char ch : expected) lines += ch == '\n';
        if (e.format->mode() == db::CopyFormat::Text) {
            EXPECT_EQ(status, "COPY " + std::to_string(lines));
        } else {
            EXPECT_EQ(status.compare(0, 5, "COPY "), 0) << status;
        }
    }
}

// The export road: COPY data through a tuple stream into a file.
TEST_F(MuleConnectionLiveTest, CopyOutIntoAFileEqualsPsql) {
    Ptr<MuleConnection> c = opened();
    Ptr<db::CopyFormat> csv = db::CopyFormat::csv(kAbsent, String(""), kAbsent, kAbsent);
    const String statement = c->copyOutCommandString(csv, "copy_escapes", "");
    bool ok = false;
    const std::string expected = psqlScript(statement + "\n", ok);
    ASSERT_TRUE(ok);

    const std::string file = (std::filesystem::temp_directory_path() /
                              ("oxlen_live_export_" + std::to_string(std::random_device()())))
                                 .string();
    Ptr<db::OutputDiskTupleStream> out = db::OutputDiskTupleStream::create(
        file, db::DiskTupleStream::Write, db::DiskTupleStream::None);
    ASSERT_FALSE(MuleConnection::hasError(c->copyOut(csv, "copy_escapes", "")->errInfo()));
    Ptr<mule::CopyBuffer> buffer = mule::CopyBuffer::create();
    int32 n;
    while ((n = c->copyData(buffer)) != -1) {
        out->write(reinterpret_cast<const char*>(buffer->data()), static_cast<uint64_t>(n));
    }
    out->close();
    EXPECT_EQ(c->finishCopyOut()->commandStatus().compare(0, 5, "COPY "), 0);
    std::ifstream in(file, std::ios::binary);
    std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(file);
    EXPECT_EQ(written, expected);
}

TEST_F(MuleConnectionLiveTest, RefusedCopyCarriesTheServersError) {
    Ptr<MuleConnection> c = opened();
    Ptr<MuleQueryResult> refused =
        c->copyOut(db::CopyFormat::text(kAbsent, kAbsent), "no_such_table", "");
    ASSERT_TRUE(MuleConnection::hasError(refused->errInfo()));
    EXPECT_EQ(refused->errInfo()->errState()->sqlStateCode(), "42P01");
    EXPECT_TRUE(refused->isOtherError());
    EXPECT_NE(refused->commandStatus(), "Copy Out failed");
    // The node refuses COPY IN as PostgreSQL's client protocol has it here;
    // the refusal reaches the result the same way.
    Ptr<MuleQueryResult> in =
        c->copyIn(db::CopyFormat::text(kAbsent, kAbsent), "empty_table", "", nullptr, false);
    ASSERT_TRUE(MuleConnection::hasError(in->errInfo()));
    EXPECT_EQ(in->errInfo()->errState()->sqlStateCode(), "0A000");
    // Nothing is left to read: the connection goes on.
    Ptr<MuleQueryResult> next = c->executeQuery("SELECT 41 + 1");
    ASSERT_EQ(next->numRows(), 1u);
    EXPECT_EQ(next->value(0, 0), "42");
}

} // namespace
} // namespace live
} // namespace oxlen
