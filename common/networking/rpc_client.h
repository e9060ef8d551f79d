// net::RpcClient: performs one RPC at a time and records its outcome in the
// call object; net::RpcClientOnSyncHttp, its transport as an HTTP/1.1 POST
// over the session's SyncHttpClient.
//
// RPC body framing (the HTTP body), request and response alike:
//   4 bytes  big-endian length L of the header part
//   L bytes  header part: one format byte (0x01 written, ignored on reading),
//            then the encoded RPC header
//   ...      message part: one format byte, then the encoded message
//   ...      the optional raw payload
// The request header's requestSize counts every byte after the header part
// and payloadSize the payload bytes (present only with a payload). A response
// body of n bytes with header length M, responseSize r and payloadSize q is
// accepted only when 0 <= M, 4 + M <= n, r == n - 4 - M and 0 <= q <= r.
//
// sendRpcRequest throws nothing: every failure of the exchange, memory
// running out included, becomes the call's status (3 for a transport
// time-out, 4 otherwise) and error reason. When the reply's message part
// does not decode, the typed response is left as it was before the call.
//
// A response that came back but cannot be taken as the call's answer (an
// HTTP code other than 200, a body whose sizes or encodings do not hold)
// means client and server no longer agree where one reply ends: the client
// then has the transport close its connection (dropConnection), so that the
// next call fails on a closed connection instead of reading the rest of this
// reply as its own. A call that failed for want of memory does the same.
// Replies that the server framed correctly keep the connection, whatever
// status they carry.
#ifndef OXLEN_COMMON_NETWORKING_RPC_CLIENT_H
#define OXLEN_COMMON_NETWORKING_RPC_CLIENT_H

#include <memory>

#include "common/base/iobuffer.h"
#include "common/base/ptr.h"
#include "common/base/string.h"
#include "common/networking/http_message.h"
#include "common/networking/rpc.h"
#include "common/networking/rpc_service.h"
#include "common/networking/sync_http_client.h"

namespace oxlen {
namespace net {

class RpcClient : public PtrInterface<RpcClient> {
public:
    // Empties the link that the calls it sent hold.
    ~RpcClient() override;

    // A constant property of the transport; the HTTP transport answers false.
    virtual bool propertyFlag() const = 0;
    // Whether interrupted socket calls of the transport are repeated.
    virtual void retryOnInterruptIs(bool retry) = 0;
    // Sends an RPC body to the service; the HTTP response, or null with
    // `*status` a SyncHttpClient::Status saying why none came.
    virtual Ptr<HttpResponse> sendHttpRequest(Ptr<RpcService> service, Ptr<IOBuffer> body,
                                              int32* status) = 0;

    // One RPC exchange. `rpc` is a client call with a request message and a
    // response message, its methodTag set. Results stay in `rpc`.
    void sendRpcRequest(Ptr<RpcService> service, Ptr<RpcBase> rpc);

    // Records a failure in the response header: rpcId (the request's),
    // status and errorReason, each flagged present.
    void failRpc(Ptr<RpcBase> rpc, int32 status, const String& reason);

    // A call in flight cannot be cancelled: always false.
    bool cancelRpc(Ptr<RpcBase> rpc);

    // The id the next RPC will carry; after INT64_MAX comes 0.
    int64 nextRpcId() const { return nextRpcId_; }
    void nextRpcIdIs(int64 id) { nextRpcId_ = id; }

protected:
    RpcClient();

    // Closes the transport's connection: the exchange lost its place in the
    // stream (see the top of this file).
    virtual void dropConnection() = 0;

    // True while sendHttpRequest carries the body of a call whose request
    // holds a secret (RpcBase::secretRequest).
    bool sendingSecret() const { return sendingSecret_; }

private:
    void exchange(const Ptr<RpcService>& service, const Ptr<RpcBase>& rpc);
    // False when the call was failed (failRpc) for a reply it cannot use.
    bool checkResponse(const Ptr<RpcBase>& rpc, const Ptr<HttpResponse>& response);
    bool decodeResponse(const Ptr<RpcBase>& rpc, const Ptr<IOBuffer>& messagePart);

    int64 nextRpcId_ = 0;
    bool sendingSecret_ = false;
    // Points at this client while it lives; shared with the calls it sent.
    std::shared_ptr<RpcClient*> self_;
};

class RpcClientOnSyncHttp : public RpcClient {
public:
    static Ptr<RpcClient> create(const Ptr<SyncHttpClient>& client);

    explicit RpcClientOnSyncHttp(const Ptr<SyncHttpClient>& client);
    ~RpcClientOnSyncHttp() override;

    bool propertyFlag() const override { return false; }
    void retryOnInterruptIs(bool retry) override;
    // POST to "/rpc/" + the service's name + "/" with "Content-Type"
    // "application/x-oxlenrpc" and `body` itself (shared) as the body.
    Ptr<HttpResponse> sendHttpRequest(Ptr<RpcService> service, Ptr<IOBuffer> body,
                                      int32* status) override;

    static Ptr<HttpRequest> makeHttpRequest(const String& serviceName, Ptr<IOBuffer> body);

    const Ptr<SyncHttpClient>& syncHttpClient() const { return syncHttpClient_; }

protected:
    // Closes the HTTP client's connection with DataError.
    void dropConnection() override;

private:
    Ptr<SyncHttpClient> syncHttpClient_;
};

} // namespace net
} // namespace oxlen

#endif
