/*
 * Implements the shared socket owner. close() runs the registered hook once, then shuts down and
 * closes the descriptor, leaving -1 for every later caller. timeoutMsecsIs keeps the deadline as
 * an absolute steady-clock time. Before each wait, send, sendGathered, recv and waitReady call
 * prepareWait, which shrinks the socket's timeout option to the time left and sets it again only
 * when the value changes. Each I/O call then records in deadlineExpired_ whether its failure came
 * from that deadline.
 */
#include "common/networking/socket_handle.h"

#include <cerrno>

#include "common/platform/socket.h"

namespace oxlen {
namespace net {

Ptr<SocketHandle> SocketHandle::adopt(int sock) {
    // Any negative descriptor is stored as -1, so sock() and isOpen() see one closed value.
    return Ptr<SocketHandle>(new SocketHandle(sock < 0 ? -1 : sock));
}

SocketHandle::SocketHandle(int sock) : sock_(sock) {}

SocketHandle::~SocketHandle() { close(); }

void SocketHandle::close() {
    if (sock() < 0) return;
    if (beforeClose_) {
        // Taken out first: the hook runs once even if it closes recursively.
        std::function<void()> hook;
        hook.swap(beforeClose_);
        // The owner goes with the hook, so beforeCloseOwnedBy() is false while the hook runs and
        // afterwards.
        beforeCloseOwner_ = nullptr;
        hook();
    }
    // The exchange publishes -1 through sock() before the descriptor is closed, so other threads
    // asking isOpen() see the handle as closed.
    const int sock = sock_.exchange(-1);
    // Shut down both directions first: the peer sees the end of the stream
    // even while a copy of the descriptor lives on elsewhere (one inherited
    // by a child process). A socket that is not connected refuses it, which
    // does not matter here.
    platform::shutdownBoth(sock);
    platform::closeSocket(sock);
}

int SocketHandle::timeoutMsecsIs(int msecs) {
    // A negative length counts as 0, which means no deadline: prepareWait then returns 0 and
    // leaves the socket's options as they are.
    if (msecs < 0) msecs = 0;
    const int sock = this->sock();
    if (sock < 0) {
        errno = EBADF;
        return -1;
    }
    if (platform::setIoTimeout(sock, msecs) != 0) return -1;
    timeoutMsecs_ = msecs;
    appliedMsecs_ = msecs;
    // The deadline restarts from now: with 500 set at time t, every wait through the handle until
    // t+500 ms is bounded by it.
    deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(msecs);
    return 0;
}

int SocketHandle::prepareWait() {
    if (timeoutMsecs_ <= 0) return 0;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline_) {
        deadlineExpired_ = true;
        errno = EAGAIN;
        return -1;
    }
    // Rounded up, so that a wait never ends before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - now).count();
    // Example: a length of 1000 with 300.2 ms left gives left 301 and msecs 301; the length caps
    // the value when rounding up reaches it.
    const int msecs = left < timeoutMsecs_ ? static_cast<int>(left) : timeoutMsecs_;
    // The option is set again only when the value changes, so repeated equal waits cost no extra
    // system call.
    if (msecs != appliedMsecs_) {
        if (platform::setIoTimeout(sock(), msecs) != 0) return -1;
        appliedMsecs_ = msecs;
    }
    return msecs;
}

ssize_t SocketHandle::send(const void* data, size_t len) {
    const int sock = this->sock();
    if (sock < 0) {
        errno = EBADF;
        return -1;
    }
    if (prepareWait() < 0) return -1;
    ssize_t n = platform::sendSome(sock, data, len);
    // Only a failure under an active deadline whose errno the platform layer counts as a timeout
    // is an expiry; a success or any other error clears the flag.
    deadlineExpired_ = n < 0 && timeoutMsecs_ > 0 && platform::isDeadlineExpired(errno);
    return n;
}

ssize_t SocketHandle::sendGathered(const platform::ByteSpan* spans, size_t count) {
    const int sock = this->sock();
    if (sock < 0) {
        errno = EBADF;
        return -1;
    }
    if (prepareWait() < 0) return -1;
    ssize_t n = platform::sendGathered(sock, spans, count);
    deadlineExpired_ = n < 0 && timeoutMsecs_ > 0 && platform::isDeadlineExpired(errno);
    return n;
}

ssize_t SocketHandle::recv(void* data, size_t len, bool peek, bool dontWait) {
    const int sock = this->sock();
    if (sock < 0) {
        errno = EBADF;
        return -1;
    }
    // A non-waiting receive skips the deadline entirely: it neither checks nor narrows it, and
    // never sets deadlineExpired().
    if (!dontWait && prepareWait() < 0) return -1;
    ssize_t n = platform::recvSome(sock, data, len, peek, dontWait);
    deadlineExpired_ =
        n < 0 && !dontWait && timeoutMsecs_ > 0 && platform::isDeadlineExpired(errno);
    return n;
}

int SocketHandle::waitReady(bool forWrite) {
    const int sock = this->sock();
    if (sock < 0) {
        errno = EBADF;
        return -1;
    }
    const int msecs = prepareWait();
    // A passed deadline becomes 0 (expired), as the header promises; a refused socket option stays
    // -1.
    if (msecs < 0) return deadlineExpired_ ? 0 : -1;
    // Without a deadline msecs is 0, and -1 asks the platform wait to block without limit.
    int rc = platform::waitReady(sock, forWrite, msecs > 0 ? msecs : -1);
    if (rc == 0) {
        deadlineExpired_ = true;
        errno = EAGAIN;
    }
    return rc;
}

void SocketHandle::beforeCloseIs(const void* owner, std::function<void()> hook) {
    beforeCloseOwner_ = owner;
    beforeClose_ = std::move(hook);
}

void SocketHandle::beforeCloseClear(const void* owner) {
    // Only the registered owner can clear, so a call from an older owner leaves a newer hook in
    // place.
    if (beforeCloseOwner_ != owner) return;
    beforeCloseOwner_ = nullptr;
    beforeClose_ = nullptr;
}

} // namespace net
} // namespace oxlen
