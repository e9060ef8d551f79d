// RPC call objects: net::RpcBase, one remote procedure call with its headers,
// messages, payloads, per-call options and outcome, and the typed call
// net::Rpc<Msg,Ret>.
//
// A call never reports its outcome by exception: the RPC client writes
// transport and framing failures into the response header (status and error
// reason), a decoded reply brings the server's own status, and the caller
// reads status() and errorReason() once the send returns.
//
// The same classes serve both ends of an RPC. The end is fixed at
// construction; operations of the other end are broken invariants
// (assertions on "isClient_" / "!isClient_").
#ifndef OXLEN_COMMON_NETWORKING_RPC_H
#define OXLEN_COMMON_NETWORKING_RPC_H

#include <memory>

#include <boost/function.hpp>

#include "common/base/assertions.h"
#include "common/base/iobuffer.h"
#include "common/base/maybe.h"
#include "common/base/ptr.h"
#include "common/base/string.h"
#include "common/networking/cpp/rpc_headers.h"
#include "common/networking/protocol_message.h"

namespace oxlen {
namespace net {

class RpcClient;
class RpcService;

class RpcBase : public PtrInterface<RpcBase> {
public:
    // The status of an RPC, in its response header.
    enum Status { Ok = 0, AppError = 1, NoSuchMethod = 2, Timeout = 3, TransportError = 4 };

    using ServerResponseCallback = boost::function<void(Ptr<RpcBase>)>;

    // Client end: a new cleared request header (rcid -1). Both ends: a new
    // cleared response header. Messages and payloads start null.
    explicit RpcBase(bool isClient);
    ~RpcBase() override;

    // True when no client response callback is installed.
    virtual bool isSynchronous() const = 0;
    // Client end: a new, cleared message of the response's class, into
    // which the RPC client decodes a reply before it adopts it.
    virtual Ptr<ProtocolMessage> newResponseProto() const = 0;
    // Client end: runs the installed callback once and removes it.
    virtual void invokeClientResponseCallback() = 0;
    // Client end: removes the callback without running it.
    virtual void invalidateClientResponseCallback() = 0;

    bool isClient() const { return isClient_; }

    const Ptr<ProtocolMessage>& requestProto() const { return requestProto_; }
    const Ptr<ProtocolMessage>& responseProto() const { return responseProto_; }
    // Null on the server end.
    const Ptr<RpcRequestHeader>& requestHeader() const { return requestHeader_; }
    Ptr<RpcResponseHeader> responseHeader() const { return responseHeader_; }
    const Ptr<IOBuffer>& requestPayload() const { return requestPayload_; }
    const Ptr<IOBuffer>& responsePayload() const { return responsePayload_; }

    // Raw bytes sent after the request message (null: none). Shared, not
    // copied; the caller must not change them until the call was sent.
    void requestPayloadIs(const Ptr<IOBuffer>& payload) { requestPayload_ = payload; }

    // Header shortcuts: getters return the stored value whatever its presence
    // flag says; setters store the value and set the flag. The request-header
    // ones need a request header (client end).
    int64 requestRpcId() const { return requestHeader_->rpcId(); }
    int64 responseRpcId() const { return responseHeader_->rpcId(); }
    int64 deadlineUsecs() const { return requestHeader_->deadlineUsecs(); }
    int64 rcid() const { return requestHeader_->rcid(); }
    void rcidIs(int64 rcid) { requestHeader_->rcidIs(rcid); }
    int32 status() const { return responseHeader_->status(); }
    void statusIs(int32 status) { responseHeader_->statusIs(status); }
    int32 appStatus() const { return responseHeader_->appStatus(); }
    void appStatusIs(int32 appStatus) { responseHeader_->appStatusIs(appStatus); }
    const String& errorReason() const { return responseHeader_->errorReason(); }
    void errorReasonIs(const String& reason) { responseHeader_->errorReasonIs(reason); }
    uint32 clusterIncarnation() const { return requestHeader_->clusterIncarnation(); }
    void clusterIncarnationIs(uint32 incarnation) {
        requestHeader_->clusterIncarnationIs(incarnation);
    }

    // Per-call options, client end only. Nothing in the transport reads them:
    // every call is sent once.
    void sendRcidIs(bool sendRcid);
    void maxRetriesIs(int32 maxRetries);
    void timeoutMsecsIs(int32 timeoutMsecs);
    bool sendRcid() const { return sendRcid_; }
    int32 maxRetries() const { return maxRetries_; }
    bool exponentialTimeoutBackoff() const { return exponentialTimeoutBackoff_; }
    int32 timeoutMsecs() const { return timeoutMsecs_; }

