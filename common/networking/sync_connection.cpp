#include "common/networking/sync_connection.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "common/base/assertions.h"
#include "common/base/big_endian.h"
#include "common/base/exceptions.h"
#include "common/platform/socket.h"

namespace oxlen {

namespace {

// Sends and receives take an int-sized length.
constexpr uint64_t kMaxChunk = INT32_MAX;

// A receive of the reading calls that brought nothing: 0 is the peer's close.
[[noreturn]] void readFailed(int64_t received) {
    if (received == 0) throw ConnectionClosed(String("Connection Closed Unexpectedly"));
    OXLEN_THROW(NetworkException, "SyncConnection", 158);
}

} // namespace

SyncConnection::SyncConnection(const Ptr<net::InboundReader>& reader)
    : remoteAddress_("No remote address available."), reader_(reader) {
    if (!reader_ || !reader_->socket() || !reader_->socket()->isOpen()) {
        OXLEN_THROW(InvalidArgument, "SyncConnection", 248);
    }
}

uint64_t SyncConnection::readExact(uint8_t* data, uint64_t count) {
    if (state_ == 1) OXLEN_THROW(LogicException, "SyncConnection", 119);
    uint64_t index = 0;
    while (index < count) {
        int64_t n =
            reader_->read(data + index, static_cast<int64_t>(std::min(count - index, kMaxChunk)));
        if (n > 0) {
            index += static_cast<uint64_t>(n);
        } else if (n == 0 || errno != EINTR) {
            readFailed(n);
        }
    }
    return count;
}

void SyncConnection::waitBuffered(int64_t count) {
    if (state_ == 1) OXLEN_THROW(LogicException, "SyncConnection", 119);
    if (reader_->buffered() >= count) return;
    // require() repeats an interrupted receive itself, as readExact does.
    const int64_t n = reader_->require(count);
    if (n <= 0) readFailed(n);
}

char SyncConnection::peekMessageType() {
    if (state_ == 1) OXLEN_THROW(LogicException, "SyncConnection", 174);
    int64_t n = reader_->require(1);
    if (n == 0) OXLEN_THROW(ConnectionClosed, "SyncConnection", 197);
    if (n < 0) OXLEN_THROW(NetworkException, "SyncConnection", 207);
    return static_cast<char>(reader_->data()[0]);
}

int32_t SyncConnection::peekMessageHeader() {
    // Waits for the whole header; a peer that closes with part of it sent
    // ends the wait instead of spinning on the partial header.
    int64_t n = reader_->require(5);
    if (n == 0) OXLEN_THROW(ConnectionClosed, "SyncConnection", 340);
    if (n < 0) OXLEN_THROW(NetworkException, "SyncConnection", 349);
    return static_cast<int32_t>(readBigEndian32(reader_->data() + 1) - 4U);
}

// The peer's error check after a send. It looks only at bytes that have
// already arrived, so a peer that is busy receiving never holds the sender;
// once an 'E' has arrived, the rest of its five-byte header is waited for.
void SyncConnection::checkPeerError() {
    if (reader_->buffered() == 0) {
        int64_t n = reader_->fillAvailable();
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            OXLEN_THROW(NetworkException, "SyncConnection", 207);
        }
        if (n == 0) OXLEN_THROW(ConnectionClosed, "SyncConnection", 197);
        if (reader_->buffered() == 0) return;
    }
    if (reader_->data()[0] != 'E') return;
    if (peekMessageHeader() != 0) OXLEN_THROW(ConnectionClosed, "SyncConnection", 239);
}

uint64_t SyncConnection::writeExact(const uint8_t* data, uint64_t count) {
    if (state_ == 1) OXLEN_THROW(LogicException, "SyncConnection", 221);
    uint64_t index = 0;
    const Ptr<net::SocketHandle>& socket = reader_->socket();
    while (index < count) {
        ssize_t n =
            socket->send(data + index, static_cast<size_t>(std::min(count - index, kMaxChunk)));
        int err = errno;
        checkPeerError();
        if (n >= 0) {
            index += static_cast<uint64_t>(n);
        } else if (platform::isBrokenPipe(err)) {
            OXLEN_THROW(ConnectionClosed, "SyncConnection", 254);
        } else if (err != EINTR) {
            OXLEN_THROW(NetworkException, "SyncConnection", 262);
        }
    }
    return count;
}

void SyncConnection::shutdown(int32_t how) {
    int sock = reader_->socket()->sock();
    if (platform::shutdownSocket(sock, how) != 0 && !platform::isNotConnected(errno)) {
        OXLEN_THROW(NetworkException, "SyncConnection", 310);
    }
}

void SyncConnection::readExact(const Ptr<ContiguousBuffer>& buffer, uint64_t count) {
    if (count > buffer->size()) OXLEN_THROW(OutOfRange, "SyncConnection", 275);
    readExact(buffer->data(), count);
}

void SyncConnection::writeExact(const Ptr<ContiguousBuffer>& buffer, uint64_t offset,
                                uint64_t count) {
    uint64_t size = buffer->size();
    if (offset >= size || count > size - offset) OXLEN_THROW(OutOfRange, "SyncConnection", 286);
    writeExact(buffer->data() + offset, count);
}

int32_t SyncConnection::clientSocket(const IpAddress& remote, uint16_t port, const IpAddress& local,
                                     int timeoutMsecs) {
    int sock = platform::tcpSocket();
    if (sock < 0) OXLEN_THROW(IoException, "SyncConnection", 59);
    if (local.address() != 0) {
        if (platform::bindIpv4(sock, local.address(), 0) != 0) {
            platform::closeSocket(sock);
            OXLEN_THROW(NetworkException, "SyncConnection", 74);
        }
    }
    if (platform::setKeepAlive(sock) != 0) {
        // Refused only for a descriptor that is not a socket: our own bug.
        OXLEN_ASSERT(false) << "Failed to set keepalive option: " << platform::errorText(errno);
    }
    if (platform::connectIpv4(sock, remote.address(), port, timeoutMsecs) != 0) {
        platform::closeSocket(sock);
        OXLEN_THROW(NetworkException, "SyncConnection", 106);
    }
    return sock;
}

} // namespace oxlen
