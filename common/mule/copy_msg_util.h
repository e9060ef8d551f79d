// mule::CopyMsgUtil: the COPY sub-protocol on a session's connection.
//
// COPY messages travel on the session's plain socket between RPC exchanges,
// never through TLS: one type byte, a big-endian uint32 length that counts
// itself and the body, then the body.
//
// Outgoing messages (COPY IN) are framed in an output block of our own and
// sent in batches once 8192 bytes or more are complete, and at the end.
// Incoming messages (COPY OUT) are read through the connection's one inbound
// buffer: a whole buffered message is taken without a system call, and its
// body is copied once, into the caller's CopyBuffer.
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
        if (held != nullptr && reader.buffered() > 5) {
            const uint8_t* p = reader.data();
            const uint32_t n = readBigEndian32(p + 1) - 4;
            // n - 1 wraps for an empty CopyData (the end of the data), which
            // the general road handles.
            if (p[0] == 'd' && n - 1 < kMaxCopyDataLength &&
                reader.buffered() - 5 >= static_cast<int64_t>(n)) {
                if (uint8_t* block = held->sameSizeBlock(n)) {
                    std::memcpy(block, p + 5, n);
                    reader.consume(5 + static_cast<int64_t>(n));
                    return static_cast<int32_t>(n);
                }
            }
        }
        return getAnyCopyData(buffer);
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
    // getCopyData for every message but a whole buffered row.
    int32_t readCopyMessage(Ptr<CopyBuffer>& buffer);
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
};

} // namespace mule
} // namespace oxlen

#endif
