// The C++ client stack (transport, RPC framing, message codec, stub) against
// the Python test node on loopback: login rounds, statements and their
// results, the method table.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/mule/feature_bit_vector.h"
#include "tests/e2e/node_session_util.h"
#include "tests/node/node_cluster.h"
#include "tests/support/python3.h"

namespace oxlen {
namespace e2e {
namespace {

using queen::ClientsRpcService;

// Fixture for the tests that share the default cluster's "queen" node; the fatal assertion in
// SetUp keeps the test body from running when OXLEN_NODE_STATE_DIR is unset or the ready file
// lacks the node's address or a non-zero port.
class NodeSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fixtureNode("queen", queen_)) << "no default cluster (node fixture)";
    }

    // Filled by fixtureNode from ready.env: address, port and the path of the node's certificate.
    FixtureNode queen_;
};

// First round: the node's version, expected kind, features and type decoded
// as the node sent them; second round with the right and a wrong password.
TEST_F(NodeSessionTest, LoginRoundsAgainstNodesOfDifferentSettings) {
    // A private node whose settings differ from the default queen's (node_info off, another server
    // type, release 16, protocol 1.7), so every first-round field is checked against two distinct
    // sets of values rather than one that could match by accident.
    testnode::NodeCluster engine(
        R"({"nodes": [{"name": "engine", "users": {"exporter": "exporter-pass"},
        "node_info": false, "server_type": "Oxlen Execution Engine", "release": [16, 2, 3, 4],
        "protocol_version": [1, 7]}]})");
    ASSERT_TRUE(engine.started()) << engine.failure();

    struct Case {
        const char* label;
        std::string address;
        uint16_t port;
        bool nodeInfoBit;
        const char* serverType;
        uint64_t protocolMinor;
        uint64_t releaseMajor;
    };
    // The default queen's expected values come from the default cluster's settings; the engine's
    // match the JSON above.
    const std::vector<Case> cases = {
        {"default queen", queen_.address, queen_.port, true, "Oxlen Database", 1, 15},
        {"engine without node info", engine.address("engine"), engine.port("engine"), false,
         "Oxlen Execution Engine", 7, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh connection per password, so the wrong-password run starts unauthenticated and
        // cannot inherit a session logged in by the right-password run.
        for (bool rightPassword : {true, false}) {
            SCOPED_TRACE(rightPassword ? "right password" : "wrong password");
            NodeConnection conn(c.address, c.port);
            ASSERT_TRUE(conn.ok()) << conn.failure();

            Ptr<ClientsRpcService::AuthenticateRpc> first = conn.loginFirstRound(kUser);
            ASSERT_EQ(first->status(), net::RpcBase::Ok) << first->errorReason();
            ASSERT_EQ(queen::replyState(*first), queen::ReplyState::kReply);
            Ptr<queen::ClientsAuthRet> reply = first->response();
            EXPECT_EQ(reply->expectedAuthType(), queen::AUTH_TYPE_PASSWORD);
            EXPECT_TRUE(reply->muleProtocolVersionMajorPresent());
            EXPECT_TRUE(reply->muleProtocolVersionMinorPresent());
            EXPECT_EQ(reply->muleProtocolVersionMajor(), 1u);
            EXPECT_EQ(reply->muleProtocolVersionMinor(), c.protocolMinor);
            EXPECT_EQ(reply->muleReleaseNumberMajor(), c.releaseMajor);
            EXPECT_EQ(std::string(reply->serverType()), c.serverType);
            EXPECT_FALSE(errorFacts(reply->errInfo()).present);
            // Both asserts must hold before the feature word is indexed and handed to
            // FeatureBitVector::create.
            ASSERT_NE(reply->muleFeatureVector(), nullptr);
            ASSERT_EQ(reply->muleFeatureVector()->size(), 1u);
            Ptr<queen::FeatureBitVector> features =
                queen::FeatureBitVector::create(reply->muleFeatureVector());
            EXPECT_EQ(features->hasFeature(queen::FeatureBitVector::kNodeInfoFeature),
                      c.nodeInfoBit);
            // Bit value 4 is cleared before comparing, so the word must be 123 or 127 as sent (127
            // & ~4 = 123, 123 & ~4 = 123); whether that bit is set is checked separately above
            // through hasFeature.
            EXPECT_EQ((*reply->muleFeatureVector())[0] & ~4u, 123u);

            Ptr<ClientsRpcService::AuthenticateRpc> second =
                conn.loginSecondRound(rightPassword ? kPassword : "exporter-pass-wrong");
            // Stays at its default (present false) on the right-password branch; only the
            // wrong-password branch fills it.
            ErrorFacts error;
            if (rightPassword) {
                ASSERT_EQ(second->status(), net::RpcBase::Ok) << second->errorReason();
                ASSERT_NE(second->response(), nullptr);
                EXPECT_FALSE(errorFacts(second->response()->errInfo()).present);
                // Logged in: a statement now runs.
                Ptr<ClientsRpcService::ExecuteRpc> exec = conn.execute("SELECT 1");
                EXPECT_EQ(exec->status(), net::RpcBase::Ok) << exec->errorReason();
            } else {
                // A refused password is an AppError status that still comes with a typed reply;
                // the refusal itself sits in the reply's errInfo.
                ASSERT_EQ(second->status(), net::RpcBase::AppError) << second->errorReason();
                ASSERT_EQ(queen::replyState(*second), queen::ReplyState::kReply);
                error = errorFacts(second->response()->errInfo());
                EXPECT_TRUE(error.present);
                EXPECT_NE(error.message.find("invalid user name and/or password"),
                          std::string::npos)
                    << error.message;
                // 28P01 is PostgreSQL's invalid_password SQLSTATE, relayed unchanged by the node.
                EXPECT_EQ(error.sqlState, "28P01");
                // Still not logged in: the node refuses statements.
                Ptr<ClientsRpcService::ExecuteRpc> exec = conn.execute("SELECT 1");
                EXPECT_EQ(exec->status(), net::RpcBase::AppError);
                EXPECT_EQ(errorFacts(exec->response()).message, "not authenticated");
            }
        }
    }
}

