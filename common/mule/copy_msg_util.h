// mule::CopyMsgUtil: the COPY sub-protocol on a session's connection.
//
// COPY messages travel on the session's plain socket between RPC exchanges,
// never through TLS: one type byte, a big-endian uint32 length that counts
// itself and the body, then the body.
//
// Outgoing messages (COPY IN) are framed in an output block of our own and
// sent in batches once 8192 bytes or more are complete, and at the end.
// Incoming messages (COPY OUT) are read through the connection's one inbound
// buffer: a whole buffered message is taken without a system call. Two roads
// hand the rows on: getCopyData copies each body once, into the caller's
// CopyBuffer; getCopyRows hands the bodies to a sink straight from the
// inbound buffer, as many per call as are whole there. Both judge each header
// with rowLength and read everything else (a row not yet whole, one larger
// than the inbound buffer, the end of the data, errors) through readMessage.
//
// Failures throw: MuleCopyException for errors of the sub-protocol (texts
// fixed, see the .cpp), ConnectionClosed / NetworkException / LogicException
// from the connection. After a throw the position in the incoming stream is
// wherever the failing read stopped; the caller gives up on the connection.
//
// Used by the thread that drives the session only.
#ifndef OXLEN_COMMON_MULE_COPY_MSG_UTIL_H
#define OXLEN_COMMON_MULE_COPY_MSG_UTIL_H

#include <cstdint>
#include <cstring>

#include "common/base/big_endian.h"
#include "common/base/ptr.h"
#include "common/base/string.h"
#include "common/mule/copy_buffer.h"
#include "common/networking/inbound_reader.h"
#include "common/networking/sync_connection.h"

namespace oxlen {

namespace mule {

class CopyMsgUtil : public PtrInterface<CopyMsgUtil> {
public:
    // Largest CopyData body accepted from the server; a longer one is refused
    // before anything is allocated.
    static constexpr uint32_t kMaxCopyDataLength = 1u << 30;
    // Largest body of a 'c', 'f', 'C' or 'E' message that is skipped.
    static constexpr uint32_t kMaxSkippedBody = 64 * 1024;
    static constexpr int32_t kInitialOutCapacity = 16384;
    static constexpr int32_t kFlushThreshold = 8192;

    static Ptr<CopyMsgUtil> create(const Ptr<SyncConnection>& connection,
                                   int32_t outCapacity = kInitialOutCapacity);
    ~CopyMsgUtil() override;

    // After an accepted COPY IN / COPY OUT statement: true for the server's
    // CopyInResponse 'G' / CopyOutResponse 'H' (read whole and discarded),
    // false for an ErrorResponse 'E' (its header read, and a body of up to
    // kMaxSkippedBody bytes consumed).
    // Any other next byte throws and is left unread.
    bool getCopyInResponse();
    bool getCopyOutResponse();

    // The next COPY OUT message: the byte count (>= 1) of a CopyData now held
    // by `buffer`; -1 at the normal end (CopyDone, or an empty CopyData or
    // CopyFail, then CommandComplete); -2 when the server failed the COPY
    // (CopyFail then ErrorResponse). On -1 and -2 the buffer is unchanged.
    int32_t getCopyData(Ptr<CopyBuffer>& buffer) {
        // Inline for the steady state, once per row: a whole CopyData
        // already buffered (many rows arrive per receive) and of the size of
        // the row before it, so it is copied into the held block and leaves
        // the inbound buffer in one step. Everything else takes the general
        // road.
        net::InboundReader& reader = *connection_->reader();
        CopyBuffer* held = buffer.ptr();
        if (held != nullptr && reader.buffered() >= 5) {
            const uint8_t* p = reader.data();
            const uint32_t n = rowLength(p);
            if (n != 0 && reader.buffered() - 5 >= static_cast<int64_t>(n)) {
                if (uint8_t* block = held->sameSizeBlock(n)) {
                    std::memcpy(block, p + 5, n);
                    reader.consume(5 + static_cast<int64_t>(n));
                    return static_cast<int32_t>(n);
                }
            }
        }
        return getAnyCopyData(buffer);
    }

    // The next COPY OUT rows, for a caller that copies them on at once: each
    // row's body goes to `sink.row(const uint8_t* data, uint32_t n)`, which
    // must not throw and returns false to stop after that row. The bytes are
    // valid during that call only and carry no NUL after them. Every row
    // already whole in the inbound buffer is handed on in one call, without
    // a receive; when none is, one row is waited for (a row larger than the
    // inbound buffer is gathered in a block of its own, freed after the
    // sink's call). Returns the number of rows handed on (>= 1), or -1 and -2
    // as getCopyData, having handed on nothing then. Errors throw as
    // getCopyData's.
    template <class Sink>
    int32_t getCopyRows(Sink& sink);

