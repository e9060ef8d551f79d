// The one inbound byte buffer of a connection.
//
// Every plain (unencrypted) read on a session's socket goes through the
// connection's InboundReader: the HTTP client reads response heads and
// bodies through it, and SyncConnection reads and peeks the COPY
// sub-protocol through it. Whatever one receive brings beyond what its caller
// needed stays buffered for the next reader, so a reply followed at once by
// COPY data loses nothing. Nothing received is ever dropped.
//
// Encrypted reads go through OpenSSL on the socket directly; bytes still
// buffered here when an encrypted read begins belong to no one, and the
// caller must treat them as a data error (see buffered()).
//
// Return convention of the receiving calls (fill, read, require,
// fillAvailable): a count > 0; 0 when the peer closed the connection and no
// byte is left to hand out; -1 with errno otherwise (EINTR: interrupted,
// repeat if you wish; EAGAIN: the socket's deadline expired, see
// SocketHandle::deadlineExpired()).
//
// Views returned by data() stay valid until the next call that receives or
// consumes.
#ifndef OXLEN_COMMON_NETWORKING_INBOUND_READER_H
#define OXLEN_COMMON_NETWORKING_INBOUND_READER_H

#include <cstdint>
#include <memory>

#include "common/base/ptr.h"
#include "common/networking/socket_handle.h"

namespace oxlen {
namespace net {

class InboundReader : public PtrInterface<InboundReader> {
public:
    // Room for many COPY rows per receive. The buffer is allocated at the
    // first receive, compacted before it grows, and grows only for a
    // require() larger than it.
    static constexpr int64_t kDefaultCapacity = 1 << 20;
    // Largest span require() accepts: the IOBuffer limit.
    static constexpr int64_t kMaxRequire = INT32_MAX;

    static Ptr<InboundReader> create(const Ptr<SocketHandle>& socket,
                                     int64_t capacity = kDefaultCapacity);

    const Ptr<SocketHandle>& socket() const { return socket_; }

    // The buffered bytes not yet consumed.
    const uint8_t* data() const { return buf_.get() + begin_; }
    int64_t buffered() const { return end_ - begin_; }
    int64_t capacity() const { return capacity_; }

    // Drops the first n buffered bytes (n <= buffered()). Inline: the COPY
    // reader calls it once per row.
    void consume(int64_t n) {
        if (n < 0 || n > buffered()) n = buffered(); // callers pass counts they saw; never overrun
        begin_ += n;
        if (begin_ == end_) begin_ = end_ = 0;
    }

    // True once a receive has seen the end of the stream.
    bool peerClosed() const { return peerClosed_; }

    // One receive appended after the buffered bytes (compacting first when
    // the tail is full). Returns the count received; 0 when the peer has
    // closed.
    int64_t fill();

    // Takes what has already arrived without waiting: one non-blocking
    // receive. Returns the count received, 0 when the peer has closed, -1
    // with EAGAIN when nothing has arrived.
    int64_t fillAvailable();

    // Receives until at least n bytes are buffered, growing the buffer when n
    // exceeds it: a caller that takes n from the peer bounds it first.
    // Success is always a count > 0: n itself, or 1 for n <= 0, which needs
    // no byte and no receive (an empty COPY body), so that it can never be
    // read as a closed peer. 0 when the peer closed first (the bytes that
    // came stay buffered); -1 with errno (EMSGSIZE for n above kMaxRequire).
    // With `retryInterrupted` an EINTR is repeated here, otherwise returned.
    int64_t require(int64_t n, bool retryInterrupted = true);

    // Copies up to len bytes to dst, buffered bytes first, and consumes them.
    // When nothing is buffered, a large read receives straight into dst and a
    // small one fills the buffer first; either way one receive at most.
    int64_t read(void* dst, int64_t len);

private:
    InboundReader(const Ptr<SocketHandle>& socket, int64_t capacity);
    bool makeRoom(int64_t need);

    Ptr<SocketHandle> socket_;
    std::unique_ptr<uint8_t[]> buf_;
    int64_t capacity_;
    int64_t begin_ = 0;
    int64_t end_ = 0;
    bool peerClosed_ = false;
};

} // namespace net
} // namespace oxlen

#endif
