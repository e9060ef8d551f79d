// The worked encodings of the client messages, byte for byte, and what the
// classes add to the common pattern: defaults, the login request's held
// authData, repeated fields, nested replies, masked credentials and the
// feature words.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/mule/clients_reply.h"
#include "common/mule/cpp/clients.h"
#include "common/mule/feature_bit_vector.h"
#include "tests/mule/message_test_util.h"

namespace oxlen {
namespace queen {
namespace {

using namespace muletest;

// One worked encoding. build fills a new message as a caller would, fresh gives an empty one to
// decode into, and wire holds the exact bytes both must agree with.
struct Golden {
    const char* name;
    std::function<Ptr<ProtocolMessage>()> build; // the message as its user fills it
    std::function<Ptr<ProtocolMessage>()> fresh; // a cleared one to decode into
    std::string wire;
};

// Wraps fill so that each build call creates and fills a new M. The decoding side never sees the
// object that build made.
template <class M>
Golden golden(const char* name, std::function<void(M&)> fill, std::string wire) {
    return Golden{name,
                  [fill] {
                      Ptr<M> m = M::create();
                      fill(*m);
                      return Ptr<ProtocolMessage>(m);
                  },
                  [] { return Ptr<ProtocolMessage>(M::create()); }, wire};
}

// errorMsg and sqlStateCode are ClientsErrorState's two required fields, so this is the smallest
// state that encodes. The empty SQL state is still sent, as a tag with length zero.
Ptr<ClientsErrorState> abcState() {
    Ptr<ClientsErrorState> state = ClientsErrorState::create();
    state->errorMsgIs(String("abc"));
    state->sqlStateCodeIs(String(""));
    return state;
}

// The bytes of abcState(). 0x0F is the body length 15: tag 1 with length 3 and "abc" take 9 bytes,
// and tag 2 with length 0 takes 6.
const std::string kAbcState =
    bytes({0x0F, 0, 0, 0, 1, 0, 3, 0, 0, 0, 'a', 'b', 'c', 2, 0, 0, 0, 0, 0});

// Rebuilt on each call. ConnectionAttrPacketSizeAtDefault shows that setting a presence flag alone
// sends the default: 5 MiB is 0x00500000, written 00 00 50 00.
std::vector<Golden> goldens() {
    return {
        golden<ClientsSomeRet>(
            "SomeRet", [](ClientsSomeRet& m) { m.someValIs(7); },
            bytes({0x0A, 0, 0, 0, 1, 0, 4, 0, 0, 0, 7, 0, 0, 0})),
        golden<ClientsVoidMsg>(
            "VoidMsg", [](ClientsVoidMsg&) {}, bytes({0, 0, 0, 0})),
        golden<ClientsNodeInfoMsg>(
            "NodeInfoMsg", [](ClientsNodeInfoMsg&) {}, bytes({0, 0, 0, 0})),
        golden<ClientsErrorState>(
            "ErrorState",
            [](ClientsErrorState& m) {
                m.errorMsgIs(String("abc"));
                m.sqlStateCodeIs(String(""));
            },
            kAbcState),
        golden<ClientsErrorInfo>(
            "ErrorInfo", [](ClientsErrorInfo& m) { m.errStateIs(abcState()); },
            bytes({0x15, 0, 0, 0, 1, 0}) + kAbcState),
        golden<ClientsConnectionAttrMsg>(
            "ConnectionAttrPacketSizeAtDefault",
            [](ClientsConnectionAttrMsg& m) { m.packetSizePresentIs(true); },
            bytes({0x0A, 0, 0, 0, 6, 0, 4, 0, 0, 0, 0, 0, 0x50, 0})),
        golden<ClientsConnectionAttrMsg>(
            "ConnectionAttrCleared", [](ClientsConnectionAttrMsg&) {}, bytes({0, 0, 0, 0})),
        golden<ClientsAuthMsg>(
            "AuthMsgWithEmptyAuthData", [](ClientsAuthMsg& m) { m.mutableAuthData(); },
            bytes({6, 0, 0, 0, 2, 0, 0, 0, 0, 0})),
        golden<ClientsUserInfo>(
            "UserInfo",
            [](ClientsUserInfo& m) {
                // Two 2-byte strings make two 8-byte fields, a body of 16 = 0x10.
                m.userNameIs(String("ab"));
                m.dbNameIs(String("db"));
            },
            bytes({0x10, 0, 0, 0, 1, 0, 2, 0, 0, 0, 'a', 'b', 2, 0, 2, 0, 0, 0, 'd', 'b'})),
        golden<ClientsExecMsg>(
            "ExecStatementAlone", [](ClientsExecMsg& m) { m.statementIs(String("abc")); },
            bytes({9, 0, 0, 0, 1, 0, 3, 0, 0, 0, 'a', 'b', 'c'})),
        golden<ClientsExecMsg>(
            "ExecWithParams",
            [](ClientsExecMsg& m) {
                // The body is 34 = 0x22 bytes. The statement takes 9 and the type, a 4-byte enum
                // of value 1, takes 10. The two parameters are one 9-byte and one 6-byte tag-3
                // field.
                m.statementIs(String("abc"));
                m.typeIs(ClientsExecMsg::EXEC_TYPE_PARAMETERIZED);
                // Each element is sent as its own tag-3 field in push order; the empty one is sent
                // with length zero.
                m.params()->push_back(String("abc"));
                m.params()->push_back(String(""));
            },
            bytes({0x22, 0, 0, 0, 1, 0, 3, 0, 0, 0, 'a', 'b', 'c', 2, 0, 4, 0, 0, 0,
                   1,    0, 0, 0, 3, 0, 3, 0, 0, 0, 'a', 'b', 'c', 3, 0, 0, 0, 0, 0})),
        golden<ClientsExecMsg>(
            "ExecWithEmptyParamList",
            [](ClientsExecMsg& m) {
                // With no parameter pushed, tag 3 is not sent at all: 9 + 10 = 19 = 0x13 bytes of
                // body.
                m.statementIs(String("abc"));
                m.typeIs(ClientsExecMsg::EXEC_TYPE_PARAMETERIZED);
            },
            bytes({0x13, 0, 0, 0, 1, 0, 3, 0, 0, 0, 'a', 'b', 'c', 2, 0, 4, 0, 0, 0, 1, 0, 0, 0})),
        golden<ClientsPrepareMsg>(
            "Prepare",
            [](ClientsPrepareMsg& m) {
                // planName is required too (check 2085), so it is set, empty, to make the message
                // encodable.
                m.statementIs(String("abc"));
                m.planNameIs(String(""));
            },
            bytes({0x0F, 0, 0, 0, 1, 0, 3, 0, 0, 0, 'a', 'b', 'c', 2, 0, 0, 0, 0, 0})),
        golden<ClientsDescribeParams>(
            "DescribeParamsEmptyErrInfo", [](ClientsDescribeParams& m) { m.mutableErrInfo(); },
            bytes({6, 0, 0, 0, 1, 0, 0, 0, 0, 0})),
        golden<ClientsFetchMsg>(
            "Fetch10240", [](ClientsFetchMsg& m) { m.rowsIs(10240); },
            bytes({0x0A, 0, 0, 0, 1, 0, 4, 0, 0, 0, 0, 0x28, 0, 0})),
        golden<ClientsFetchMsg>(
            "Fetch0", [](ClientsFetchMsg& m) { m.rowsIs(0); },
            bytes({0x0A, 0, 0, 0, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0})),
        golden<ClientsFetchMsg>(
            "FetchCleared", [](ClientsFetchMsg&) {}, bytes({0, 0, 0, 0})),
        golden<CancelQueryMsg>(
            "Cancel",
            [](CancelQueryMsg& m) {
                // Both fields are 8 bytes wide, so two fields of 14 bytes give 0x1C = 28.
                m.curStatementIdIs(5);
                m.queenProcessIdIs(7);
            },
            bytes({0x1C, 0, 0, 0, 1, 0, 8, 0, 0, 0, 5, 0, 0, 0, 0, 0,
                   0,    0, 2, 0, 8, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0})),
        golden<ClientsFetchRet>(
            "FetchRetCopy3",
            [](ClientsFetchRet& m) {
                // A bool is one byte, so tag 3 takes 7 bytes. "COPY 3" under tag 5 takes 12, for
                // 19 = 0x13 in all, written in tag order.
                m.endOfDataIs(true);
                m.commandStatusIs(String("COPY 3"));
            },
            bytes({0x13, 0, 0, 0, 3, 0,    1,    0,    0,    0,    1,   5,
                   0,    6, 0, 0, 0, 0x43, 0x4F, 0x50, 0x59, 0x20, 0x33})),
        golden<ClientsFetchRet>(
            "FetchRetRows",
            [](ClientsFetchRet& m) {
                // Row bytes above 0x7F travel unchanged: 9 + 6 = 15 = 0x0F.
                m.rows()->push_back(String("\xAA\xBB\xCC"));
                m.rows()->push_back(String(""));
            },
            bytes({0x0F, 0, 0, 0, 2, 0, 3, 0, 0, 0, 0xAA, 0xBB, 0xCC, 2, 0, 0, 0, 0, 0})),
        golden<ClientsDataTypeMsg>(
            "DataTypesRequest", [](ClientsDataTypeMsg&) {}, bytes({0, 0, 0, 0})),
        golden<ClientsDataTypeMsg>(
            "DataType3", [](ClientsDataTypeMsg& m) { m.dataTypeIs(3); },
            bytes({0x0A, 0, 0, 0, 1, 0, 4, 0, 0, 0, 3, 0, 0, 0})),
        golden<ClientsCatalogMsg>(
            "CatalogAbc", [](ClientsCatalogMsg& m) { m.catalogNameIs(String("abc")); },
            bytes({9, 0, 0, 0, 1, 0, 3, 0, 0, 0, 'a', 'b', 'c'})),
        golden<ClientsCatalogMsg>(
            "CatalogEmptyName", [](ClientsCatalogMsg& m) { m.catalogNameIs(String("")); },
            bytes({6, 0, 0, 0, 1, 0, 0, 0, 0, 0})),
        golden<ClientsIndexMsg>(
            "Indexes",
            [](ClientsIndexMsg& m) {
                // indexName is never set and so is not sent: three 7-byte fields make 0x15 = 21.
                // The decoding test relies on its absence.
                m.catalogNameIs(String("c"));
                m.schemaNameIs(String("s"));
                m.relationNameIs(String("t"));
            },
            bytes({0x15, 0, 0, 0, 1,   0, 1, 0, 0, 0, 'c', 2,  0,
                   1,    0, 0, 0, 's', 3, 0, 1, 0, 0, 0,   't'})),
        golden<ClientsConstraintMsg>(
            "PrimaryKeys",
            [](ClientsConstraintMsg& m) {
                // The body is 36 = 0x24 bytes: empty tag 1 (6), "s" (7), "t" (7), empty tag 4 (6)
                // and one tag-5 element of 10. The primary-key type is written as 0.
                m.catalogNameIs(String(""));
                m.schemaNameIs(String("s"));
                m.relationNameIs(String("t"));
                m.constraintNameIs(String(""));
                m.constraintTypes()->push_back(ClientsConstraintMsg::CONSTRAINT_TYPE_PRIMARY_KEY);
            },
            bytes({0x24, 0, 0, 0,   1, 0, 0, 0, 0, 0, 2, 0, 1, 0, 0, 0, 's', 3, 0, 1,
                   0,    0, 0, 't', 4, 0, 0, 0, 0, 0, 5, 0, 4, 0, 0, 0, 0,   0, 0, 0})),
    };
}

// Like layoutOf, an unknown name fails the test and falls back to the first worked encoding.
Golden goldenNamed(const std::string& name) {
    for (const Golden& g : goldens()) {
        if (name == g.name) return g;
    }
    ADD_FAILURE() << "no worked encoding " << name;
    return goldens().front();
}

// The filled message must encode to exactly the worked bytes, and those bytes must also be
// readable through slices.
TEST(ClientsMessagesTest, WorkedEncodingsAndTheirDecoding) {
    for (const Golden& g : goldens()) {
        SCOPED_TRACE(g.name);
        EXPECT_EQ(encode(*g.build()), g.wire);
        // Decoding restores the same fields and presence flags: the decoded
        // message encodes to the same bytes, and dumps the same.
        Ptr<ProtocolMessage> back = g.fresh();
        ASSERT_EQ(parse(*back, g.wire, true), "");
        EXPECT_EQ(encode(*back), g.wire);
        EXPECT_EQ(render(back->toHtml()), render(g.build()->toHtml()));
    }
}

TEST(ClientsMessagesTest, DecodedValuesOfTheWorkedEncodings) {
    Ptr<ClientsErrorInfo> info = ClientsErrorInfo::create();
    ASSERT_EQ(parse(*info, bytes({0x15, 0, 0, 0, 1, 0}) + kAbcState), "");
    // Only tags 1 and 2 are in the nested state. The empty SQL state therefore counts as present,
    // while severity stays absent.
    ASSERT_TRUE(info->errStatePresent());
    EXPECT_EQ(info->errState()->errorMsg(), "abc");
    EXPECT_TRUE(info->errState()->sqlStateCodePresent());
    EXPECT_FALSE(info->errState()->severityPresent());

    Ptr<CancelQueryMsg> cancel = CancelQueryMsg::create();
    ASSERT_EQ(parse(*cancel, encode(*goldenNamed("Cancel").build())), "");
    EXPECT_EQ(cancel->curStatementId(), 5);
    EXPECT_EQ(cancel->queenProcessId(), 7u);

    Ptr<ClientsIndexMsg> index = ClientsIndexMsg::create();
    ASSERT_EQ(parse(*index, encode(*goldenNamed("Indexes").build())), "");
    EXPECT_EQ(index->relationName(), "t");
    // A field that is not on the wire is absent, and its getter gives the empty default.
    EXPECT_FALSE(index->indexNamePresent());
    EXPECT_EQ(index->indexName(), "");

    // An empty name set by the caller stays a present, empty field.
    Ptr<ClientsCatalogMsg> catalog = ClientsCatalogMsg::create();
    ASSERT_EQ(parse(*catalog, bytes({6, 0, 0, 0, 1, 0, 0, 0, 0, 0})), "");
    EXPECT_TRUE(catalog->catalogNamePresent());
    EXPECT_EQ(catalog->catalogName(), "");
}

// Five fields are set and paramName is left out. Four 4-byte values of 10 bytes each and the
// one-byte bool of 7 make a body of 47 = 0x2F, or 51 bytes with the length.
TEST(ClientsMessagesTest, ParameterDescriptionSizes) {
    Ptr<ClientsParameter> parameter = ClientsParameter::create();
    parameter->paramModeIs(static_cast<ClientsParameter::ParamMode>(1));
    parameter->paramTypeIs(23);
    parameter->paramSizeIs(4);
    parameter->paramNullableIs(true);
    parameter->paramPositionIs(1);
    const std::string element = encode(*parameter);
    EXPECT_EQ(element.size(), 51u);
    EXPECT_EQ(element.substr(0, 4), bytes({0x2F, 0, 0, 0}));
    EXPECT_NE(element.find(bytes({4, 0, 1, 0, 0, 0, 1})),
              std::string::npos); // paramNullable: 7 bytes

    // numParameters (10 bytes), then tag 4 and the element (2 + 51), make the body 63 = 0x3F.
    Ptr<ClientsDescribeParams> reply = ClientsDescribeParams::create();
    reply->numParametersIs(3);
    reply->params()->push_back(parameter);
    const std::string wire = encode(*reply);
    EXPECT_EQ(wire, bytes({0x3F, 0, 0, 0, 2, 0, 4, 0, 0, 0, 3, 0, 0, 0, 4, 0}) + element);

    // No cross-check between the count and the elements.
    Ptr<ClientsDescribeParams> back = ClientsDescribeParams::create();
    ASSERT_EQ(parse(*back, wire), "");
    EXPECT_EQ(back->numParameters(), 3u);
    ASSERT_EQ(back->params()->size(), 1u);
    EXPECT_TRUE(back->params()->at(0)->paramNullable());
    EXPECT_EQ(back->params()->at(0)->paramType(), 23u);
}

// clear() restores each default and drops every presence flag. Even the non-zero defaults
// (accessMode 1, a 5 MiB packet size, isolation 3) leave the wire empty.
TEST(ClientsMessagesTest, DefaultsAfterClearAreKeptButNeverSent) {
    Ptr<ClientsConnectionAttrMsg> attrs = ClientsConnectionAttrMsg::create();
    attrs->autoCommitIs(false);
    attrs->currentCatalogIs(String("x"));
    attrs->clear();
    EXPECT_EQ(static_cast<int32>(attrs->accessMode()), 1);
    EXPECT_TRUE(attrs->asyncEnable());
    EXPECT_TRUE(attrs->asyncDbcFuncEnable());
    EXPECT_TRUE(attrs->autoCommit());
    EXPECT_FALSE(attrs->autoCommitPresent());
    EXPECT_EQ(attrs->currentCatalog(), "");
    EXPECT_EQ(attrs->packetSize(), 5u * 1024 * 1024);
    EXPECT_EQ(static_cast<int32>(attrs->transactionIsolation()), 3);
    EXPECT_EQ(encode(*attrs), bytes({0, 0, 0, 0}));

    // A new login request starts at protocol version "1.1", with major and minor both 1 and
    // compression off.
    Ptr<ClientsAuthMsg> request = ClientsAuthMsg::create();
    EXPECT_EQ(request->muleProtocolVersion(), "1.1");
    EXPECT_EQ(request->muleProtocolVersionMajor(), 1u);
    EXPECT_EQ(request->muleProtocolVersionMinor(), 1u);
    EXPECT_EQ(request->muleReleaseRevNumber(), 0u);
    EXPECT_FALSE(request->compressMessage());

    // An empty reply body leaves every default in place and nothing present.
    Ptr<ClientsAuthRet> reply = ClientsAuthRet::create();
    ASSERT_EQ(parse(*reply, bytes({0, 0, 0, 0})), "");
    EXPECT_EQ(static_cast<int32>(reply->expectedAuthType()), 4);
    EXPECT_FALSE(reply->expectedAuthTypePresent());
    EXPECT_EQ(static_cast<int32>(reply->authStatus()), 2);
    EXPECT_EQ(reply->muleProtocolVersion(), "1.1");
    EXPECT_EQ(reply->muleProtocolVersionMajor(), 1u);
    EXPECT_EQ(reply->muleProtocolVersionMinor(), 1u);
    EXPECT_EQ(reply->serverType(), "Oxlen Database");
    EXPECT_FALSE(reply->gssMixedMode());
    // The reply does not hold errInfo at all, unlike the login request with its authData, so the
    // getter returns null.
    EXPECT_EQ(reply->errInfo(), nullptr);
    EXPECT_TRUE(reply->muleFeatureVector()->empty());

    // rows defaults to 1 without being present. This is why FetchCleared encodes to an empty body
    // while Fetch0 sends its 0.
    Ptr<ClientsFetchMsg> fetch = ClientsFetchMsg::create();
    EXPECT_EQ(fetch->rows(), 1u);
    EXPECT_FALSE(fetch->rowsPresent());
}

// The login request holds an authData object from creation but marks it absent. So the getter is
// non-null, writing fails at authData's check 1280, and the dump shows the required-absent text.
TEST(ClientsMessagesTest, LoginRequestHoldsAnAbsentAuthData) {
    Ptr<ClientsAuthMsg> request = ClientsAuthMsg::create();
    Ptr<ClientsAuthData> held = request->authData();
    ASSERT_NE(held, nullptr);
    EXPECT_FALSE(request->authDataPresent());
    EXPECT_EQ(invalidInputText([&] { encode(*request); }), "Clients.pm:1280");
    EXPECT_EQ(topCells(*request)[1], (std::vector<std::string>{"authData", kRequiredAbsent}));

    // mutableAuthData marks it present and hands out the held object itself.
    Ptr<ClientsAuthData> data = request->mutableAuthData();
    EXPECT_EQ(data, held);
    EXPECT_TRUE(request->authDataPresent());
    // userInfo() returns the object that mutableUserInfo made, so dbName set through it lands in
    // the same message. The user info body is 14 (0x0E), authData's body with that tag and length
    // is 20 (0x14), and the request body is 26 (0x1A).
    data->mutableUserInfo()->userNameIs(String("u"));
    data->userInfo()->dbNameIs(String("d"));
    EXPECT_EQ(encode(*request), bytes({0x1A, 0, 0, 0, 2, 0, 0x14, 0,   0, 0, 1, 0, 0x0E, 0, 0,
                                       0,    1, 0, 1, 0, 0, 0,    'u', 2, 0, 1, 0, 0,    0, 'd'}));

    // A body without tag 2 fails although clear() left an object in place;
    // tag 3 is no field and is skipped.
    EXPECT_EQ(parse(*ClientsAuthMsg::create(), message(field(12, std::string(1, '\0')))),
              "Clients.pm:1270");
    Ptr<ClientsAuthMsg> back = ClientsAuthMsg::create();
    ASSERT_EQ(parse(*back, message(field(3, "xx") + bytes({2, 0, 0, 0, 0, 0}))), "");
    // The empty authData body makes the field present with nothing set, so it re-encodes as tag 2
    // with length zero. The skipped tag 3 is dropped.
    EXPECT_EQ(encode(*back), bytes({6, 0, 0, 0, 2, 0, 0, 0, 0, 0}));
}

// auxAuthInfo is masked in the dump of both the login data and the login reply, while the encoded
// bytes still carry it.
TEST(ClientsMessagesTest, CredentialsAreMaskedInDumps) {
    Ptr<ClientsAuthData> data = ClientsAuthData::create();
    data->auxAuthInfoIs(String("hunter2-password"));
    const std::string html = render(data->toHtml());
    EXPECT_EQ(html.find("hunter2"), std::string::npos);
    EXPECT_EQ(topCells(html)[1], (std::vector<std::string>{"auxAuthInfo", "********"}));
    // The wire carries the bytes as they are.
    EXPECT_NE(encode(*data).find("hunter2-password"), std::string::npos);

    Ptr<ClientsAuthRet> reply = ClientsAuthRet::create();
    reply->auxAuthInfoIs(String("server-token"));
    EXPECT_EQ(render(reply->toHtml()).find("server-token"), std::string::npos);

    // Nested inside a login request, too.
    Ptr<ClientsAuthMsg> request = ClientsAuthMsg::create();
    request->mutableAuthData()->auxAuthInfoIs(String("hunter2"));
    EXPECT_EQ(render(request->toHtml()).find("hunter2"), std::string::npos);
}

// Statements pass through the SQL text mask when dumped. A statement holding PASSWORD shows only
// its first word and the mask, in both exec and prepare messages, while their wire keeps the
// statement whole.
TEST(ClientsMessagesTest, PasswordsInStatementsAreMaskedInDumps) {
    // After wallet substitution the statement carries the password in clear.
    const String statement("ALTER USER u PASSWORD ( 'hunter2' ) VALID UNTIL 'never'");
    const std::string shown = "ALTER ********";

    Ptr<ClientsExecMsg> exec = ClientsExecMsg::create();
    exec->statementIs(statement);
    EXPECT_EQ(render(exec->toHtml()).find("hunter2"), std::string::npos);
    EXPECT_EQ(topCells(*exec)[0], (std::vector<std::string>{"statement", shown}));
    EXPECT_NE(encode(*exec).find(statement), std::string::npos);

    Ptr<ClientsPrepareMsg> prepare = ClientsPrepareMsg::create();
    prepare->statementIs(statement);
    prepare->planNameIs(String("p1"));
    EXPECT_EQ(render(prepare->toHtml()).find("hunter2"), std::string::npos);
    EXPECT_EQ(topCells(*prepare)[0], (std::vector<std::string>{"statement", shown}));
    EXPECT_NE(encode(*prepare).find(statement), std::string::npos);

    // A statement without a password is shown as it is.
    exec->statementIs(String("SELECT 1"));
    EXPECT_EQ(topCells(*exec)[0], (std::vector<std::string>{"statement", "SELECT 1"}));
}

// A parse appends to repeated fields rather than replacing them, so two reads of the two-row reply
// leave four rows.
TEST(ClientsMessagesTest, RepeatedFieldsAccumulateAcrossParses) {
    const std::string rows = goldenNamed("FetchRetRows").wire; // "\xAA\xBB\xCC" and ""
    Ptr<ClientsFetchRet> reply = ClientsFetchRet::create();
    Ptr<Vector<String>> before = reply->rows();
    ASSERT_EQ(parse(*reply, rows), "");
    ASSERT_EQ(parse(*reply, rows), "");
    ASSERT_EQ(reply->rows()->size(), 4u);
    EXPECT_EQ(reply->rows()->at(2), "\xAA\xBB\xCC");
    EXPECT_EQ(reply->rows()->at(3), "");
    // clear() gives a new vector; a holder of the old one keeps its rows.
    reply->clear();
    EXPECT_TRUE(reply->rows()->empty());
    EXPECT_EQ(before->size(), 4u);

    // Elements arrive in order, interleaved with other fields.
    Ptr<ClientsRelationMsg> relations = ClientsRelationMsg::create();
    ASSERT_EQ(parse(*relations, message(field(4, le32(2)) + field(1, "c") + field(4, le32(0)) +
                                        field(4, le32(0xffffffffu)))),
              "");
    ASSERT_EQ(relations->types()->size(), 3u);
    EXPECT_EQ(static_cast<int32>(relations->types()->at(0)), 2);
    // The element 0xFFFFFFFF reads as -1 in the enum, yet the dump prints it unsigned, as
    // 4294967295.
    EXPECT_EQ(static_cast<int32>(relations->types()->at(2)), -1);
    const std::string html = render(relations->toHtml());
    EXPECT_NE(html.find("<td>2</td><td>4294967295</td>"), std::string::npos);

    // The primary-key request shows its one constraint type in the sub-table.
    const std::string keys = render(goldenNamed("PrimaryKeys").build()->toHtml());
    // The sub-table has an index and a value column. Its single row is index 0 with value 0, the
    // primary-key type.
    EXPECT_NE(keys.find("<th>index</th><th>value</th></tr>\n<tr >\n<td>0</td><td>0</td>"),
              std::string::npos);
}

TEST(ClientsMessagesTest, NestedRepliesAreReadIntoWhatIsHeld) {
    // Tag 1 twice: the second occurrence is parsed into the error information
    // made by the first, without clearing it.
    const std::string state = message(field(1, "m") + field(2, "42000"));
    const std::string firstInfo = message(le16(1) + state);
    const std::string secondInfo =
        message(le16(1) + message(field(3, "ERROR") + field(1, "n") + field(2, "")));
    Ptr<ClientsDescribeParams> reply = ClientsDescribeParams::create();
    ASSERT_EQ(parse(*reply, message(le16(1) + firstInfo + le16(1) + secondInfo)), "");
    // Both states were read into the same object. The second's errorMsg "n" and empty SQL state
    // replaced the first's values. severity, present only in the second, was added.
    const Ptr<ClientsErrorState>& merged = reply->errInfo()->errState();
    EXPECT_EQ(merged->errorMsg(), "n");
    EXPECT_EQ(merged->sqlStateCode(), "");
    EXPECT_EQ(merged->severity(), "ERROR");

    // An error state without its SQL state fails the whole reply.
    const std::string onlyMessage = message(le16(1) + message(field(1, "m")));
    // ClientsErrorState's missing check (170) comes out unchanged one and two levels up, and fails
    // the outer read.
    EXPECT_EQ(parse(*ClientsErrorInfo::create(), onlyMessage), "Clients.pm:170");
    EXPECT_EQ(parse(*ClientsFetchRet::create(), message(le16(1) + onlyMessage)), "Clients.pm:170");

    // A parameter without paramPosition fails the reply and is not appended;
    // what came before it stays.
    std::string good = message(field(1, le32(0)) + field(2, le32(23)) + field(3, le32(4)) +
                               field(4, std::string(1, '\x02')) + field(5, le32(1)));
    std::string bad = message(field(1, le32(0)) + field(2, le32(23)) + field(3, le32(4)) +
                              field(4, std::string(1, '\x00')));
    Ptr<ClientsDescribeParams> partial = ClientsDescribeParams::create();
    EXPECT_EQ(parse(*partial, message(field(2, le32(2)) + le16(4) + good + le16(4) + bad)),
              "Clients.pm:2270");
    // The count read before the elements stays, and only the good element was appended.
    EXPECT_EQ(partial->numParameters(), 2u);
    ASSERT_EQ(partial->params()->size(), 1u);
    EXPECT_TRUE(partial->params()->at(0)->paramNullable()); // the byte 2 reads as true
}

// Each wire holds a field whose length does not fit its type, or a string length that is negative
// or runs past the input. The error must come from the codec itself: rfind at position 0 checks
// that the text does not begin with "Clients.pm:".
TEST(ClientsMessagesTest, ValuesOfTheWrongWidthAreRefused) {
    struct Case {
        const char* what;
        std::function<Ptr<ProtocolMessage>()> make;
        std::string wire;
    };
    const Case cases[] = {
        {"int32 with length 8", [] { return Ptr<ProtocolMessage>(ClientsSomeRet::create()); },
         message(field(1, le64(7)))},
        {"dataType with length 2",
         [] { return Ptr<ProtocolMessage>(ClientsDataTypeMsg::create()); },
         message(field(1, "\x03\x00"))},
        {"bool with length 4", [] { return Ptr<ProtocolMessage>(ClientsFetchRet::create()); },
         message(field(3, le32(1)))},
        {"enum element with length 8",
         [] { return Ptr<ProtocolMessage>(ClientsRelationMsg::create()); },
         message(field(4, le64(1)))},
        {"uint64 with length 4", [] { return Ptr<ProtocolMessage>(CancelQueryMsg::create()); },
         message(field(2, le32(7)) + field(1, le64(5)))},
        {"String longer than the input",
         [] { return Ptr<ProtocolMessage>(ClientsPlanMsg::create()); },
         message(le16(1) + le32(50) + "abc")},
        {"String with a negative length",
         [] { return Ptr<ProtocolMessage>(ClientsPlanMsg::create()); },
         message(le16(1) + le32(0xffffffffu) + "abc")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string error = parse(*c.make(), c.wire);
        EXPECT_NE(error, "");
        EXPECT_EQ(error.rfind("Clients.pm:", 0), std::string::npos)
            << "the codec's own check fires: " << error;
    }
}

// serialize is called directly, to see what was written before the throw. With curStatementId, the
// first required field, unset, only the four length bytes are there, still zero. With only
// queenProcessId missing, field 1 follows (-1 written as all ones), and the length slot is still
// zero.
TEST(ClientsMessagesTest, CancelRequestStopsWritingAtTheMissingField) {
    Ptr<CancelQueryMsg> onlyProcess = CancelQueryMsg::create();
    onlyProcess->queenProcessIdIs(7);
    String out;
    ProtocolMessage::OutputBuffer buffer(&out);
    EXPECT_EQ(invalidInputText([&] { onlyProcess->serialize(buffer); }), "Clients.pm:2980");
    EXPECT_EQ(std::string(out), bytes({0, 0, 0, 0}));

    Ptr<CancelQueryMsg> onlyStatement = CancelQueryMsg::create();
    onlyStatement->curStatementIdIs(-1);
    String out2;
    ProtocolMessage::OutputBuffer buffer2(&out2);
    EXPECT_EQ(invalidInputText([&] { onlyStatement->serialize(buffer2); }), "Clients.pm:2985");
    EXPECT_EQ(std::string(out2), bytes({0, 0, 0, 0}) + field(1, le64(UINT64_MAX)));
    EXPECT_EQ(topCells(*onlyStatement)[0], (std::vector<std::string>{"curStatementId", "-1"}));
}

// copyFrom takes a const source and must copy the nested state, not share it. The copy encodes the
// same but holds a different errState object.
TEST(ClientsMessagesTest, ErrorInformationHeldAsConstIsCopiedDeeply) {
    Ptr<ClientsErrorInfo> original = ClientsErrorInfo::create();
    original->mutableErrState()->errorMsgIs(String("no such table"));
    original->errState()->sqlStateCodeIs(String("42P01"));
    const Ptr<const ClientsErrorInfo> held = original;

    Ptr<ClientsErrorInfo> copy = ClientsErrorInfo::create();
    copy->copyFrom(held);
    EXPECT_EQ(encode(*copy), encode(*held));
    EXPECT_NE(copy->errState(), original->errState());
    EXPECT_TRUE(reportsError(*copy));
}

// reportsError looks at errStatePresent and at the SQL state's value. An error message alone does
// not count. A non-empty SQL state counts even when its own presence flag is cleared.
TEST(ClientsMessagesTest, ErrorInformationReportsAnErrorOnlyWithASqlState) {
    struct Case {
        const char* what;
        std::function<void(ClientsErrorInfo&)> fill;
        bool error;
    };
    const Case cases[] = {
        {"no errState", [](ClientsErrorInfo&) {}, false},
        {"empty SQL state", [](ClientsErrorInfo& i) { i.errStateIs(abcState()); }, false},
        {"SQL state 08006",
         [](ClientsErrorInfo& i) { i.mutableErrState()->sqlStateCodeIs(String("08006")); }, true},
        {"SQL state set without its presence flag",
         [](ClientsErrorInfo& i) {
             i.mutableErrState()->sqlStateCodeIs(String("XX000"));
             i.errState()->sqlStateCodePresentIs(false);
         },
         true},
        {"errState held but absent",
         [](ClientsErrorInfo& i) {
             i.mutableErrState()->sqlStateCodeIs(String("XX000"));
             i.errStatePresentIs(false);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ptr<ClientsErrorInfo> info = ClientsErrorInfo::create();
        c.fill(*info);
        EXPECT_EQ(reportsError(*info), c.error);
    }
}

// Only the first word counts, masked with 127. 0xFFFFFFFF gives 127 and the following 5 is
// ignored; 128 gives 0. Any word sets present_, even one masked to nothing, while a null and an
// empty vector both leave it unset. The cases tie the node-information feature to the value 4.
TEST(FeatureBitVectorTest, FirstWordMaskedToTheKnownFeatures) {
    struct Case {
        const char* what;
        std::vector<uint32> words;
        bool null;
        bool present;
        uint32 bits;
    };
    const Case cases[] = {
        {"null", {}, true, false, 0},
        {"empty", {}, false, false, 0},
        {"all bits, then 5", {0xffffffffu, 5}, false, true, 127},
        {"node information", {4}, false, true, 4},
        {"only an unknown bit", {128}, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ptr<Vector<uint32>> words;
        if (!c.null) words = new Vector<uint32>(c.words.begin(), c.words.end());
        Ptr<FeatureBitVector> features = FeatureBitVector::create(words);
        EXPECT_EQ(features->present_, c.present);
        EXPECT_EQ(features->bits_, c.bits);
        EXPECT_EQ(features->mask_, 127u);
        EXPECT_EQ(features->hasFeature(FeatureBitVector::kNodeInfoFeature),
                  c.bits == 4 || c.bits == 127);
    }

    // The words come from a login reply's two tag-12 fields, in order.
    Ptr<ClientsAuthRet> reply = ClientsAuthRet::create();
    ASSERT_EQ(parse(*reply, message(field(12, le32(4)) + field(12, le32(1)))), "");
    ASSERT_EQ(reply->muleFeatureVector()->size(), 2u);
    EXPECT_EQ(reply->muleFeatureVector()->at(1), 1u);
    EXPECT_TRUE(FeatureBitVector::create(reply->muleFeatureVector())->hasFeature(4));
}

} // namespace
} // namespace queen
} // namespace oxlen
