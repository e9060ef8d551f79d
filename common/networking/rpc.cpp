/*
 * Implements the parts of an RPC call that both ends share. Headers are created according to the
 * end, and the client-only option setters are guarded by assertions. The server end answers
 * through a one-shot callback that sendResponse consumes. On the client end, cancel asks the
 * sending client through a link that the client empties when it is destroyed; on the server end,
 * cancel answers with AppError.
 */
#include "common/networking/rpc.h"

#include "common/networking/rpc_client.h"

namespace oxlen {
namespace net {

RpcBase::RpcBase(bool isClient)
    : isClient_(isClient),
      sendRcid_(false),
      maxRetries_(0),
      exponentialTimeoutBackoff_(true),
      timeoutMsecs_(0) {
    // The server end keeps requestHeader_ null, so the request-header shortcuts need a client-end
    // call.
    if (isClient_) {
        requestHeader_ = new RpcRequestHeader();
        requestHeader_->clear();
    }
    responseHeader_ = new RpcResponseHeader();
    responseHeader_->clear();
}

RpcBase::~RpcBase() {
    serverResponseCallback_.clear();
    responsePayload_ = nullptr;
    responseProto_ = nullptr;
    responseHeader_ = nullptr;
    requestPayload_ = nullptr;
    requestProto_ = nullptr;
    requestHeader_ = nullptr;
}

void RpcBase::sendRcidIs(bool sendRcid) {
    OXLEN_ASSERT(isClient_);
    sendRcid_ = sendRcid;
}

void RpcBase::maxRetriesIs(int32 maxRetries) {
    OXLEN_ASSERT(isClient_);
    maxRetries_ = maxRetries;
}

void RpcBase::timeoutMsecsIs(int32 timeoutMsecs) {
    OXLEN_ASSERT(isClient_);
    timeoutMsecs_ = timeoutMsecs;
}

void RpcBase::clearResponseProto() {
    OXLEN_ASSERT(isClient_);
    responseProto_ = nullptr;
}

void RpcBase::sendResponse() {
    OXLEN_ASSERT(!isClient_);
    OXLEN_ASSERT(serverResponseCallback_.hasValue());
    // The callback is copied and cleared before it runs, so it runs once and may install a new
    // one; self holds a reference for the whole call.
    ServerResponseCallback callback = serverResponseCallback_.value();
    serverResponseCallback_.clear();
    Ptr<RpcBase> self(this);
    callback(self);
}

RpcClient* RpcBase::rpcClient() const { return rpcClientLink_ ? *rpcClientLink_ : nullptr; }

bool RpcBase::cancel() {
    if (isClient_) {
        RpcClient* client = rpcClient();
        if (!client) return false;
        return client->cancelRpc(Ptr<RpcBase>(this));
    }
    responseProto_ = nullptr;
    responsePayload_ = nullptr;
    responseHeader_->statusIs(AppError);
    responseHeader_->errorReasonIs(String("Server cancelled the RPC"));
    sendResponse();
    return true;
}

} // namespace net
} // namespace oxlen
