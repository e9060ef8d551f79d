// POSIX socket layer: the few TCP/IPv4 calls the networking code makes, with
// the platform's quirks handled in one place.
//
// Return convention of every call that moves bytes or waits: a count >= 0 on
// success (0 from a receive means the peer closed the connection), -1 on
// failure with errno set. Two errno values carry a meaning of our own:
//   - EAGAIN (== EWOULDBLOCK) after a call with a deadline: the deadline
//     expired before the socket was ready (see deadlineExpired()).
//   - EINTR: the call was interrupted by a signal; the caller decides whether
//     to repeat it.
// Nothing here raises SIGPIPE: sends pass MSG_NOSIGNAL. Writes that bypass
// this layer (OpenSSL's socket BIO uses write()) are covered only when the
// program ignores SIGPIPE in main, which every program and test of the
// project does.
#ifndef OXLEN_COMMON_PLATFORM_SOCKET_H
#define OXLEN_COMMON_PLATFORM_SOCKET_H

#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/types.h>

namespace oxlen {
namespace platform {

// A new blocking IPv4 TCP socket, or -1 with errno.
int tcpSocket();

// close(), repeated on nothing: a descriptor is closed exactly once even when
// close reports EINTR (Linux releases the descriptor in that case).
int closeSocket(int sock);

// Applies a per-wait deadline to the socket: SO_RCVTIMEO and SO_SNDTIMEO set
// to `msecs` (0 removes them). Blocking calls made on the descriptor by any
// code, OpenSSL's included, then give up after that long with EAGAIN, and
// a blocking connect() gives up with EINPROGRESS.
int setIoTimeout(int sock, int msecs);

// SO_KEEPALIVE and TCP_NODELAY with an int-sized true value, as Linux expects.
int setKeepAlive(int sock);
int setNoDelay(int sock);

// bind() to an IPv4 address (network order) and port (host order).
int bindIpv4(int sock, uint32_t addressNetOrder, uint16_t port);

// connect() to an IPv4 address (network order) and port (host order). With
// `timeoutMsecs` > 0 the attempt ends after that long with errno EAGAIN and
// the socket is left in blocking mode again; EINTR is repeated internally.
int connectIpv4(int sock, uint32_t addressNetOrder, uint16_t port, int timeoutMsecs);

// One send() with MSG_NOSIGNAL. Reports an expired SO_SNDTIMEO as EAGAIN.
ssize_t sendSome(int sock, const void* data, size_t len);

// A run of bytes to send, one of several in a gathered send.
struct ByteSpan {
    const void* data;
    size_t len;
};

// One sendmsg() of the spans, in order, with MSG_NOSIGNAL: the bytes go out
// as if written one after the other, without being copied into one block.
// At most the system's limit of spans (IOV_MAX) is passed; the count sent
// says how far the call got. Reports an expired SO_SNDTIMEO as EAGAIN.
ssize_t sendGathered(int sock, const ByteSpan* spans, size_t count);

// One recv(). `peek` leaves the bytes in the socket; `dontWait` returns -1
// with EAGAIN at once when nothing has arrived (not a deadline expiry).
ssize_t recvSome(int sock, void* data, size_t len, bool peek = false, bool dontWait = false);

// shutdown() with the direction passed through (SHUT_RD, SHUT_WR, SHUT_RDWR).
int shutdownSocket(int sock, int how);
// shutdown() in both directions (SHUT_RDWR).
int shutdownBoth(int sock);

// Waits until the socket is readable (or writable). 1 ready, 0 timed out,
// -1 with errno. `timeoutMsecs` < 0 waits without limit, 0 only looks.
int waitReady(int sock, bool forWrite, int timeoutMsecs);

// getsockname / getpeername for IPv4: address in network order, port in host
// order. -1 with errno on failure (also for a non-IPv4 socket: EAFNOSUPPORT).
int localName(int sock, uint32_t& addressNetOrder, uint16_t& port);
int peerName(int sock, uint32_t& addressNetOrder, uint16_t& port);

// IPv4 text conversion with the classic inet_addr rules (decimal, 0-prefixed
// octal, 0x-prefixed hex, 1 to 4 parts). Returns false for text it refuses
// and for 255.255.255.255, whose number is the error value INADDR_NONE.
bool parseIpv4(const char* text, uint32_t& addressNetOrder);
// Canonical dotted decimal of a network-order address.
std::string dottedIpv4(uint32_t addressNetOrder);

// Error classification where the design names the Windows codes.
bool isConnectionRefused(int err);  // ECONNREFUSED (Winsock 10061)
bool isConnectionTimedOut(int err); // ETIMEDOUT (Winsock 10060)
bool isNotConnected(int err);       // ENOTCONN (Winsock 10057)
bool isBrokenPipe(int err);         // EPIPE
bool isDeadlineExpired(int err);    // EAGAIN / EWOULDBLOCK after a wait with a deadline

// The system's text for an error code.
std::string errorText(int err);

// How many sends (each one system call, gathered or not) and waits for
// readiness this layer has made on the calling thread. Only tests read them,
// to see how many calls a road takes; nothing depends on them.
struct SocketCallCounts {
    uint64_t sends = 0;
    uint64_t waits = 0;
};
const SocketCallCounts& socketCallCounts();

} // namespace platform
} // namespace oxlen

#endif
