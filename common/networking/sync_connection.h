// SyncConnection: the blocking byte stream on which the COPY sub-protocol
// travels, beside the RPCs, on the session's socket.
//
// It reads through the connection's shared InboundReader (so it can look at
// a whole COPY message that is already buffered without a system call, and
// never takes a byte that the HTTP client would need or drops one) and
// writes on the socket directly. It never uses TLS. It neither owns nor
// closes the socket: the SocketHandle does.
//
// COPY messages as seen here: one type byte, a big-endian uint32 length that
// counts itself but not the type byte, then length - 4 body bytes. The type
// 'E' is the peer's error message.
//
// Failures throw: ConnectionClosed when the peer closes, NetworkException for
// other socket errors (an expired deadline included), LogicException for an
// unusable connection. A failure changes no field and does not close the
// socket.
#ifndef OXLEN_COMMON_NETWORKING_SYNC_CONNECTION_H
#define OXLEN_COMMON_NETWORKING_SYNC_CONNECTION_H

#include <cstdint>

#include "common/base/buffer.h"
#include "common/base/ptr.h"
#include "common/base/string.h"
#include "common/networking/inbound_reader.h"
#include "common/networking/ip_address.h"

namespace oxlen {

class SyncConnection : public PtrInterface<SyncConnection> {
public:
    // Over the connection's reader; a null reader or one whose socket is
    // already closed is refused with InvalidArgument "SyncConnection:248".
    explicit SyncConnection(const Ptr<net::InboundReader>& reader);

    const Ptr<net::InboundReader>& reader() const { return reader_; }
    const String& remoteAddress() const { return remoteAddress_; }

    // Exactly count bytes into data, buffered bytes first. Returns count.
    // When the peer closes first: ConnectionClosed "Connection Closed
    // Unexpectedly", with the bytes received so far in data.
    uint64_t readExact(uint8_t* data, uint64_t count);

    // All count bytes to the socket. After each send it looks, without
    // waiting, at what the peer has already sent: an 'E' message with a body
    // waiting stops it with ConnectionClosed "SyncConnection:239" and leaves
    // that message unread for readExact.
    uint64_t writeExact(const uint8_t* data, uint64_t count);

    // Waits until at least count bytes are buffered in the reader, growing it
    // when count exceeds it (a caller that takes count from the peer bounds
    // it first); nothing is consumed. Failures as readExact's.
    void waitBuffered(int64_t count);

    // The next incoming byte, waiting for it; it stays unread.
    char peekMessageType();

    // The body length of the next message (its length field - 4), waiting
    // until its five header bytes are there; nothing is consumed. A peer
    // that closes first gives ConnectionClosed "SyncConnection:340".
    int32_t peekMessageHeader();

    // shutdown() of the socket in the given direction; a socket that is not
    // connected is no error.
    void shutdown(int32_t how);

    // Buffer forms: read into the start of the block; write from offset.
    void readExact(const Ptr<ContiguousBuffer>& buffer, uint64_t count);
    void writeExact(const Ptr<ContiguousBuffer>& buffer, uint64_t offset, uint64_t count);

    // A new IPv4 socket connected to remote:port, bound first to `local`
    // unless it is 0.0.0.0, with keep-alive on. `timeoutMsecs` > 0 bounds
    // the connect. Throws IoException "SyncConnection:59" (no socket),
    // NetworkException "SyncConnection:74" (bind) or "SyncConnection:106"
    // (connect); the socket is closed on failure.
    static int32_t clientSocket(const IpAddress& remote, uint16_t port, const IpAddress& local,
                                int timeoutMsecs = 0);

private:
    void checkPeerError();

    String remoteAddress_;
    Ptr<net::InboundReader> reader_;
    int32_t state_ = 0;
};

} // namespace oxlen

#endif
