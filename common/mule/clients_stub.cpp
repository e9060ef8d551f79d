#include "common/mule/clients_stub.h"

namespace oxlen {
namespace queen {

Ptr<ClientsRpcServiceClientStub> ClientsRpcServiceClientStub::create(
    const Ptr<net::RpcClient>& rpcClient, const String& serviceName) {
    return Ptr<ClientsRpcServiceClientStub>(
        new ClientsRpcServiceClientStub(rpcClient, serviceName));
}

ClientsRpcServiceClientStub::ClientsRpcServiceClientStub(const Ptr<net::RpcClient>& rpcClient,
                                                         const String& serviceName)
    : ClientsRpcService(serviceName), rpcClient_(rpcClient) {}

ClientsRpcServiceClientStub::~ClientsRpcServiceClientStub() { rpcClient_ = nullptr; }

void ClientsRpcServiceClientStub::send(int32 tag, Ptr<net::RpcBase> rpc) {
    rpc->requestHeader()->methodTagIs(tag);
    // Every login road (password, token, single-sign-on token) hands its
    // credential to the server through this one method.
    if (tag == kAuthenticate) rpc->secretRequestIs(true);
    // Both references are held until the call returns, so neither the stub
    // nor the call can go away inside it.
    rpcClient_->sendRpcRequest(Ptr<net::RpcService>(this), rpc);
}

#define OXLEN_QUEEN_CLIENTS_DEFINE_SEND(tag, method, Name, Msg, Ret) \
    void ClientsRpcServiceClientStub::method(Ptr<Name##Rpc> rpc) { send(tag, rpc); }
OXLEN_QUEEN_CLIENTS_METHODS(OXLEN_QUEEN_CLIENTS_DEFINE_SEND)
#undef OXLEN_QUEEN_CLIENTS_DEFINE_SEND

} // namespace queen
} // namespace oxlen