    // Client end: the request carries a secret (a login credential). Once
    // the call has been sent, whatever its outcome, the RPC client zeroes the
    // encoding it made of the request (header and message; not the payload,
    // which is the caller's), and the transport every copy it staged. The
    // request message itself is the caller's to clear. Off by default: other
    // calls pay nothing for it.
    bool secretRequest() const { return secretRequest_; }
    void secretRequestIs(bool secret) { secretRequest_ = secret; }

    // Client end: drops the response message (response() then yields null).
    void clearResponseProto();

    // Server end: the function that delivers this call's response, consumed
    // by sendResponse().
    void serverResponseCallbackIs(const ServerResponseCallback& callback) {
        serverResponseCallback_ = callback;
    }
    // Server end: hands this call to the installed callback, once; the
    // callback is removed before it runs.
    void sendResponse();

    // Client end: whether the sending client abandoned the call (false when
    // it was never sent or its client is gone; the synchronous client cannot
    // cancel). Server end:
    // drops the response, records AppError "Server cancelled the RPC" and
    // sends the response; true.
    bool cancel();

    // The client that sent this call (not owned); null before the send and
    // once that client has been destroyed.
    RpcClient* rpcClient() const;

protected:
    friend class RpcClient;
    friend class RpcService;

    bool isClient_;
    Ptr<RpcRequestHeader> requestHeader_;
    Ptr<ProtocolMessage> requestProto_;
    Ptr<IOBuffer> requestPayload_;
    Ptr<RpcResponseHeader> responseHeader_;
    Ptr<ProtocolMessage> responseProto_;
    Ptr<IOBuffer> responsePayload_;
    // Set by the sending client: its own link to itself, emptied when the
    // client is destroyed, so a call that outlives its client never follows
    // a dangling pointer. Empty before the send.
    std::shared_ptr<RpcClient*> rpcClientLink_;
    bool sendRcid_;
    int32 maxRetries_;
    bool exponentialTimeoutBackoff_;
    int32 timeoutMsecs_;
    bool secretRequest_ = false;
    Maybe<ServerResponseCallback> serverResponseCallback_;
};

// One call typed by its request class Msg and response class Ret (both
// ProtocolMessage classes with a default constructor that leaves them
// cleared). The client end pre-creates the empty Ret into which the reply is
// decoded in place; the server end pre-creates the Msg.
template <class Msg, class Ret>
class Rpc : public RpcBase {
public:
    using ClientResponseCallback = boost::function<void(Ptr<Rpc<Msg, Ret>>)>;

    explicit Rpc(bool isClient) : RpcBase(isClient) {
        if (isClient) {
            responseProto_ = Ptr<ProtocolMessage>(new Ret());
        } else {
            requestProto_ = Ptr<ProtocolMessage>(new Msg());
        }
    }

    ~Rpc() override { clientResponseCallback_.clear(); }

    // Client end: the request message, shared (changes made before the send
    // go out with it). Null empties the slot.
    void requestIs(Ptr<Msg> request) {
        OXLEN_ASSERT(isClient_);
        requestProto_ = Ptr<ProtocolMessage>(request);
    }

    // The request message as a Msg; null when empty or of another class.
    Ptr<Msg> request() const { return ptrDynamicCast<Msg>(requestProto_); }

    // The response message as a Ret; null when empty or of another class.
    Ptr<Ret> response() const { return ptrDynamicCast<Ret>(responseProto_); }

    // Client end: installs the one-shot response callback.
    void clientResponseCallbackIs(const ClientResponseCallback& callback) {
        OXLEN_ASSERT(isClient_);
        clientResponseCallback_ = callback;
    }

    bool isSynchronous() const override { return !clientResponseCallback_.hasValue(); }

    Ptr<ProtocolMessage> newResponseProto() const override {
        return Ptr<ProtocolMessage>(new Ret());
    }

    void invokeClientResponseCallback() override {
        OXLEN_ASSERT(isClient_);
        OXLEN_ASSERT(clientResponseCallback_.hasValue());
        // Removed before the call: it runs once, and a callback that installs
        // a new one keeps it. The extra reference keeps this object alive for
        // the whole call.
        ClientResponseCallback callback = clientResponseCallback_.value();
        clientResponseCallback_.clear();
        Ptr<Rpc<Msg, Ret>> self(this);
        callback(self);
    }

    void invalidateClientResponseCallback() override {
        OXLEN_ASSERT(isClient_);
        clientResponseCallback_.clear();
    }

private:
    Maybe<ClientResponseCallback> clientResponseCallback_;
};

} // namespace net
} // namespace oxlen

#endif
