// libFuzzer entry: arbitrary bytes as what the server sends on a session's
// socket once a COPY statement has been accepted.
//
// Input: byte 0 picks the road (bit 0: 0 COPY OUT, 1 COPY IN; bit 1: the
// COPY IN ends with CopyDone rather than CopyFail; bit 2: a 16-byte inbound
// buffer, so that headers and bodies are cut between receives and most rows
// are larger than it; bit 3: COPY OUT through getCopyRows, the export's
// road, rather than getCopyData), the rest is the server's
// side, written into one end of a socket pair whose sending side is then
// shut, so that every read ends (data or end of stream) and no input can
// wait on the peer. The COPY helper reads the other end through the
// connection's InboundReader, as a session does:
//   COPY OUT  getCopyOutResponse, then getCopyData (or getCopyRows) until
//             the end or the server's failure;
//   COPY IN   getCopyInResponse, one CopyData, putCopyEnd, getCopyResult.
// Whatever the bytes, the helper ends normally or throws MuleCopyException
// or a NetworkException (ConnectionClosed when the bytes run out); any other
// exception, a crash or an assertion is a bug. Each row handed out must be
// as long as the helper says and can never come to more bytes than were
// sent.
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/base/exceptions.h"
#include "common/mule/copy_buffer.h"
#include "common/mule/copy_msg_util.h"
#include "common/mule/mule_copy_exception.h"
#include "common/networking/inbound_reader.h"
#include "common/networking/socket_handle.h"
#include "common/networking/sync_connection.h"

namespace {

using namespace oxlen;

void copyOut(mule::CopyMsgUtil& util, size_t sent) {
    if (!util.getCopyOutResponse()) return;
    Ptr<mule::CopyBuffer> buffer = mule::CopyBuffer::create();
    uint64_t received = 0;
    for (;;) {
        const int32_t n = util.getCopyData(buffer);
        if (n < 0) {
            if (n != -1 && n != -2) std::abort();
            return;
        }
        if (n == 0 || buffer->size() != static_cast<uint64_t>(n) || buffer->data()[n] != 0) {
            std::abort();
        }
        received += static_cast<uint64_t>(n);
        if (received > sent) std::abort(); // bytes that were never sent
    }
}

// Counts what it is handed and reads every byte of it (the sanitizers judge
// the reads); stops after every third row to try the reader's resumption.
struct CountingSink {
    uint64_t received = 0;
    uint64_t rows = 0;
    uint8_t mix = 0;
    bool row(const uint8_t* data, uint32_t n) noexcept {
        if (n == 0) std::abort();
        for (uint32_t i = 0; i < n; ++i) mix ^= data[i];
        received += n;
        return ++rows % 3 != 0;
    }
};

void copyOutRows(mule::CopyMsgUtil& util, size_t sent) {
    if (!util.getCopyOutResponse()) return;
    CountingSink sink;
    for (;;) {
        const uint64_t before = sink.rows;
        const int32_t n = util.getCopyRows(sink);
        if (n < 0) {
            if ((n != -1 && n != -2) || sink.rows != before) std::abort();
            return;
        }
        if (n == 0 || sink.rows - before != static_cast<uint64_t>(n)) std::abort();
        if (sink.received > sent) std::abort(); // bytes that were never sent
    }
}

void copyIn(mule::CopyMsgUtil& util, bool success) {
    if (!util.getCopyInResponse()) return;
    static const char kRow[] = "1\tone\n";
    util.putCopyData(kRow, sizeof kRow - 1);
    util.putCopyEnd(success);
    String text;
    util.getCopyResult(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        // The helper writes to a peer that may be gone; that is an error, not
        // a signal.
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)ready;
    // The whole input must fit the socket pair's buffer: it is written
    // before the helper reads.
    if (size < 1 || size > 65536) return 0;

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
    const int peer = fds[1];
    size_t at = 1;
    while (at < size) {
        const ssize_t n = ::write(peer, data + at, size - at);
        if (n <= 0) std::abort();
        at += static_cast<size_t>(n);
    }
    ::shutdown(peer, SHUT_WR);

    {
        Ptr<net::SocketHandle> handle = net::SocketHandle::adopt(fds[0]);
        // Every read ends at the end of the stream; the deadline only bounds
        // an input that would make the helper wait all the same.
        handle->timeoutMsecsIs(2000);
        Ptr<net::InboundReader> reader =
            net::InboundReader::create(handle, (data[0] & 4) ? 16 : 4096);
        Ptr<SyncConnection> connection(new SyncConnection(reader));
        Ptr<mule::CopyMsgUtil> util = mule::CopyMsgUtil::create(connection);
        try {
            if (data[0] & 1)
                copyIn(*util, (data[0] & 2) != 0);
            else if (data[0] & 8)
                copyOutRows(*util, size - 1);
            else
                copyOut(*util, size - 1);
        } catch (const mule::MuleCopyException&) {
        } catch (const NetworkException&) {}
    } // closes the helper's end
    ::close(peer);
    return 0;
}
