// The client service's method table, its server half (dispatch and default
// answers) and the client stub, through a scripted transport and over a real
// loopback connection.
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "common/mule/clients_reply.h"
#include "common/mule/clients_rpc_service.h"
#include "common/mule/clients_stub.h"
#include "common/networking/inbound_reader.h"
#include "common/networking/socket_handle.h"
#include "common/networking/sync_http_client.h"
#include "tests/mule/message_test_util.h"
#include "tests/networking/loopback_test_util.h"

namespace oxlen {
namespace queen {
namespace {

using namespace muletest;
using net::Rpc;
using net::RpcBase;
using net::RpcRequestHeader;
using net::RpcResponseHeader;
using S = ClientsRpcService;

// One row of the method table, written out from the table itself: the call
// class is fixed by the template arguments, and the creator and the method
// operation must have exactly that class to compile.
struct Method {
    // The tag the row is dispatched under. Rows are listed in tag order 1 to 24, which is what
    // lets methodOfTag index the table by tag minus one.
    int32 tag;
    const char* name;
    // True when a call object is of this row's Rpc<Msg, Ret> class, tested with a dynamic cast.
    // The tests use it to check creators, createRpc and the shared pairs.
    std::function<bool(const Ptr<RpcBase>&)> isPair;
    std::function<Ptr<RpcBase>(S&)> create;
    // Casts the base pointer down to the row's call class and hands it to the method operation. A
    // call of another class casts to null, and the operation receives that null.
    std::function<void(S&, const Ptr<RpcBase>&)> call;
    // A client call from the creator with a request installed that carries
    // the request's required fields.
    std::function<Ptr<RpcBase>(S&)> createWithRequest;
    // A server call of the pair as the server's RPC layer would hand it over,
    // with `tag` in its received request header; its response callback counts
    // into `*responses`.
    std::function<Ptr<RpcBase>(int32 tag, int* responses)> serverCall;
};

// A server-end call: the received request header installed, and a response
// callback.
template <class Call>
class ServerCall : public Call {
public:
    // Call(false) builds the server end. The callback counts each response and checks that it was
    // handed this same object, not a copy or another call.
    ServerCall(int32 tag, int* responses) : Call(false) {
        // Installing a header with the tag makes handleRequest see the call as one received under
        // `tag`, whatever the call's own class.
        this->requestHeader_ = RpcRequestHeader::create();
        this->requestHeader_->methodTagIs(tag);
        this->serverResponseCallbackIs([this, responses](Ptr<RpcBase> rpc) {
            ++*responses;
            EXPECT_EQ(rpc.ptr(), this);
        });
    }
};

// Msg and Ret are given explicitly. The creator and the operation must then match Rpc<Msg, Ret>
// exactly, so a row with a mismatched class fails to compile. `fill` defaults to null for requests
// without required fields.
template <class Msg, class Ret>
Method method(int32 tag, const char* name, Ptr<Rpc<Msg, Ret>> (S::*creator)(),
              void (S::*op)(Ptr<Rpc<Msg, Ret>>), std::function<void(Msg&)> fill = nullptr) {
    using Call = Rpc<Msg, Ret>;
    // Aggregate initialisation, in the field order of Method: tag, name, isPair, create, call,
    // createWithRequest, serverCall.
    return Method{tag,
                  name,
                  [](const Ptr<RpcBase>& rpc) { return ptrDynamicCast<Call>(rpc) != nullptr; },
                  [creator](S& s) { return Ptr<RpcBase>((s.*creator)()); },
                  [op](S& s, const Ptr<RpcBase>& rpc) { (s.*op)(ptrDynamicCast<Call>(rpc)); },
                  [creator, fill](S& s) {
                      // The call comes from the same creator as `create`. Only the installed
                      // request differs.
                      Ptr<Call> rpc = (s.*creator)();
                      Ptr<Msg> request = Msg::create();
                      // Rows without `fill` get a freshly created request with nothing set.
                      if (fill) fill(*request);
                      rpc->requestIs(request);
                      return Ptr<RpcBase>(rpc);
                  },
                  [](int32 tag, int* responses) {
                      // Each call yields a new server-end object owned by the returned pointer.
                      // Its callback writes into the caller's `responses` counter.
                      return Ptr<RpcBase>(new ServerCall<Call>(tag, responses));
                  }};
}

// Built once, on first use, as a function-local static. Every test shares the same 24 rows.
const std::vector<Method>& methods() {
    static const std::vector<Method> table = {
        method<ClientsVoidMsg, ClientsSomeRet>(1, "someVal", &S::newSomeValRpc, &S::someVal),
        method<ClientsAuthMsg, ClientsAuthRet>(2, "authenticate", &S::newAuthenticateRpc,
                                               &S::authenticate,
                                               [](ClientsAuthMsg& m) { m.mutableAuthData(); }),
        method<ClientsPrepareMsg, ClientsErrorInfo>(3, "prepare", &S::newPrepareRpc, &S::prepare,
                                                    [](ClientsPrepareMsg& m) {
                                                        // Any text serves. Prepare's request is given both a
                                                        // statement and a plan name before the stub encodes
                                                        // it.
                                                        m.statementIs(String("select 1"));
                                                        m.planNameIs(String("p"));
                                                    }),
        method<ClientsExecMsg, ClientsErrorInfo>(
            4, "execute", &S::newExecuteRpc, &S::execute,
            [](ClientsExecMsg& m) { m.statementIs(String("select 1")); }),
        method<ClientsFetchMsg, ClientsFetchRet>(5, "fetch", &S::newFetchRpc, &S::fetch),
        method<ClientsVoidMsg, ClientsErrorInfo>(
            6, "discardFetchResults", &S::newDiscardFetchResultsRpc, &S::discardFetchResults),
        method<ClientsDataTypeMsg, ClientsErrorInfo>(7, "dataTypes", &S::newDataTypesRpc,
                                                     &S::dataTypes),
        method<ClientsConstraintMsg, ClientsErrorInfo>(8, "constraints", &S::newConstraintsRpc,
                                                       &S::constraints),
        method<ClientsSchemaMsg, ClientsErrorInfo>(9, "schemas", &S::newSchemasRpc, &S::schemas),
        method<ClientsColumnMsg, ClientsErrorInfo>(10, "columns", &S::newColumnsRpc, &S::columns),
        method<ClientsVoidMsg, ClientsErrorInfo>(11, "relationTypes", &S::newRelationTypesRpc,
                                                 &S::relationTypes),
        method<ClientsCatalogMsg, ClientsErrorInfo>(12, "catalogs", &S::newCatalogsRpc,
                                                    &S::catalogs),
        method<ClientsRelationMsg, ClientsErrorInfo>(13, "relations", &S::newRelationsRpc,
                                                     &S::relations),
        method<ClientsIndexMsg, ClientsErrorInfo>(14, "indexes", &S::newIndexesRpc, &S::indexes),
        method<ClientsConnectionAttrMsg, ClientsErrorInfo>(
            15, "connectionAttrs", &S::newConnectionAttrsRpc, &S::connectionAttrs),
        method<ClientsColumnMsg, ClientsErrorInfo>(
            16, "columnPrivileges", &S::newColumnPrivilegesRpc, &S::columnPrivileges),
        method<ClientsProcedureMsg, ClientsErrorInfo>(17, "procedures", &S::newProceduresRpc,
                                                      &S::procedures),
        method<ClientsProcedureColumnMsg, ClientsErrorInfo>(
            18, "procedureColumns", &S::newProcedureColumnsRpc, &S::procedureColumns),
        method<ClientsRelationMsg, ClientsErrorInfo>(
            19, "relationPrivileges", &S::newRelationPrivilegesRpc, &S::relationPrivileges),
        method<ClientsPlanMsg, ClientsDescribeParams>(
            20, "describeParameters", &S::newDescribeParametersRpc, &S::describeParameters,
            [](ClientsPlanMsg& m) { m.planNameIs(String("p")); }),
        method<ClientsVoidMsg, ClientsSystemInfo>(21, "systemInfo", &S::newSystemInfoRpc,
                                                  &S::systemInfo),
        method<ClientsNodeInfoMsg, ClientsErrorInfo>(22, "nodeInfo", &S::newNodeInfoRpc,
                                                     &S::nodeInfo),
        method<CancelQueryMsg, ClientsErrorInfo>(23, "cancelQuery", &S::newCancelQueryRpc,
                                                 &S::cancelQuery,
                                                 [](CancelQueryMsg& m) {
                                                     // Cancel query is given both ids before sending. The
                                                     // numbers themselves are arbitrary.
                                                     m.curStatementIdIs(5);
                                                     m.queenProcessIdIs(7);
                                                 }),
        method<ClientsVoidMsg, ClientsQueenStatementInfo>(
            24, "statementInfo", &S::newStatementInfoRpc, &S::statementInfo),
    };
    return table;
}

// Tag 1 maps to index 0 and tag 24 to index 23. Only tags 1 to 24 may be passed, because
// operator[] does not check the index.
const Method& methodOfTag(int32 tag) { return methods()[static_cast<size_t>(tag - 1)]; }

// For every row, the creator and createRpc(tag, true/false) must yield the row's class. Client
// ends come with no request and a cleared response; the server end comes with a request and no
// response.
TEST(ClientsRpcServiceTest, CreatorsAndCreateRpcMakeEachMethodsCall) {
    Ptr<S> service(new S(String(S::kServiceName)));
    EXPECT_EQ(service->name(), "ClientsRpcService");
    // Guards the loop below: it must walk exactly 24 rows, tags 1 to 24.
    ASSERT_EQ(methods().size(), 24u);
    for (const Method& m : methods()) {
        SCOPED_TRACE(m.name);
        const Ptr<RpcBase> fromCreator = m.create(*service);
        const Ptr<RpcBase> client = service->createRpc(m.tag, true);
        const Ptr<RpcBase> server = service->createRpc(m.tag, false);
        // All three ends must be of the row's class. The loops below then split client ends from
        // the server end.
        for (const Ptr<RpcBase>& rpc : {fromCreator, client, server}) {
            ASSERT_NE(rpc, nullptr);
            EXPECT_TRUE(m.isPair(rpc));
        }
        for (const Ptr<RpcBase>& rpc : {fromCreator, client}) {
            EXPECT_TRUE(rpc->isClient());
            // A client end starts without a request. The caller installs one, as createWithRequest
            // does, before the stub can send it.
            EXPECT_EQ(rpc->requestProto(), nullptr);
            ASSERT_NE(rpc->responseProto(), nullptr);
            // A cleared response: no field present.
            for (const auto& row : topCells(*rpc->responseProto())) {
                // Each topCells row holds the field name in cell 0 and its state in cell 1. Only
                // the two absent markers or "[table]" are accepted.
                EXPECT_TRUE(row[1] == kRequiredAbsent || row[1] == kOptionalAbsent ||
                            row[1] == "[table]")
                    << row[0] << ": " << row[1];
            }
            // The tag is written by the stub, not by the creator.
            EXPECT_FALSE(rpc->requestHeader()->methodTagPresent());
        }
        // The server end is the mirror image. A request object is ready to receive the incoming
        // message, and there is no response until a method supplies one.
        EXPECT_FALSE(server->isClient());
        EXPECT_NE(server->requestProto(), nullptr);
        EXPECT_EQ(server->responseProto(), nullptr);
    }
    // Tags outside 1 to 24, from just past either end of the table to both int32 extremes, give
    // null at both ends.
    for (int tag : {0, 25, -1, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(service->createRpc(tag, true), nullptr);
        EXPECT_EQ(service->createRpc(tag, false), nullptr);
    }
}

TEST(ClientsRpcServiceTest, ThreePairsServeTwoMethodsEach) {
    Ptr<S> service(new S(String(S::kServiceName)));
    // Each pair shares the same template arguments in the table: (ClientsVoidMsg,
    // ClientsErrorInfo), (ClientsColumnMsg, ClientsErrorInfo) and (ClientsRelationMsg,
    // ClientsErrorInfo).
    const std::pair<int32, int32> shared[] = {{6, 11}, {10, 16}, {13, 19}};
    for (const auto& pair : shared) {
        const Ptr<RpcBase> a = methodOfTag(pair.first).create(*service);
        const Ptr<RpcBase> b = methodOfTag(pair.second).create(*service);
        // typeid of the dereferenced objects compares their dynamic classes, not the static
        // RpcBase.
        EXPECT_EQ(typeid(*a.ptr()), typeid(*b.ptr())) << pair.first << " and " << pair.second;
    }
    // And no other two methods share one.
    for (const Method& m : methods()) {
        for (const Method& n : methods()) {
            // Visits each unordered pair of distinct rows once, with m's tag below n's.
            if (m.tag >= n.tag) continue;
            const bool isShared = (m.tag == 6 && n.tag == 11) || (m.tag == 10 && n.tag == 16) ||
                                  (m.tag == 13 && n.tag == 19);
            // m's class test on n's call object holds exactly for the three listed pairs. For
            // example, tag 1 and tag 21 both take ClientsVoidMsg, but their response classes
            // differ, so the answer is false.
            EXPECT_EQ(m.isPair(n.create(*service)), isShared) << m.name << " / " << n.name;
        }
    }
}

TEST(ClientsRpcServiceTest, UnknownTagsAreAnsweredAsNoSuchMethod) {
    Ptr<S> service(new S(String(S::kServiceName)));
    const struct {
        int32 tag;
        const char* reason;
    } cases[] = {{0, "Invalid method tag 0"},
                 {25, "Invalid method tag 25"},
                 {static_cast<int32>(0xffffffffu), "Invalid method tag -1"},
                 {INT32_MIN, "Invalid method tag -2147483648"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        int responses = 0;
        // The call's class does not matter here. Execute's class (tag 4) carries the unknown tag
        // in its header.
        Ptr<RpcBase> rpc = methodOfTag(4).serverCall(c.tag, &responses);
        service->handleRequest(rpc);
        // Exactly one response even though no method ran. handleRequest answers unknown tags
        // itself.
        EXPECT_EQ(responses, 1);
        EXPECT_EQ(rpc->status(), RpcBase::NoSuchMethod);
        // Status and reason must both be present in the response header, not only readable from
        // the call object.
        EXPECT_TRUE(rpc->responseHeader()->statusPresent());
        EXPECT_EQ(rpc->errorReason(), c.reason);
        EXPECT_TRUE(rpc->responseHeader()->errorReasonPresent());
    }
}

TEST(ClientsRpcServiceTest, EveryMethodDefaultsToNotImplemented) {
    Ptr<S> service(new S(String(S::kServiceName)));
    for (const Method& m : methods()) {
        SCOPED_TRACE(m.name);
        int responses = 0;
        // Each row's own class, sent under its own tag, reaches the base class's default method.
        Ptr<RpcBase> rpc = m.serverCall(m.tag, &responses);
        service->handleRequest(rpc);
        EXPECT_EQ(responses, 1);
        EXPECT_EQ(rpc->status(), RpcBase::NoSuchMethod);
        // For example, tag 3 must give "Method with tag 3 not implemented".
        EXPECT_EQ(rpc->errorReason(),
                  "Method with tag " + std::to_string(m.tag) + " not implemented");
        // The default answer carries no response message, only the header status and reason.
        EXPECT_EQ(rpc->responseProto(), nullptr);
    }
}

// A server that serves the six methods of the shared pairs and records which
// one ran.
class RecordingService : public S {
public:
    RecordingService() : S(String(kServiceName)) {}
    // Each override records its own tag, so the test can tell which member of a shared pair ran.
    void discardFetchResults(Ptr<DiscardFetchResultsRpc>) override { ran.push_back(6); }
    void relationTypes(Ptr<RelationTypesRpc>) override { ran.push_back(11); }
    void columns(Ptr<ColumnsRpc>) override { ran.push_back(10); }
    void columnPrivileges(Ptr<ColumnPrivilegesRpc>) override { ran.push_back(16); }
    void relations(Ptr<RelationsRpc>) override { ran.push_back(13); }
    void relationPrivileges(Ptr<RelationPrivilegesRpc>) override { ran.push_back(19); }
    std::vector<int32> ran;
};

TEST(ClientsRpcServiceTest, TheTagChoosesTheMethodOfASharedPair) {
    Ptr<RecordingService> service(new RecordingService());
    // Both directions of each pair. With {6, 11}, a call made by row 11 but carrying tag 6 must
    // run discardFetchResults.
    const std::pair<int32, int32> cases[] = {{6, 11},  {11, 6},  {10, 16},
                                             {16, 10}, {13, 19}, {19, 13}};
    for (const auto& c : cases) {
        // A call made for one tag, dispatched under the other.
        int responses = 0;
        service->ran.clear();
        // The call object comes from c.second's row and the header tag from c.first. The dispatch
        // must follow the header tag, since both rows share the same class.
        service->handleRequest(methodOfTag(c.second).serverCall(c.first, &responses));
        EXPECT_EQ(service->ran, std::vector<int32>{c.first});
        // The overrides never answer, and handleRequest adds no answer for a method that ran, so
        // the counter stays at zero.
        EXPECT_EQ(responses, 0) << "answering is the method's duty";
    }
}

// A transport that records what it was given and answers with a scripted
// reply, or fails with a transport status.
class FakeTransport : public net::RpcClient {
public:
    bool propertyFlag() const override { return false; }
    void retryOnInterruptIs(bool) override {}
    // Records the service name, a copy of the body's bytes and the body object itself. A nonzero
    // transportStatus is handed back through `status` with a null response.
    Ptr<net::HttpResponse> sendHttpRequest(Ptr<net::RpcService> service, Ptr<IOBuffer> body,
                                           int32* status) override {
        serviceName = service->name();
        sentBody = testutil::contents(body);
        // Holding the body object lets a test compare its contents after the stub returns with the
        // bytes captured at send time.
        keptBody = body;
        *status = transportStatus;
        if (transportStatus != 0) return Ptr<net::HttpResponse>();
        Ptr<net::HttpResponse> reply(
            new net::HttpResponse(nullptr, Ptr<const net::TcpEndpointPair>(), 1,
                                  Maybe<net::HttpResponse::SendFunction>()));
        const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
        reply->parseHeaders(head.data(), static_cast<int64>(head.size()));
        reply->bodyIs(testutil::slicedBuffer({replyBody}));
        return reply;
    }

    // The method tag of the last request, read back from its header part.
    int32 sentMethodTag() const {
        Ptr<RpcRequestHeader> header = RpcRequestHeader::create();
        // Skips the body's first four bytes and decodes the request header from the rest. The test
        // relies on this to see the tag that actually went out.
        ProtocolMessage::InputBuffer in(sentBody.data() + 4,
                                        static_cast<int32>(sentBody.size() - 4));
        header->deSerializeInternal(in, false);
        EXPECT_TRUE(header->methodTagPresent());
        return header->methodTag();
    }

    void dropConnection() override {}

    String serviceName;
    std::string sentBody;   // the bytes handed over
    // Compared with sentBody after the call to see whether the stub changed the bytes once they
    // were handed over.
    Ptr<IOBuffer> keptBody; // the body itself, as a transport keeps it
    // Zero means answer with replyBody; any other value is the transport's failure status.
    int32 transportStatus = 0;
    std::string replyBody;
};

// An RPC response body: the header part and the message part (each after
// its format byte), no payload.
std::string responseBody(int32 status, const char* reason, const std::string& encodedMessage) {
    Ptr<RpcResponseHeader> header = RpcResponseHeader::create();
    header->rpcIdIs(0);
    // A status of 0 leaves the field absent, so a success reply carries no status at all.
    if (status != 0) header->statusIs(status);
    if (reason) header->errorReasonIs(String(reason));
    // An empty encoding means no message part at all, not a lone format byte.
    const std::string messagePart = encodedMessage.empty() ? "" : "\x01" + encodedMessage;
    // The size counts the format byte. A 10-byte encoding gives a responseSize of 11.
    header->responseSizeIs(static_cast<int32>(messagePart.size()));
    const std::string headerPart = "\x01" + encode(*header);
    // The prefix is two zero bytes, then the header part's length high byte first. A 300-byte
    // header part gives 00 00 01 2C. Only the low 16 bits are written, which holds for header
    // parts under 65536 bytes.
    const uint32 m = static_cast<uint32>(headerPart.size());
    return bytes({0, 0, static_cast<int>(m >> 8), static_cast<int>(m & 0xff)}) + headerPart +
           messagePart;
}

TEST(ClientsStubTest, EachMethodGoesOutUnderItsOwnTag) {
    Ptr<FakeTransport> transport(new FakeTransport());
    Ptr<ClientsRpcServiceClientStub> stub =
        ClientsRpcServiceClientStub::create(transport, String(S::kServiceName));
    for (const Method& m : methods()) {
        SCOPED_TRACE(m.name);
        // The reply decodes into any response class: a cleared response of
        // each class with required fields is not a valid reply, so send an
        // application error without a message part.
        transport->replyBody = responseBody(RpcBase::AppError, "refused", "");
        // The stub is passed where the service is expected, so each row's creator runs on the stub
        // itself.
        Ptr<RpcBase> rpc = m.createWithRequest(*stub);
        // A preset tag of 99 shows that the stub writes the method's own tag over whatever the
        // header held.
        rpc->requestHeader()->methodTagIs(99); // overwritten
        m.call(*stub, rpc);
        EXPECT_EQ(rpc->requestHeader()->methodTag(), m.tag);
        EXPECT_TRUE(rpc->requestHeader()->methodTagPresent());
        // The tag must also be on the wire, decoded from the bytes the transport received.
        EXPECT_EQ(transport->sentMethodTag(), m.tag);
        // Only the login carries a credential, whichever road made it: its
        // encoding is wiped once sent; every other call's stays as sent.
        EXPECT_EQ(rpc->secretRequest(), m.tag == S::kAuthenticate);
        EXPECT_EQ(testutil::contents(transport->keptBody) == transport->sentBody,
                  m.tag != S::kAuthenticate);
        EXPECT_EQ(transport->serviceName, "ClientsRpcService");
        EXPECT_EQ(rpc->status(), RpcBase::AppError);
        EXPECT_EQ(rpc->errorReason(), "refused");
        // An application error without a message part leaves no response object.
        EXPECT_EQ(rpc->responseProto(), nullptr);
    }

    // One call object of a shared pair, sent as either of its methods.
    Ptr<S::DiscardFetchResultsRpc> shared = stub->newDiscardFetchResultsRpc();
    shared->requestIs(ClientsVoidMsg::create());
    transport->replyBody = responseBody(0, nullptr, encode(*ClientsErrorInfo::create()));
    stub->relationTypes(shared);
    EXPECT_EQ(transport->sentMethodTag(), 11);
    stub->discardFetchResults(shared);
    EXPECT_EQ(transport->sentMethodTag(), 6);
}

TEST(ClientsStubTest, OutcomesStayInTheCallObject) {
    Ptr<FakeTransport> transport(new FakeTransport());
    Ptr<ClientsRpcServiceClientStub> stub =
        ClientsRpcServiceClientStub::create(transport, String(S::kServiceName));
    // Each run builds a new call with the same statement, so every outcome is read from a fresh
    // object.
    auto execute = [&] {
        Ptr<S::ExecuteRpc> rpc = stub->newExecuteRpc();
        Ptr<ClientsExecMsg> request = ClientsExecMsg::create();
        request->statementIs(String("COPY t TO STDOUT"));
        rpc->requestIs(request);
        stub->execute(rpc);
        return rpc;
    };

    // A reply with an error state.
    Ptr<ClientsErrorInfo> info = ClientsErrorInfo::create();
    info->mutableErrState()->errorMsgIs(String("no such table"));
    info->errState()->sqlStateCodeIs(String("42P01"));
    // AppError status together with a decodable message part: the error information arrives as a
    // reply.
    transport->replyBody = responseBody(RpcBase::AppError, nullptr, encode(*info));
    Ptr<S::ExecuteRpc> rpc = execute();
    // Counted as a reply despite the AppError status, because a response message was decoded.
    ASSERT_EQ(replyState(*rpc), ReplyState::kReply);
    EXPECT_TRUE(reportsError(*rpc->response()));
    EXPECT_EQ(rpc->response()->errState()->errorMsg(), "no such table");

    // Success: an empty error information.
    transport->replyBody = responseBody(0, nullptr, encode(*ClientsErrorInfo::create()));
    rpc = execute();
    ASSERT_EQ(replyState(*rpc), ReplyState::kReply);
    EXPECT_FALSE(reportsError(*rpc->response()));

    // An application error without a message part is no reply, not a
    // success.
    transport->replyBody = responseBody(RpcBase::AppError, "gone", "");
    rpc = execute();
    EXPECT_EQ(rpc->response(), nullptr);
    // Neither success nor a transport failure, but the separate no-reply state.
    EXPECT_EQ(replyState(*rpc), ReplyState::kNoReply);

    // Transport failures and a server that lacks the method.
    transport->transportStatus = 1; // the HTTP client's time-out
    rpc = execute();
    EXPECT_EQ(rpc->status(), RpcBase::Timeout);
    EXPECT_EQ(replyState(*rpc), ReplyState::kFailed);
    // Status 4 becomes TransportError, with a non-empty reason for the caller.
    transport->transportStatus = 4;
    rpc = execute();
    EXPECT_EQ(rpc->status(), RpcBase::TransportError);
    EXPECT_NE(rpc->errorReason(), "");
    EXPECT_EQ(replyState(*rpc), ReplyState::kFailed);
    transport->transportStatus = 0;
    transport->replyBody =
        responseBody(RpcBase::NoSuchMethod, "Method with tag 4 not implemented", "");
    // A server without the method answers NoSuchMethod. That counts as failed, and the server's
    // reason is kept on the call.
    rpc = execute();
    EXPECT_EQ(replyState(*rpc), ReplyState::kFailed);
    EXPECT_EQ(rpc->errorReason(), "Method with tag 4 not implemented");

    // A reply whose error state lacks its SQL state does not decode.
    transport->replyBody = responseBody(0, nullptr, message(le16(1) + message(field(1, "m"))));
    rpc = execute();
    // A message that fails to decode surfaces as TransportError, not as an application error.
    EXPECT_EQ(rpc->status(), RpcBase::TransportError);
    EXPECT_EQ(replyState(*rpc), ReplyState::kFailed);
}

TEST(ClientsStubTest, StubKeepsItsRpcClientAlive) {
    Ptr<FakeTransport> transport(new FakeTransport());
    Ptr<ClientsRpcServiceClientStub> stub =
        ClientsRpcServiceClientStub::create(transport, String(S::kServiceName));
    // The stub hands back the same transport it was created with.
    EXPECT_EQ(stub->rpcClient(), transport);
    // One reference held by the test and one by the stub. Dropping the stub releases its
    // reference.
    EXPECT_EQ(transport->references(), 2);
    stub = nullptr;
    EXPECT_EQ(transport->references(), 1);
}

// The whole road over loopback: the stub's call becomes a POST to the
// service's address, and the node's answer arrives decoded.
TEST(ClientsStubTest, ExecuteOverHttp) {
    Ptr<ClientsErrorInfo> info = ClientsErrorInfo::create();
    info->mutableErrState()->errorMsgIs(String("syntax error"));
    info->errState()->sqlStateCodeIs(String("42601"));
    // The exact bytes the scripted node sends as its HTTP body.
    const std::string reply = responseBody(RpcBase::AppError, nullptr, encode(*info));
    std::string received;
    {
        // The handler reads one whole request, keeps it, answers with a 200 carrying `reply`, then
        // waits for the client to close.
        testing_util::ScriptedServer server([&](int sock) {
            std::string got;
            char buf[4096];
            size_t headEnd;
            // Keeps reading until the blank line has arrived and the body is complete.
            // Content-Length is parsed only after the blank line is found, because ||
            // short-circuits. With headEnd 120 and Content-Length 50, reading stops at 174 bytes.
            while ((headEnd = got.find("\r\n\r\n")) == std::string::npos ||
                   got.size() <
                       headEnd + 4 +
                           static_cast<size_t>(std::stoi(got.substr(got.find("Length: ") + 8)))) {
                ssize_t n = ::recv(sock, buf, sizeof buf, 0);
                // The peer closing or an error ends the loop with whatever has arrived.
                if (n <= 0) break;
                got.append(buf, static_cast<size_t>(n));
            }
            received = got;
            testing_util::sendAll(sock, "HTTP/1.1 200 OK\r\nContent-Length: " +
                                            std::to_string(reply.size()) + "\r\n\r\n" + reply);
            testing_util::readToEnd(sock);
        });
        int sock = testing_util::connectLoopback(server.port());
        ASSERT_GE(sock, 0);
        // The reader takes over the connected socket, and the HTTP client reads replies through
        // it.
        Ptr<net::InboundReader> reader = net::InboundReader::create(net::SocketHandle::adopt(sock));
        Ptr<net::SyncHttpClient> http =
            net::SyncHttpClient::create(reader, Ptr<const net::SyncHttpClient::SslGlobals>());
        Ptr<ClientsRpcServiceClientStub> stub = ClientsRpcServiceClientStub::create(
            net::RpcClientOnSyncHttp::create(http), String(S::kServiceName));
        Ptr<S::ExecuteRpc> rpc = stub->newExecuteRpc();
        Ptr<ClientsExecMsg> request = ClientsExecMsg::create();
        // The misspelt statement fits the syntax-error reply scripted above. The server never
        // parses it.
        request->statementIs(String("selec 1"));
        rpc->requestIs(request);
        stub->execute(rpc);
        // On failure, the stub's error reason is shown.
        ASSERT_EQ(replyState(*rpc), ReplyState::kReply) << rpc->errorReason();
        EXPECT_TRUE(reportsError(*rpc->response()));
        EXPECT_EQ(rpc->response()->errState()->sqlStateCode(), "42601");
    }
    // Read after the block has closed. rfind with position 0 tests that the request starts with
    // this POST line to the service's path.
    EXPECT_EQ(received.rfind("POST /rpc/ClientsRpcService/ HTTP/1.1\r\n", 0), 0u) << received;
    // The request message travels after the header part: 01, then "selec 1".
    EXPECT_NE(received.find("\x01" + message(field(1, "selec 1"))), std::string::npos);
}

} // namespace
} // namespace queen
} // namespace oxlen