// A query's rows come back in the fetch payload, the description with the
// first reply, the command status with the empty last one; in batches of one
// row and of many.
TEST_F(NodeSessionTest, SelectRowsAreFetchedAndDecoded) {
    // Values as decodeRows yields them: raw column bytes, with "\\N" marking SQL NULL; tabs,
    // newlines and the non-ascii row's bytes must survive unescaped.
    const std::vector<Row> expected = {
        {"1", "plain", "hello world", "t"},
        {"2", "tab", "a\tb\tc", "f"},
        {"3", "newline", "line one\nline two\nline three", "\\N"},
        {"8", "all null", "\\N", "\\N"},
        {"10", "non-ascii",
         "caf\xc3\xa9 \xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1 "
         "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xf0\x9f\x98\x80",
         "t"},
    };
    // Batch 1 makes every row a reply of its own; batch 100 takes the whole result in one payload.
    for (uint32_t batch : {1u, 100u}) {
        SCOPED_TRACE("batch " + std::to_string(batch));
        NodeConnection conn(queen_.address, queen_.port);
        ASSERT_TRUE(conn.ok()) << conn.failure();
        ASSERT_TRUE(conn.login());

        Ptr<ClientsRpcService::ExecuteRpc> exec = conn.execute(
            "SELECT id, label, body, flag FROM copy_escapes WHERE id IN (1, 2, 3, 8, 10) ORDER BY "
            "id");
        ASSERT_EQ(exec->status(), net::RpcBase::Ok) << exec->errorReason();
        EXPECT_FALSE(errorFacts(exec->response()).present);

        // fetchAll keeps calling fetch until a reply has endOfData set, taking the row description
        // from the first reply only.
        FetchedResult result = fetchAll(conn, batch);
        ASSERT_TRUE(result.ended);
        EXPECT_EQ(result.commandStatus, "SELECT 5");
        EXPECT_EQ(result.rows, expected);
        std::vector<ColumnDesc> columns = decodeRowDesc(result.rowDesc);
        ASSERT_EQ(columns.size(), 4u);
        const char* names[] = {"id", "label", "body", "flag"};
        const uint32_t oids[] = {23, 25, 25, 16}; // int4, text, text, bool
        for (size_t i = 0; i < columns.size(); ++i) {
            EXPECT_EQ(columns[i].name, names[i]);
            EXPECT_EQ(columns[i].typeOid, oids[i]);
        }
        // Five rows at one row a reply is five replies, plus the closing endOfData reply that
        // carries no rows: 6. With batch 100 the count is not fixed here.
        if (batch == 1) {
            EXPECT_EQ(result.replies, 6);
        }
    }
}

