// queen::ClientsRpcServiceClientStub: the client service bound to one RPC
// client. Each method operation sends its call under its own method tag and
// returns when the RPC client is done with it.
//
// The stub never throws and reports nothing itself: transport failures, the
// server's status and the decoded reply are all in the call object. Its
// callers guarantee what the RPC client asserts: the call is a client call
// whose request is installed (requestIs) and carries every required field.
// Calls through one stub share one connection and must not overlap.
#ifndef OXLEN_COMMON_MULE_CLIENTS_STUB_H
#define OXLEN_COMMON_MULE_CLIENTS_STUB_H

#include "common/base/ptr.h"
#include "common/base/string.h"
#include "common/mule/clients_rpc_service.h"
#include "common/networking/rpc_client.h"

namespace oxlen {
namespace queen {

class ClientsRpcServiceClientStub : public ClientsRpcService {
public:
    // A stub that sends through `rpcClient` (kept alive by the stub) to the
    // service `serviceName` ("ClientsRpcService" for a node).
    static Ptr<ClientsRpcServiceClientStub> create(const Ptr<net::RpcClient>& rpcClient,
                                                   const String& serviceName);

    ~ClientsRpcServiceClientStub() override;

    const Ptr<net::RpcClient>& rpcClient() const { return rpcClient_; }

    // Writes the method's tag into the call's request header (replacing any
    // tag it held) and sends it. A call object of a shared class goes out as
    // whichever of its two methods is called. An authenticate call is marked
    // as carrying a secret (net::RpcBase::secretRequest): its encoding is
    // cleared once sent.
#define OXLEN_QUEEN_CLIENTS_DECLARE_SEND(tag, method, Name, Msg, Ret) \
    void method(Ptr<Name##Rpc> rpc) override;
    OXLEN_QUEEN_CLIENTS_METHODS(OXLEN_QUEEN_CLIENTS_DECLARE_SEND)
#undef OXLEN_QUEEN_CLIENTS_DECLARE_SEND

private:
    ClientsRpcServiceClientStub(const Ptr<net::RpcClient>& rpcClient, const String& serviceName);

    void send(int32 tag, Ptr<net::RpcBase> rpc);

    Ptr<net::RpcClient> rpcClient_;
};

} // namespace queen
} // namespace oxlen

#endif // OXLEN_COMMON_MULE_CLIENTS_STUB_H