    // The one test of a COPY OUT header, the type byte and length field at
    // `p`: the body length of a CopyData that carries a row (1 to
    // kMaxCopyDataLength bytes), else 0; readMessage then judges the message.
    static uint32_t rowLength(const uint8_t* p) {
        const uint32_t n = readBigEndian32(p + 1) - 4;
        // n - 1 wraps for an empty CopyData and for a length below 4.
        return p[0] == 'd' && n - 1 < kMaxCopyDataLength ? n : 0;
    }

    // COPY IN: appends one CopyData (nothing for length <= 0); sends when
    // 8192 bytes or more are complete.
    void putCopyData(const char* data, int32_t length);
    // Sends CopyDone (success) or CopyFail after what is buffered, then reads
    // the header of the server's reply.
    void putCopyEnd(bool success);
    // After a failed COPY IN: reads the server's ErrorResponse into `text`
    // (up to its first NUL).
    void getCopyResult(String& text);

    // Output counters, for tests.
    int32_t outCapacity() const { return outCapacity_; }
    int32_t outLength() const { return outLength_; }

private:
    CopyMsgUtil(const Ptr<SyncConnection>& connection, int32_t outCapacity);

    bool getCopyResponse(char okType, const char* errorText, const char* lengthText);
    // getCopyData for every message but the steady state.
    int32_t getAnyCopyData(Ptr<CopyBuffer>& buffer);
    // Every message that is not a row whole in the inbound buffer: waits for
    // the header and judges it; returns -1 / -2 at the end as getCopyData,
    // throws for errors. For a row of n bytes returns n, the header consumed
    // and the body either whole in the inbound buffer at data() (not
    // consumed) or, when it is larger than that buffer, read into `block`'s
    // block (then `inBlock` is set). A read that fails inside the body
    // releases `block`, so no half row stays in it.
    int32_t readMessage(CopyBuffer& block, bool& inBlock);
    // After an empty or failing 'd', a 'c' or an 'f' header: the end of the
    // data (-1), the server's failure (-2), or the error.
    int32_t readEnd();
    // Throws "Invalid COPY message type" unless `type` is 'c', 'd' or 'f'.
    static void checkType(char type);
    // Reads one type byte and the length field; length checked >= 4.
    char readType();
    uint32_t readLength(const char* shortText);
    // Consumes a body of `length` - 4 bytes of a message the client does not
    // use, up to kMaxSkippedBody; longer bodies throw `tooLongText`.
    void skipBody(uint32_t length, const char* tooLongText);

    bool startMessage(char type);
    bool putBytes(const char* bytes, int64_t count);
    bool endMessage();
    bool flush();
    bool ensureOutBuffer(uint64_t sizeNeeded);

    Ptr<SyncConnection> connection_;
    char* outBuffer_;
    int32_t outCapacity_;
    int32_t outLength_ = 0;
    int32_t lengthPos_ = 0;
    int32_t writePos_ = 0;
    // getCopyRows's block for a row larger than the inbound buffer; empty
    // between calls.
    CopyBuffer largeRow_;
};

template <class Sink>
int32_t CopyMsgUtil::getCopyRows(Sink& sink) {
    static_assert(noexcept(sink.row(static_cast<const uint8_t*>(nullptr), uint32_t(0))),
                  "a sink reports a failure by returning false, never by a throw");
    net::InboundReader& reader = *connection_->reader();
    const uint8_t* const start = reader.data();
    const uint8_t* const end = start + reader.buffered();
    const uint8_t* p = start;
    int32_t rows = 0;
    while (end - p >= 5) {
        const uint32_t n = rowLength(p);
        if (n == 0 || static_cast<uint64_t>(end - p - 5) < n) break;
        const bool more = sink.row(p + 5, n);
        p += 5 + static_cast<size_t>(n);
        ++rows;
        if (!more) break;
    }
    if (rows > 0) {
        reader.consume(p - start);
        return rows;
    }
    bool inBlock = false;
    const int32_t n = readMessage(largeRow_, inBlock);
    if (n < 0) return n;
    if (inBlock) {
        sink.row(largeRow_.data(), static_cast<uint32_t>(n));
        largeRow_.releaseBlock();
    } else {
        sink.row(reader.data(), static_cast<uint32_t>(n));
        reader.consume(n);
    }
    return 1;
}

} // namespace mule
} // namespace oxlen

#endif