// PostgreSQL's refusal reaches the client as the node relays it, on the
// execute reply and again on the next fetch; the session stays usable.
TEST_F(NodeSessionTest, RefusedStatementCarriesPostgresErrorState) {
    struct Case {
        const char* statement;
        const char* sqlState;
        const char* message;
    };
    const Case cases[] = {
        {"SELECT * FROM e2e_no_such_table", "42P01",
         "relation \"e2e_no_such_table\" does not exist"},
        {"SELECT 1/0", "22012", "division by zero"},
        {"SELEC 1", "42601", "syntax error at or near \"SELEC\""},
    };
    // One connection for every case: each refusal must leave the session able to take the next
    // statement.
    NodeConnection conn(queen_.address, queen_.port);
    ASSERT_TRUE(conn.ok()) << conn.failure();
    ASSERT_TRUE(conn.login());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        Ptr<ClientsRpcService::ExecuteRpc> exec = conn.execute(c.statement);
        // A refused statement is an AppError whose response still holds the relayed error state.
        ASSERT_EQ(exec->status(), net::RpcBase::AppError) << exec->errorReason();
        ErrorFacts error = errorFacts(exec->response());
        EXPECT_TRUE(error.present);
        EXPECT_EQ(error.sqlState, c.sqlState);
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(error.severity, "ERROR");

        // The fetch after a refusal must bring a typed reply repeating the same SQLSTATE and
        // message; its status is left unchecked.
        Ptr<ClientsRpcService::FetchRpc> fetch = conn.fetch(10);
        ASSERT_EQ(queen::replyState(*fetch), queen::ReplyState::kReply) << fetch->errorReason();
        ErrorFacts again = errorFacts(fetch->response()->errInfo());
        EXPECT_EQ(again.sqlState, c.sqlState);
        EXPECT_EQ(again.message, c.message);
    }
    // After three refusals in a row, a plain statement still runs and its single row is fetched.
    Ptr<ClientsRpcService::ExecuteRpc> exec = conn.execute("SELECT 2");
    ASSERT_EQ(exec->status(), net::RpcBase::Ok) << exec->errorReason();
    FetchedResult result = fetchAll(conn, 10);
    EXPECT_EQ(result.rows, std::vector<Row>({{"2"}}));
}

