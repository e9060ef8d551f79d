#include "common/networking/rpc_client.h"

#include <cstdint>

#include "common/base/assertions.h"
#include "common/base/big_endian.h"
#include "common/platform/locked_memory.h"

namespace oxlen {
namespace net {

namespace {

const uint8 kFormatByte = 0x01;

String numberText(int64 value) { return String(value); }

// Zeroes the objects behind the first `length` bytes of an encoding: whole
// blocks, spare room included, and for every holder (the body and the
// transport's kept request share them).
void wipeLeading(const IOBuffer& buffer, int32 length) {
    int32 covered = 0;
    for (int32 i = 0; i < buffer.sliceCount() && covered < length; ++i) {
        const IOBuffer::Element& slice = buffer.slice(i);
        covered += slice.len;
        if (slice.buf) {
            if (slice.buf->physicalSize() > 0)
                platform::secureZero(slice.buf->data(), slice.buf->physicalSize());
        } else if (slice.str && !slice.str->empty()) {
            platform::secureZero(&(*slice.str)[0], slice.str->size());
        }
    }
}

// Clears the encoded request message of a call that carries a secret when
// the exchange ends, whichever way it ends.
class EncodingWipe {
public:
    explicit EncodingWipe(const Ptr<IOBuffer>& message) : message_(message) {}
    ~EncodingWipe() {
        if (message_) wipeLeading(*message_, length_);
    }
    EncodingWipe(const EncodingWipe&) = delete;
    EncodingWipe& operator=(const EncodingWipe&) = delete;

