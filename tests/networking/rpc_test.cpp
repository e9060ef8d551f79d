/*
 * Tests the typed RPC call object and the service that builds it: which parts a client or a server
 * call creates, how the request and response slots hold references, how header shortcuts write
 * both value and presence, and how client and server callbacks fire. A client call becomes
 * asynchronous once a response callback is installed, and the callback keeps the call alive while
 * it runs. Death tests show that operations belonging to the other end abort. The service tests
 * show per-method options overriding service-wide ones, and that bad options abort only when a
 * call is created with them.
 */
#include "common/networking/rpc.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/networking/rpc_service.h"
#include "tests/networking/cpp/test_messages.h"

namespace oxlen {
namespace net {
namespace {

using testmsg::Empty;
using testmsg::Sample;
using testmsg::Strict;

using SampleCall = Rpc<Sample, Strict>;

// The smallest service the tests need: createRpc builds a call only for method tag 1, and
// handleRequest does nothing.
class TestService : public RpcService {
public:
    TestService() : RpcService(String("ClientsRpcService")) {}
    Ptr<RpcBase> createRpc(int methodTag, bool isClient) override {
        // Any other tag yields an empty pointer, so createRpc(2, ...) fails.
        if (methodTag != 1) return Ptr<RpcBase>();
        return Ptr<RpcBase>(newRpc<Sample, Strict>(methodTag, isClient));
    }
    void handleRequest(Ptr<RpcBase>) override {}
};

// A client call creates a request header and a response object but no request; a server call
// creates a request object but no request header and no response.
TEST(RpcTest, NewCallObjects) {
    Ptr<SampleCall> client(new SampleCall(true));
    ASSERT_TRUE(client->requestHeader());
    EXPECT_FALSE(client->requestHeader()->rpcIdPresent());
    EXPECT_FALSE(client->requestHeader()->rcidPresent());
    EXPECT_EQ(client->rcid(), -1);
    EXPECT_EQ(client->status(), 0);
    EXPECT_EQ(client->errorReason(), "");
    EXPECT_FALSE(client->responseHeader()->statusPresent());
    EXPECT_FALSE(client->requestProto());
    ASSERT_TRUE(client->response());
    EXPECT_FALSE(client->response()->firstPresent());
    EXPECT_FALSE(client->requestPayload());
    EXPECT_FALSE(client->responsePayload());
    // The remaining checks are the defaults a new client call starts with.
    EXPECT_EQ(client->rpcClient(), nullptr);
    EXPECT_TRUE(client->isSynchronous());
    EXPECT_FALSE(client->sendRcid());
    EXPECT_EQ(client->maxRetries(), 0);
    EXPECT_TRUE(client->exponentialTimeoutBackoff());
    EXPECT_EQ(client->timeoutMsecs(), 0);

    Ptr<SampleCall> server(new SampleCall(false));
    EXPECT_FALSE(server->requestHeader());
    EXPECT_EQ(server->status(), 0);
    EXPECT_FALSE(server->response());
    ASSERT_TRUE(server->request());
    EXPECT_FALSE(server->request()->numberPresent());
}

// requestIs stores the object and holds a reference to it, so the local pointer and the call give
// a count of 2.
TEST(RpcTest, TypedRequestAndResponse) {
    Ptr<SampleCall> rpc(new SampleCall(true));
    Ptr<Sample> first = Sample::create();
    Ptr<Sample> second = Sample::create();
    rpc->requestIs(first);
    EXPECT_EQ(rpc->requestProto(), first);
    EXPECT_EQ(first->references(), 2);
    rpc->requestIs(second);
    EXPECT_EQ(rpc->requestProto(), second);
    EXPECT_EQ(first->references(), 1) << "the replaced request loses the call's reference";
    // An empty pointer clears the request slot.
    rpc->requestIs(Ptr<Sample>());
    EXPECT_FALSE(rpc->requestProto());

    // The response slot holds the same object on every read.
    Ptr<Strict> response = rpc->response();
    ASSERT_TRUE(response);
    EXPECT_EQ(rpc->response(), response);
    // Clearing twice is allowed and leaves the slot empty.
    rpc->clearResponseProto();
    rpc->clearResponseProto();
    EXPECT_FALSE(rpc->response());
}

// Status, appStatus and errorReason go to the response header, while rcid and clusterIncarnation
// go to the request header; each setter also marks its field present.
TEST(RpcTest, HeaderShortcutsSetPresence) {
    Ptr<SampleCall> rpc(new SampleCall(true));
    rpc->statusIs(2);
    rpc->appStatusIs(7);
    rpc->errorReasonIs(String("why"));
    rpc->rcidIs(-5);
    rpc->clusterIncarnationIs(9);
    EXPECT_TRUE(rpc->responseHeader()->statusPresent());
    EXPECT_TRUE(rpc->responseHeader()->appStatusPresent());
    EXPECT_TRUE(rpc->responseHeader()->errorReasonPresent());
    EXPECT_TRUE(rpc->requestHeader()->rcidPresent());
    EXPECT_TRUE(rpc->requestHeader()->clusterIncarnationPresent());
    EXPECT_EQ(rpc->status(), 2);
    EXPECT_EQ(rpc->appStatus(), 7);
    EXPECT_EQ(rpc->errorReason(), "why");
    EXPECT_EQ(rpc->rcid(), -5);
    // clusterIncarnation is compared as unsigned.
    EXPECT_EQ(rpc->clusterIncarnation(), 9u);
}

TEST(RpcTest, ClientCallbackRunsOnceAndKeepsTheCallAlive) {
    Ptr<SampleCall> rpc(new SampleCall(true));
    rpc->invalidateClientResponseCallback(); // nothing installed: no effect
    int calls = 0;
    SampleCall* seen = nullptr;
    // holder is the only reference left outside once rpc is dropped below, and the callback
    // releases it.
    Ptr<SampleCall> holder = rpc;
    // Installing a callback makes the call asynchronous.
    rpc->clientResponseCallbackIs([&](Ptr<SampleCall> self) {
        ++calls;
        seen = self.ptr();
        holder = nullptr;             // drops the last reference held outside
        EXPECT_EQ(self->status(), 0); // still alive: the call holds its own reference
    });
    EXPECT_FALSE(rpc->isSynchronous());
    SampleCall* raw = rpc.ptr();
    rpc = nullptr;
    raw->invokeClientResponseCallback(); // the object goes when the call returns
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, raw);

