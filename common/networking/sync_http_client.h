// net::SyncHttpClient: one HTTP/1.x request at a time over one blocking TCP
// connection, optionally through TLS on the same socket, and the reading of
// exactly one response per request.
//
// Ownership. A client made around a connection shares the connection's
// SocketHandle and InboundReader with the session (and with the COPY
// connection). Plain reads go through that reader, so whatever arrives after
// a response body stays buffered for the next reader; nothing received is
// dropped. Encrypted reads go through the TLS context; bytes that are already
// buffered in clear when an encrypted read starts belong to no one and fail
// the exchange as a data error.
//
// Failures never throw: an allocation failure on the way is a DataError like
// any other. sendRequest returns null with a Status; the failure closes the
// connection (the shared SocketHandle) and the client keeps that
// status: a client made around a socket never reconnects, so every later
// request fails at once with the same status.
//
// Time-outs. The connection's optional deadline (SocketHandle::timeoutMsecs)
// bounds every wait of a read or a write, TLS included; an expired wait ends
// the exchange with Status Timeout.
#ifndef OXLEN_COMMON_NETWORKING_SYNC_HTTP_CLIENT_H
#define OXLEN_COMMON_NETWORKING_SYNC_HTTP_CLIENT_H

#include <cstdint>
#include <vector>

#include "common/base/buffer.h"
#include "common/base/ptr.h"
#include "common/base/string.h"
#include "common/networking/http_message.h"
#include "common/networking/inbound_reader.h"
#include "common/networking/socket_handle.h"
#include "common/networking/ssl_context.h"
#include "common/networking/tcp_endpoint.h"

namespace oxlen {
namespace net {

class SyncHttpClient : public PtrInterface<SyncHttpClient> {
public:
    // Transport status of one exchange.
    enum Status {
        Completed = 0,
        Timeout = 1, // a wait on the connection outlasted its deadline
        ConnRefused = 2,
        ConnTimedOut = 3,
        DataError = 4,
        ServerClosedConnection = 5, // never produced here
        IdleTimeout = 6             // never produced here
    };
    enum ReadState { Idle = 0, ReadingHeader = 1, ReadingBody = 2 };
    enum ReadResponseState { ReadDone = 2 };

    // Bytes of a response head held at most (the head buffer's capacity less
    // its terminating zero byte).
    static constexpr int32 kHeadCapacity = 4095;
    // The longest response body accepted: a longer Content-Length is a data
    // error before any byte of the body is read.
    static constexpr int64 kMaxBodyLength = int64(1) << 30;
    // The body's first block. The body grows as its bytes arrive, never
    // ahead of them beyond this, so that a peer's announcement alone never
    // makes the client allocate.
    static constexpr int64 kFirstBodyBlock = 64 * 1024;
    // The largest plaintext of one TLS record.
    static constexpr int32 kOneRecord = 16 * 1024;

    // TLS settings of one client; filled by the session, then only read.
    class SslGlobals : public PtrInterface<SslGlobals> {
    public:
        SslGlobals() {}

        bool encryptReads = false;
        bool encryptWrites = true;
        String certFile;
        String privateKeyFile;
        int32 certFileType = 1; // 1 PEM, 2 ASN.1
        String trustedCADir;
        String trustedCAFile;
        // Accept a server certificate that is self-signed. Off unless the
        // caller asks for it.
        bool allowSelfSignedPeer = false;
    };

    // A client on an already connected socket, read through `reader` (whose
    // SocketHandle is the connection). `sslGlobals` null: plain connection.
    // When the socket's names cannot be read the client records DataError
    // and closes the connection; its first request then fails.
    static Ptr<SyncHttpClient> create(const Ptr<InboundReader>& reader,
                                      const Ptr<const SslGlobals>& sslGlobals);

    // A client that connects to serverIp:port (dotted IPv4) when a request
    // finds no connection, and again after every failure.
    static Ptr<SyncHttpClient> create(const String& serverIp, uint16 port,
                                      const Ptr<const SslGlobals>& sslGlobals);

    // Closes the connection unless a failure has closed it already.
    ~SyncHttpClient() override;

    // TLS set-up on the connected socket, once, before the first request.
    // Copies the settings into the TLS module's process-wide settings, then
    // (when a direction is encrypted) makes the client context and runs the
    // handshake. 0 on success, -1 on failure; after a failed handshake step
    // the connection is closed. sslSetupError() then says what failed when
    // the context could not be set up (certificate, key or CA location).
    int32 setupSsl();
    const String& sslSetupError() const { return sslSetupError_; }

    // Sends the request and reads its response. Returns the response with
    // `status` Completed, or null with `status` the failure's Status.
    // Responses of any HTTP status code are returned alike.
    virtual Ptr<HttpResponse> sendRequest(const Ptr<const HttpRequest>& request, int32& status);

