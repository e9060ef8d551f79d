// HTTP/1.x messages: a header map whose names compare without regard to
// ASCII letter case, an IOBuffer body and the version "1.0" or "1.1"; the
// request (type and URI) and the response (status code, the connection's
// endpoints, an optional one-shot send function), and the parsers of a
// message head.
//
// The head parsers work in place on the caller's bytes (the whole head, its
// blank line included) and report a malformed head only by returning false.
// They undo nothing: what they set before the mismatch stays.
#ifndef OXLEN_COMMON_NETWORKING_HTTP_MESSAGE_H
#define OXLEN_COMMON_NETWORKING_HTTP_MESSAGE_H

#include <cstdint>
#include <type_traits>

#include <boost/function.hpp>

#include "common/base/buffer.h"
#include "common/base/containers.h"
#include "common/base/iobuffer.h"
#include "common/base/maybe.h"
#include "common/base/ptr.h"
#include "common/base/string.h"
#include "common/networking/tcp_endpoint.h"

namespace oxlen {
namespace net {

class HttpMessage : public PtrInterface<HttpMessage> {
public:
    // Hash of a header name: the core string hash of its ASCII-lower-cased
    // copy. Locale-independent.
    struct HeaderKeyHasher {
        uint64 operator()(const String& key) const;
    };
    // Equal lengths and equal bytes after ASCII upper-casing.
    struct HeaderKeyComparator {
        bool operator()(const String& a, const String& b) const;
    };
    using HeaderMap = HashMap<String, String, HeaderKeyHasher, HeaderKeyComparator>;

    explicit HttpMessage(void* context);

    // The header map; never null. Set a header with (*headers())[name] = value;
    // the stored name keeps the letter case of its first insertion.
    const Ptr<HeaderMap>& headers() const { return headers_; }

    // Never null.
    const Ptr<IOBuffer>& body() const { return body_; }

    // Adopts the caller's body; the caller's Ptr is null afterwards. A null
    // pointer leaves an empty body. A ContiguousBuffer or String becomes the
    // only slice of a new IOBuffer without a copy, and must be unshared.
    void bodyIs(Ptr<IOBuffer>& body);
    void bodyIs(Ptr<IOBuffer>&& body) { bodyIs(body); }
    void bodyIs(Ptr<String>& body);
    void bodyIs(Ptr<String>&& body) { bodyIs(body); }
    template <class B, class = std::enable_if_t<std::is_base_of<ContiguousBuffer, B>::value>>
    void bodyIs(Ptr<B>& body) {
        Ptr<ContiguousBuffer> whole(body);
        body = nullptr;
        adoptBuffer(whole);
    }
    template <class B, class = std::enable_if_t<std::is_base_of<ContiguousBuffer, B>::value>>
    void bodyIs(Ptr<B>&& body) {
        bodyIs(body);
    }

    // All body bytes in one piece: a pointer into the only slice, or into
    // scratch when the body spans several. The pointer lives as long as the
    // body and scratch do.
    void bodyData(const char*& data, int64& size, Ptr<String>& scratch) const;

    const String& httpVersion() const { return httpVersion_; }
    void* context() const { return context_; }

    // Parses a head (first line, header lines, blank line). False when it is
    // not acceptable.
    virtual bool parseHeaders(const char* data, int64 size) = 0;

    // Moves *data forward by incr bytes; *size must be at least incr (a broken
    // invariant otherwise).
    static void advanceHeaderPtr(const char** data, int64* size, int32 incr);

protected:
    // Header lines up to and including the blank line.
    bool parseHeaderLines(const char* data, int64 size);
    void adoptBuffer(Ptr<ContiguousBuffer>& buffer);

    Ptr<HeaderMap> headers_;
    Ptr<IOBuffer> body_;
    String httpVersion_;
    void* context_;
};

class HttpRequest : public HttpMessage {
public:
    enum RequestType { Get = 0, Post = 1 };

    explicit HttpRequest(void* context);

    RequestType requestType() const { return requestType_; }
    void requestTypeIs(RequestType type) { requestType_ = type; }
    const String& uri() const { return uri_; }
    void uriIs(const String& uri) { uri_ = uri; }

    // The body carries a secret (a login credential): a sender that copies
    // the body anywhere on its way out clears the copy once it is written.
    // The body itself is its maker's to clear.
    bool secretBody() const { return secretBody_; }
    void secretBodyIs(bool secret) { secretBody_ = secret; }

    // "GET " or "POST " (case-sensitive), a URI beginning with '/', blanks,
    // "HTTP/1.0" or "HTTP/1.1", the line end, then header lines.
    bool parseHeaders(const char* data, int64 size) override;

private:
    RequestType requestType_;
    String uri_;
    bool secretBody_ = false;
};

class HttpResponse : public HttpMessage {
public:
    using SendFunction = boost::function<void(Ptr<HttpResponse>)>;

    // endpoints may be null; the four endpoint accessors then must not be
    // called. tag is carried for the caller.
    HttpResponse(void* context, const Ptr<const TcpEndpointPair>& endpoints, int64 tag,
                 const Maybe<SendFunction>& sendFunc);

    int32 responseCode() const { return responseCode_; }
    const Ptr<const TcpEndpointPair>& endpoints() const { return endpoints_; }
    int64 tag() const { return tag_; }

    // Views into the endpoint pair, valid as long as the pair lives.
    const String& localIp() const { return endpoints_->local().address().text(); }
    const String& peerIp() const { return endpoints_->peer().address().text(); }
    uint16 localPort() const { return endpoints_->local().port(); }
    uint16 peerPort() const { return endpoints_->peer().port(); }

    // "HTTP/1.0" or "HTTP/1.1", a blank, blanks, the decimal code and a blank
    // after it, any reason phrase to the line end, then header lines. A code
    // that does not fit an int32 is refused.
    bool parseHeaders(const char* data, int64 size) override;

    // Sets the code when given one, then hands this response to the send
    // function once (a second send is a broken invariant).
    void send(const Maybe<int32>& responseCode);

    // The reason phrase of a code of the table (200, 400, 403, 404, 408, 411,
    // 414, 500); any other code is a broken invariant.
    static const char* responseCodeString(int32 code);

private:
    int32 responseCode_;
    Ptr<const TcpEndpointPair> endpoints_;
    int64 tag_;
    Maybe<SendFunction> sendFunc_;
};

} // namespace net
} // namespace oxlen

#endif