// The other calls the node serves, each decoded on both sides: system
// information, data types and node information (rows through fetch),
// statement information (ids count up per statement) and a cancel of a
// statement that does not run, whose error text echoes the decoded ids.
TEST_F(NodeSessionTest, ServiceCallsDecode) {
    // Loader addresses and the queen's process id come from the fixture's ready file, not from the
    // code under test.
    std::map<std::string, std::string> ready =
        readEnvFile(envOr("OXLEN_NODE_STATE_DIR", "") + "/ready.env");
    NodeConnection conn(queen_.address, queen_.port);
    ASSERT_TRUE(conn.ok()) << conn.failure();
    ASSERT_TRUE(conn.login());

    // The database version is compared with what psql reports for SHOW server_version on the same
    // cluster.
    Ptr<ClientsRpcService::SystemInfoRpc> system = conn.stub()->newSystemInfoRpc();
    system->requestIs(queen::ClientsVoidMsg::create());
    conn.stub()->systemInfo(system);
    ASSERT_EQ(queen::replyState(*system), queen::ReplyState::kReply) << system->errorReason();
    EXPECT_EQ(std::string(system->response()->databaseName()), kDatabase);
    EXPECT_EQ(std::string(system->response()->databaseVersion()), psqlValue("SHOW server_version"));

    // The data-types call only starts a result; its rows (type 23's OID, name and size) arrive
    // through fetch.
    Ptr<queen::ClientsDataTypeMsg> typeMsg = queen::ClientsDataTypeMsg::create();
    typeMsg->dataTypeIs(23);
    Ptr<ClientsRpcService::DataTypesRpc> types = conn.stub()->newDataTypesRpc();
    types->requestIs(typeMsg);
    conn.stub()->dataTypes(types);
    ASSERT_EQ(types->status(), net::RpcBase::Ok) << types->errorReason();
    EXPECT_EQ(fetchAll(conn, 10).rows, std::vector<Row>({{"23", "int4", "4"}}));

    // Node information also comes back as a fetched result: one row per loader of the fixture,
    // with an empty fourth column named loaderip.
    Ptr<ClientsRpcService::NodeInfoRpc> nodes = conn.stub()->newNodeInfoRpc();
    nodes->requestIs(queen::ClientsNodeInfoMsg::create());
    conn.stub()->nodeInfo(nodes);
    ASSERT_EQ(nodes->status(), net::RpcBase::Ok) << nodes->errorReason();
    FetchedResult nodeRows = fetchAll(conn, 10);
    EXPECT_EQ(nodeRows.rows,
              std::vector<Row>({{ready["loader1.address"], "loader", "active", ""},
                                {ready["loader2.address"], "loader", "active", ""}}));
    std::vector<ColumnDesc> columns = decodeRowDesc(nodeRows.rowDesc);
    ASSERT_EQ(columns.size(), 4u);
    EXPECT_EQ(columns[3].name, "loaderip");

    // The EXPECT does not stop the test on a failed call, so the lambda may return a null
    // response; the ASSERT_NE checks below catch that before it is dereferenced.
    auto statementInfo = [&conn]() {
        Ptr<ClientsRpcService::StatementInfoRpc> info = conn.stub()->newStatementInfoRpc();
        info->requestIs(queen::ClientsVoidMsg::create());
        conn.stub()->statementInfo(info);
        EXPECT_EQ(queen::replyState(*info), queen::ReplyState::kReply) << info->errorReason();
        return info->response();
    };
    // Two statements with an info call after each: the node's statement id must grow by exactly
    // one between them.
    ASSERT_EQ(conn.execute("SELECT 1")->status(), net::RpcBase::Ok);
    Ptr<queen::ClientsQueenStatementInfo> before = statementInfo();
    ASSERT_EQ(conn.execute("SELECT 2")->status(), net::RpcBase::Ok);
    Ptr<queen::ClientsQueenStatementInfo> after = statementInfo();
    ASSERT_NE(before, nullptr);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->statementId(), before->statementId() + 1);
    // The process id is compared as decimal text with the pid written to the ready file.
    EXPECT_EQ(std::to_string(after->queenProcessId()), ready["pid"]);

    // Statement id -5 can never be running, so the cancel must fail; the node's message echoes
    // both ids, showing that the negative id and the process id decoded on the node as they were
    // set here.
    Ptr<queen::CancelQueryMsg> cancelMsg = queen::CancelQueryMsg::create();
    cancelMsg->curStatementIdIs(-5);
    cancelMsg->queenProcessIdIs(after->queenProcessId());
    Ptr<ClientsRpcService::CancelQueryRpc> cancel = conn.stub()->newCancelQueryRpc();
    cancel->requestIs(cancelMsg);
    conn.stub()->cancelQuery(cancel);
    EXPECT_EQ(cancel->status(), net::RpcBase::AppError) << cancel->errorReason();
    ErrorFacts error = errorFacts(cancel->response());
    EXPECT_EQ(error.sqlState, "XX000");
    EXPECT_EQ(error.message, "no running statement -5 of queen process " + ready["pid"]);
}

// Tags the node does not serve come back as status 2 with the node's reason,
// and the connection carries the next call.
TEST_F(NodeSessionTest, MethodTableEdges) {
    NodeConnection conn(queen_.address, queen_.port);
    ASSERT_TRUE(conn.ok()) << conn.failure();
    ASSERT_TRUE(conn.login());

    // Through the stub, each under its own tag and with its own request.
    {
        // All three calls go out before any check, so each one's failure must leave the connection
        // able to carry the next.
        Ptr<ClientsRpcService::SomeValRpc> someVal = conn.stub()->newSomeValRpc();
        someVal->requestIs(queen::ClientsVoidMsg::create());
        conn.stub()->someVal(someVal);
        Ptr<ClientsRpcService::CatalogsRpc> catalogs = conn.stub()->newCatalogsRpc();
        catalogs->requestIs(queen::ClientsCatalogMsg::create());
        conn.stub()->catalogs(catalogs);
        Ptr<queen::ClientsPlanMsg> plan = queen::ClientsPlanMsg::create();
        plan->planNameIs(String("e2e_plan"));
        Ptr<ClientsRpcService::DescribeParametersRpc> describe =
            conn.stub()->newDescribeParametersRpc();
        describe->requestIs(plan);
        conn.stub()->describeParameters(describe);
        const std::vector<std::pair<Ptr<net::RpcBase>, std::string>> calls = {
            {someVal, "Method with tag 1 not implemented"},
            {catalogs, "Method with tag 12 not implemented"},
            {describe, "Method with tag 20 not implemented"},
        };
        for (const auto& call : calls) {
            SCOPED_TRACE(call.second);
            EXPECT_EQ(call.first->status(), net::RpcBase::NoSuchMethod);
            EXPECT_EQ(std::string(call.first->errorReason()), call.second);
        }
        // A NoSuchMethod status carries no typed reply, so the reply state is kFailed.
        EXPECT_EQ(queen::replyState(*catalogs), queen::ReplyState::kFailed);
    }
    // Tags outside the table, sent with a request header written by hand.
    for (int32 tag : {25, -3}) {
        SCOPED_TRACE(tag);
        Ptr<ClientsRpcService::SomeValRpc> rpc = conn.stub()->newSomeValRpc();
        rpc->requestIs(queen::ClientsVoidMsg::create());
        rpc->requestHeader()->methodTagIs(tag);
        conn.rpcClient()->sendRpcRequest(conn.stub(), rpc);
        EXPECT_EQ(rpc->status(), net::RpcBase::NoSuchMethod);
        EXPECT_EQ(std::string(rpc->errorReason()), "Invalid method tag " + std::to_string(tag));
    }
    // After five unserved calls, a statement still runs on the same connection.
    Ptr<ClientsRpcService::ExecuteRpc> exec = conn.execute("SELECT 3");
    EXPECT_EQ(exec->status(), net::RpcBase::Ok) << exec->errorReason();
}