    void retryOnInterruptIs(bool retry) { retryOnInterrupt_ = retry; }
    bool retryOnInterrupt() const { return retryOnInterrupt_; }

    // Deadline in milliseconds for the connections this client makes itself
    // (address form): the connect, then each request on its own; 0 means
    // none. A client made around a socket uses the deadline of that socket's
    // handle.
    void connectTimeoutMsecsIs(int32 msecs) { connectTimeoutMsecs_ = msecs; }

    // "Completed (0)" ... "IdleTimeout (6)"; empty for other values.
    String statusName(int32 status) const;

    // The status of the last failure; Completed until one happens.
    int32 status() const { return status_; }
    // The text of the last failure that has one (socket names unreadable).
    const String& errorText() const { return errorText_; }

    // The head of the latest request: request line, header lines, blank line.
    const String& requestHead() const { return requestHead_; }
    // The latest request, kept until the next one replaces it.
    const Ptr<const HttpRequest>& lastRequest() const { return writeMessage_; }
    const Ptr<const TcpEndpointPair>& tcpEndpointPair() const { return tcpEndpointPair_; }
    const Ptr<SslContext>& sslContext() const { return sslContext_; }
    // Null when the client has no connection.
    const Ptr<SocketHandle>& socket() const { return socket_; }
    bool connected() const { return socket_ && socket_->isOpen(); }

    // Closes the connection and records `status` as the last failure, for a
    // caller that found a response unusable: the place in the byte stream is
    // lost with it, so no later request may read on from there.
    void closeConnection(int32 status);

protected:
    SyncHttpClient(const String& serverIp, uint16 port, const Ptr<InboundReader>& reader,
                   const Ptr<const SslGlobals>& sslGlobals);

private:
    // sendRequest's work; may throw when memory runs out.
    Ptr<HttpResponse> exchange(const Ptr<const HttpRequest>& request, int32& status);
    bool attemptConnection();
    void setSocketOptions();
    bool initializeTcpEndPointPair();
    // A client TLS context on the socket from sslGlobals_, then the
    // handshake: runHandshake's result.
    int32 startTls();
    int32 runHandshake();
    void prepareRequestHeaders();
    bool writeData();
    // The head and the body's slices in gathered sends (plain road).
    bool writeGathered();
    // The head and the body through TLS: one block, one record, up to
    // kOneRecord bytes; beyond that the head, then slice by slice. The block
    // of a secret body is cleared once written.
    bool writeEncrypted();
    // All `length` bytes through TLS. Interrupted writes are repeated when
    // retryOnInterrupt() is set, and always once `alwaysRetryFrom` bytes are
    // out (the head's end: a request is not abandoned half-way).
    bool writeAll(const char* data, int32 length, int32 alwaysRetryFrom);
    // Appends the body's non-empty slices, in order, to `slices`.
    void appendBodySlices(std::vector<platform::ByteSpan>& slices) const;
    int64 tlsStepResult(int step, int bytes) const;
    // One TLS write, as a plain send() would report it (tlsStepResult).
    int32 tlsWrite(const char* data, int32 length);
    int64 sockRead(uint8* buffer, int64 length);
    bool encryptedReads() const;
    bool encryptedWrites() const;

    // Response reading.
    Ptr<HttpResponse> readData();
    // One receive into the held bytes (head phase). > 0, 0 peer closed, -1.
    int64 fillHead();
    const uint8* heldData() const;
    int64 held() const;
    void consumeHeld(int64 n);
    // Null while more bytes are needed; null with the connection closed when
    // the head cannot be accepted.
    Ptr<HttpResponse> processReadData();
    // Moves the body into a block twice as large (at most bodyLength_).
    void growBody();
    Ptr<HttpResponse> completeResponse();

    void failConnection(int err);

    String serverIp_;
    uint16 port_;
    Ptr<SocketHandle> socket_;
    Ptr<InboundReader> reader_;
    int32 status_ = Completed;
    bool retryOnInterrupt_ = true;
    int32 connectTimeoutMsecs_ = 0;
    String requestHead_;
    Ptr<const HttpRequest> writeMessage_;
    int64 bytesRead_ = 0;
    Ptr<FixedBuffer> readBody_;
    int64 bodyLength_ = 0;
    Ptr<HttpResponse> readResponse_;
    int32 readState_ = Idle;
    int32 readResponseState_ = 0;
    // Decrypted bytes received but not yet used (encrypted reads only).
    std::vector<uint8> tlsHeld_;
    size_t tlsBegin_ = 0;
    Ptr<const TcpEndpointPair> tcpEndpointPair_;
    Ptr<const SslGlobals> sslGlobals_;
    Ptr<SslContext> sslContext_;
    String sslSetupError_;
    String errorText_;
};

} // namespace net
} // namespace oxlen

#endif