    // A callback that installs a new one keeps it.
    Ptr<SampleCall> again(new SampleCall(true));
    int second = 0;
    // The outer callback installs a new one while it runs.
    again->clientResponseCallbackIs([&](Ptr<SampleCall> self) {
        self->clientResponseCallbackIs([&](Ptr<SampleCall>) { ++second; });
    });
    again->invokeClientResponseCallback();
    EXPECT_FALSE(again->isSynchronous());
    // The second invoke runs the inner callback once; after it the call is synchronous again, so a
    // callback that was run is removed unless it was replaced while running.
    again->invokeClientResponseCallback();
    EXPECT_EQ(second, 1);
    EXPECT_TRUE(again->isSynchronous());
}

// cancel on a server call sends the response through the installed callback exactly once, passing
// the call itself, with status AppError, a fixed reason and no response proto or payload.
TEST(RpcTest, ServerCancelSendsTheResponseOnce) {
    Ptr<SampleCall> rpc(new SampleCall(false));
    int sent = 0;
    rpc->serverResponseCallbackIs([&](Ptr<RpcBase> self) {
        ++sent;
        EXPECT_EQ(self.ptr(), static_cast<RpcBase*>(rpc.ptr()));
    });
    EXPECT_TRUE(rpc->cancel());
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(rpc->status(), RpcBase::AppError);
    EXPECT_EQ(rpc->errorReason(), "Server cancelled the RPC");
    EXPECT_FALSE(rpc->responseProto());
    EXPECT_FALSE(rpc->responsePayload());
}

// The threadsafe style re-runs the test binary for each death check. Client-only setters and
// callbacks abort on a server call, and sendResponse and invokeClientResponseCallback abort on a
// client call.
TEST(RpcDeathTest, OperationsOfTheOtherEndAbort) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    Ptr<SampleCall> server(new SampleCall(false));
    EXPECT_DEATH(server->requestIs(Sample::create()), "");
    EXPECT_DEATH(server->timeoutMsecsIs(1), "");
    EXPECT_DEATH(server->clearResponseProto(), "");
    EXPECT_DEATH(server->invalidateClientResponseCallback(), "");
    EXPECT_DEATH(server->sendResponse(), "") << "no callback installed";
    Ptr<SampleCall> client(new SampleCall(true));
    EXPECT_DEATH(client->sendResponse(), "");
    EXPECT_DEATH(client->invokeClientResponseCallback(), "");
}

TEST(RpcServiceTest, OptionsApplyByPrecedence) {
    Ptr<TestService> service(new TestService());
    // newRpc hands back a call whose only reference is the caller's.
    Ptr<SampleCall> plain = service->newRpc<Sample, Strict>(1, true);
    EXPECT_EQ(plain->references(), 1);
    EXPECT_FALSE(plain->sendRcid());
    EXPECT_EQ(plain->maxRetries(), 0);
    EXPECT_TRUE(plain->exponentialTimeoutBackoff());
    EXPECT_EQ(plain->timeoutMsecs(), 0);

    // An empty Maybe sets the option for every method, and a method tag limits it to that tag,
    // where it wins over the service-wide value.
    service->optionIs(String("maxRetries"), String("3"), Maybe<int>());
    service->optionIs(String("sendRcid"), String("true"), Maybe<int>());
    service->optionIs(String("maxRetries"), String("1"), Maybe<int>(5));
    // The value " 250x" is accepted and read as 250, so leading blanks and trailing characters do
    // not stop the number.
    service->optionIs(String("timeoutMsecs"), String(" 250x"), Maybe<int>(4));
    service->optionIs(String("exponentialTimeoutBackoff"), String("0"), Maybe<int>(4));

    struct Case {
        int tag;
        bool sendRcid;
        int32 maxRetries;
        bool backoff;
        int32 timeout;
    } cases[] = {{5, true, 1, true, 0}, {4, true, 3, false, 250}, {9, true, 3, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        Ptr<SampleCall> rpc = service->newRpc<Sample, Strict>(c.tag, true);
        EXPECT_EQ(rpc->sendRcid(), c.sendRcid);
        EXPECT_EQ(rpc->maxRetries(), c.maxRetries);
        EXPECT_EQ(rpc->exponentialTimeoutBackoff(), c.backoff);
        EXPECT_EQ(rpc->timeoutMsecs(), c.timeout);
    }
    // Only tags 5 and 4 have entries; building a call for tag 9 adds none.
    EXPECT_EQ(service->methodOptions()->size(), 2u) << "applying creates no method map";
    EXPECT_TRUE(service->createRpc(1, true));
    EXPECT_FALSE(service->createRpc(2, true));
}

// optionIs stores bad values without complaint, and the abort comes when a call for that tag is
// built. Bad values abort only client calls, while the unknown key "MaxRetries" aborts on both
// ends; calls for other tags are never affected.
TEST(RpcServiceDeathTest, FaultyOptionsAbortWhenApplied) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    struct Case {
        const char* key;
        const char* value;
        bool abortsOnServer;
    } cases[] = {
        {"sendRcid", "TRUE", false},   {"exponentialTimeoutBackoff", "yes", false},
        {"timeoutMsecs", "x1", false}, {"maxRetries", "99999999999", false},
        {"MaxRetries", "1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Ptr<TestService> service(new TestService());
        // Each case uses a fresh service, so options from one case never reach the next.
        service->optionIs(String(c.key), String(c.value), Maybe<int>(2));
        auto create = [&](int tag, bool isClient) {
            return service->newRpc<Sample, Strict>(tag, isClient);
        };
        EXPECT_DEATH(create(2, true), "");
        if (c.abortsOnServer) {
            EXPECT_DEATH(create(2, false), "");
        } else {
            EXPECT_TRUE(create(2, false));
        }
        EXPECT_TRUE(create(3, true)) << "other methods are not affected";
    }
}

} // namespace
} // namespace net
} // namespace oxlen