// The requests as the node decoded them (its request log, fields sorted):
// exactly the fields the client set are present, with their values; the
// credential is masked by the node.
TEST(NodeRequestTest, RequestsDecodeOnTheNodeAsSent) {
    // A cluster of its own, so its request log holds only the four calls of this test.
    testnode::NodeCluster cluster(
        R"({"nodes": [{"name": "queen", "users": {"exporter": "exporter-pass"}}]})");
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    {
        NodeConnection conn(cluster.address("queen"), cluster.port("queen"));
        ASSERT_TRUE(conn.ok()) << conn.failure();
        ASSERT_TRUE(conn.login());
        Ptr<ClientsRpcService::ExecuteRpc> exec = conn.execute("SELECT 'tab\there', '\xc3\xa9'");
        ASSERT_EQ(exec->status(), net::RpcBase::Ok) << exec->errorReason();
        // Fetching 0 rows after a SELECT returns endOfData at once and adds the "rows": 0 entry to
        // the log.
        Ptr<ClientsRpcService::FetchRpc> fetch = conn.fetch(0);
        ASSERT_EQ(fetch->status(), net::RpcBase::Ok) << fetch->errorReason();
        EXPECT_TRUE(fetch->response()->endOfData());
    }
    bool ok = false;
    // The inline Python prints one line per logged request: the method tag, then its fields as
    // JSON with sorted keys and non-ASCII text left unescaped, so the comparison below is
    // independent of field order.
    const std::string log = commandOutput(testsupport::python3Command() +
                                              " -c 'import json,sys\n"
                                              "for line in open(sys.argv[1]):\n"
                                              "    e = json.loads(line)\n"
                                              "    print(e[\"method\"], json.dumps(e[\"fields\"], "
                                              "sort_keys=True, ensure_ascii=False))' "
                                              "'" +
                                              cluster.requestLog() + "'",
                                          ok);
    ASSERT_TRUE(ok);
    // In call order: the two authenticate rounds under tag 2, the execute under tag 4, the fetch
    // under tag 5. The tab shows up as JSON's \t escape while the non-ASCII bytes appear as sent,
    // and the password is logged only as "***".
    const std::string expected =
        "2 {\"authData\": {\"userInfo\": {\"dbName\": \"oxlen_test\", \"userName\": "
        "\"exporter\"}}, "
        "\"compressMessage\": false, \"muleFeatureVector\": [127], \"muleReleaseNumberMajor\": 15, "
        "\"muleReleaseNumberMinor\": 10, \"muleReleaseNumberSubMinor\": 0, "
        "\"muleReleaseRevNumber\": 0}\n"
        "2 {\"authData\": {\"auxAuthInfo\": \"***\"}, \"authMsgType\": 1}\n"
        "4 {\"statement\": \"SELECT 'tab\\there', '\xc3\xa9'\"}\n"
        "5 {\"rows\": 0}\n";
    EXPECT_EQ(log, expected);
}

} // namespace
} // namespace e2e
} // namespace oxlen
