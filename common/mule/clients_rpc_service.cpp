/*
 * Implements the service half of the method table. Each X-macro expansion turns the table into
 * switch cases or member definitions, so creation, dispatch, creators and default operations all
 * follow the same tags and classes.
 */
#include "common/mule/clients_rpc_service.h"

#include "common/base/assertions.h"

namespace oxlen {
namespace queen {

const char ClientsRpcService::kServiceName[] = "ClientsRpcService";

ClientsRpcService::ClientsRpcService(const String& name) : net::RpcService(name) {}

ClientsRpcService::~ClientsRpcService() {}

// One case per table row makes a call object of that row's request and response classes. An
// unknown tag yields a null Ptr.
Ptr<net::RpcBase> ClientsRpcService::createRpc(int methodTag, bool isClient) {
    switch (methodTag) {
#define OXLEN_QUEEN_CLIENTS_CREATE(tag, method, Name, Msg, Ret) \
    case tag: return Ptr<net::RpcBase>(newRpc<Msg, Ret>(tag, isClient));
        OXLEN_QUEEN_CLIENTS_METHODS(OXLEN_QUEEN_CLIENTS_CREATE)
#undef OXLEN_QUEEN_CLIENTS_CREATE
        default: return Ptr<net::RpcBase>();
    }
}

// The dynamic cast checks that the call object matches its tag's classes, and the assertion stops
// a mismatch. A matched tag returns at once, leaving the answer to the method operation.
void ClientsRpcService::handleRequest(Ptr<net::RpcBase> rpc) {
    OXLEN_ASSERT(rpc != nullptr);
    OXLEN_ASSERT(rpc->requestHeader() != nullptr);
    const int32 tag = rpc->requestHeader()->methodTag();
    switch (tag) {
#define OXLEN_QUEEN_CLIENTS_DISPATCH(tag, method, Name, Msg, Ret) \
    case tag: {                                                   \
        Ptr<Name##Rpc> rpcTyped = ptrDynamicCast<Name##Rpc>(rpc); \
        OXLEN_ASSERT(rpcTyped);                                   \
        method(rpcTyped);                                         \
        return;                                                   \
    }
        OXLEN_QUEEN_CLIENTS_METHODS(OXLEN_QUEEN_CLIENTS_DISPATCH)
#undef OXLEN_QUEEN_CLIENTS_DISPATCH
        default: break;
    }
    // Reached only for a tag outside the table; the answer is sent at once with NoSuchMethod.
    rpc->statusIs(net::RpcBase::NoSuchMethod);
    rpc->errorReasonIs(String("Invalid method tag ") + toString<int32>(tag));
    rpc->sendResponse();
}

// Every default method operation ends here, so a subclass that does not override an operation
// still answers its caller.
void ClientsRpcService::answerNotImplemented(int32 tag, const Ptr<net::RpcBase>& rpc) {
    rpc->statusIs(net::RpcBase::NoSuchMethod);
    rpc->errorReasonIs(String("Method with tag ") + toString<int32>(tag) +
                       String(" not implemented"));
    rpc->sendResponse();
}

// For each row this defines the client creator, with isClient set to true, and a default operation
// that answers not implemented.
#define OXLEN_QUEEN_CLIENTS_DEFINE(tag, method, Name, Msg, Ret)             \
    Ptr<ClientsRpcService::Name##Rpc> ClientsRpcService::new##Name##Rpc() { \
        return newRpc<Msg, Ret>(tag, true);                                 \
    }                                                                       \
    void ClientsRpcService::method(Ptr<Name##Rpc> rpc) { answerNotImplemented(tag, rpc); }
OXLEN_QUEEN_CLIENTS_METHODS(OXLEN_QUEEN_CLIENTS_DEFINE)
#undef OXLEN_QUEEN_CLIENTS_DEFINE

} // namespace queen
} // namespace oxlen
