#include "common/platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

namespace oxlen {
namespace platform {

namespace {
thread_local SocketCallCounts callCounts;
} // namespace

const SocketCallCounts& socketCallCounts() { return callCounts; }

int tcpSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP); }

int closeSocket(int sock) {
    // On Linux the descriptor is released even when close() reports EINTR;
    // repeating it could close a descriptor another thread just opened.
    return ::close(sock);
}

int setIoTimeout(int sock, int msecs) {
    timeval tv{};
    if (msecs > 0) {
        tv.tv_sec = msecs / 1000;
        tv.tv_usec = (msecs % 1000) * 1000;
    }
    if (::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return -1;
    return ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

int setKeepAlive(int sock) {
    int on = 1; // Linux reads an int; a one-byte value is refused with EINVAL.
    return ::setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
}

int setNoDelay(int sock) {
    int on = 1;
    return ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

static sockaddr_in ipv4Address(uint32_t addressNetOrder, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = addressNetOrder;
    return sa;
}

int bindIpv4(int sock, uint32_t addressNetOrder, uint16_t port) {
    sockaddr_in sa = ipv4Address(addressNetOrder, port);
    return ::bind(sock, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
}

int connectIpv4(int sock, uint32_t addressNetOrder, uint16_t port, int timeoutMsecs) {
    sockaddr_in sa = ipv4Address(addressNetOrder, port);
    if (timeoutMsecs <= 0) {
        if (::connect(sock, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return 0;
        if (errno != EINTR) return -1;
        // An interrupted connect goes on in the background; calling connect
        // again would only report EALREADY. Wait for its outcome instead.
        if (waitReady(sock, true, -1) < 0) return -1;
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return -1;
        if (err != 0) {
            errno = err;
            return -1;
        }
        return 0;
    }
    // With a deadline: connect without blocking, wait for the outcome, then
    // restore blocking mode, which every other user of the socket expects.
    int flags = ::fcntl(sock, F_GETFL, 0);
    if (flags < 0 || ::fcntl(sock, F_SETFL, flags | O_NONBLOCK) < 0) return -1;
    int rc = ::connect(sock, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    int err = rc == 0 ? 0 : errno;
    if (rc != 0 && (err == EINPROGRESS || err == EINTR)) {
        int ready = waitReady(sock, true, timeoutMsecs);
        if (ready == 1) {
            socklen_t len = sizeof err;
            if (::getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        } else if (ready == 0) {
            err = EAGAIN;
        } else {
            err = errno;
        }
    }
    ::fcntl(sock, F_SETFL, flags);
    if (err != 0) {
        errno = err;
        return -1;
    }
    return 0;
}

static int normaliseDeadline(int err) {
    // A blocking call that gave up on SO_RCVTIMEO/SO_SNDTIMEO.
    return err == EWOULDBLOCK ? EAGAIN : err;
}

ssize_t sendSome(int sock, const void* data, size_t len) {
    ++callCounts.sends;
    ssize_t n = ::send(sock, data, len, MSG_NOSIGNAL);
    if (n < 0) errno = normaliseDeadline(errno);
    return n;
}

ssize_t sendGathered(int sock, const ByteSpan* spans, size_t count) {
    iovec iov[IOV_MAX];
    size_t n = count < IOV_MAX ? count : IOV_MAX;
    for (size_t i = 0; i < n; ++i) {
        iov[i].iov_base = const_cast<void*>(spans[i].data);
        iov[i].iov_len = spans[i].len;
    }
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = n;
    ++callCounts.sends;
    ssize_t sent = ::sendmsg(sock, &msg, MSG_NOSIGNAL);
    if (sent < 0) errno = normaliseDeadline(errno);
    return sent;
}

ssize_t recvSome(int sock, void* data, size_t len, bool peek, bool dontWait) {
    int flags = (peek ? MSG_PEEK : 0) | (dontWait ? MSG_DONTWAIT : 0);
    ssize_t n = ::recv(sock, data, len, flags);
    if (n < 0) errno = normaliseDeadline(errno);
    return n;
}

int shutdownSocket(int sock, int how) { return ::shutdown(sock, how); }

int shutdownBoth(int sock) { return ::shutdown(sock, SHUT_RDWR); }

int waitReady(int sock, bool forWrite, int timeoutMsecs) {
    pollfd p{};
    p.fd = sock;
    p.events = forWrite ? POLLOUT : POLLIN;
    ++callCounts.waits;
    // The time-out counts from the call: a wait a signal interrupted goes on
    // for what is left of it, not for the whole time-out again.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(timeoutMsecs < 0 ? 0 : timeoutMsecs);
    int waitMsecs = timeoutMsecs < 0 ? -1 : timeoutMsecs;
    for (;;) {
        int rc = ::poll(&p, 1, waitMsecs);
        if (rc < 0 && errno == EINTR) {
            if (timeoutMsecs >= 0) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                waitMsecs = left.count() > 0 ? static_cast<int>(left.count()) : 0;
            }
            continue;
        }
        if (rc < 0) return -1;
        return rc == 0 ? 0 : 1; // errors and hang-ups show as ready: the next call reports them
    }
}

static int socketName(int sock, bool peer, uint32_t& addressNetOrder, uint16_t& port) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    int rc = peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&sa), &len)
                  : ::getsockname(sock, reinterpret_cast<sockaddr*>(&sa), &len);
    if (rc != 0) return -1;
    if (sa.sin_family != AF_INET) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    addressNetOrder = sa.sin_addr.s_addr;
    port = ntohs(sa.sin_port);
    return 0;
}

int localName(int sock, uint32_t& addressNetOrder, uint16_t& port) {
    return socketName(sock, false, addressNetOrder, port);
}

int peerName(int sock, uint32_t& addressNetOrder, uint16_t& port) {
    return socketName(sock, true, addressNetOrder, port);
}

bool parseIpv4(const char* text, uint32_t& addressNetOrder) {
    in_addr_t a = ::inet_addr(text);
    if (a == INADDR_NONE) return false;
    addressNetOrder = a;
    return true;
}

std::string dottedIpv4(uint32_t addressNetOrder) {
    char buf[INET_ADDRSTRLEN];
    in_addr a{};
    a.s_addr = addressNetOrder;
    if (::inet_ntop(AF_INET, &a, buf, sizeof buf) == nullptr) return std::string();
    return std::string(buf);
}

bool isConnectionRefused(int err) { return err == ECONNREFUSED; }
bool isConnectionTimedOut(int err) { return err == ETIMEDOUT; }
bool isNotConnected(int err) { return err == ENOTCONN; }
bool isBrokenPipe(int err) { return err == EPIPE; }
bool isDeadlineExpired(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

std::string errorText(int err) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not be in buf.
    const char* text = ::strerror_r(err, buf, sizeof buf);
    return std::string(text ? text : "");
}

} // namespace platform
} // namespace oxlen