    // The bytes that are ours: those before the caller's payload.
    void lengthIs(int32 length) { length_ = length; }

private:
    Ptr<IOBuffer> message_;
    int32 length_ = INT32_MAX;
};

} // namespace

RpcClient::RpcClient() : self_(std::make_shared<RpcClient*>(this)) {}

RpcClient::~RpcClient() { *self_ = nullptr; }

void RpcClient::sendRpcRequest(Ptr<RpcService> service, Ptr<RpcBase> rpc) {
    rpc->rpcClientLink_ = self_;
    OXLEN_ASSERT(rpc->requestProto());
    try {
        exchange(service, rpc);
    } catch (...) {
        // Memory ran out while the bodies were built or unframed (the HTTP
        // client reports its own failures as a status): a data error too,
        // and whether a reply was left half-read is unknown.
        sendingSecret_ = false;
        failRpc(rpc, RpcBase::TransportError,
                String("Http transport error: ") + numberText(SyncHttpClient::DataError));
        dropConnection();
    }
}

void RpcClient::exchange(const Ptr<RpcService>& service, const Ptr<RpcBase>& rpc) {
    Ptr<IOBuffer> message(new IOBuffer());
    // Only the message can hold the secret: the header part is ids and sizes.
    EncodingWipe wipe(rpc->secretRequest() ? message : Ptr<IOBuffer>());
    {
        ProtocolMessage::OutputBuffer out(message);
        out.append(&kFormatByte, 1);
        try {
            rpc->requestProto()->serialize(out);
        } catch (...) {
            OXLEN_ASSERT(!"Unable to serialize the request");
        }
    }
    wipe.lengthIs(message->size());
    if (rpc->requestPayload_) message->append(rpc->requestPayload_);

    const int64 rpcId = nextRpcId_;
    // The next id is 0 whenever rpcId + 1 would be negative (after INT64_MAX,
    // or from a negative id).
    nextRpcId_ = (rpcId == INT64_MAX || rpcId + 1 < 0) ? 0 : rpcId + 1;
    const Ptr<RpcRequestHeader>& header = rpc->requestHeader_;
    header->rpcIdIs(rpcId);
    header->requestSizeIs(message->size());
    if (rpc->requestPayload_) header->payloadSizeIs(rpc->requestPayload_->size());

    Ptr<IOBuffer> body(new IOBuffer());
    const uint8 zeros[4] = {0, 0, 0, 0};
    body->insert(0, zeros, 4);
    {
        ProtocolMessage::OutputBuffer out(body);
        out.append(&kFormatByte, 1);
        try {
            header->serialize(out);
        } catch (...) {
            OXLEN_ASSERT(!"Unable to serialize RPC request headers");
        }
    }
    const uint32 headerPart = static_cast<uint32>(body->size() - 4);
    const uint8 length[4] = {static_cast<uint8>(headerPart >> 24),
                             static_cast<uint8>(headerPart >> 16),
                             static_cast<uint8>(headerPart >> 8), static_cast<uint8>(headerPart)};
    body->replace(0, length, 4);
    body->append(message);

    int32 status = SyncHttpClient::Completed;
    sendingSecret_ = rpc->secretRequest();
    Ptr<HttpResponse> response = sendHttpRequest(service, body, &status);
    sendingSecret_ = false;
    if (status == SyncHttpClient::Timeout) {
        failRpc(rpc, RpcBase::Timeout, String("Http Timeout"));
        return;
    }
    if (status != SyncHttpClient::Completed) {
        failRpc(rpc, RpcBase::TransportError,
                String("Http transport error: ") + numberText(status));
        return;
    }
    OXLEN_ASSERT(response);
    if (!checkResponse(rpc, response)) dropConnection();
}

bool RpcClient::checkResponse(const Ptr<RpcBase>& rpc, const Ptr<HttpResponse>& response) {
    // A reply under any other code is not an RPC answer, whatever its body.
    if (response->responseCode() != 200) {
        failRpc(rpc, RpcBase::TransportError,
                String("Received unexpected HTTP response code ") +
                    numberText(response->responseCode()));
        return false;
    }
    const Ptr<IOBuffer> body = response->body();
    if (!body) {
        failRpc(rpc, RpcBase::TransportError, String("Failed to get response buffer"));
        return false;
    }
    const int32 n = body->size();
    if (n < 4) {
        failRpc(rpc, RpcBase::TransportError,
                String("Invalid response buffer size ") + numberText(n));
        return false;
    }
    Ptr<IOBuffer::Accessor> accessor(new IOBuffer::Accessor(body));
    Ptr<String> scratch;
    const uint8* p = reinterpret_cast<const uint8*>(accessor->data(4, scratch));
    const int32 m = static_cast<int32>(readBigEndian32(p));
    // Sizes are compared in 64 bits: 4 + M must not wrap.
    if (m < 0 || static_cast<int64>(m) + 4 > n) {
        failRpc(rpc, RpcBase::TransportError,
                String("Incompatible header and rpc buffer sizes - headerSize: ") + numberText(m) +
                    ", overall size: " + numberText(n));
        return false;
    }
    try {
        rpc->responseHeader_->deSerialize(body->subBuffer(4, m));
    } catch (...) {
        failRpc(rpc, RpcBase::TransportError, String("Unable to deSerialize response RPC header"));
        return false;
    }
    const Ptr<RpcResponseHeader>& header = rpc->responseHeader_;
    const int32 r = header->responseSize();
    const int32 q = header->payloadSize();
    const int32 available = n - 4 - m;
    if (r != available) {
        failRpc(rpc, RpcBase::TransportError,
                String("Incompatible response size in header - responseSize: ") + numberText(r) +
                    ", available size: " + numberText(available));
        return false;
    }
    if (q > r || q < 0) {
        failRpc(rpc, RpcBase::TransportError,
                String("Invalid payload size in header - responseSize: ") + numberText(r) +
                    ", payload size: " + numberText(q));
        return false;
    }
    const int32 messageLength = r - q;
    if (messageLength == 0 && rpc->status() != RpcBase::Ok) {
        rpc->clearResponseProto();
    } else {
        OXLEN_ASSERT(rpc->responseProto());
        if (!decodeResponse(rpc, body->subBuffer(4 + m, messageLength))) {
            failRpc(rpc, RpcBase::TransportError,
                    String("Unable to deSerialize the response protomsg"));
            return false;
        }
    }
    if (q > 0) rpc->responsePayload_ = body->subBuffer(4 + m + messageLength, q);
    return true;
}

// Decodes the message part into a new message first, so that a reply that
// fails half-way leaves the call's response exactly as it was (a partly
// decoded error state could read as success). A response that somebody else
// holds is then decoded again in place: the caller sees the reply in the
// very object the call was made with.
bool RpcClient::decodeResponse(const Ptr<RpcBase>& rpc, const Ptr<IOBuffer>& messagePart) {
    Ptr<ProtocolMessage> decoded = rpc->newResponseProto();
    try {
        decoded->deSerialize(messagePart);
    } catch (...) {
        return false;
    }
    if (rpc->responseProto_->references() == 1) {
        rpc->responseProto_ = decoded;
    } else {
        rpc->responseProto_->deSerialize(messagePart); // decoded once: cannot fail
    }
    return true;
}

void RpcClient::failRpc(Ptr<RpcBase> rpc, int32 status, const String& reason) {
    const Ptr<RpcResponseHeader>& header = rpc->responseHeader_;
    header->rpcIdIs(rpc->requestHeader_->rpcId());
    header->statusIs(status);
    header->errorReasonIs(reason);
}

bool RpcClient::cancelRpc(Ptr<RpcBase>) { return false; }

Ptr<RpcClient> RpcClientOnSyncHttp::create(const Ptr<SyncHttpClient>& client) {
    return Ptr<RpcClient>(new RpcClientOnSyncHttp(client));
}

RpcClientOnSyncHttp::RpcClientOnSyncHttp(const Ptr<SyncHttpClient>& client)
    : syncHttpClient_(client) {}

RpcClientOnSyncHttp::~RpcClientOnSyncHttp() { syncHttpClient_ = nullptr; }

void RpcClientOnSyncHttp::retryOnInterruptIs(bool retry) {
    syncHttpClient_->retryOnInterruptIs(retry);
}

Ptr<HttpRequest> RpcClientOnSyncHttp::makeHttpRequest(const String& serviceName,
                                                      Ptr<IOBuffer> body) {
    Ptr<HttpRequest> request(new HttpRequest(nullptr));
    request->requestTypeIs(HttpRequest::Post);
    String uri("/rpc/");
    uri += serviceName;
    uri += "/";
    request->uriIs(uri);
    request->bodyIs(body);
    (*request->headers())[String("Content-Type")] = String("application/x-oxlenrpc");
    return request;
}

Ptr<HttpResponse> RpcClientOnSyncHttp::sendHttpRequest(Ptr<RpcService> service, Ptr<IOBuffer> body,
                                                       int32* status) {
    Ptr<HttpRequest> request = makeHttpRequest(service->name(), body);
    request->secretBodyIs(sendingSecret());
    return syncHttpClient_->sendRequest(Ptr<const HttpRequest>(request), *status);
}

void RpcClientOnSyncHttp::dropConnection() {
    syncHttpClient_->closeConnection(SyncHttpClient::DataError);
}

} // namespace net
} // namespace oxlen
