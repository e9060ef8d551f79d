#include "common/networking/inbound_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace oxlen {
namespace net {

Ptr<InboundReader> InboundReader::create(const Ptr<SocketHandle>& socket, int64_t capacity) {
    return Ptr<InboundReader>(new InboundReader(socket, capacity));
}

InboundReader::InboundReader(const Ptr<SocketHandle>& socket, int64_t capacity)
    : socket_(socket), capacity_(std::max<int64_t>(capacity, 16)) {}

// Makes at least `need` bytes of free room after the buffered bytes: first by
// moving the unread bytes to the front, then by growing. False only when the
// memory cannot be had.
bool InboundReader::makeRoom(int64_t need) {
    if (!buf_) {
        int64_t size = std::max(capacity_, need);
        buf_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
        if (!buf_) return false;
        capacity_ = size;
        return true;
    }
    if (capacity_ - end_ >= need) return true;
    int64_t held = buffered();
    if (begin_ > 0) {
        std::memmove(buf_.get(), buf_.get() + begin_, static_cast<size_t>(held));
        begin_ = 0;
        end_ = held;
    }
    if (capacity_ - end_ >= need) return true;
    int64_t size = std::max(capacity_ * 2, held + need);
    std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
    if (!bigger) return false;
    std::memcpy(bigger.get(), buf_.get(), static_cast<size_t>(held));
    buf_.swap(bigger);
    capacity_ = size;
    return true;
}

int64_t InboundReader::fill() {
    if (!makeRoom(1)) {
        errno = ENOMEM;
        return -1;
    }
    ssize_t n = socket_->recv(buf_.get() + end_, static_cast<size_t>(capacity_ - end_));
    if (n > 0) end_ += n;
    if (n == 0) peerClosed_ = true;
    return n;
}

int64_t InboundReader::fillAvailable() {
    if (peerClosed_) return 0;
    if (!makeRoom(1)) {
        errno = ENOMEM;
        return -1;
    }
    ssize_t n =
        socket_->recv(buf_.get() + end_, static_cast<size_t>(capacity_ - end_), false, true);
    if (n > 0) end_ += n;
    if (n == 0) peerClosed_ = true;
    return n;
}

int64_t InboundReader::require(int64_t n, bool retryInterrupted) {
    if (n > kMaxRequire) {
        errno = EMSGSIZE;
        return -1;
    }
    if (n <= 0) return 1; // nothing needed; 0 would read as a closed peer
    if (n <= buffered()) return n;
    if (!makeRoom(n - buffered())) {
        errno = ENOMEM;
        return -1;
    }
    while (buffered() < n) {
        if (peerClosed_) return 0;
        int64_t got = fill();
        if (got > 0) continue;
        if (got == 0) return 0;
        if (errno == EINTR && retryInterrupted) continue;
        return -1;
    }
    return n;
}

int64_t InboundReader::read(void* dst, int64_t len) {
    if (len <= 0) return 0;
    if (buffered() == 0) {
        if (peerClosed_) return 0;
        if (len >= capacity_ / 2) {
            // A large body: straight into the caller's memory, asking for no
            // more than it needs, so nothing beyond it is taken.
            size_t want = static_cast<size_t>(std::min<int64_t>(len, INT32_MAX));
            ssize_t n = socket_->recv(dst, want);
            if (n == 0) peerClosed_ = true;
            return n;
        }
        int64_t got = fill();
        if (got <= 0) return got;
    }
    int64_t n = std::min(len, buffered());
    std::memcpy(dst, data(), static_cast<size_t>(n));
    consume(n);
    return n;
}

} // namespace net
} // namespace oxlen
